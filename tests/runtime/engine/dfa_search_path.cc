// Linked into a copy of the engine tests: the walk of the main loop is
// forced to TIRVO_TEST_PATH and the literal prefilter to TIRVO_TEST_PREFILTER
// (the search copies: every DFA that has exit sets takes the accelerated
// walk, the prefilter off; the prefilter copies: every DFA that has a
// prefilter takes the prefiltered walk), and every search for stop bytes and
// the prefilter's filter take the path TIRVO_TEST_SIMD (one copy per path),
// so that each path meets the same cases as the others. A processor without
// that path runs the best it has, and the copy says so on the standard
// error stream.
#include "runtime/engine/tirvo_eng_accel.h"
#include "runtime/engine/tirvo_eng_prefilter.h"
#include "runtime/engine/tirvo_eng_search.h"

#include <cstdio>

namespace {

tirvo_eng_simd force() {
    tirvo_eng_dfa_set_path(TIRVO_TEST_PATH);
    tirvo_eng_set_prefilter(TIRVO_TEST_PREFILTER);
    const tirvo_eng_simd got = tirvo_eng_set_simd(TIRVO_TEST_SIMD);
    if (got != TIRVO_TEST_SIMD)
        std::fprintf(stderr, "this processor has no %s search: the tests run with %s\n",
                     tirvo_eng_simd_name(TIRVO_TEST_SIMD), tirvo_eng_simd_name(got));
    return got;
}

[[maybe_unused]] const tirvo_eng_simd forced = force();

} // namespace
