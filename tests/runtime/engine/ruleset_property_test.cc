// Rule sets: a main expression of many branches, each reporting its own
// situation "(?I{K})", mixing anchored words, unanchored starts, ".*" in the
// middle, bounded repetitions and alternations (the rule-set shapes of
// tests/support/random_fp), over random inputs of their alphabet.
//
// Every fingerprint is compiled as one automaton (--no-groups), split as far
// as the compiler can split it into groups of branches, each group its own
// automaton started at the stream's start (group budget 1: every branch that
// makes a group pass one superstate gets an automaton of its own), and
// packed into groups of a few branches (a budget of 30 superstates). The
// split file must really start more than one automaton, and the packed one
// no more than that. Each compile is fed
// every input whole, in random blocks, one byte at a time, cloned at a
// random point (the source and the copy both go on) and, in random blocks,
// with its tables widened to 32 bits; every way gives the same situations
// in the same order. The test program is built once per walk of the main
// loop (the automatic choice, and the bare, accelerated and compact walks
// forced). Across the compiles:
// - situations come in the order of their stream positions;
// - at every position the three compiles report the same situations: the
//   automata of a split file report automaton by automaton, so only the
//   order within one position may differ, and the lists are compared sorted;
// - over the bytes (not the end symbol after them) both report what the
//   reference simulation (tests/support/reference_nfa) reaches.
#include "tests/runtime/engine/feeds.h"
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Group budget 1: the branches split as far as they go.
void split_fully(tirvo_compile_ctx *ctx) {
    tirvo_compile_set_group_budget(ctx, 1);
}

// A budget of 30 superstates: groups of a few branches each, packed and
// halved by the compiler until each fits.
void small_groups(tirvo_compile_ctx *ctx) {
    tirvo_compile_set_group_budget(ctx, 30);
}

// One automaton, whatever its size.
void one_automaton(tirvo_compile_ctx *ctx) {
    tirvo_compile_set_no_groups(ctx);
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

TEST_P(RuleSets, GroupedAndOneAutomatonReportWhatTheReferenceReaches) {
    const ruleset_batch &b = GetParam();
    random_fp_generator fps(b.fp_seed,
                            random_rule_set_shape(b.min_branches, b.max_branches, b.max_states));
    random_input_generator inputs(b.input_seed);
    uint32_t plan_seed = b.input_seed;
    int split_automata = 0, packed_automata = 0;
    for (int n = 0; n < b.fingerprints; ++n) {
        const random_fingerprint fp = fps.next();
        const reference_nfa ref = reference_of(fp);
        const fp_engine whole(fp.text, one_automaton);
        const fp_engine split(fp.text, split_fully);
        const fp_engine packed(fp.text, small_groups);
        ASSERT_TRUE(whole.ready()) << whole.error << "\n" << fp.text;
        ASSERT_TRUE(split.ready()) << split.error << "\n" << fp.text;
        ASSERT_TRUE(packed.ready()) << packed.error << "\n" << fp.text;
        EXPECT_EQ(whole.files[0]->num_start_dfas, 1) << fp.text;
        EXPECT_GE(split.files[0]->num_start_dfas, 2) << fp.text;
        EXPECT_LE(packed.files[0]->num_start_dfas, split.files[0]->num_start_dfas) << fp.text;
        split_automata += split.files[0]->num_start_dfas;
        packed_automata += packed.files[0]->num_start_dfas;
        for (const std::string &w : inputs.next(fp, b.inputs, b.max_input_len)) {
            const std::string what = "fingerprint " + fp.text + "\ninput \"" + w + "\"";
            const std::vector<seen> want = reference_situations(ref, w);
            const std::vector<seen> one =
                every_way_in_order(whole, w, ++plan_seed, "one automaton, " + what);
            EXPECT_EQ(situations_up_to(one, w.size()), want) << "one automaton, " << what;
            for (const auto &[name, e] :
                 {std::pair<const char *, const fp_engine &>{"split", split}, {"packed", packed}}) {
                const std::vector<seen> got =
                    every_way_in_order(e, w, plan_seed, std::string(name) + ", " + what);
                EXPECT_EQ(situations_up_to(got, w.size()), want) << name << ", " << what;
                EXPECT_EQ(sorted(got), sorted(one)) << name << ", " << what;
            }
            if (HasFailure())
                return;
        }
    }
    // Packing must make groups of several branches somewhere, or the
    // budget tests nothing the split does not.
    EXPECT_LT(packed_automata, split_automata);
    std::printf("%d fingerprints: %d start automata split, %d packed\n", b.fingerprints,
                split_automata, packed_automata);
}

std::string batch_name(const testing::TestParamInfo<ruleset_batch> &i) {
    return "Branches" + std::to_string(i.param.min_branches) + "To" +
           std::to_string(i.param.max_branches);
}

INSTANTIATE_TEST_SUITE_P(Batches, RuleSets, testing::ValuesIn(batches), batch_name);

} // namespace

namespace {

// Branches ".*wNNNx", each its own situation, split one branch an
// automaton. A stream runs at most 32 automata at once, so a file may start
// at most 16: forty branches split that far are refused at compile time
// (a file whose automata past the 32nd never started would lose their
// situations), sixteen report every situation, and a matchable refuses a
// third such file, whose start automata would take it past 32.
std::string words_fingerprint(uint32_t n, std::string *input, std::vector<seen> *want) {
    std::string text;
    for (uint32_t k = 1; k <= n; ++k) {
        char word[8];
        std::snprintf(word, sizeof word, "w%03ux", k);
        text += (k > 1 ? "|(?I{" : "(?I{") + std::to_string(k) + "}).*" + word;
        *input += std::string(word) + " ";
        want->push_back({k, input->size() - 1}); // the situation at the word's last byte
    }
    return text;
}

TEST_F(FeedProperty, StartAutomataStayWithinWhatAStreamRuns) {
    std::string input;
    std::vector<seen> want;
    const fp_engine forty(words_fingerprint(40, &input, &want), split_fully);
    EXPECT_FALSE(forty.ready());

    input.clear();
    want.clear();
    const std::string sixteen = words_fingerprint(16, &input, &want);
    const fp_engine one(sixteen, one_automaton);
    const fp_engine split(sixteen, split_fully);
    ASSERT_TRUE(one.ready()) << one.error;
    ASSERT_TRUE(split.ready()) << split.error;
    ASSERT_EQ(split.files[0]->num_start_dfas, 16);
    stream_run a(one), b(split);
    a.block(input);
    b.block(input);
    EXPECT_EQ(a.situations(), want);
    EXPECT_EQ(b.situations(), want);
}

TEST(StartAutomata, AMatchableRefusesAFileThatWouldPass32) {
    captured_streams streams;
    std::string input;
    std::vector<seen> want;
    const std::string sixteen = words_fingerprint(16, &input, &want);
    const fp_engine three({sixteen, sixteen, sixteen}, split_fully);
    EXPECT_EQ(three.error, "add file failed: -2");
    ASSERT_EQ(three.files.size(), 3u);
    EXPECT_EQ(streams.errors(), std::string("Too many start automata in a matchable: ignoring ") +
                                    tirvo_file_name(three.files[2]) +
                                    " (it starts 16, the matchable's files 32, of at most 32)\n");
}

} // namespace
