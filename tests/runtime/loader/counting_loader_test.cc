// The loader against hand-built files with counting sets: a small valid file
// and the same file broken in one place at a time. Every broken file is
// refused as undecodable and leaves nothing behind; the valid one loads with
// the layout the engine reads (counter slots with their places in the
// counting memory, the class of every symbol, the quiet and restart bytes).
#include "tests/runtime/loader/fp_test_file.h"
#include "tests/runtime/loader/loader_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A DFA of `.*A.{0,2}B` shape with one youngest slot of limit 3: state 0
// (plain, initial) goes to 1 on A; state 1 (counting, slot 0 live) stays on
// every byte but A and B while the slot does not fire and returns to 0 when
// it does; A starts the slot again; the assertion symbols leave everything
// as it is.
fp_test_file counting_file() {
    fp_test_file f;
    f.version = 2;
    fp_test_dfa d;
    d.plain = 1;
    d.counters = {{3, tirvo_counter_kind_youngest}};
    fp_test_state s0 = fp_test_plain_state(0, 0, {{'A', 1}});
    fp_test_state s1 = fp_test_plain_state(1, 1, {{256, 1}});
    s1.type = tirvo_state_type_counting;
    s1.live = {0};
    fp_test_class other;
    other.runs = {{0, 'A'}, {'A' + 1, 256 - 'A'}};
    other.conds = {0};
    other.outcomes = {{1, {}}, {0, {}}};
    fp_test_class restart;
    restart.runs = {{'A', 1}};
    restart.conds = {0};
    restart.outcomes = {{1, {0}}, {1, {0}}};
    fp_test_class assertions;
    assertions.runs = {{257, 3}};
    assertions.advance = false;
    assertions.outcomes = {{1, {}}};
    s1.classes = {other, restart, assertions};
    d.states = {s0, s1};
    f.dfas = {d};
    return f;
}

fp_test_state &counting_state(fp_test_file &f) {
    return f.dfas[0].states[1];
}

using counting_loader = loader_fixture;

TEST_F(counting_loader, AValidFileLoadsWithItsLayout) {
    fp_holder fp;
    ASSERT_EQ(load(fp_test_gzip(fp_test_records(counting_file())), &fp.p), 0) << errors();
    const tirvo_fp_dfa *d = &fp.p->dfas[0];
    ASSERT_EQ(d->num_counters, 1);
    EXPECT_EQ(d->counting_memory, 16u); // the position and one start
    const auto *k = static_cast<const tirvo_fp_counter *>(tirvo_fp_dfa_at(d, d->counters_offset));
    EXPECT_EQ(k->limit, 3u);
    EXPECT_EQ(k->memory, 8u);
    EXPECT_EQ(tirvo_fp_dfa_state_cs(d, 0), nullptr);
    const tirvo_fp_cs_state *cs = tirvo_fp_dfa_state_cs(d, 1);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(tirvo_fp_dfa_state_count(d, 1), nullptr);
    EXPECT_EQ(cs->num_live, 1);
    EXPECT_EQ(cs->num_classes, 3);
    EXPECT_EQ(cs->class_of['x'], 0);
    EXPECT_EQ(cs->class_of['A'], 1);
    EXPECT_EQ(cs->class_of[256], 0);
    EXPECT_EQ(cs->class_of[258], 2);
    EXPECT_TRUE(cs->one_youngest);
    EXPECT_TRUE((cs->quiet['x' >> 3] >> ('x' & 7)) & 1);
    EXPECT_FALSE((cs->quiet['A' >> 3] >> ('A' & 7)) & 1);
    EXPECT_TRUE((cs->restart['A' >> 3] >> ('A' & 7)) & 1);
}

const fp_test_change broken_cases[] = {
    {"VersionOne", [](fp_test_file &f) { f.version = 1; }},
    {"CountingStateWithoutSlots", [](fp_test_file &f) { f.dfas[0].counters.clear(); }},
    {"LimitZero", [](fp_test_file &f) { f.dfas[0].counters[0].limit = 0; }},
    {"LimitAboveTheMost", [](fp_test_file &f) { f.dfas[0].counters[0].limit = 65536; }},
    {"UnknownKind", [](fp_test_file &f) { f.dfas[0].counters[0].kind = 3; }},
    {"NoSlots", [](fp_test_file &f) { f.dfas[0].num_counters = 0; }},
    {"MoreSlotsThanTheMost",
     [](fp_test_file &f) {
         f.dfas[0].counters.assign(TIRVO_FP_MAX_COUNTERS + 1, {3, 0});
     }},
    {"SlotCountDisagrees", [](fp_test_file &f) { f.dfas[0].num_counters = 2; }},
    {"CountingMemoryAbove64KB",
     [](fp_test_file &f) {
         f.dfas[0].counters.assign(9, {65535, tirvo_counter_kind_bitmap});
     }},
    {"LiveSlotOutOfRange", [](fp_test_file &f) { counting_state(f).live = {1}; }},
    {"NoLiveSlot", [](fp_test_file &f) { counting_state(f).live.clear(); }},
    {"LiveSlotsNotAscending",
     [](fp_test_file &f) {
         f.dfas[0].counters.push_back({3, 0});
         counting_state(f).live = {1, 0};
     }},
    {"NoClass", [](fp_test_file &f) { counting_state(f).classes.clear(); }},
    {"SymbolInTwoClasses",
     [](fp_test_file &f) {
         counting_state(f).classes[1].runs = {{'A', 2}};
     }},
    {"SymbolInNoClass",
     [](fp_test_file &f) {
         counting_state(f).classes[1].runs = {{'A', 0}};
     }},
    {"AssertionInACountedClass",
     [](fp_test_file &f) { counting_state(f).classes[2].advance = true; }},
    {"ConditionInAnAssertionClass",
     [](fp_test_file &f) {
         counting_state(f).classes[2].conds = {0};
         counting_state(f).classes[2].outcomes = {{1, {}}, {1, {}}};
     }},
    {"ConditionOutOfRange", [](fp_test_file &f) { counting_state(f).classes[0].conds = {5}; }},
    {"ConditionNotLive",
     [](fp_test_file &f) {
         f.dfas[0].counters.push_back({3, 0});
         counting_state(f).classes[0].conds = {1};
     }},
    {"TooFewOutcomes", [](fp_test_file &f) { counting_state(f).classes[0].outcomes.pop_back(); }},
    {"TargetOutOfRange",
     [](fp_test_file &f) { counting_state(f).classes[0].outcomes[0].target = 2; }},
    {"EnteredSlotOutOfRange",
     [](fp_test_file &f) { counting_state(f).classes[1].outcomes[0].enter = {4}; }},
    {"EnteredSlotNotLiveInTheTarget",
     [](fp_test_file &f) { counting_state(f).classes[0].outcomes[1].enter = {0}; }},
    {"TargetSlotNeitherSurvivesNorEntered",
     [](fp_test_file &f) { counting_state(f).classes[0].outcomes[1].target = 1; }},
    {"EnterCountDisagrees",
     [](fp_test_file &f) { counting_state(f).classes[1].outcomes[0].num_enter = 3; }},
};

class counting_refusal : public loader_fixture,
                         public ::testing::WithParamInterface<fp_test_change> {};

TEST_P(counting_refusal, IsRefusedAsUndecodable) {
    fp_test_file f = counting_file();
    GetParam().change(f);
    expect_undecodable(fp_test_gzip(fp_test_records(f)));
}

INSTANTIATE_TEST_SUITE_P(Files, counting_refusal, ::testing::ValuesIn(broken_cases),
                         [](const ::testing::TestParamInfo<fp_test_change> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
