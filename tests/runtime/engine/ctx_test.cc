// Tests of engine contexts, the environment, instance limits and the
// per-thread instance-count tables.
//
// The contexts run over a fingerprint and an agent built by hand in memory:
// one DFA of two states whose second state lists the programs to start, a
// table of programs with chosen bounds and stack sizes, and an agent whose
// matchables hold that file several times over.
#include "runtime/engine/tirvo_agent.h"
#include "runtime/engine/tirvo_eng_ctx.h"
#include "runtime/engine/tirvo_eng_inst_bound.h"
#include "tests/runtime/loader/alloc_counter.h"
#include "tests/runtime/loader/loader_fixture.h"
#include "tests/store/fp_compiled.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The location every program and DFA of the hand-built file has.
constexpr tirvo_location here = {3, 5, 4, 17, 0, 0};
// Its position text: first line, last line, first column, last column.
constexpr const char *here_text = "3-4,5-17";

// A fingerprint built in memory: `progs` programs and one DFA whose state 1
// lists `ids`.
struct hand_file {
    std::vector<tirvo_fp_bycp> bycps;
    std::vector<uint16_t> table;
    std::vector<uint32_t> states; // 32-bit words: aligned for the id list
    tirvo_fp_dfa dfa{};
    tirvo_fingerprint fp{};
    std::string name;

    hand_file(std::string file_name, size_t progs, int32_t bound, int32_t stack_bytes,
              const std::vector<uint32_t> &ids)
        : bycps(progs), table(2 * 256, 1), states(16 + ids.size()), name(std::move(file_name)) {
        for (tirvo_fp_bycp &b : bycps) {
            b.bound = bound;
            b.required_stack_size = stack_bytes;
            b.location = here;
        }
        auto *state1 = reinterpret_cast<tirvo_fp_state *>(&states[8]);
        state1->num_ids = static_cast<uint16_t>(ids.size());
        state1->flags = tirvo_fp_state_flag_cannot_match;
        state1->ids_offset = 64;
        std::copy(ids.begin(), ids.end(), states.begin() + 16);
        dfa.table = table.data();
        dfa.states = reinterpret_cast<uint8_t *>(states.data());
        dfa.first_active_state = 1;
        dfa.initial_state = 0;
        dfa.num_states = 2;
        dfa.bound = 2;
        dfa.location = here;
        fp.num_byc_progs = static_cast<int32_t>(progs);
        fp.bycps = bycps.data();
        fp.num_dfas = 1;
        fp.dfas = &dfa;
        fp.file_name = name.data();
    }
};

// The code of every program: END.
uint8_t end_code[] = {21};

// An agent of `num_matchables` matchables that each hold `file` `files`
// times, built by hand.
struct hand_agent {
    tirvo_agent agent{};
    std::vector<tirvo_matchable> matchables;
    std::vector<tirvo_matchable *> pointers;
    std::vector<tirvo_agent_part> parts;
    std::vector<std::vector<tirvo_agent_file_part>> files;
    std::vector<uint8_t *> code;

    hand_agent(const hand_file &file, int num_matchables, int files_each)
        : matchables(static_cast<size_t>(num_matchables)),
          parts(static_cast<size_t>(num_matchables)), code(file.bycps.size(), end_code) {
        for (int m = 0; m < num_matchables; ++m) {
            matchables[m].index = m;
            matchables[m].offset_position = -1;
            pointers.push_back(&matchables[m]);
            files.emplace_back(static_cast<size_t>(files_each),
                               tirvo_agent_file_part{&file.fp, file.fp.num_byc_progs, code.data()});
            parts[m] = tirvo_agent_part{files_each, files.back().data()};
        }
        agent.num_matchables = num_matchables;
        agent.matchables = pointers.data();
        agent.parts = parts.data();
    }
};

// The bit fields as plain values (assertions take their arguments by
// reference).
unsigned children(const tirvo_byc_ctx *ctx) {
    return ctx->children;
}

unsigned type_of(const tirvo_byc_ctx *ctx) {
    return ctx->ctx_type;
}

// What the callback received, in order.
std::vector<std::pair<uint32_t, uint16_t>> events;

int record_event(void *, uint32_t value, uint16_t pos) {
    events.emplace_back(value, pos);
    return 0;
}

// The contexts of `list` in order as (pos, id).
std::vector<std::pair<int, int>> order_of(dl_list *list) {
    std::vector<std::pair<int, int>> out;
    dl_list_for_each(n, list) out.emplace_back(tirvo_byc_ctx_of(n)->pos, tirvo_byc_ctx_of(n)->id);
    return out;
}

// Counts and fails allocations of contexts and tables.
struct alloc_count {
    int obtained = 0; // successful obtains
    int released = 0; // releases
    int fail_at = 0;  // the obtain (counted from 1) that fails; 0: none
    int attempts = 0; // obtains tried
} allocs;

void *count_obtain(size_t size) {
    if (++allocs.attempts == allocs.fail_at)
        return nullptr;
    ++allocs.obtained;
    return std::malloc(size);
}

void count_release(void *block) {
    ++allocs.released;
    std::free(block);
}

// Routes contexts (and, with `tables`, the instance-count tables) through
// the counting pair; everything else keeps the default.
void install_counting(bool tables) {
    allocs = alloc_count{};
    tirvo_obtain_fn t_obtain = tables ? count_obtain : nullptr;
    tirvo_release_fn t_release = tables ? count_release : nullptr;
    set_allocator_pairs({{tirvo_alloc_kind_eng_ctx, count_obtain, count_release},
                         {tirvo_alloc_kind_inst_bound, t_obtain, t_release}});
}

struct ctx_test : loader_fixture {
    dl_list list;
    tirvo_eng_env env;

    void SetUp() override {
        loader_fixture::SetUp();
        ASSERT_EQ(tirvo_eng_thread_init(), 0);
        tirvo_eng_reset_max_parallel();
        tirvo_eng_set_cur_matchable(0);
        tirvo_eng_set_stream_offset(0);
        events.clear();
        dl_list_init(&list);
    }

    void TearDown() override {
        restore_default_allocators();
        tirvo_eng_thread_uninit();
        loader_fixture::TearDown();
    }

    // A fresh environment over `agent` that runs `list`.
    void start_env(hand_agent &agent) {
        std::memset(&env, 0, sizeof env);
        env.agent = &agent.agent;
        env.list = &list;
        env.callback = record_event;
    }

    // Ends every context of the list, first to last.
    void end_all() {
        while (!dl_list_empty(&list))
            tirvo_eng_ctx_end(&env, tirvo_byc_ctx_of(list.next));
    }

    // A DFA context for file `file_ix` of matchable 0, appended.
    tirvo_byc_ctx *dfa_ctx(const hand_file &file, int file_ix = 0, uint16_t pos = 0) {
        EXPECT_EQ(tirvo_eng_new_dfa_ctx(&list, pos, 0, &file.fp, file_ix, 0, list.prev, &env, 1),
                  0);
        tirvo_byc_ctx *ctx = tirvo_byc_ctx_of(list.prev);
        ctx->state.dfa_state = 1; // stand in the state that lists the programs
        return ctx;
    }
};

// ---- Ordering ----

struct reschedule_case {
    std::vector<std::pair<int, int>> before; // (pos, id) in list order
    size_t moved;                            // index of the context that moves
    int new_pos;                             // its position afterwards
    std::vector<int> ids_after;              // ids in list order afterwards
};

TEST(ctx_order, EarlierComparesPositionThenId) {
    tirvo_byc_ctx a{}, b{};
    const struct {
        int apos, aid, bpos, bid;
        bool earlier;
    } cases[] = {
        {0, 5, 1, 0, true},  {1, 0, 0, 5, false}, {2, 1, 2, 2, true},
        {2, 2, 2, 1, false}, {3, 3, 3, 3, false}, {0, 65535, 0, 0, false},
    };
    for (const auto &c : cases) {
        a.pos = static_cast<uint16_t>(c.apos);
        a.id = static_cast<uint16_t>(c.aid);
        b.pos = static_cast<uint16_t>(c.bpos);
        b.id = static_cast<uint16_t>(c.bid);
        EXPECT_EQ(tirvo_eng_ctx_earlier(&a, &b), c.earlier) << c.apos << "/" << c.aid;
    }
}

TEST(ctx_order, RescheduleReinsertsBehindTheLastEarlierContext) {
    const reschedule_case cases[] = {
        // The first waits for the next block: it goes to the end.
        {{{0, 0}, {0, 1}, {2, 2}}, 0, 3, {1, 2, 0}},
        // Same position as a later id: it stays in front of it.
        {{{0, 0}, {0, 1}, {2, 2}}, 0, 2, {1, 0, 2}},
        // Still earlier than its successor: nothing moves.
        {{{0, 0}, {1, 1}, {2, 2}}, 1, 1, {0, 1, 2}},
        // The last moves to the front when none is earlier.
        {{{4, 3}, {5, 4}, {6, 1}}, 2, 0, {1, 3, 4}},
        // One context alone stays.
        {{{0, 0}}, 0, 9, {0}},
    };
    for (const reschedule_case &c : cases) {
        dl_list list;
        dl_list_init(&list);
        std::vector<tirvo_byc_ctx> ctxs(c.before.size());
        for (size_t i = 0; i < ctxs.size(); ++i) {
            ctxs[i].pos = static_cast<uint16_t>(c.before[i].first);
            ctxs[i].id = static_cast<uint16_t>(c.before[i].second);
            dl_list_append(&list, &ctxs[i].links);
        }
        ctxs[c.moved].pos = static_cast<uint16_t>(c.new_pos);
        tirvo_eng_ctx_reschedule(&list, &ctxs[c.moved]);
        std::vector<int> ids;
        dl_list_for_each(n, &list) ids.push_back(tirvo_byc_ctx_of(n)->id);
        EXPECT_EQ(ids, c.ids_after) << "moving " << c.moved << " to " << c.new_pos;
    }
}

TEST(ctx_order, EarlierWaitingLooksAtTheFirstOtherContext) {
    dl_list list;
    dl_list_init(&list);
    tirvo_byc_ctx a{}, b{}, c{};
    a.pos = 1;
    a.id = 0;
    b.pos = 1;
    b.id = 1;
    c.pos = 0;
    c.id = 2;
    dl_list_append(&list, &a.links);
    EXPECT_FALSE(tirvo_eng_earlier_waiting(&list, &a)); // alone
    dl_list_append(&list, &b.links);
    EXPECT_FALSE(tirvo_eng_earlier_waiting(&list, &a)); // b comes later
    EXPECT_TRUE(tirvo_eng_earlier_waiting(&list, &b));  // a at the same position, lower id
    // Only the first other context is looked at: for a that is b, for c
    // (position 0, behind the others) it is a, which comes later.
    dl_list_append(&list, &c.links);
    EXPECT_FALSE(tirvo_eng_earlier_waiting(&list, &a));
    EXPECT_FALSE(tirvo_eng_earlier_waiting(&list, &c));
}

// ---- Creators, the hard limit and the events ----

TEST_F(ctx_test, NewDfaContextsInsertInOrderAndIdsNeverWrap) {
    hand_file file("a.fp", 1, 1, 8, {});
    hand_agent agent(file, 1, 1);
    start_env(agent);
    env.next_id = 65535;
    ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 5, 0, &file.fp, 0, 0, &list, &env, 1), 0);
    ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 2, 0, &file.fp, 0, 0, &list, &env, 1), 0);
    ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 5, 0, &file.fp, 0, 0, &list, &env, 1), 0);
    // The id 65535 is never handed out: the list is renumbered first (it is
    // empty here), so the ids are 0, 1, 2 and the later context at position 5
    // sorts after the earlier one.
    EXPECT_EQ(order_of(&list), (std::vector<std::pair<int, int>>{{2, 1}, {5, 0}, {5, 2}}));
    tirvo_byc_ctx *first = tirvo_byc_ctx_of(list.next);
    EXPECT_EQ(type_of(first), tirvo_byc_ctx_type_dfa);
    EXPECT_EQ(first->resume, tirvo_eng_resume_dfa16_examine);
    EXPECT_EQ(children(first), 0u);
    EXPECT_EQ(first->state.dfa_state, 0u);
    EXPECT_EQ(env.parallel, 3);
    // A DFA that the file does not have is refused.
    EXPECT_EQ(tirvo_eng_new_dfa_ctx(&list, 0, 0, &file.fp, 0, 1, &list, &env, 1), -1);
    EXPECT_EQ(dl_list_len(&list), 3u);
    end_all();
    EXPECT_EQ(env.parallel, 0);
}

TEST_F(ctx_test, HardLimitAt32WithItsEventAndTheUnlimitedException) {
    hand_file file("a.fp", 2, 5, 8, {});
    file.bycps[1].bound = -1;
    hand_agent agent(file, 1, 1);
    start_env(agent);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 7, 0, &file.fp, 0, 0, list.prev, &env, 0), 0);
    EXPECT_EQ(env.parallel, 32);
    events.clear();
    tirvo_eng_debug_on(0);
    const std::string start = debug_output();
    // The 33rd DFA context: the event with its position, nothing started.
    EXPECT_EQ(tirvo_eng_new_dfa_ctx(&list, 9, 0, &file.fp, 0, 0, list.prev, &env, 0), 0);
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint16_t>>{{0x11501, 9}}));
    EXPECT_EQ(dl_list_len(&list), 32u);
    // A bounded program is refused at the parent's position; an unlimited one
    // still starts and is not counted.
    tirvo_byc_ctx *parent = tirvo_byc_ctx_of(list.next);
    events.clear();
    EXPECT_EQ(tirvo_eng_new_byc_ctx(&list, parent, 0, &file.bycps[0], &env, &file.fp), 0);
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint16_t>>{{70913, 7}}));
    EXPECT_EQ(dl_list_len(&list), 32u);
    EXPECT_EQ(tirvo_eng_new_byc_ctx(&list, parent, 1, &file.bycps[1], &env, &file.fp), 0);
    EXPECT_EQ(dl_list_len(&list), 33u);
    EXPECT_EQ(env.parallel, 32);
    EXPECT_EQ(children(parent), 1u);
    // A normalizer is refused the same way.
    tirvo_byc_ctx *byc = tirvo_byc_ctx_of(list.prev); // appended: the last id
    events.clear();
    EXPECT_EQ(tirvo_eng_new_normalize_ctx(&env, byc, 0), 0);
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint16_t>>{{0x11501, 7}}));
    EXPECT_EQ(dl_list_len(&list), 33u);
    const std::string p = "tirvo((nil):";
    EXPECT_EQ(debug_output().substr(start.size()),
              p + "-): @9: parallel hard limit hit: a.fp: 3-4,5-17\n" + p +
                  "0): @7: parallel hard limit hit!\n" + p + "32): @7: new byc: a.fp: 3-4,5-17\n" +
                  p + "-): @7: parallel hard limit hit: a.fp: 3-4,5-17\n");
    end_all();
    EXPECT_EQ(env.parallel, 0);
}

TEST_F(ctx_test, NewMaximumReportedOncePerValue) {
    hand_file file("max.fp", 1, 1, 8, {});
    hand_agent agent(file, 1, 1);
    EXPECT_STREQ(tirvo_eng_max_parallel_name(), "<unknown>");
    start_env(agent);
    for (uint16_t pos : {4, 5, 6})
        ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, pos, 0, &file.fp, 0, 0, list.prev, &env, 0), 0);
    // The first start reaches 1, the value after set-up: no event.
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint16_t>>{{0x11500, 5}, {70912, 6}}));
    EXPECT_EQ(tirvo_eng_max_parallel(), 3);
    EXPECT_STREQ(tirvo_eng_max_parallel_name(), "max.fp");
    EXPECT_EQ(tirvo_eng_report_threshold(), 3);
    end_all();
    // A second call that reaches 3 again reports nothing.
    events.clear();
    start_env(agent);
    for (uint16_t pos : {0, 0, 0})
        ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, pos, 0, &file.fp, 0, 0, list.prev, &env, 0), 0);
    EXPECT_TRUE(events.empty());
    end_all();
    // After a reset the maxima are reported again.
    tirvo_eng_reset_max_parallel();
    EXPECT_EQ(tirvo_eng_max_parallel(), 1);
    EXPECT_EQ(tirvo_eng_report_threshold(), 1);
    start_env(agent);
    for (uint16_t pos : {0, 1})
        ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, pos, 0, &file.fp, 0, 0, list.prev, &env, 0), 0);
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint16_t>>{{0x11500, 1}}));
    end_all();
}

// ---- Instance bounds ----

struct bound_case {
    const char *what;
    int file_ix;         // file of the DFA context
    uint32_t prog;       // the program the state lists three times
    int cur_matchable;   // the matchable being fed
    size_t started;      // programs started
    bool refusal_traced; // the debug trace shows a refusal
};

TEST_F(ctx_test, InstanceBoundsRefuseOnlyTrackedContexts) {
    const bound_case cases[] = {
        {"tracked: the third is refused", 0, 0, 0, 2, true},
        {"file 7 is tracked", 7, 0, 0, 2, true},
        {"file 8 is never counted", 8, 0, 0, 3, false},
        {"program 2047 is tracked", 0, 2047, 0, 2, true},
        {"program 2048 is never counted", 0, 2048, 0, 3, false},
        {"the other half counts the same", 0, 0, 5, 2, true},
    };
    tirvo_eng_debug_on(0);
    for (const bound_case &c : cases) {
        SCOPED_TRACE(c.what);
        hand_file file("b.fp", 2049, 2, 8, {c.prog, c.prog, c.prog});
        hand_agent agent(file, 1, 9);
        tirvo_eng_set_cur_matchable(c.cur_matchable);
        start_env(agent);
        const std::string before = debug_output();
        tirvo_byc_ctx *d = dfa_ctx(file, c.file_ix);
        tirvo_eng_start_bycps(&env, &file.dfa, d);
        EXPECT_EQ(dl_list_len(&list), 1 + c.started);
        EXPECT_EQ(children(d), c.started);
        const std::string trace = debug_output().substr(before.size());
        const std::string refusal = "tirvo((nil):0): @0: could not start byc (instance limit hit): "
                                    "b.fp: " +
                                    std::string(here_text) + "\n";
        EXPECT_EQ(trace.find(refusal) != std::string::npos, c.refusal_traced) << trace;
        const uint8_t *counter = tirvo_eng_inst_counter(0, c.file_ix, static_cast<int>(c.prog), 0);
        if (counter) {
            EXPECT_EQ(*counter, c.started);
        }
        end_all();
        if (counter) {
            EXPECT_EQ(*counter, 0);
        }
    }
}

TEST_F(ctx_test, CounterIndexByHalfKindFileAndProgram) {
    tirvo_inst_bound_table *t = tirvo_eng_thread_table();
    ASSERT_NE(t, nullptr);
    tirvo_eng_set_cur_matchable(3);
    EXPECT_EQ(tirvo_eng_inst_counter(0, 0, 0, 3), &t->counters[0]);
    EXPECT_EQ(tirvo_eng_inst_counter(0, 0, 0, 4), &t->counters[32768]);
    EXPECT_EQ(tirvo_eng_inst_counter(1, 2, 5, 3), &t->counters[5 + 2048 * (2 + 8)]);
    EXPECT_EQ(tirvo_eng_inst_counter(1, 7, 2047, 0), &t->counters[65535]);
    EXPECT_EQ(tirvo_eng_inst_counter(2, 0, 0, 3), nullptr); // normalizers are never tracked
    EXPECT_EQ(tirvo_eng_inst_counter(0, 8, 0, 3), nullptr);
    EXPECT_EQ(tirvo_eng_inst_counter(0, 0, 2048, 3), nullptr);
}

// ---- Slots ----

TEST_F(ctx_test, UnlimitedProgramsTakeTheSlotsAndThe33rdIsAllocated) {
    std::vector<uint32_t> ids(34);
    for (uint32_t i = 0; i < 34; ++i)
        ids[i] = i;
    hand_file file("s.fp", 34, -1, 24, ids);
    file.bycps[5].required_stack_size = 28; // 7 cells: too many for a slot
    hand_agent agent(file, 1, 1);
    install_counting(false);
    start_env(agent);
    tirvo_byc_ctx *d = dfa_ctx(file);
    tirvo_eng_start_bycps(&env, &file.dfa, d);
    EXPECT_EQ(dl_list_len(&list), 35u);
    EXPECT_EQ(env.slot_map, UINT32_MAX);
    EXPECT_EQ(env.parallel, 1); // unlimited programs are not counted
    // The DFA context, program 5 (7 cells) and program 33 (the 33rd that
    // fits a slot) are allocated.
    EXPECT_EQ(allocs.obtained, 3);
    std::vector<int> allocated;
    dl_list_for_each(n, &list) {
        tirvo_byc_ctx *c = tirvo_byc_ctx_of(n);
        const auto *p = reinterpret_cast<const unsigned char *>(c);
        const bool in_slot = p >= env.slots[0].bytes && p < env.slots[0].bytes + sizeof env.slots;
        if (type_of(c) == tirvo_byc_ctx_type_bycp && !in_slot)
            allocated.push_back(c->prog_ix);
        if (type_of(c) == tirvo_byc_ctx_type_bycp) {
            EXPECT_EQ(c->progress.byc.cells, c->prog_ix == 5 ? 7 : 6);
        }
    }
    EXPECT_EQ(allocated, (std::vector<int>{5, 33}));
    // Ending a context in a slot frees the slot and the storage stays.
    tirvo_byc_ctx *first_byc = tirvo_byc_ctx_of(d->links.next);
    tirvo_eng_ctx_end(&env, first_byc);
    EXPECT_EQ(env.slot_map, UINT32_MAX - 1);
    EXPECT_EQ(allocs.released, 0);
    end_all();
    EXPECT_EQ(env.slot_map, 0u);
    EXPECT_EQ(allocs.released, 3);
}

// A DFA context whose state lists `ids` programs, started `bursts` times
// (as when the walk comes back to the state before the first ones end):
// `ended_first` of the children end, then the DFA context ends (as on a
// cannot-match state). Every child still alive must lose its parent instead
// of keeping a pointer to freed storage, which the last loop would touch
// (ASan checks it). A children count that wraps (a field too narrow for
// every child a context may have) skips the orphaning.
struct orphan_case {
    const char *what;
    uint32_t ids;         // programs the state lists
    int bursts;           // times the state's programs are started
    unsigned ended_first; // children that end before their parent
};

TEST_F(ctx_test, ChildrenOfAnEndingDfaContextAreOrphaned) {
    const orphan_case cases[] = {
        {"seventy, six end first", 70, 1, 6},
        {"256 twice: 512 children", 256, 2, 0},
        {"4096 once, one ends first", 4096, 1, 1},
    };
    for (const orphan_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> ids(c.ids);
        for (uint32_t i = 0; i < c.ids; ++i)
            ids[i] = i;
        hand_file file("orphans.fp", c.ids, -1, 8, ids);
        hand_agent agent(file, 1, 1);
        start_env(agent);
        tirvo_byc_ctx *d = dfa_ctx(file);
        for (int b = 0; b < c.bursts; ++b)
            tirvo_eng_start_bycps(&env, &file.dfa, d);
        const unsigned born = c.ids * static_cast<unsigned>(c.bursts);
        ASSERT_EQ(dl_list_len(&list), 1u + born);
        EXPECT_EQ(children(d), born);
        for (unsigned i = 0; i < c.ended_first; ++i)
            tirvo_eng_ctx_end(&env, tirvo_byc_ctx_of(d->links.next));
        EXPECT_EQ(children(d), born - c.ended_first);
        tirvo_eng_ctx_end(&env, d);
        EXPECT_EQ(dl_list_len(&list), born - c.ended_first);
        size_t still_pointing = 0;
        dl_list_for_each(n, &list) still_pointing += tirvo_byc_ctx_of(n)->state.parent != nullptr;
        EXPECT_EQ(still_pointing, 0u);
        end_all();
        EXPECT_EQ(env.slot_map, 0u);
        EXPECT_EQ(env.parallel, 0);
    }
}

// The same with a compiled fingerprint of 70 branches that report 70
// situations after "abc": the state reached there lists 70 programs, and
// the next byte leads to a cannot-match state, where the DFA context ends
// while its children are alive.
TEST_F(ctx_test, SeventyBranchesOfACompiledFingerprint) {
    std::string text;
    for (int i = 1; i <= 70; ++i)
        text.append(i > 1 ? "|(?I{" : "(?I{").append(std::to_string(i)).append("})abc");
    const std::string path = dir.file("seventy.fp");
    {
        fp_compiled c(text, path);
        ASSERT_EQ(c.status, 0);
    }
    fp_holder fp;
    ASSERT_EQ(tirvo_load_fingerprint_file(path.c_str(), &fp.p), 0);
    tirvo_matchable *m = tirvo_matchable_new();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(tirvo_matchable_add_file(m, fp.p), 0);
    tirvo_agent *ag = tirvo_agent_new(
        1, &m, [](void *, uint32_t, int) { return 1; }, nullptr);
    ASSERT_NE(ag, nullptr);
    std::memset(&env, 0, sizeof env);
    env.agent = ag;
    env.list = &list;
    env.callback = record_event;
    const tirvo_fp_dfa *dfa = &fp.p->dfas[0];
    uint32_t state = static_cast<uint32_t>(dfa->initial_state);
    for (char ch : std::string("abc"))
        state = tirvo_fp_dfa_target(dfa, static_cast<int32_t>(state), ch);
    EXPECT_EQ(tirvo_fp_dfa_state(dfa, static_cast<int32_t>(state))->num_ids, 70);
    ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 3, 0, fp.p, 0, 0, &list, &env, 0), 0);
    tirvo_byc_ctx *d = tirvo_byc_ctx_of(list.next);
    d->state.dfa_state = state;
    tirvo_eng_start_bycps(&env, dfa, d);
    ASSERT_EQ(dl_list_len(&list), 71u);
    EXPECT_EQ(children(d), 70u);
    for (int i = 0; i < 6; ++i)
        tirvo_eng_ctx_end(&env, tirvo_byc_ctx_of(d->links.next));
    state = tirvo_fp_dfa_target(dfa, static_cast<int32_t>(state), 'x');
    const tirvo_fp_state *rec = tirvo_fp_dfa_state(dfa, static_cast<int32_t>(state));
    EXPECT_TRUE(rec->flags & tirvo_fp_state_flag_cannot_match);
    EXPECT_EQ(rec->num_ids, 0);
    d->state.dfa_state = state;
    tirvo_eng_ctx_end(&env, d);
    dl_list_for_each(n, &list) EXPECT_EQ(tirvo_byc_ctx_of(n)->state.parent, nullptr);
    end_all();
    EXPECT_EQ(env.slot_map, 0u);
    tirvo_agent_free(ag);
}

// ---- Normalizers and clones ----

TEST_F(ctx_test, NormalizerAndItsCloneWithTheInnerList) {
    hand_file file("n.fp", 2, 3, 8, {0, 1});
    hand_agent agent(file, 1, 1);
    install_counting(false);
    start_env(agent);
    tirvo_byc_ctx *d = dfa_ctx(file, 0, 4);
    tirvo_eng_start_bycps(&env, &file.dfa, d);
    tirvo_byc_ctx *starter = tirvo_byc_ctx_of(d->links.next);
    ASSERT_EQ(tirvo_eng_new_normalize_ctx(&env, starter, 0), 0);
    // DFA, two programs, and the normalizer behind the second program (same
    // position, a later id).
    ASSERT_EQ(dl_list_len(&list), 4u);
    tirvo_byc_ctx *norm = tirvo_byc_ctx_of(list.prev);
    EXPECT_EQ(type_of(norm), tirvo_byc_ctx_type_normalize);
    EXPECT_EQ(norm->resume, tirvo_eng_resume_record_marking_header);
    EXPECT_EQ(norm->pos, 4);
    dl_list *sub = tirvo_byc_ctx_sub_list(norm);
    ASSERT_EQ(dl_list_len(sub), 1u);
    tirvo_byc_ctx *inner = tirvo_byc_ctx_of(sub->next);
    EXPECT_EQ(type_of(inner), tirvo_byc_ctx_type_dfa);
    EXPECT_EQ(inner->pos, 0);
    // The inner DFA starts its own programs in its own list.
    inner->state.dfa_state = 1;
    env.list = sub;
    tirvo_eng_start_bycps(&env, &file.dfa, inner);
    env.list = &list;
    ASSERT_EQ(dl_list_len(sub), 3u);
    EXPECT_EQ(env.parallel, 1 + 2 + 2 + 2);

    // Clone with every allocation failing in turn: null and nothing kept.
    const int before = allocs.obtained - allocs.released;
    for (int k = 1; k <= 4; ++k) {
        allocs.attempts = 0;
        allocs.fail_at = k;
        EXPECT_EQ(tirvo_eng_ctx_clone(norm), nullptr) << "failing allocation " << k;
        EXPECT_EQ(allocs.obtained - allocs.released, before);
    }
    allocs.fail_at = 0;
    tirvo_byc_ctx *copy = tirvo_eng_ctx_clone(norm);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(dl_list_empty(&copy->links));
    EXPECT_EQ(copy->id, norm->id);
    EXPECT_EQ(copy->resume, norm->resume);
    dl_list *copy_sub = tirvo_byc_ctx_sub_list(copy);
    ASSERT_EQ(dl_list_len(copy_sub), 3u);
    dl_list *o = sub->next;
    dl_list_for_each(n, copy_sub) {
        tirvo_byc_ctx *a = tirvo_byc_ctx_of(o), *b = tirvo_byc_ctx_of(n);
        EXPECT_NE(a, b);
        EXPECT_EQ(type_of(a), type_of(b));
        EXPECT_EQ(a->id, b->id);
        EXPECT_EQ(a->prog_ix, b->prog_ix);
        // A byte-code copy keeps its old parent; the matcher clone fixes it.
        if (type_of(b) == tirvo_byc_ctx_type_bycp) {
            EXPECT_EQ(b->state.parent, inner);
        }
        o = o->next;
    }
    tirvo_eng_ctx_release(copy, nullptr);
    EXPECT_EQ(allocs.obtained - allocs.released, before);
    // The normalizer takes its inner contexts out of the counts when it
    // ends, so nothing stays counted after the call.
    end_all();
    EXPECT_EQ(allocs.obtained, allocs.released);
    EXPECT_EQ(env.parallel, 0);
    EXPECT_EQ(*tirvo_eng_inst_counter(1, 0, 0, 0), 0);
    EXPECT_EQ(*tirvo_eng_inst_counter(0, 0, 0, 0), 0);
    EXPECT_EQ(*tirvo_eng_inst_counter(0, 0, 1, 0), 0);
}

TEST_F(ctx_test, FailingAllocatorAtEveryCreation) {
    hand_file file("f.fp", 2, 3, 64, {0, 1});
    hand_agent agent(file, 1, 1);
    install_counting(false);
    start_env(agent);
    // A DFA context.
    allocs.fail_at = 1;
    EXPECT_EQ(tirvo_eng_new_dfa_ctx(&list, 0, 0, &file.fp, 0, 0, &list, &env, 1), -1);
    EXPECT_TRUE(dl_list_empty(&list));
    EXPECT_EQ(env.parallel, 0);
    EXPECT_EQ(*tirvo_eng_inst_counter(1, 0, 0, 0), 0);
    // The programs of a state: the first fails, the second is not started.
    allocs = alloc_count{};
    tirvo_byc_ctx *d = dfa_ctx(file);
    allocs.fail_at = allocs.attempts + 1;
    tirvo_eng_start_bycps(&env, &file.dfa, d);
    EXPECT_EQ(dl_list_len(&list), 1u);
    EXPECT_EQ(children(d), 0u);
    EXPECT_EQ(errors(), "could not allocate a new byc_ctx\n");
    // The second fails: the first stays.
    allocs.attempts = 0;
    allocs.fail_at = 2;
    tirvo_eng_start_bycps(&env, &file.dfa, d);
    EXPECT_EQ(dl_list_len(&list), 2u);
    EXPECT_EQ(children(d), 1u);
    // A normalizer, and its inner DFA context.
    tirvo_byc_ctx *starter = tirvo_byc_ctx_of(d->links.next);
    for (int k = 1; k <= 2; ++k) {
        allocs.attempts = 0;
        allocs.fail_at = k;
        const int live = allocs.obtained - allocs.released;
        const int parallel = env.parallel;
        EXPECT_EQ(tirvo_eng_new_normalize_ctx(&env, starter, 0), -1);
        EXPECT_EQ(dl_list_len(&list), 2u);
        EXPECT_EQ(allocs.obtained - allocs.released, live);
        EXPECT_EQ(env.parallel, parallel);
    }
    allocs.fail_at = 0;
    end_all();
    EXPECT_EQ(allocs.obtained, allocs.released);
}

// ---- Thread tables ----

TEST_F(ctx_test, ThreadInitTwiceAndTheRepairOfCounters) {
    // Twice with all counters zero: silent.
    EXPECT_EQ(tirvo_eng_thread_init(), 0);
    EXPECT_EQ(errors(), "");
    tirvo_eng_thread_table()->counters[40000] = 3;
    EXPECT_EQ(tirvo_eng_thread_init(), 0);
    EXPECT_EQ(errors(), "Error: tirvo thread local inst_bound table not all zero! Fixing.\n");
    EXPECT_EQ(tirvo_eng_thread_table()->counters[40000], 0);
    EXPECT_EQ(tirvo_eng_thread_ready(), 1);
}

TEST_F(ctx_test, ThreadInitWithoutStorageReturnsMinusOne) {
    tirvo_eng_thread_uninit();
    EXPECT_EQ(tirvo_eng_thread_ready(), 0);
    install_counting(true);
    allocs.fail_at = 1;
    EXPECT_EQ(tirvo_eng_thread_init(), -1);
    EXPECT_EQ(tirvo_eng_thread_ready(), 0);
    // Without a table nothing is counted or touched.
    EXPECT_EQ(tirvo_eng_inst_counter(0, 0, 0, 0), nullptr);
    EXPECT_EQ(tirvo_eng_max_parallel(), 0);
    EXPECT_STREQ(tirvo_eng_max_parallel_name(), "<unknown>");
    tirvo_eng_set_stream_offset(5);
    // Contexts come and go without counting anything.
    hand_file file("u.fp", 1, 1, 8, {});
    hand_agent agent(file, 1, 1);
    start_env(agent);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 0, 0, &file.fp, 0, 0, list.prev, &env, 1), 0);
    EXPECT_TRUE(events.empty());
    end_all();
    allocs.attempts = 0;
    allocs.fail_at = 0;
    allocs.obtained = allocs.released = 0;
    EXPECT_EQ(tirvo_eng_thread_init(), 0);
    EXPECT_EQ(allocs.obtained, 1);
    EXPECT_EQ(tirvo_eng_max_parallel(), 1);
    tirvo_eng_thread_uninit();
    EXPECT_EQ(allocs.released, 1);
    restore_default_allocators();
    EXPECT_EQ(tirvo_eng_thread_init(), 0);
}

TEST_F(ctx_test, TablesArePerThreadAndResetReachesAll) {
    hand_file file("t.fp", 1, 1, 8, {});
    hand_agent agent(file, 1, 1);
    start_env(agent);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 0, 0, &file.fp, 0, 0, list.prev, &env, 0), 0);
    end_all();
    EXPECT_EQ(tirvo_eng_max_parallel(), 4);
    int32_t other_max = -1;
    const char *other_name = nullptr;
    std::thread([&] {
        EXPECT_EQ(tirvo_eng_thread_ready(), 0);
        EXPECT_EQ(tirvo_eng_thread_init(), 0);
        other_max = tirvo_eng_max_parallel();
        other_name = tirvo_eng_max_parallel_name();
        tirvo_eng_thread_uninit();
    }).join();
    EXPECT_EQ(other_max, 1);
    EXPECT_STREQ(other_name, "<unknown>");
    tirvo_eng_reset_max_parallel();
    EXPECT_EQ(tirvo_eng_max_parallel(), 1);
}

// The reset reaches the table of every thread through the process-wide
// chain, and a table that leaves the chain from its middle leaves it whole
// (the second reset walks the rest; ASan watches for a freed table).
TEST_F(ctx_test, ResetReachesEveryThreadAndTablesLeaveTheChainFromAnywhere) {
    std::barrier step(3);
    int32_t seen[2] = {0, 0};
    auto body = [&](int k) {
        step.arrive_and_wait();
        if (k == 0) {
            EXPECT_EQ(tirvo_eng_thread_init(), 0);
            tirvo_eng_note_parallel(7, "t0.fp");
        }
        step.arrive_and_wait();
        if (k == 1) { // the head of the chain from now on
            EXPECT_EQ(tirvo_eng_thread_init(), 0);
            tirvo_eng_note_parallel(8, "t1.fp");
        }
        step.arrive_and_wait();
        step.arrive_and_wait(); // the main thread resets
        seen[k] = tirvo_eng_max_parallel();
        step.arrive_and_wait();
        if (k == 0)
            tirvo_eng_thread_uninit();
        step.arrive_and_wait();
        step.arrive_and_wait(); // the main thread resets again
        if (k == 1)
            tirvo_eng_thread_uninit();
    };
    std::thread t0(body, 0), t1(body, 1);
    step.arrive_and_wait();
    step.arrive_and_wait();
    step.arrive_and_wait();
    tirvo_eng_note_parallel(6, "main.fp");
    EXPECT_EQ(tirvo_eng_max_parallel(), 6);
    tirvo_eng_reset_max_parallel();
    step.arrive_and_wait();
    EXPECT_EQ(tirvo_eng_max_parallel(), 1);
    step.arrive_and_wait();
    step.arrive_and_wait();
    tirvo_eng_note_parallel(3, "main.fp");
    tirvo_eng_reset_max_parallel();
    EXPECT_EQ(tirvo_eng_max_parallel(), 1);
    step.arrive_and_wait();
    t0.join();
    t1.join();
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[1], 1);
}

// Threads that reach new maxima at the same time report each value once
// between them: the threshold is shared and raised atomically.
TEST_F(ctx_test, NewMaximaOfSeveralThreadsAreReportedOnce) {
    hand_file file("t.fp", 1, 1, 8, {});
    hand_agent agent(file, 1, 1);
    std::vector<std::pair<uint32_t, uint16_t>> seen[4];
    auto feed = [&](std::vector<std::pair<uint32_t, uint16_t>> *out) {
        ASSERT_EQ(tirvo_eng_thread_init(), 0);
        dl_list own;
        dl_list_init(&own);
        auto *e = new tirvo_eng_env{};
        e->agent = &agent.agent;
        e->list = &own;
        e->callback = [](void *user, uint32_t value, uint16_t pos) {
            static_cast<std::vector<std::pair<uint32_t, uint16_t>> *>(user)->emplace_back(value,
                                                                                          pos);
            return 0;
        };
        e->user_data = out;
        for (uint16_t pos = 0; pos < 20; ++pos)
            EXPECT_EQ(tirvo_eng_new_dfa_ctx(&own, pos, 0, &file.fp, 0, 0, own.prev, e, 0), 0);
        while (!dl_list_empty(&own))
            tirvo_eng_ctx_end(e, tirvo_byc_ctx_of(own.next));
        delete e;
        tirvo_eng_thread_uninit();
    };
    std::vector<std::thread> threads;
    for (auto &out : seen)
        threads.emplace_back(feed, &out);
    for (std::thread &t : threads)
        t.join();
    std::vector<int> reported;
    for (const auto &out : seen)
        for (const auto &[value, pos] : out) {
            EXPECT_EQ(value, 0x11500u);
            reported.push_back(pos + 1); // the n-th start is at position n - 1
        }
    std::sort(reported.begin(), reported.end());
    std::vector<int> each;
    for (int v = 2; v <= 20; ++v)
        each.push_back(v);
    EXPECT_EQ(reported, each);
}

// ---- $offset ----

TEST_F(ctx_test, OffsetDoesNotDependOnWhereTheStreamWasCut) {
    const struct {
        uint32_t w;     // stream bytes before the block
        ptrdiff_t read; // bytes of the block read so far
        uint32_t value; // $offset
    } cases[] = {
        {0, 0, 0}, // the very start of the stream
        {0, 1, 0}, // after the first byte
        {0, 3, 2}, // inside the first block
        {3, 0, 2}, // a block start: the last byte of the block before
        {3, 1, 3}, // as the uncut stream after its 4th byte
        {0xFFFFFFF0u, 15, 0xFFFFFFFEu},
        {0xFFFFFFF0u, 16, 0xFFFFFFFFu},
        {0xFFFFFFF0u, 40, 0xFFFFFFFFu}, // saturates
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu},  // a saturated count stays saturated
    };
    hand_file file("o.fp", 1, 1, 8, {});
    hand_agent agent(file, 1, 1);
    start_env(agent);
    uint8_t local[12] = {}, shared[12] = {};
    uint8_t block[64] = {};
    env.block_start = block;
    tirvo_matchable &m = agent.matchables[0];
    m.offset_position = 64; // the third 32-bit word
    for (const auto &c : cases) {
        for (int all_shared = 0; all_shared < 2; ++all_shared) {
            uint8_t *frame = all_shared ? shared : local;
            std::memset(local, 0, sizeof local);
            std::memset(shared, 0, sizeof shared);
            frame[8] = static_cast<uint8_t>(c.w);
            frame[9] = static_cast<uint8_t>(c.w >> 8);
            frame[10] = static_cast<uint8_t>(c.w >> 16);
            frame[11] = static_cast<uint8_t>(c.w >> 24);
            m.all_shared = static_cast<uint8_t>(all_shared);
            env.local_frame = local;
            env.shared_frame = shared;
            uint32_t value = 1234;
            ASSERT_EQ(tirvo_eng_offset(&env, &m, block + c.read, &value), 0);
            EXPECT_EQ(value, c.value) << c.w << " + " << c.read << " shared " << all_shared;
        }
    }
    // Without the frame that holds the word.
    uint32_t value = 0;
    m.all_shared = 0;
    env.local_frame = nullptr;
    EXPECT_EQ(tirvo_eng_offset(&env, &m, block, &value), -1);
    m.all_shared = 1;
    env.shared_frame = nullptr;
    env.local_frame = local;
    EXPECT_EQ(tirvo_eng_offset(&env, &m, block, &value), -1);
}

// ---- The debug trace ----

TEST_F(ctx_test, TracePrefixForms) {
    tirvo_eng_settings.print_addresses = 0;
    const std::string start = debug_output();
    tirvo_eng_set_stream_offset(100);
    tirvo_eng_trace_prefix(nullptr, 0xFFFF, 0, -1);
    tirvo_eng_trace_prefix(&list, 7, 5, 0);
    tirvo_eng_trace_prefix(&list, 0, -1, 0);
    tirvo_eng_debug_on(1);
    tirvo_eng_trace_prefix(&list, 65534, 0, -1);
    char address[64];
    std::snprintf(address, sizeof address, "%p", static_cast<void *>(&list));
    EXPECT_EQ(debug_output().substr(start.size()),
              "tirvo(-:-): tirvo((nil):7): @105: tirvo((nil):0): @99: "
              "tirvo: enabling tirvo_eng_exec() debug\n"
              "tirvo: enabling tirvo_eng_exec_special() debug\n"
              "tirvo(" +
                  std::string(address) + ":65534): ");
}

TEST(ctx_texts, PositionTextIsCutTo47Characters) {
    char buf[TIRVO_ENG_POSITION_TEXT_SIZE];
    const tirvo_location small = {1, 2, 3, 4, 9, 9};
    EXPECT_STREQ(tirvo_eng_position_text(&small, buf), "1-3,2-4");
    const tirvo_location wide = {
        -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, 0, 0};
    // Four numbers of 11 characters and three separators: exactly 47.
    EXPECT_STREQ(tirvo_eng_position_text(&wide, buf),
                 "-2147483648--2147483648,-2147483648--2147483648");
}

TEST_F(ctx_test, DebugLinesOfCreationRefusalSchedulingAndEnd) {
    hand_file file("d.fp", 2, 1, 8, {0, 0, 1});
    file.bycps[1].bound = -1;
    hand_agent agent(file, 1, 1);
    start_env(agent);
    tirvo_eng_set_stream_offset(1000);
    tirvo_eng_debug_on(0);
    const std::string start = debug_output();
    tirvo_byc_ctx *d = dfa_ctx(file, 0, 3);
    tirvo_eng_start_bycps(&env, &file.dfa, d);
    const tirvo_fp_dfa *dfa = nullptr;
    const uint8_t *code = nullptr;
    EXPECT_EQ(tirvo_eng_take_first(&env, &code, &dfa), d);
    EXPECT_EQ(dfa, &file.dfa);
    EXPECT_EQ(code, nullptr);
    tirvo_eng_ctx_end(&env, d);
    EXPECT_EQ(tirvo_eng_take_first(&env, &code, &dfa)->prog_ix, 0);
    EXPECT_EQ(code, end_code);
    EXPECT_EQ(dfa, nullptr);
    // Released without an environment, then the last one ended.
    tirvo_byc_ctx *first = tirvo_byc_ctx_of(list.next);
    dl_list_remove(&first->links);
    tirvo_eng_ctx_release(first, nullptr);
    end_all();
    const std::string p = "tirvo((nil):";
    EXPECT_EQ(debug_output().substr(start.size()),
              p + "0): @1003: new dfa (matcher: 1, inst: 1): d.fp: 3-4,5-17\n" + p +
                  "1): @1003: new byc (matcher: 2, inst: 1): d.fp: 3-4,5-17\n" + p +
                  "0): @1003: could not start byc (instance limit hit): d.fp: 3-4,5-17\n" + p +
                  "2): @1003: new byc: d.fp: 3-4,5-17\n" + p +
                  "0): @1003: scheduling in dfa: d.fp: 3-4,5-17\n" + p + "0): @1003: terminate\n" +
                  p + "1): @1003: scheduling in byc: d.fp: 3-4,5-17\n" +
                  "tirvo(-:1): @1003: terminate\n" + p + "2): @1003: terminate\n");
}

} // namespace
