// Rule sets: a main expression of many branches, each reporting its own
// situation "(?I{K})", mixing anchored words, unanchored starts, ".*" in the
// middle, bounded repetitions and alternations (the rule-set shapes of
// tests/support/random_fp), over random inputs of their alphabet.
//
// Every fingerprint is compiled as one automaton (--no-groups) and split as
// far as the compiler can split it into groups of branches, each group its
// own automaton started at the stream's start (group budget 1: every branch
// that makes a group pass one superstate gets an automaton of its own). The
// split file must really start more than one automaton. Each compile is fed
// every input whole, in random blocks, one byte at a time, cloned at a
// random point (the source and the copy both go on) and, in random blocks,
// with its tables widened to 32 bits; every way gives the same situations
// in the same order. The test program is built once per walk of the main
// loop (the automatic choice, and the bare, accelerated and compact walks
// forced). Across the two compiles:
// - situations come in the order of their stream positions;
// - at every position the two compiles report the same situations: the
//   automata of a split file report automaton by automaton, so only the
//   order within one position may differ, and the lists are compared sorted;
// - over the bytes (not the end symbol after them) both report what the
//   reference simulation (tests/support/reference_nfa) reaches.
//
// The grouping options are found at compile time: until the compiler has
// them (tirvo_compile_set_group_budget and tirvo_compile_set_no_groups) both
// compiles are the default one, the split checks are left out and the test
// says so; the feedings and the reference still run.
#include "tests/runtime/engine/feeds.h"
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Whether the compiler can split the main expression into groups. The calls
// are looked up when the templates are used, so that the test builds with
// and without the options.
template <typename Ctx>
concept group_budget_option = requires(Ctx *ctx) {
    tirvo_compile_set_group_budget(ctx, 1u);
};
template <typename Ctx>
concept no_groups_option = requires(Ctx *ctx) {
    tirvo_compile_set_no_groups(ctx);
};

constexpr bool groups_built = group_budget_option<tirvo_compile_ctx>;
static_assert(!groups_built || no_groups_option<tirvo_compile_ctx>,
              "a group budget without tirvo_compile_set_no_groups(ctx): the one-automaton "
              "compile of this test needs it");

// Group budget 1: the branches split as far as they go.
template <typename Ctx>
void split_fully(Ctx *ctx) {
    if constexpr (group_budget_option<Ctx>)
        tirvo_compile_set_group_budget(ctx, 1u);
}

// One automaton, whatever its size.
template <typename Ctx>
void one_automaton(Ctx *ctx) {
    if constexpr (no_groups_option<Ctx>)
        tirvo_compile_set_no_groups(ctx);
}

// The automata a loaded file starts at the stream's start: the field the
// loader fills for grouped files, or, before it, every DFA of a file whose
// fingerprint has no sub-expressions (as the rule sets here).
template <typename Fp>
int32_t start_automata(const Fp *fp) {
    if constexpr (requires { fp->num_start_dfas; })
        return fp->num_start_dfas;
    else
        return fp->num_dfas;
}

// The situations of `e` fed `w` in every way (feeds.h), which must come in
// the order of their stream positions.
std::vector<seen> every_way_in_order(const fp_engine &e, const std::string &w, uint32_t seed,
                                     const std::string &what) {
    const std::vector<seen> got = situations_every_way(e, {{w}}, seed, what);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                               [](const seen &a, const seen &b) { return a.at < b.at; }))
        << "out of position order, " << what;
    return got;
}

std::vector<seen> sorted(std::vector<seen> v) {
    sort_by_position(v);
    return v;
}

// One batch of rule sets and their inputs.
struct ruleset_batch {
    uint32_t fp_seed;
    uint32_t input_seed;
    int min_branches, max_branches; // branches per fingerprint
    std::size_t max_states;         // largest union automaton kept (over the alphabet)
    int fingerprints;               // fingerprints drawn
    int inputs;                     // inputs per fingerprint
    int max_input_len;              // longest input
};

const ruleset_batch batches[] = {
    {0x27b50001u, 0x1u, 2, 4, 1000, 60, 12, 24},
    {0x27b50002u, 0x2u, 3, 8, 3000, 50, 10, 32},
    {0x27b50003u, 0x3u, 6, 12, 6000, 30, 8, 40},
};

class RuleSets : public FeedProperty, public testing::WithParamInterface<ruleset_batch> {};

TEST_P(RuleSets, SplitAndOneAutomatonReportWhatTheReferenceReaches) {
    const ruleset_batch &b = GetParam();
    random_fp_generator fps(b.fp_seed,
                            random_rule_set_shape(b.min_branches, b.max_branches, b.max_states));
    random_input_generator inputs(b.input_seed);
    uint32_t plan_seed = b.input_seed;
    int split = 0, automata = 0;
    for (int n = 0; n < b.fingerprints; ++n) {
        const random_fingerprint fp = fps.next();
        const reference_nfa ref = reference_of(fp);
        const fp_engine whole(fp.text, one_automaton<tirvo_compile_ctx>);
        const fp_engine grouped(fp.text, split_fully<tirvo_compile_ctx>);
        ASSERT_TRUE(whole.ready()) << whole.error << "\n" << fp.text;
        ASSERT_TRUE(grouped.ready()) << grouped.error << "\n" << fp.text;
        EXPECT_EQ(start_automata(whole.files[0]), 1) << fp.text;
        if (groups_built) {
            EXPECT_GE(start_automata(grouped.files[0]), 2) << fp.text;
            split += start_automata(grouped.files[0]) >= 2;
            automata += start_automata(grouped.files[0]);
        }
        for (const std::string &w : inputs.next(fp, b.inputs, b.max_input_len)) {
            const std::string what = "fingerprint " + fp.text + "\ninput \"" + w + "\"";
            const std::vector<seen> want = reference_situations(ref, w);
            const std::vector<seen> one =
                every_way_in_order(whole, w, ++plan_seed, "one automaton, " + what);
            EXPECT_EQ(situations_up_to(one, w.size()), want) << "one automaton, " << what;
            const std::vector<seen> got =
                every_way_in_order(grouped, w, plan_seed, "split, " + what);
            EXPECT_EQ(situations_up_to(got, w.size()), want) << "split, " << what;
            EXPECT_EQ(sorted(got), sorted(one)) << what;
            if (HasFailure())
                return;
        }
    }
    if (groups_built) {
        std::printf("split into %d start automata over %d of %d fingerprints\n", automata, split,
                    b.fingerprints);
    } else {
        std::printf("grouping not built yet: %d fingerprints checked as one automaton only\n",
                    b.fingerprints);
    }
}

std::string batch_name(const testing::TestParamInfo<ruleset_batch> &i) {
    return "Branches" + std::to_string(i.param.min_branches) + "To" +
           std::to_string(i.param.max_branches);
}

INSTANTIATE_TEST_SUITE_P(Batches, RuleSets, testing::ValuesIn(batches), batch_name);

} // namespace
