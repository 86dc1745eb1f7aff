// The superstate construction in process: the hash table and the identity
// on their own, the finishing passes on hand-built superstates, corners of the
// construction on compiled fingerprints, and running out of pool memory at
// every point of a construction.
#include "tests/automata/dfa_compile.h"

#include "automata/tirvo_regex_to_nfa.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "runtime/loader/tirvo_charset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A context with a pool and nothing else, for records built by hand.
struct pool_ctx {
    tirvo_compile_ctx ctx;
    pool_ctx() {
        tirvo_compile_ctx_init(&ctx);
        tirvo_pool_setup(&ctx.pool, std::malloc, std::free);
    }
    ~pool_ctx() { tirvo_compile_cleanup(&ctx); }
    pool_ctx(const pool_ctx &) = delete;
    pool_ctx &operator=(const pool_ctx &) = delete;
};

// An empty set of superstates in the pool of `ctx`.
superstates *empty_superstates(tirvo_compile_ctx *ctx) {
    auto *ss = tirvo_compile_new<superstates>(ctx);
    dl_list_init(&ss->superstate_list);
    dl_list_init(&ss->pending);
    return ss;
}

// Superstates with the identities {i} that all share one hash, so that every
// probe meets the others first.
struct colliding_table {
    pool_ctx p;
    superstates *ss = empty_superstates(&p.ctx);
    std::unique_ptr<tirvo_nfa_hash, decltype(&tirvo_nfa_hash_free)> tab{
        tirvo_nfa_hash_new(tirvo_nfa_hash_init_bits), &tirvo_nfa_hash_free};
    std::vector<std::vector<uint32_t>> idents;

    void add(uint64_t hash) {
        superstate *s = tirvo_superstate_new(&p.ctx, ss);
        ASSERT_NE(s, nullptr);
        idents.push_back({static_cast<uint32_t>(idents.size())});
        s->ident = idents.back().data();
        s->ident_len = 1;
        tirvo_nfa_hash *t = tab.release();
        ASSERT_EQ(tirvo_nfa_hash_add(&t, s, hash), 0);
        tab.reset(t);
    }
};

// Equal hashes never make two identities one superstate: the identity is
// compared whenever the hashes agree.
TEST(SuperstateHash, EqualHashesAreToldApartByTheIdentity) {
    colliding_table t;
    for (int i = 0; i < 5; ++i)
        t.add(7);
    uint32_t id = 0;
    dl_list_for_each(pos, &t.ss->superstate_list) {
        const superstate *s = dl_list_entry(pos, superstate, list);
        EXPECT_EQ(tirvo_nfa_hash_find(t.tab.get(), 7, &id, 1), s) << id;
        EXPECT_EQ(tirvo_nfa_hash_find(t.tab.get(), 8, &id, 1), nullptr) << id;
        ++id;
    }
    const uint32_t unknown = 99;
    EXPECT_EQ(tirvo_nfa_hash_find(t.tab.get(), 7, &unknown, 1), nullptr);
    const uint32_t longer[2] = {0, 0};
    EXPECT_EQ(tirvo_nfa_hash_find(t.tab.get(), 7, longer, 2), nullptr);
}

// Adding superstates one by one: the table doubles before an addition that
// would fill more than three quarters of its slots, and then holds every
// superstate added.
TEST(SuperstateHash, GrowsBeyondThreeQuarters) {
    colliding_table t;
    struct step {
        uint32_t slots;   // slots after adding superstate i
        uint64_t entries; // entries after adding superstate i
    };
    const step expected[] = {{4, 1}, {4, 2}, {4, 3}, {8, 4}, {8, 5}, {8, 6}, {16, 7}};
    for (uint32_t i = 0; i < std::size(expected); ++i) {
        t.add(i * 0x9e3779b97f4a7c15u);
        EXPECT_EQ(t.tab->num_slots, expected[i].slots) << i;
        EXPECT_EQ(t.tab->num_entries, expected[i].entries) << i;
    }
    for (uint32_t i = 0; i < std::size(expected); ++i)
        EXPECT_NE(tirvo_nfa_hash_find(t.tab.get(), i * 0x9e3779b97f4a7c15u, &i, 1), nullptr) << i;
}

// A construction that would pass the limit on superstates stops with a
// message at the entry's expression and error 2 instead of exhausting the
// machine.
TEST(SuperstateNew, RefusesMoreThanTheLimit) {
    pool_ctx p;
    p.ctx.input_name = "fp";
    superstates *ss = empty_superstates(&p.ctx);
    const tirvo_location loc{1, 0, 1, 5, 0, 5};
    ss->location = &loc;
    ss->ss_cnt = TIRVO_DFA_MAX_SUPERSTATES - 1;
    ASSERT_NE(tirvo_superstate_new(&p.ctx, ss), nullptr);
    EXPECT_EQ(p.ctx.error, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tirvo_superstate_new(&p.ctx, ss), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fp:1-1,0-5: DFA too large: more than 4194304 superstates\n");
    EXPECT_EQ(p.ctx.error, TIRVO_COMPILE_ERR_MEMORY);
    EXPECT_EQ(ss->ss_cnt, TIRVO_DFA_MAX_SUPERSTATES);
}

// ---------------------------------------------------------------------------
// Identity.

// The identity of a record: the ids in which its set differs from the
// reference while they take no more room than the set (2 numbers per word
// from its lowest to its highest non-zero word), else a marker, those words'
// bounds and the words; then per count state its id, its number of counters
// and their values, never `pos` itself.
TEST(SuperstateIdentity, SparseOrDenseStatesThenCounters) {
    nfa_state count_a{};
    count_a.id = 3;
    count_a.type = tirvo_nfa_state_type_count;
    nfa_state count_b{};
    count_b.id = 70;
    count_b.type = tirvo_nfa_state_type_count;
    tirvo_bitv ref_states[2] = {0x0000000000000101u, 0}; // states 0 and 8
    const active ref{0, 0, 0, ref_states, nullptr, nullptr, 0, 0, 1};
    struct identity_case {
        const char *name;
        tirvo_bitv states[2];
        uint32_t num_assocs;
        std::vector<uint32_t> expected;
    };
    const identity_case cases[] = {
        {"SameAsReference", {0x101u, 0}, 0, {0}},
        {"ThreeDifferences", {0x105u, 0x2u}, 0, {2, 2, 65}},
        {"FourDifferencesStillFit", {0x10fu, 0x2u}, 0, {4, 1, 2, 3, 65}},
        {"FiveDifferencesAreDense", {0x11fu, 0x2u}, 0, {UINT32_MAX, 0, 2, 0x11fu, 0, 2, 0}},
        {"Counters", {0x105u, 0x2u}, 2, {2, 2, 65, 3, 2, 10, 6, 70, 1, 3}},
    };
    assoc assocs[2] = {{&count_a, 0, 2}, {&count_b, 2, 1}};
    for (const identity_case &c : cases) {
        SCOPED_TRACE(c.name);
        tirvo_bitv states[2] = {c.states[0], c.states[1]};
        count_node counts[3] = {{10}, {14}, {17}};
        active rec{20, c.num_assocs, c.num_assocs ? 3u : 0u, states, assocs, counts, 0, 0, 2};
        std::vector<uint32_t> out(tirvo_superstate_identity_max(&rec));
        const uint32_t len = tirvo_superstate_identity(&rec, &ref, out.data());
        out.resize(len);
        EXPECT_EQ(out, c.expected);
        const uint64_t hash = tirvo_superstate_identity_hash(out.data(), len);

        // The same counter values at another `pos`: the same identity.
        count_node later[3] = {{110}, {114}, {117}};
        active moved{120, c.num_assocs, rec.num_counts, states, assocs, later, 0, 0, 2};
        std::vector<uint32_t> again(tirvo_superstate_identity_max(&moved));
        again.resize(tirvo_superstate_identity(&moved, &ref, again.data()));
        EXPECT_EQ(again, out);
        EXPECT_EQ(tirvo_superstate_identity_hash(again.data(), len), hash);
    }
}

// ---------------------------------------------------------------------------
// Finishing passes on hand-built superstates.

struct hand_dfa {
    pool_ctx p;
    superstates *ss = empty_superstates(&p.ctx);
    std::vector<superstate *> v;
    tirvo_varexp expr{};
    tirvo_varexp_entry entry{};

    explicit hand_dfa(int n) {
        expr.location = {1, 4, 1, 9, 4, 9};
        entry.varexp = &expr;
        for (int i = 0; i < n; ++i)
            v.push_back(tirvo_superstate_new(&p.ctx, ss));
        while (!dl_list_empty(&ss->pending))
            dl_list_remove(ss->pending.next);
    }
    void arc(int from, uint32_t first, uint32_t len, int to) {
        auto *a = tirvo_compile_new<superstate_arc>(&p.ctx);
        a->first = first;
        a->len = len;
        a->target = v[static_cast<std::size_t>(to)];
        dl_list_append(&v[static_cast<std::size_t>(from)]->arcs, &a->list);
    }
    void varexp(int at) {
        auto *e = tirvo_compile_new<superstate_varexp>(&p.ctx);
        e->varexp_entry = &entry;
        dl_list_append(&v[static_cast<std::size_t>(at)]->varexps, &e->list);
    }
    std::vector<uint32_t> parents(int at) {
        std::vector<uint32_t> ids;
        qle_avl_tree_walk(
            &v[static_cast<std::size_t>(at)]->parents,
            [](qle_avl_tree *, qle_avl_node *node, void *user) {
                static_cast<std::vector<uint32_t> *>(user)->push_back(
                    reinterpret_cast<superstate_parent *>(node)->id);
                return 0;
            },
            &ids);
        return ids;
    }
};

// 0 reaches the matching superstate 1 only through an arc that starts at
// symbol 256, 2 reaches it through a byte arc, 3 is the dead end. In a
// low-level DFA the arc at 256 gives 1 no parent, so 0 keeps cannot_match.
// The plain superstates (2 only, or 0 and 2) are renumbered first.
TEST(DfaFinish, LowLevelArcsAbove255GiveNoParent) {
    for (int low_level = 0; low_level < 2; ++low_level) {
        hand_dfa d(4);
        d.p.ctx.flags.low_level_dfa = static_cast<uint16_t>(low_level);
        d.arc(0, 0, 256, 3);
        d.arc(0, 256, 1, 1);
        d.arc(1, 0, 257, 3);
        d.arc(2, 0, 97, 3);
        d.arc(2, 97, 1, 1);
        d.arc(2, 98, 159, 3);
        d.arc(3, 0, 257, 3);
        d.varexp(1);
        tirvo_dfa_finish(&d.p.ctx, d.ss);
        ASSERT_EQ(d.p.ctx.error, 0);
        const std::vector<uint32_t> parents_of_1 =
            low_level ? std::vector<uint32_t>{2} : std::vector<uint32_t>{0, 2};
        EXPECT_EQ(d.parents(1), parents_of_1);
        EXPECT_EQ(d.parents(3), (std::vector<uint32_t>{0, 1, 2, 3}));
        EXPECT_EQ(d.v[0]->cannot_match, low_level);
        EXPECT_EQ(d.v[1]->cannot_match, 1);
        EXPECT_EQ(d.v[2]->cannot_match, 0);
        EXPECT_EQ(d.v[3]->cannot_match, 1);
        EXPECT_EQ(d.v[0]->matching_next_state_exists, 1);
        EXPECT_EQ(d.v[1]->matching_next_state_exists, 0);
        EXPECT_EQ(d.v[2]->matching_next_state_exists, 1);
        EXPECT_EQ(d.v[3]->matching_next_state_exists, 0);
        if (low_level) {
            EXPECT_EQ(d.ss->plain_cnt, 1u);
            EXPECT_EQ(d.v[2]->id, 0u);
            EXPECT_EQ(d.v[0]->id, 1u);
        } else {
            EXPECT_EQ(d.ss->plain_cnt, 2u);
            EXPECT_EQ(d.v[0]->id, 0u);
            EXPECT_EQ(d.v[2]->id, 1u);
        }
        EXPECT_EQ(d.v[1]->id, 2u);
        EXPECT_EQ(d.v[3]->id, 3u);
    }
}

// ---------------------------------------------------------------------------
// Corners of the construction on compiled fingerprints.

std::vector<uint32_t> symbols(const std::string &text) {
    std::vector<uint32_t> v;
    for (char c : text)
        v.push_back(c == 'Z' ? 257u : static_cast<unsigned char>(c));
    return v;
}

struct corner_case {
    const char *name;
    const char *fingerprint;
    void (*setup)(tirvo_compile_ctx *);
    const char *input; // 'Z' stands for the assertion symbol \z
    bool matches;      // the last superstate of the walk runs a variable expression
};

void PrintTo(const corner_case &c, std::ostream *os) {
    *os << c.name;
}

class DfaCorners : public testing::TestWithParam<corner_case> {};

TEST_P(DfaCorners, BuildsAndRuns) {
    const corner_case &c = GetParam();
    dfa_compile dc(c.fingerprint, c.setup);
    ASSERT_EQ(dc.status, 0);
    const auto path = walk_superstates(dc.main_superstates(), symbols(c.input));
    ASSERT_EQ(path.size(), std::strlen(c.input) + 1);
    EXPECT_EQ(!dl_list_empty(&path.back()->varexps), c.matches);
}

// clang-format off
const corner_case corners[] = {
    // After "a", \z moves the second branch into x{3} where the first branch
    // has just started its counter: the two counters are one.
    {"CountStateEnteredTwiceAtOnePos", "(a|a\\z)x{3}(?[v=1])", nullptr, "aZxxx", true},
    {"CountStateEnteredTwiceAtOnePosShort", "(a|a\\z)x{3}(?[v=1])", nullptr, "aZxx", false},
    {"CountStateEnteredTwiceWithoutShortcut", "(a|a\\z)x{3}(?[v=1])",
     tirvo_compile_set_no_count_superstates, "aZxxx", true},
    // A repeated optional piece: the keep_on count state is its own target,
    // which the count shortcut must decline rather than trip over.
    {"KeepOnCountStateTargetsItself", "(x{0,3})*y(?[v=1])", nullptr, "xxxxxxxy", true},
    {"KeepOnCountStateTargetsItselfNoY", "(x{0,3})*y(?[v=1])", nullptr, "xxxxxxxx", false},
    // Optional pieces in a row: the expression is reached at once.
    {"NestedKeepOnAtStart", "x{0,2}y{0,2}(?[v=1])", nullptr, "", true},
    {"NestedKeepOnAfterY", "x{0,2}y{0,2}(?[v=1])", nullptr, "yy", true},
    {"NestedKeepOnTooManyY", "x{0,2}y{0,2}(?[v=1])", nullptr, "yyy", false},
    // A counter keeps its value over assertion symbols.
    {"AssertionsDoNotCount", "x{3}(?[v=1])", nullptr, "xZxZx", true},
    {"AssertionsDoNotCountShort", "x{3}(?[v=1])", nullptr, "xZxZ", false},
    {"AssertionsDoNotCountNoShortcut", "x{3}(?[v=1])", tirvo_compile_set_no_count_superstates,
     "xZxZx", true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Fingerprints, DfaCorners, testing::ValuesIn(corners),
                         [](const testing::TestParamInfo<corner_case> &i) {
                             return std::string(i.param.name);
                         });

// The initial superstate runs the expression that the closure of its keep_on
// count states reaches, as every later superstate with the same states does.
TEST(DfaInitial, RunsExpressionsOfTheKeepOnClosure) {
    dfa_compile dc("x{0,2}y{0,2}(?[v=1])");
    ASSERT_EQ(dc.status, 0);
    EXPECT_EQ(dl_list_len(&dc.main_superstates()->initial->varexps), 1u);
}

// A set of all 260 symbols has no boundary above 0: the superstate gets one
// class, and its arcs still cover the alphabet.
TEST(DfaClasses, FullAlphabetIsOneClass) {
    dfa_compile dc("(?s)[\\x00-\\xff\\m\\z\\M\\@](?[v=1])");
    ASSERT_EQ(dc.status, 0);
    const superstate *init = dc.main_superstates()->initial;
    ASSERT_EQ(dl_list_len(&init->arcs), 1u);
    const superstate_arc *arc = dl_list_entry(init->arcs.next, superstate_arc, list);
    EXPECT_EQ(arc->first, 0u);
    EXPECT_EQ(arc->len, 260u);
    EXPECT_EQ(dl_list_len(&arc->target->varexps), 1u);
}

// Records that differ only in `pos` are one superstate: after "xxxy" the
// record is the initial one again, 4 symbols later.
TEST(DfaIdentity, SameCountersAtAnotherPosAreTheSameSuperstate) {
    for (auto setup : {static_cast<void (*)(tirvo_compile_ctx *)>(nullptr),
                       tirvo_compile_set_no_count_superstates}) {
        dfa_compile dc("(x{3}y)*(?[v=1])", setup);
        ASSERT_EQ(dc.status, 0);
        const auto path = walk_superstates(dc.main_superstates(), symbols("xxxyxxxy"));
        ASSERT_EQ(path.size(), 9u);
        EXPECT_EQ(path[4], path[0]);
        EXPECT_EQ(path[8], path[0]);
        EXPECT_NE(path[2], path[0]);
    }
}

// ---------------------------------------------------------------------------
// Running out of pool memory.

int chunks_left;

void *limited_alloc(std::size_t n) {
    if (chunks_left-- <= 0)
        return nullptr;
    return std::malloc(n);
}

// Every chunk of the pool may be the one that fails (in a construction
// without counting sets, which makes more than a thousand superstates here):
// the compile ends with error 2, the construction stops where it was, and the cleanup frees the
// pending records and the hash table (which the leak checker of the
// sanitizer build verifies).
TEST(DfaMemory, PoolExhaustionAtEveryChunk) {
    int failed_in_dfa = 0;
    for (int limit = 0;; ++limit) {
        chunks_left = limit;
        dfa_compile dc(".*a.{9}(?[v=1])", tirvo_compile_set_no_counting_sets, limited_alloc);
        if (dc.status == 0) {
            EXPECT_GT(dc.main_superstates()->ss_cnt, 1000u);
            break;
        }
        ASSERT_EQ(dc.status, TIRVO_COMPILE_ERR_MEMORY) << limit;
        failed_in_dfa += dc.main_superstates() != nullptr;
        ASSERT_LT(limit, 1000);
    }
    EXPECT_GT(failed_in_dfa, 3);
}

} // namespace

namespace {

// Shapes of intrusion rules whose superstates multiplied by counter values:
// with counting sets (and groups of one set counted) each is a handful of
// superstates whatever its bound, with slots of the kinds its repetitions
// need; what every row matches is checked against the reference by the
// property tests, this one bounds the size.
TEST(CountingSets, GapShapesStaySmallWhateverTheBound) {
    struct {
        const char *text;
        uint32_t most;              // superstates at most
        std::vector<uint8_t> kinds; // the slots' kinds
    } cases[] = {
        {".*X.{16}Y(?[v=1])", 8, {tirvo_counter_kind_bitmap}},
        {".*X.{65535}Y(?[v=1])", 8, {tirvo_counter_kind_bitmap}},
        {".*A.{0,100}B(?[v=1])", 8, {tirvo_counter_kind_youngest}},
        {".*A[^\\n]{0,65535}B(?[v=1])", 8, {tirvo_counter_kind_youngest}},
        {".*A.{50,100}B(?[v=1])", 16, {tirvo_counter_kind_bitmap, tirvo_counter_kind_youngest}},
        {".*a.{4,}b(?[v=1])", 8, {tirvo_counter_kind_oldest}},
        {".*(SSH-2\\.0-)([\\x20-\\x7e]){2,50}\\r\\n(?[v=1])",
         64,
         {tirvo_counter_kind_bitmap, tirvo_counter_kind_youngest}},
        {".*(SSH-2\\.0-)([\\x20-\\x7e]){2,65535}\\r\\n(?[v=1])",
         64,
         {tirvo_counter_kind_bitmap, tirvo_counter_kind_youngest}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        dfa_compile dc(c.text);
        ASSERT_EQ(dc.status, 0);
        const superstates *ss = dc.main_superstates();
        EXPECT_LE(ss->ss_cnt, c.most);
        ASSERT_EQ(ss->num_counters, c.kinds.size());
        for (uint32_t k = 0; k < ss->num_counters; ++k)
            EXPECT_EQ(ss->counters[k].kind, c.kinds[k]) << k;
    }
}

// Without counting sets the same shape keeps one superstate per combination
// of counter values, and a fingerprint that never holds two counters at once
// is built as before: no slots.
TEST(CountingSets, OnlyWhereTwoCountersMeet) {
    dfa_compile off(".*X.{8}Y(?[v=1])", tirvo_compile_set_no_counting_sets);
    ASSERT_EQ(off.status, 0);
    EXPECT_EQ(off.main_superstates()->num_counters, 0u);
    EXPECT_GT(off.main_superstates()->ss_cnt, 500u);
    for (const char *text : {"x{3,7}(?[v=1])", ".*X[^X]{1000}Y(?[v=1])", "(x){2}(?[v=1])"}) {
        dfa_compile dc(text);
        ASSERT_EQ(dc.status, 0) << text;
        EXPECT_EQ(dc.main_superstates()->num_counters, 0u) << text;
    }
}

} // namespace
