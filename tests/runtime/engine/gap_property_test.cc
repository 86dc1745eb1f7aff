// Counted gaps: a bounded repetition that can start again while an earlier
// start still counts (".*a.{0,5}b": a second a inside the gap), drawn by the
// gap shapes of tests/support/random_fp over inputs that make the gap matter
// (P again every few symbols, runs of the counted set longer than its bound,
// symbols that end a count).
//
// Every fingerprint is compiled as a host gets it and, where its bounds are
// small, a second time with one counter per superstate
// (tirvo_compile_set_no_counting_sets), whose automaton then stays small.
// Each compile is fed every input whole, in random blocks, one byte at a
// time, cloned (both the source and the copy go on) and with its tables
// widened to 32 bits; the test program is built once per walk of the main
// loop (the automatic choice, and the bare, accelerated and compact walks
// forced). Every way gives the same situations at the same stream
// positions:
// - over bytes, as the reference simulation (tests/support/reference_nfa),
//   which writes every repetition out, reaches the markers;
// - over feeds that put special symbols among the bytes (\m as a special
//   symbol and as a gap, \z, \M, \@), mostly after a symbol of a counted set, on
//   fingerprints that use those symbols too, the two compiles report alike
//   (the reference knows no special symbols).
// Large bounds (20 to 300) are checked against the reference alone. While
// the superstates still hold one counter value each, a fingerprint whose
// written-out automaton is large is left out, as it would not compile in
// reasonable time; the test says how many it ran.
#include "tests/runtime/engine/feeds.h"
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

void no_counting_sets(tirvo_compile_ctx *ctx) {
    tirvo_compile_set_no_counting_sets(ctx);
}

using GapProperty = FeedProperty;

// One batch of fingerprints of a gap shape and their inputs.
struct gap_batch {
    uint32_t fp_seed;
    uint32_t input_seed;
    int min_bound, max_bound; // bounds of the counted repetitions
    int fingerprints;         // fingerprints drawn
    int inputs;               // inputs (feeds) per fingerprint
    int max_input_len;        // longest input, in bytes
};

std::string batch_name(const testing::TestParamInfo<gap_batch> &i) {
    return "Bounds" + std::to_string(i.param.min_bound) + "To" + std::to_string(i.param.max_bound) +
           "Batch" + std::to_string(i.index);
}

// Small bounds, where the one-counter compile stays small: draws the
// fingerprints of `b` (with special symbols when `specials`), compiles each
// both ways and calls check(fingerprint, counting, one_counter, input) for
// each of its gapped inputs, until a check fails.
template <typename Check>
void with_both_compiles(const gap_batch &b, bool specials, Check check) {
    random_fp_generator fps(b.fp_seed, random_gap_shape(b.min_bound, b.max_bound, 2000, specials));
    random_input_generator inputs(b.input_seed);
    for (int n = 0; n < b.fingerprints; ++n) {
        const random_fingerprint fp = fps.next();
        const fp_engine counting(fp.text);
        const fp_engine one_counter(fp.text, no_counting_sets);
        ASSERT_TRUE(counting.ready()) << counting.error << "\n" << fp.text;
        ASSERT_TRUE(one_counter.ready()) << one_counter.error << "\n" << fp.text;
        for (const std::string &w : inputs.next_gapped(fp, b.inputs, b.max_input_len)) {
            check(fp, counting, one_counter, w);
            if (testing::Test::HasFailure())
                return;
        }
    }
}

const gap_batch small_batches[] = {
    {0x9a900001u, 0x1u, 2, 4, 70, 10, 40},
    {0x9a900002u, 0x2u, 2, 6, 70, 10, 60},
    {0x9a900003u, 0x3u, 3, 6, 70, 10, 60},
    {0x9a900004u, 0x4u, 1, 3, 70, 10, 30},
};

class SmallGaps : public GapProperty, public testing::WithParamInterface<gap_batch> {};

// Over bytes both compiles report what the reference reaches, and alike
// beyond it (the end symbol).
TEST_P(SmallGaps, BothCompilesReportWhatTheReferenceReaches) {
    uint32_t plan_seed = GetParam().input_seed;
    with_both_compiles(
        GetParam(), false,
        [&plan_seed](const random_fingerprint &fp, const fp_engine &counting,
                     const fp_engine &one_counter, const std::string &w) {
            const std::string what = "fingerprint " + fp.text + "\ninput \"" + w + "\"";
            const std::vector<seen> want = reference_situations(reference_of(fp), w);
            const feed f{{w}};
            const std::vector<seen> got =
                situations_every_way(counting, f, ++plan_seed, "counting sets, " + what);
            EXPECT_EQ(situations_up_to(got, w.size()), want) << "counting sets, " << what;
            const std::vector<seen> old =
                situations_every_way(one_counter, f, plan_seed, "one counter, " + what);
            EXPECT_EQ(situations_up_to(old, w.size()), want) << "one counter, " << what;
            EXPECT_EQ(got, old) << what;
        });
}

INSTANTIATE_TEST_SUITE_P(Batches, SmallGaps, testing::ValuesIn(small_batches), batch_name);

// Special symbols among the bytes: after a byte, now and then (mostly after
// a byte of a counted set, so inside a gap) \m, fed as a special symbol or
// as a gap of lost bytes, or one of the zero-width \z, \M and \@.
feed with_specials(std::mt19937 &rng, const random_fingerprint &fp, const std::string &w) {
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto counted = [&fp](char c) {
        const size_t i = fp.alphabet.find(c);
        for (const random_gap &g : fp.gaps)
            if (g.counted & (1u << i))
                return true;
        return false;
    };
    feed f;
    std::string bytes;
    for (size_t i = 0; i <= w.size(); ++i) {
        if (pick(i > 0 && counted(w[i - 1]) ? 3 : 8) == 0) {
            if (!bytes.empty())
                f.push_back({std::move(bytes)});
            bytes.clear();
            feed_step s;
            switch (pick(6)) {
            case 0:
            case 1:
                s.special = 256;
                break;
            case 2:
                s.special = 256;
                s.gap = 1 + static_cast<uint64_t>(pick(100));
                break;
            default:
                s.special = static_cast<uint32_t>(257 + pick(3));
                break;
            }
            f.push_back(s);
        }
        if (i < w.size())
            bytes += w[i];
    }
    if (!bytes.empty())
        f.push_back({std::move(bytes)});
    return f;
}

const gap_batch special_batches[] = {
    {0x5bec0001u, 0x11u, 2, 4, 80, 10, 30},
    {0x5bec0002u, 0x12u, 2, 6, 80, 10, 40},
    {0x5bec0003u, 0x13u, 3, 5, 80, 10, 40},
};

class SpecialGaps : public GapProperty, public testing::WithParamInterface<gap_batch> {};

// Over feeds with special symbols both compiles report alike.
TEST_P(SpecialGaps, BothCompilesReportAlike) {
    const gap_batch &b = GetParam();
    std::mt19937 rng(b.input_seed);
    int cases = 0, with_specials_in_text = 0, reporting = 0;
    with_both_compiles(b, true,
                       [&](const random_fingerprint &fp, const fp_engine &counting,
                           const fp_engine &one_counter, const std::string &w) {
                           const feed f = with_specials(rng, fp, w);
                           const std::string what =
                               "fingerprint " + fp.text + "\nfeed \"" + feed_text(f) + "\"";
                           const uint32_t seed = static_cast<uint32_t>(rng());
                           const std::vector<seen> got =
                               situations_every_way(counting, f, seed, "counting sets, " + what);
                           const std::vector<seen> old =
                               situations_every_way(one_counter, f, seed, "one counter, " + what);
                           EXPECT_EQ(got, old) << what;
                           ++cases;
                           with_specials_in_text += fp.specials;
                           reporting += !got.empty();
                       });
    if (HasFailure())
        return;
    // Many feeds report something, and many fingerprints write special
    // symbols (counted per feed).
    EXPECT_GT(reporting, cases / 5);
    EXPECT_GT(with_specials_in_text, cases / 4);
}

INSTANTIATE_TEST_SUITE_P(Batches, SpecialGaps, testing::ValuesIn(special_batches), batch_name);

// Whether the construction keeps counter values out of the superstates:
// `.*a.{12}b` then needs a few dozen states, one counter per superstate some
// twelve thousand.
bool counting_sets_built() {
    const fp_engine e(".*a.{12}b(?[sid(1)])");
    return e.ready() && e.files[0]->num_dfas > 0 && e.files[0]->dfas[0].num_states < 1000;
}

const gap_batch large_batches[] = {
    {0x1a9e0001u, 0x21u, 20, 60, 30, 4, 600},
    {0x1a9e0002u, 0x22u, 50, 300, 20, 3, 2000},
};

class LargeGaps : public GapProperty, public testing::WithParamInterface<gap_batch> {};

TEST_P(LargeGaps, CountingSetsReportWhatTheReferenceReaches) {
    const gap_batch &b = GetParam();
    const bool counting = counting_sets_built();
    random_fp_generator fps(b.fp_seed, random_gap_shape(b.min_bound, b.max_bound, 0, false));
    random_input_generator inputs(b.input_seed);
    uint32_t plan_seed = b.input_seed;
    int ran = 0;
    for (int n = 0; n < b.fingerprints; ++n) {
        const random_fingerprint fp = fps.next();
        const reference_nfa ref = reference_of(fp);
        const std::vector<std::string> ws = inputs.next_gapped(fp, b.inputs, b.max_input_len);
        if (!counting && reference_dfa_states(ref, 2000) > 2000)
            continue;
        ++ran;
        const fp_engine e(fp.text);
        ASSERT_TRUE(e.ready()) << e.error << "\n" << fp.text;
        for (const std::string &w : ws) {
            const std::string what = "fingerprint " + fp.text + "\ninput \"" + w + "\"";
            const std::vector<seen> got = situations_every_way(e, {{w}}, ++plan_seed, what);
            EXPECT_EQ(situations_up_to(got, w.size()), reference_situations(ref, w)) << what;
            if (HasFailure())
                return;
        }
    }
    std::printf("counting sets %s: %d of %d fingerprints compiled and checked\n",
                counting ? "built" : "not built yet", ran, b.fingerprints);
    EXPECT_GT(ran, 0);
    if (counting) {
        EXPECT_EQ(ran, b.fingerprints);
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, LargeGaps, testing::ValuesIn(large_batches), batch_name);

} // namespace
