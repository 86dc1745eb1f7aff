// The automaton builder's limits and fixed rules: what fails the compile,
// how situations are handed out, the case switch, and how count
// expressions become instructions and information records.
#include "vornac/vornac_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::unique_ptr<vornac_dfa> compile(const std::string &text, std::vector<uint32_t> sids = {},
                                    bool case_insensitive = false) {
    return vornac_compile(text.data(), text.size(), 0, sids.size(), sids.data(), 0,
                          {case_insensitive, nullptr});
}

// The branches listed by the state reached from `start` over `input`.
std::vector<uint16_t> run(const vornac_dfa &dfa, uint16_t start, const std::string &input) {
    uint16_t state = start;
    for (unsigned char c : input)
        state = dfa.states[state].next[c];
    return dfa.states[state].branches;
}

// (ab|ba)*-style blow-up: [ab]*a[ab]{n} needs 2^(n+1) states with no dead
// one, so n = 15 passes the 65535 states a file can hold.
TEST(VornacBuild, Failures) {
    for (const char *text : {"a(", "a{300000}", "a(?{x=})", "a(?{x==1&&x==0})", "[ab]*a[ab]{15}"})
        EXPECT_EQ(compile(text), nullptr) << text;
    EXPECT_EQ(vornac_states_made(), 65535);
    const std::unique_ptr<vornac_dfa> fits = compile("[ab]*a[ab]{14}");
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->states.size(), 32768u + 1u); // and the dead state (other symbols)
    EXPECT_EQ(vornac_states_made(), 32769);
}

// Few states but huge sets: the sets of 20001 states would hold 200 million
// NFA states; the compile fails once they pass the budget. A long bounded
// chain over every symbol stays fast and within it.
TEST(VornacBuild, StateSetBudget) {
    EXPECT_EQ(compile("[ab]{0,20000}"), nullptr);
    const std::unique_ptr<vornac_dfa> chain = compile(".{0,3000}");
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->states.size(), 3002u); // 3001 positions and the dead state
}

TEST(VornacBuild, Situations) {
    const std::unique_ptr<vornac_dfa> dfa = compile("a|(?I{9})b|c|d", {1, 2});
    ASSERT_NE(dfa, nullptr);
    std::vector<uint32_t> sids;
    for (const vornac_dfa_branch &b : dfa->branches)
        sids.push_back(b.sid);
    EXPECT_EQ(sids, (std::vector<uint32_t>{1, 9, 0, 0}));
}

TEST(VornacBuild, CaseInsensitiveFromTheStart) {
    const std::unique_ptr<vornac_dfa> dfa = compile("ab", {}, true);
    ASSERT_NE(dfa, nullptr);
    EXPECT_EQ(run(*dfa, 0, "Ab"), (std::vector<uint16_t>{0}));
    EXPECT_EQ(run(*dfa, 0, "aB"), (std::vector<uint16_t>{0}));
    const std::unique_ptr<vornac_dfa> plain = compile("ab");
    EXPECT_EQ(run(*plain, 0, "Ab"), (std::vector<uint16_t>{}));
}

// Branch 0: a one-set body with a bound becomes a counting instruction; a
// body of two pieces (one a nested count expression, matched as a plain
// group) a sub-DFA; the least maximum of instances wins (5 of {3,5}, `{4,}`
// and `*`). Branch 1: the bounds that still fit an instruction.
TEST(VornacBuild, CountExpressions) {
    const std::unique_ptr<vornac_dfa> dfa =
        compile("a(?>{3,5}b)(?>{4,}(?>*c)d)|e(?>b{2,65535})(?>b{0xfffe,})");
    ASSERT_NE(dfa, nullptr);
    ASSERT_EQ(dfa->cexps.size(), 6u);
    const auto &c = dfa->cexps;
    EXPECT_EQ(c[0].min, 1);
    EXPECT_EQ(c[0].max_minus_1, 0);
    EXPECT_EQ(c[0].set[12], 0x04); // b is symbol 98
    EXPECT_EQ(c[1].min, VORNAC_CEXP_CONTROL);
    EXPECT_EQ(c[1].max_minus_1, VORNAC_CEXP_SUB_DFA);
    const auto sub = static_cast<uint16_t>((c[1].set[2] << 8) | c[1].set[3]);
    EXPECT_EQ(run(*dfa, sub, "cd"), (std::vector<uint16_t>{0}));
    EXPECT_EQ(run(*dfa, sub, "d"), (std::vector<uint16_t>{}));
    EXPECT_EQ(c[2].min, VORNAC_CEXP_CONTROL);
    EXPECT_EQ(c[2].max_minus_1, VORNAC_CEXP_END_OF_BRANCH);
    EXPECT_EQ(c[2].set[1], 0);
    EXPECT_EQ(c[3].min, 2);
    EXPECT_EQ(c[3].max_minus_1, 65534);
    EXPECT_EQ(c[4].min, 0xfffe);
    EXPECT_EQ(c[4].max_minus_1, VORNAC_CEXP_UNBOUNDED);
    EXPECT_EQ(c[5].set[1], 1);

    EXPECT_EQ(dfa->branches[0].info.cexp_index, 0u);
    EXPECT_EQ(dfa->branches[0].info.max_instances, 5u);
    EXPECT_EQ(dfa->branches[1].info.cexp_index, 3u);
    EXPECT_EQ(dfa->branches[1].info.max_instances, 1u);
    // The main DFA matches the pieces before the count expressions.
    EXPECT_EQ(run(*dfa, 0, "a"), (std::vector<uint16_t>{0}));
    EXPECT_EQ(run(*dfa, 0, "e"), (std::vector<uint16_t>{1}));
}

// Several expressions on one branch compose into one mask set; every
// branch's masks have the compile's word count.
TEST(VornacBuild, MasksCompose) {
    const std::unique_ptr<vornac_dfa> dfa = compile("a(?{->x=1})(?{->x^=1})|b");
    ASSERT_NE(dfa, nullptr);
    EXPECT_TRUE(dfa->has_varexp);
    EXPECT_EQ(dfa->mask_words, 1u);
    const auto &m = dfa->branches[0].masks;
    EXPECT_EQ(m[2], (std::vector<uint32_t>{0x10000}));
    EXPECT_EQ(m[3], (std::vector<uint32_t>{0x10000})); // set to 1 then toggled: set to 0
    EXPECT_EQ(dfa->branches[1].masks[2], (std::vector<uint32_t>{0}));
}

} // namespace
