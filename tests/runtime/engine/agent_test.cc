// Tests of agents, matchables and variable relocation: frame layout and
// relocated code over hand-built and compiled files, the situation filter,
// the digest, shared variables by name, the debug listings, the allocation
// hooks with a failing allocator, and the files and agents that are refused.
#include "runtime/engine/tirvo_agent.h"

#include "runtime/ground/tirvo_eng_settings.h"
#include "runtime/loader/tirvo_byc_insn.h"
#include "tests/runtime/loader/alloc_counter.h"
#include "tests/runtime/loader/fp_test_file.h"
#include "tests/runtime/loader/loader_fixture.h"
#include "tests/store/fp_compiled.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Hand-built files.

// Appends an instruction with a variable operand (written as 0) and its
// relocation entry.
void var_insn(fp_test_program &p, uint8_t opcode, int32_t variable_id) {
    p.code.push_back(opcode);
    // The position is read after the opcode is pushed, so it names the first operand byte: on an
    // empty program the opcode sits at 0 and the entry records 1.
    p.relocs.push_back(
        {tirvo_fp_reloc_type_variable, static_cast<int32_t>(p.code.size()), variable_id});
    // Three zero bytes hold the operand. The agent writes the variable's bit position there in its
    // own copy of the code, as the expected byte strings in the tests show.
    p.code.insert(p.code.end(), 3, 0);
}

// Appends SID_LIT `sid` with its relocation entry.
void sid_lit(fp_test_program &p, uint32_t sid) {
    p.code.push_back(TIRVO_BYC_SID_LIT);
    // As in var_insn, the relocation points at the first of the four sid bytes. The variable id
    // field is set to 0 for this kind of entry.
    p.relocs.push_back({tirvo_fp_reloc_type_sid_literal, static_cast<int32_t>(p.code.size()), 0});
    // The sid goes out least significant byte first: 0x01000005 becomes 5, 0, 0, 1, as expected
    // for program q of the filter test.
    for (int i = 0; i < 4; ++i)
        p.code.push_back(static_cast<uint8_t>(sid >> (8 * i)));
}

// Appends PUSH32_LIT `v`.
void push32(fp_test_program &p, uint32_t v) {
    // PUSH32_LIT carries no relocation, so the agent leaves its opcode and its four little-endian
    // value bytes as they are; push32(p, 1) gives the value bytes 1, 0, 0, 0.
    p.code.push_back(TIRVO_BYC_PUSH32_LIT);
    for (int i = 0; i < 4; ++i)
        p.code.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A variable description: name, shared, size.
struct var_spec {
    std::string name;
    // True puts the variable in the agent's shared frame (the "$" form in the layout comments).
    // False makes it local to its matchable, unless the matchable is all-shared.
    bool shared;
    // Size in bits; the tests use 1, 8, 16, 32 and 64.
    int32_t size;
};

// A file with the given variables (ids in this order) and programs (ids in
// this order), and one DFA of one state.
fp_test_file file_of(const std::vector<var_spec> &vars, std::vector<fp_test_program> progs = {}) {
    // Variable ids are the vector indexes, so callers' relocation entries refer to variables by
    // their position in `vars`. Two entries may share a name when their sizes or kinds differ.
    fp_test_file f;
    for (size_t i = 0; i < vars.size(); ++i)
        f.variables.push_back(
            {vars[i].name, static_cast<int32_t>(i), vars[i].shared, vars[i].size});
    for (size_t i = 0; i < progs.size(); ++i) {
        // Program ids are overwritten with their indexes, so callers need not set them; every
        // program gets the same stack size of 8.
        progs[i].id = static_cast<int32_t>(i);
        progs[i].required_stack_size = 8;
    }
    f.programs = std::move(progs);
    // Every file gets the same one-state self-loop DFA. A matchable needs one: files without a DFA
    // are refused (see LowLevelFilesAndFilesWithoutDfaAreRefused).
    f.dfas = {fp_test_self_loop_dfa(1, false)};
    return f;
}

// ---------------------------------------------------------------------------
// Filters.

int keep_all(void *, uint32_t, int) {
    // A nonzero return keeps the situation literal, so keep_all leaves every SID_LIT as loaded.
    return 1;
}

// Drops one situation (in one matchable, or in all when matchable_ix is -1)
// and records every call.
struct drop_one {
    uint32_t sid;
    // A negative value drops `sid` in every matchable.
    int matchable_ix;
    // Each (sid, matchable index) the agent asks about, in the order asked, duplicates included.
    std::vector<std::pair<uint32_t, int>> calls;
};

int drop_filter(void *data, uint32_t sid, int matchable_ix) {
    auto *d = static_cast<drop_one *>(data);
    d->calls.emplace_back(sid, matchable_ix);
    // Returns 0 (drop) only when both sid and matchable match. With {5, 1}, sid 5 in matchable 0
    // gives 1 and in matchable 1 gives 0; with {9, -1}, sid 9 gives 0 everywhere.
    return !(sid == d->sid && (d->matchable_ix < 0 || d->matchable_ix == matchable_ix));
}

// ---------------------------------------------------------------------------
// Fixture.

struct agent_deleter {
    // Lets agent_ptr release an agent. The tests never free the matchables of an agent that was
    // made, only those of a refused or never-bound matchable.
    void operator()(tirvo_agent *a) const { tirvo_agent_free(a); }
};
using agent_ptr = std::unique_ptr<tirvo_agent, agent_deleter>;

// Frames from tirvo_agent_new_shared_frame are released through the agent API, not through free or
// delete.
struct frame_deleter {
    void operator()(void *f) const { tirvo_agent_free_shared_frame(f); }
};
using frame_ptr = std::unique_ptr<void, frame_deleter>;

// Adds to the loader fixture a store for loaded files and short helpers for matchables, agents,
// relocated code and debug capture; errors() and debug_output() come from the base.
struct agent_fixture : loader_fixture {
    // Holding every fp_holder until the fixture is destroyed keeps the returned tirvo_fingerprint
    // pointers valid while agents still refer to them.
    std::vector<std::unique_ptr<fp_holder>> loaded; // every file loaded by the test

    // Loads `bytes` under `name`; the fixture keeps the file.
    const tirvo_fingerprint *load_bytes(const std::string &bytes, const std::string &name) {
        // The bytes go through a temporary file because the loader reads from a FILE. Rewinding
        // before the load makes it read from the start, and the file is closed once loading is
        // done.
        FILE *f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        if (!f)
            return nullptr;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
        auto h = std::make_unique<fp_holder>();
        // A failed load is reported with the collected error text, but the holder is still kept
        // and its pointer returned.
        EXPECT_EQ(tirvo_load_fingerprint(f, &h->p, name.c_str()), 0) << errors();
        std::fclose(f);
        loaded.push_back(std::move(h));
        return loaded.back()->p;
    }

    // The file is turned into records, gzipped and loaded through load_bytes, the same path that
    // compiled_files::compile uses for bytes read from disk.
    const tirvo_fingerprint *load_file(const fp_test_file &file, const std::string &name) {
        return load_bytes(fp_test_gzip(fp_test_records(file)), name);
    }

    // A new matchable with `files`, in this order.
    static tirvo_matchable *matchable(const std::vector<const tirvo_fingerprint *> &files) {
        // The matchable is returned raw. Once it is bound to an agent, the tests leave it to the
        // agent; they free it themselves only when it never got bound.
        tirvo_matchable *m = tirvo_matchable_new();
        EXPECT_NE(m, nullptr);
        for (const tirvo_fingerprint *f : files)
            EXPECT_EQ(tirvo_matchable_add_file(m, f), 0);
        return m;
    }

    // An agent over `ms` keeping every situation.
    static agent_ptr agent(std::vector<tirvo_matchable *> ms,
                           tirvo_agent_filter_fn filter = keep_all, void *data = nullptr) {
        // ms.data() is passed as the array the agent binds. A refused agent comes back null, and
        // agent_ptr then holds null and calls no deleter.
        return agent_ptr(tirvo_agent_new(static_cast<int>(ms.size()), ms.data(), filter, data));
    }

    // The relocated code of a program with its END byte.
    static bytes code(const tirvo_agent *a, int m, int f, int p) {
        // The length comes from the loaded file's program, so relocation must keep the code length
        // unchanged. One more byte is read to include the END opcode that follows.
        const uint8_t *c = tirvo_agent_code(a, m, f, p);
        const int32_t len = tirvo_agent_file(a, m, f)->bycps[p].len;
        return bytes(c, c + len + 1);
    }

    // Everything written to the debug stream from now on is what `run`
    // prints.
    template <typename F>
    std::string debug_of(F run) {
        // Only output written after this point is returned, so earlier debug text of the fixture
        // does not enter the comparison.
        const size_t before = debug_output().size();
        run();
        return debug_output().substr(before);
    }
};

// Name and size of the variable at `pos` of `set`.
std::pair<std::string, int32_t> name_at(tirvo_reloc_vars *set, int32_t pos) {
    // name stays null and size stays -1 if the call leaves them unset. A null name is turned into
    // "" so the pair can still be built and compared.
    const char *name = nullptr;
    int32_t size = -1;
    EXPECT_EQ(tirvo_reloc_vars_name_of(set, pos, &name, &size), 0);
    return {name ? name : "", size};
}

// ---------------------------------------------------------------------------
// Relocation of shared and local variables.

// Each file: $n@32 (0) and n@32 (1); PUSH32_LIT 1; COPY32_TO32 $n;
// COPY32_TO32 n.
fp_test_file shared_and_local_file() {
    // Offsets: PUSH32_LIT at 0 to 4, COPY32_TO32 $n at 5 with its operand at 6 to 8, and
    // COPY32_TO32 n at 9 with its operand at 10 to 12. That is why the test below checks code[9]
    // and code[10] of the loaded file.
    fp_test_program p;
    push32(p, 1);
    var_insn(p, TIRVO_BYC_COPY32_TO32, 0);
    var_insn(p, TIRVO_BYC_COPY32_TO32, 1);
    return file_of({{"n", true, 32}, {"n", false, 32}}, {p});
}

TEST_F(agent_fixture, TwoFilesShareTheSharedVariableAndKeepTheirLocalOnes) {
    // Loading the same content twice gives two distinct files, each with its own local n.
    const tirvo_fingerprint *a = load_file(shared_and_local_file(), "a.fp");
    const tirvo_fingerprint *b = load_file(shared_and_local_file(), "b.fp");
    // The local variables of the two files are ordered by their owners'
    // addresses; in an all-shared matchable they follow $n (owner null) in
    // the shared frame and keep the shared form of the instruction.
    const bool a_first = a < b;
    // Without all-shared, $n alone fills a 4-byte shared frame, and the two local n@32 fill 8
    // local bytes at bits 0 and 32 and use LCOPY32_TO32. With all-shared, $n is at 0 and the
    // locals at 32 and 64 of a 96-bit, 12-byte shared frame, and the local frame is empty.
    const struct {
        bool all_shared;
        int32_t shared_size, local_size;
        uint8_t local_opcode, pos_a, pos_b;
    } cases[] = {
        {false, 4, 8, TIRVO_BYC_LCOPY32_TO32, uint8_t(a_first ? 0 : 32), uint8_t(a_first ? 32 : 0)},
        {true, 12, 0, TIRVO_BYC_COPY32_TO32, uint8_t(a_first ? 32 : 64),
         uint8_t(a_first ? 64 : 32)},
    };
    // Each case builds a fresh matchable from the same two loaded files, since a matchable bound
    // to an agent cannot be bound again.
    for (const auto &c : cases) {
        tirvo_matchable *m = matchable({a, b});
        if (c.all_shared)
            tirvo_matchable_set_all_shared(m);
        agent_ptr ag = agent({m});
        ASSERT_NE(ag, nullptr) << errors();
        EXPECT_EQ(tirvo_agent_shared_frame_size(ag.get()), c.shared_size);
        EXPECT_EQ(m->local_frame_size, c.local_size);
        // -1 means no offset variable is placed in this matchable; neither file declares one here.
        EXPECT_EQ(m->offset_position, -1);
        // Only the shared variable is reachable by name.
        EXPECT_EQ(tirvo_agent_var_pos(ag.get(), "n", 32), 0);
        // Only the operand's first byte is checked for a position because all positions here are
        // below 256. The bytes are PUSH32_LIT 1, COPY32_TO32 at bit 0 for $n, then the local store
        // with its file's position, then END.
        EXPECT_EQ(code(ag.get(), 0, 0, 0), (bytes{24, 1, 0, 0, 0, 29, 0, 0, 0, c.local_opcode,
                                                  c.pos_a, 0, 0, TIRVO_BYC_END}));
        EXPECT_EQ(code(ag.get(), 0, 1, 0), (bytes{24, 1, 0, 0, 0, 29, 0, 0, 0, c.local_opcode,
                                                  c.pos_b, 0, 0, TIRVO_BYC_END}));
        // The agent hands back the given matchable and file pointers, in the given order.
        EXPECT_EQ(tirvo_agent_matchable(ag.get(), 0), m);
        EXPECT_EQ(tirvo_agent_num_matchables(ag.get()), 1);
        EXPECT_EQ(tirvo_agent_num_files(ag.get(), 0), 2);
        EXPECT_EQ(tirvo_agent_file(ag.get(), 0, 1), b);
    }
    // The loaded files are not changed.
    EXPECT_EQ(a->bycps[0].code[9], TIRVO_BYC_COPY32_TO32);
    EXPECT_EQ(a->bycps[0].code[10], 0);
    EXPECT_EQ(errors(), "");
}

// ---------------------------------------------------------------------------
// Frame layout.

struct placed {
    const char *name;
    int32_t size;
    // Bit position of the variable's first bit in the frame.
    int32_t pos;
};

struct layout_case {
    const char *name;
    std::vector<var_spec> vars; // as shared variables; the local runs drop the "$"
    std::vector<placed> expect; // every variable with its bit position
    int32_t frame_size;         // bytes
};

// Expected layouts sort variables by size, largest first, then by name in byte order, and pack
// their bits without padding. The frame is the bit total rounded up to whole bytes: TenByteFrame
// has 64 + 8 + 3 × 1 = 75 bits and gives 10 bytes, and LargestFirst has 121 bits and gives 16.
// EqualSizesByName puts "B" before "a" and "ab" before "b".
const layout_case layout_cases[] = {
    {"TenByteFrame",
     {{"a", true, 1}, {"c", true, 8}, {"w", true, 64}, {"d", true, 1}, {"b", true, 1}},
     {{"w", 64, 0}, {"c", 8, 64}, {"a", 1, 72}, {"b", 1, 73}, {"d", 1, 74}},
     10},
    {"LargestFirst",
     {{"a", true, 1}, {"b", true, 8}, {"c", true, 32}, {"d", true, 64}, {"e", true, 16}},
     {{"d", 64, 0}, {"c", 32, 64}, {"e", 16, 96}, {"b", 8, 112}, {"a", 1, 120}},
     16},
    {"EqualSizesByName",
     {{"b", true, 32}, {"a", true, 32}, {"B", true, 32}, {"ab", true, 32}},
     {{"B", 32, 0}, {"a", 32, 32}, {"ab", 32, 64}, {"b", 32, 96}},
     16},
    {"SameNameTwoSizes",
     {{"v", true, 8}, {"v", true, 64}, {"v", true, 1}},
     {{"v", 64, 0}, {"v", 8, 64}, {"v", 1, 72}},
     10},
    {"NineBitsTakeTwoBytes", {{"x", true, 8}, {"y", true, 1}}, {{"x", 8, 0}, {"y", 1, 8}}, 2},
    {"NoVariables", {}, {}, 0},
};

// gtest prints a parameter through this overload, so failures name the case instead of dumping its
// bytes.
void PrintTo(const layout_case &c, std::ostream *os) {
    *os << c.name;
}

// Where the variables of a case go.
enum class placement { shared, local, all_shared };

struct layout_test : agent_fixture,
                     ::testing::WithParamInterface<std::tuple<layout_case, placement>> {};

// The case's shared flags are replaced: only the shared placement keeps them shared. The local and
// all-shared placements declare them local, and all-shared then moves them into the shared frame
// at the same positions.
TEST_P(layout_test, VariablesGoLargestFirstAndFrameSizeRoundsUp) {
    const auto &[c, where] = GetParam();
    std::vector<var_spec> vars = c.vars;
    for (var_spec &v : vars)
        v.shared = where == placement::shared;
    const tirvo_fingerprint *f = load_file(file_of(vars), "layout.fp");
    tirvo_matchable *m = matchable({f});
    if (where == placement::all_shared)
        tirvo_matchable_set_all_shared(m);
    agent_ptr ag = agent({m});
    ASSERT_NE(ag, nullptr) << errors();
    // In both shared placements the shared frame holds the layout and the local frame is empty;
    // the local placement is the reverse.
    const bool in_shared = where != placement::local;
    EXPECT_EQ(tirvo_agent_shared_frame_size(ag.get()), in_shared ? c.frame_size : 0);
    EXPECT_EQ(m->local_frame_size, in_shared ? 0 : c.frame_size);
    tirvo_reloc_vars *set =
        in_shared ? tirvo_agent_shared_vars(ag.get()) : tirvo_matchable_local_vars(m);
    for (const placed &p : c.expect) {
        // Each expected position must map back to its name and size through the set's position
        // lookup.
        EXPECT_EQ(name_at(set, p.pos), std::make_pair(std::string(p.name), p.size)) << p.pos;
        // By name only shared variables are found.
        EXPECT_EQ(tirvo_agent_var_pos(ag.get(), p.name, p.size),
                  where == placement::shared ? p.pos : -1)
            << p.name;
    }
    // The count also checks that nothing beyond the listed variables was placed, including for
    // NoVariables, where it is 0.
    EXPECT_EQ(set->count, static_cast<int32_t>(c.expect.size()));
}

// Names run like TenByteFrameShared. The enum value indexes the suffix array, so the enum order
// must match it.
std::string
layout_case_name(const ::testing::TestParamInfo<std::tuple<layout_case, placement>> &info) {
    static const char *const where[] = {"Shared", "Local", "AllShared"};
    return std::string(std::get<0>(info.param).name) +
           where[static_cast<int>(std::get<1>(info.param))];
}

// Six layout cases by three placements give eighteen tests.
INSTANTIATE_TEST_SUITE_P(Cases, layout_test,
                         ::testing::Combine(::testing::ValuesIn(layout_cases),
                                            ::testing::Values(placement::shared, placement::local,
                                                              placement::all_shared)),
                         layout_case_name);

// With w at bits 0 to 63 and b at 64, only a start position names a variable. 1 and 63 fall inside
// w, 65 is past b, and -1 and 1000 are out of range; each still returns status 0 with the fixed
// message and size 0.
TEST_F(agent_fixture, NameOfAPositionWithoutVariable) {
    const tirvo_fingerprint *f = load_file(file_of({{"w", true, 64}, {"b", true, 1}}), "layout.fp");
    agent_ptr ag = agent({matchable({f})});
    ASSERT_NE(ag, nullptr);
    tirvo_reloc_vars *set = tirvo_agent_shared_vars(ag.get());
    for (int32_t pos : {1, 63, 65, -1, 1000})
        EXPECT_EQ(name_at(set, pos),
                  std::make_pair(std::string("internal error: variable name not found"), 0))
            << pos;
    EXPECT_EQ(name_at(set, 64), std::make_pair(std::string("b"), 1));
    // An empty set has a map too.
    EXPECT_EQ(name_at(tirvo_matchable_local_vars(tirvo_agent_matchable(ag.get(), 0)), 0).second, 0);
}

// ---------------------------------------------------------------------------
// The offset variable.

struct offset_case {
    const char *name;
    std::vector<std::vector<var_spec>> files; // variables per file of one matchable
    bool all_shared;
    // -1 when no local offset variable is placed.
    int32_t offset_position;
    int32_t local_frame_size;
    int32_t shared_frame_size;
};

// NoFileUsesOffset: local a@32 gives 4 bytes and $b@8 gives one shared byte. AfterAnEarlierName: a
// sorts before offset among the 32-bit names, so offset sits at 32 of 8 bytes. OneForTwoFiles: the
// offset of both files shares one slot at 0, z@8 follows at 32, and 40 bits make 5 bytes.
// AllShared: $w takes bits 0 to 63, and offset goes to 64 of a 12-byte shared frame. A shared
// $offset is laid out like any variable and sets no position.
const offset_case offset_cases[] = {
    {"NoFileUsesOffset", {{{"a", false, 32}}, {{"b", true, 8}}}, false, -1, 4, 1},
    {"AfterAnEarlierName", {{{"a", false, 32}, {"offset", false, 32}}}, false, 32, 8, 0},
    {"OneForTwoFiles",
     {{{"offset", false, 32}, {"z", false, 8}}, {{"offset", false, 32}}},
     false,
     0,
     5,
     0},
    {"AllSharedBehindA64BitVariable", {{{"offset", false, 32}, {"w", true, 64}}}, true, 64, 0, 12},
    {"SharedOffsetIsAnOrdinaryVariable", {{{"offset", true, 32}}}, false, -1, 0, 4},
};

void PrintTo(const offset_case &c, std::ostream *os) {
    *os << c.name;
}

struct offset_test : agent_fixture, ::testing::WithParamInterface<offset_case> {};

// offset_position is read from the matchable after binding. It is the offset variable's bit
// position in whichever frame holds it.
TEST_P(offset_test, OffsetPositionIsItsFramePosition) {
    const offset_case &c = GetParam();
    std::vector<const tirvo_fingerprint *> files;
    for (const auto &vars : c.files)
        files.push_back(load_file(file_of(vars), "offset.fp"));
    tirvo_matchable *m = matchable(files);
    if (c.all_shared)
        tirvo_matchable_set_all_shared(m);
    agent_ptr ag = agent({m});
    ASSERT_NE(ag, nullptr) << errors();
    EXPECT_EQ(m->offset_position, c.offset_position);
    EXPECT_EQ(m->local_frame_size, c.local_frame_size);
    EXPECT_EQ(tirvo_agent_shared_frame_size(ag.get()), c.shared_frame_size);
}

INSTANTIATE_TEST_SUITE_P(Cases, offset_test, ::testing::ValuesIn(offset_cases),
                         [](const ::testing::TestParamInfo<offset_case> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The situation filter.

TEST_F(agent_fixture, FilteredSituationLiteralsBecomeNop5PerMatchable) {
    // Program p has sids 5, 6 and 5 at offsets 0, 5 and 10. Program q has the single literal
    // 0x01000005, whose low byte equals 5.
    fp_test_program p;
    sid_lit(p, 5);
    sid_lit(p, 6);
    sid_lit(p, 5);
    fp_test_program q;
    sid_lit(q, 0x01000005);
    const tirvo_fingerprint *f = load_file(file_of({}, {p, q}), "sids.fp");
    // Drops sid 5 only in matchable 1. Both matchables hold the same loaded file, so each gets its
    // own relocated copy.
    drop_one filter{5, 1, {}};
    agent_ptr ag = agent({matchable({f}), matchable({f})}, drop_filter, &filter);
    ASSERT_NE(ag, nullptr) << errors();
    // Matchable 0 keeps every literal as loaded.
    EXPECT_EQ(code(ag.get(), 0, 0, 0),
              (bytes{55, 5, 0, 0, 0, 55, 6, 0, 0, 0, 55, 5, 0, 0, 0, TIRVO_BYC_END}));
    // In matchable 1 both sid 5 literals become the five-byte NOP5 form, also checked in
    // FilterBlanksTheSituationOfAState, while sid 6 stays. The code length does not change.
    EXPECT_EQ(code(ag.get(), 1, 0, 0),
              (bytes{5, 4, 3, 2, 1, 55, 6, 0, 0, 0, 5, 4, 3, 2, 1, TIRVO_BYC_END}));
    // The full 32-bit sid is compared, so 0x01000005 is kept even though its low byte is 5.
    EXPECT_EQ(code(ag.get(), 1, 0, 1), (bytes{55, 5, 0, 0, 1, TIRVO_BYC_END}));
    // The filter is asked once per literal, duplicates included: matchable by matchable, then
    // program by program, in code order.
    const std::vector<std::pair<uint32_t, int>> calls = {{5, 0}, {6, 0}, {5, 0}, {0x01000005, 0},
                                                         {5, 1}, {6, 1}, {5, 1}, {0x01000005, 1}};
    EXPECT_EQ(filter.calls, calls);
}

// ---------------------------------------------------------------------------
// Files of a matchable.

TEST_F(agent_fixture, NinthFileWarnsAndThirtyThirdIsRefused) {
    // The same file f is added 32 times; a matchable accepts duplicates.
    const tirvo_fingerprint *f = load_file(file_of({}), "many.fp");
    const tirvo_fingerprint *g = load_file(file_of({}), "last.fp");
    tirvo_matchable *m = tirvo_matchable_new();
    ASSERT_NE(m, nullptr);
    std::string expect;
    // Files 1 to 32 return 0 and the 33rd returns TIRVO_MATCHABLE_FULL. The warning comes once, at
    // the ninth addition, and names that file.
    for (int i = 1; i <= 33; ++i) {
        EXPECT_EQ(tirvo_matchable_add_file(m, i == 33 ? g : f), i == 33 ? TIRVO_MATCHABLE_FULL : 0)
            << i;
        if (i == 9)
            expect = "warning: more than 8 files in a matchable. The limits for concurrent "
                     "instances of subexpressions and variable expressions work only for the "
                     "first 8 files in each matchable. (The global limit of 32 instances works "
                     "even in this case.) The 8 + 1'th file in this matchable was many.fp.\n";
        // Up to the ninth addition the error text is checked each time. Files 10 to 32 add
        // nothing, as the final comparison shows.
        if (i <= 9) {
            EXPECT_EQ(errors(), expect) << i;
        }
    }
    expect += "Too many files in a matchable: ignoring last.fp\n";
    EXPECT_EQ(errors(), expect);
    // The refused file is not kept, so 32 files remain and the last of them is still f.
    EXPECT_EQ(tirvo_matchable_num_files(m), 32);
    agent_ptr ag = agent({m});
    ASSERT_NE(ag, nullptr);
    EXPECT_EQ(tirvo_agent_num_files(ag.get(), 0), 32);
    EXPECT_EQ(tirvo_agent_file(ag.get(), 0, 31), f);
}

TEST_F(agent_fixture, MatchablePrintNamesItsIndexAndFiles) {
    const tirvo_fingerprint *a = load_file(file_of({}), "a.fp");
    const tirvo_fingerprint *b = load_file(file_of({}), "dir/b.fp");
    // An empty matchable may be bound; it prints its index and no files.
    tirvo_matchable *m0 = matchable({});
    tirvo_matchable *m1 = matchable({a, b});
    agent_ptr ag = agent({m0, m1});
    ASSERT_NE(ag, nullptr);
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // The printing order does not matter. Each matchable prints the index it got from its place in
    // the agent's array, every file name followed by a space, then a newline.
    tirvo_matchable_print(out, m1);
    tirvo_matchable_print(out, m0);
    EXPECT_EQ(read_all(out), "matchable ix 1 (within this agent): fingerprint file: a.fp "
                             "fingerprint file: dir/b.fp \n"
                             "matchable ix 0 (within this agent): \n");
    std::fclose(out);
}

// A name is found only with its own size and kind: $n@32 is shared, n@8
// local, and neither answers for the other.
TEST_F(agent_fixture, FileVariablesAreFoundByNameSizeAndKind) {
    const tirvo_fingerprint *f = load_file(file_of({{"n", true, 32}, {"n", false, 8}}), "vars.fp");
    // The fourth argument asks for the shared (1) or the local (0) kind.
    EXPECT_EQ(tirvo_file_has_variable(f, "n", 32, 1), 1);
    EXPECT_EQ(tirvo_file_has_variable(f, "n", 8, 0), 1);
    EXPECT_EQ(tirvo_file_has_variable(f, "n", 32, 0), 0);
    EXPECT_EQ(tirvo_file_has_variable(f, "n", 8, 1), 0);
    EXPECT_EQ(tirvo_file_has_variable(f, "n", 16, 1), 0);
    EXPECT_EQ(tirvo_file_has_variable(f, "m", 32, 1), 0);
}

TEST_F(agent_fixture, FileAccessorsAndSituationWalk) {
    fp_test_file file = file_of({});
    file.file_id = 42;
    // The situations are given out of order and include a negative value.
    file.situations = {30, -5, 7};
    const tirvo_fingerprint *f = load_file(file, "sids.fp");
    EXPECT_STREQ(tirvo_file_name(f), "sids.fp");
    EXPECT_EQ(tirvo_file_id(f), 42);
    EXPECT_EQ(tirvo_file_num_situations(f), 3);
    struct walk {
        std::vector<int32_t> seen;
        int32_t stop_at;
    };
    // A nonzero return stops the walk and becomes its result; zero lets the walk go on.
    auto fn = [](int32_t sid, void *data) {
        auto *w = static_cast<walk *>(data);
        w->seen.push_back(sid);
        return sid == w->stop_at ? 99 : 0;
    };
    walk all{{}, 1000};
    EXPECT_EQ(tirvo_file_for_each_sid(f, fn, &all), 0);
    // The walk runs in ascending signed order, -5 before 7 before 30, whatever order the file
    // listed them in.
    EXPECT_EQ(all.seen, (std::vector<int32_t>{-5, 7, 30}));
    walk stop{{}, 7};
    // Stopping at 7 returns 99 and leaves 30 unvisited.
    EXPECT_EQ(tirvo_file_for_each_sid(f, fn, &stop), 99);
    EXPECT_EQ(stop.seen, (std::vector<int32_t>{-5, 7}));
}

// ---------------------------------------------------------------------------
// Digest.

// A file with PUSH32_LIT `v` and an empty program.
fp_test_file literal_file(uint32_t v) {
    // Program 0 is PUSH32_LIT v (5 bytes). Program 1 is empty, so the digest input gets a zero
    // length for it.
    fp_test_program p;
    push32(p, v);
    return file_of({}, {p, fp_test_program{}});
}

// SHA-1 of `data`, computed here independently of the agent.
bytes sha1(const bytes &data) {
    // The buffer is sized for the largest digest and shrunk to the 20 bytes SHA-1 returns.
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr), 1);
    out.resize(len);
    return out;
}

void append_le(bytes &b, uint64_t v, int n) {
    // Writes the n low bytes of v, least significant first.
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bytes digest_of(const tirvo_agent *a) {
    // 20 bytes, the SHA-1 length the digest is compared against.
    return bytes(tirvo_agent_digest(a), tirvo_agent_digest(a) + 20);
}

TEST_F(agent_fixture, DigestCoversLoadSerialsAndRelocatedCode) {
    const tirvo_fingerprint *a = load_file(literal_file(7), "a.fp");
    const tirvo_fingerprint *b = load_file(literal_file(8), "b.fp");
    agent_ptr ag = agent({matchable({a, b}), matchable({})});
    ASSERT_NE(ag, nullptr);
    // The expected input starts with each file's load serial as 8 little-endian bytes, matchable
    // by matchable, with all-ones after each matchable and once more after the last. Then, for
    // every program of every file, it holds a 4-byte length and the relocated code without END.
    // For file a that is 5 and 24 7 0 0 0 for program 0, then 0 for the empty program 1.
    bytes input;
    append_le(input, a->load_serial, 8);
    append_le(input, b->load_serial, 8);
    append_le(input, ~uint64_t{0}, 8); // end of matchable 0
    append_le(input, ~uint64_t{0}, 8); // end of matchable 1
    append_le(input, ~uint64_t{0}, 8); // end of the serials
    // The empty matchable 1 adds only its terminator above and no code here.
    for (uint8_t v : {7, 8}) {
        append_le(input, 5, 4);
        input.insert(input.end(), {24, v, 0, 0, 0});
        append_le(input, 0, 4);
    }
    EXPECT_EQ(digest_of(ag.get()), sha1(input));
    uint8_t copy[20];
    // The copy must hold the same 20 bytes the agent returns.
    tirvo_agent_digest_copy(copy, ag.get());
    EXPECT_EQ(bytes(copy, copy + 20), sha1(input));
}

TEST_F(agent_fixture, DigestsCompareEqualOnlyForTheSameFilesInTheSameOrder) {
    const fp_test_file fa = literal_file(7);
    const tirvo_fingerprint *a = load_file(fa, "a.fp");
    const tirvo_fingerprint *b = load_file(literal_file(8), "b.fp");
    const tirvo_fingerprint *a_again = load_file(fa, "a.fp");
    agent_ptr first = agent({matchable({a, b})});
    agent_ptr same = agent({matchable({a, b})});
    agent_ptr swapped = agent({matchable({b, a})});
    // The same content loaded again gets a new load serial, so `reloaded` differs from `first`
    // even though the code is identical.
    agent_ptr reloaded = agent({matchable({a_again, b})});
    agent_ptr split = agent({matchable({a}), matchable({b})});
    // All five agents are made from separate matchables, since a matchable can be bound only once.
    ASSERT_TRUE(first && same && swapped && reloaded && split);
    const uint8_t *d = tirvo_agent_digest(first.get());
    // Equal files in the same order give equal digests across agents.
    EXPECT_EQ(tirvo_agent_digest_compare(d, same.get()), 0);
    for (const tirvo_agent *other : {swapped.get(), reloaded.get(), split.get()}) {
        const int c = tirvo_agent_digest_compare(d, other);
        EXPECT_NE(c, 0);
        // Comparing the other way round must negate the result, so the comparison gives a
        // consistent order.
        EXPECT_EQ(tirvo_agent_digest_compare(tirvo_agent_digest(other), first.get()), -c);
    }
}

TEST_F(agent_fixture, DigestCompareTakesFiveUnsignedWordsInOrder) {
    const tirvo_fingerprint *a = load_file(literal_file(7), "a.fp");
    agent_ptr ag = agent({matchable({a})});
    ASSERT_NE(ag, nullptr);
    // A copy of the digest, edited below into greater and smaller ones.
    const bytes d = digest_of(ag.get());
    EXPECT_EQ(tirvo_agent_digest_compare(d.data(), ag.get()), 0);
    // Moves byte i one step up (down when it is 255); returns the direction.
    auto step = [](bytes &e, size_t i) {
        if (e[i] < 255) {
            ++e[i];
            return 1;
        }
        --e[i];
        return -1;
    };
    // Moves byte i as far as it goes against `dir`.
    auto against = [](bytes &e, size_t i, int dir) { e[i] = dir > 0 ? 0 : 255; };
    // Word w is bytes 4w to 4w + 3, the last of them the most significant;
    // a word decides before every later one.
    for (size_t w = 0; w < 5; ++w) {
        // Example for word 0: byte 3 goes up by one, byte 0 is set to 0 and byte 7 (the top byte
        // of word 1) to 0, yet the result is +1. So the top byte of an earlier word outweighs both
        // the low byte of its own word and the whole next word.
        bytes e = d;
        const int dir = step(e, 4 * w + 3);
        against(e, 4 * w, dir);
        if (w < 4)
            against(e, 4 * w + 7, dir);
        // The result is exactly the direction, +1 or -1, when the given digest is greater or
        // smaller than the agent's.
        EXPECT_EQ(tirvo_agent_digest_compare(e.data(), ag.get()), dir) << w;
    }
}

// ---------------------------------------------------------------------------
// Shared variables by name.

TEST_F(agent_fixture, SetAndGetSharedVariablesByName) {
    // Seven variables: six shared ones of every size and one local l@32, which the shared frame
    // leaves out.
    const tirvo_fingerprint *f = load_file(file_of({{"b", true, 1},
                                                    {"c", true, 1},
                                                    {"x", true, 8},
                                                    {"y", true, 16},
                                                    {"z", true, 32},
                                                    {"w", true, 64},
                                                    {"l", false, 32}}),
                                           "vars.fp");
    agent_ptr ag = agent({matchable({f})});
    ASSERT_NE(ag, nullptr);
    // w 0, z 64, y 96, x 112, b 120, c 121: 16 bytes.
    ASSERT_EQ(tirvo_agent_shared_frame_size(ag.get()), 16);
    // A new shared frame starts all zero.
    frame_ptr frame(tirvo_agent_new_shared_frame(ag.get()));
    ASSERT_NE(frame, nullptr);
    auto *fr = static_cast<uint8_t *>(frame.get());
    EXPECT_EQ(bytes(fr, fr + 16), bytes(16, 0));

    // Values wider than the variable are cut to its size: z keeps 0xEEFF0011 in bytes 8 to 11, y
    // keeps 0x2345, x keeps 0xFE, and c keeps bit 0 of 3.
    EXPECT_EQ(tirvo_agent_set_var(fr, ag.get(), "w", 64, 0x0102030405060708), 0);
    EXPECT_EQ(tirvo_agent_set_var(fr, ag.get(), "z", 32, 0xAABBCCDDEEFF0011), 0);
    EXPECT_EQ(tirvo_agent_set_var(fr, ag.get(), "y", 16, 0x12345), 0);
    EXPECT_EQ(tirvo_agent_set_var(fr, ag.get(), "x", 8, 0x1FE), 0);
    EXPECT_EQ(tirvo_agent_set_var(fr, ag.get(), "c", 1, 3), 0);
    // Multibyte values are stored least significant byte first at their byte offsets. Bits 120 and
    // 121 are bits 0 and 1 of byte 15, so c = 1 gives 0x02 before b is set.
    EXPECT_EQ(bytes(fr, fr + 16),
              (bytes{8, 7, 6, 5, 4, 3, 2, 1, 0x11, 0, 0xFF, 0xEE, 0x45, 0x23, 0xFE, 0x02}));
    // Bit 0 of the value: 2 clears b, 3 sets it; c is left alone.
    EXPECT_EQ(tirvo_agent_set_var(fr, ag.get(), "b", 1, 3), 0);
    EXPECT_EQ(fr[15], 0x03);
    EXPECT_EQ(tirvo_agent_set_var(fr, ag.get(), "b", 1, 2), 0);
    EXPECT_EQ(fr[15], 0x02);

    // Reading returns the truncated values, with b cleared by its last set.
    const std::map<std::pair<std::string, int32_t>, uint64_t> expect = {
        {{"w", 64}, 0x0102030405060708},
        {{"z", 32}, 0xEEFF0011},
        {{"y", 16}, 0x2345},
        {{"x", 8}, 0xFE},
        {{"b", 1}, 0},
        {{"c", 1}, 1}};
    for (const auto &[key, value] : expect) {
        // 77 marks the output, showing that a successful read overwrites it.
        uint64_t got = 77;
        EXPECT_EQ(tirvo_agent_get_var(fr, ag.get(), key.first.c_str(), key.second, &got), 0);
        EXPECT_EQ(got, value) << key.first;
    }
    // Unknown names, other sizes and local variables are not there.
    for (const auto &[name, size] : std::vector<std::pair<const char *, int32_t>>{
             {"v", 32}, {"w", 32}, {"b", 8}, {"l", 32}, {"", 1}}) {
        uint64_t got = 77;
        EXPECT_EQ(tirvo_agent_get_var(fr, ag.get(), name, size, &got), -1) << name;
        // A failed read leaves the output untouched, and a failed set returns -1 without writing.
        EXPECT_EQ(got, 77u);
        EXPECT_EQ(tirvo_agent_set_var(fr, ag.get(), name, size, 1), -1) << name;
        EXPECT_EQ(tirvo_agent_var_pos(ag.get(), name, size), -1) << name;
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(agent_fixture, EmptySharedFrameIsStillAFrame) {
    const tirvo_fingerprint *f = load_file(file_of({{"l", false, 8}}), "local.fp");
    agent_ptr ag = agent({matchable({f})});
    ASSERT_NE(ag, nullptr);
    EXPECT_EQ(tirvo_agent_shared_frame_size(ag.get()), 0);
    // Even with no shared variables the agent hands out a non-null frame, and freeing a null frame
    // is accepted.
    frame_ptr frame(tirvo_agent_new_shared_frame(ag.get()));
    EXPECT_NE(frame, nullptr);
    tirvo_agent_free_shared_frame(nullptr);
}

// ---------------------------------------------------------------------------
// Debug listings.

TEST_F(agent_fixture, DebugListsLayoutRelocatedCodeAndStores) {
    // $n@32 (0), f (1); PUSH32_LIT 1; COPY32_TO32 $n; COPY32_TO1 f; SID_LIT 7;
    // SID_LIT 9; and an empty program.
    fp_test_program p;
    // Byte offsets: PUSH32_LIT at 0, COPY32_TO32 at 5, COPY32_TO1 at 9, SID_LIT 7 at 13, SID_LIT 9
    // at 18 and END at 23, matching the listing.
    push32(p, 1);
    var_insn(p, TIRVO_BYC_COPY32_TO32, 0);
    var_insn(p, TIRVO_BYC_COPY32_TO1, 1);
    sid_lit(p, 7);
    sid_lit(p, 9);
    const tirvo_fingerprint *f =
        load_file(file_of({{"n", true, 32}, {"f", false, 1}}, {p, fp_test_program{}}), "dbg.fp");
    tirvo_matchable *m0 = matchable({f});
    tirvo_matchable *m1 = matchable({});
    tirvo_eng_debug_on(0);
    // Drops sid 9 in every matchable, so the literal at 18 lists as NOP5.
    drop_one filter{9, -1, {}};
    agent_ptr ag;
    // The whole listing is printed while the agent is made. It shows the shared variables, then
    // the local variables of each matchable (the empty one included), then the relocated programs
    // of each file. Matchable 1 has no files, so it lists no programs.
    const std::string text = debug_of([&] { ag = agent({m0, m1}, drop_filter, &filter); });
    ASSERT_NE(ag, nullptr);
    // Local f lists at offset 0, and its store turns into LCOPY32_TO1; the empty program lists
    // only its end offset.
    EXPECT_EQ(text, "relocated shared variables:\n"
                    "  variable n (size 32, shared 1): offset 0\n"
                    "variable_frame_size: 4\n"
                    "relocated local vars for matchable 0:\n"
                    "  variable f (size 1, shared 0): offset 0\n"
                    "variable_frame_size: 1\n"
                    "relocated local vars for matchable 1:\n"
                    "variable_frame_size: 0\n"
                    "agent part relocated bycps:\n"
                    "matchable 0, file 0, bycp 0:\n"
                    "    0000: PUSH32_LIT      1\n"
                    "    0005: COPY32_TO32     0\n"
                    "    0009: LCOPY32_TO1     0\n"
                    "    0013: SID_LIT         7\n"
                    "    0018: NOP5            \n"
                    "    0023:\n"
                    "matchable 0, file 0, bycp 1:\n"
                    "    0000:\n");
    frame_ptr frame(tirvo_agent_new_shared_frame(ag.get()));
    ASSERT_NE(frame, nullptr);
    // Setting a variable prints its name with "$", its size and the value in decimal. 4294967295
    // is the largest 32-bit value and fits.
    EXPECT_EQ(debug_of([&] { tirvo_agent_set_var(frame.get(), ag.get(), "n", 32, 4294967295u); }),
              "variable $n@32 set to 4294967295\n");
    // Without debug nothing is printed.
    tirvo_eng_debug_off();
    EXPECT_EQ(debug_of([&] { tirvo_agent_set_var(frame.get(), ag.get(), "n", 32, 1); }), "");
    EXPECT_EQ(errors(), "");
}

// ---------------------------------------------------------------------------
// Compiled files.

struct compiled_files : agent_fixture {
    // Compiles `text` and loads the file under `name`.
    const tirvo_fingerprint *compile(const std::string &text, const std::string &name) {
        // The compiled file is written into the fixture's directory, read back whole and loaded
        // through load_bytes, so the fixture keeps it like any other.
        const std::string path = dir.file(name);
        fp_compiled c(text, path);
        EXPECT_EQ(c.status, 0) << text;
        bool ok = false;
        const std::string bytes = read_file(path, &ok);
        EXPECT_TRUE(ok);
        return load_bytes(bytes, name);
    }
};

TEST_F(compiled_files, EveryVariableOperandGetsItsFramePosition) {
    // File a writes $n, local n and k@8. File b writes $n and stores $offset into its local n.
    const tirvo_fingerprint *a = compile("(?I{1})a(?[$n@32 = 1, n@32 = 2, k@8 = 3])", "a.fp");
    const tirvo_fingerprint *b = compile("(?I{2})b(?[$n@32 = 4, n@32 = $offset])", "b.fp");
    ASSERT_TRUE(a && b);
    tirvo_matchable *m = matchable({a, b});
    agent_ptr ag = agent({m});
    ASSERT_NE(ag, nullptr) << errors();
    // Shared: $n at 0. Local, 32 bits first, by name, then owner: n of both
    // files (by address), offset (one for the matchable), then k@8.
    EXPECT_EQ(tirvo_agent_shared_frame_size(ag.get()), 4);
    // 64 bits of n, 32 of offset and 8 of k make 104 bits, that is 13 bytes.
    EXPECT_EQ(m->local_frame_size, 13);
    EXPECT_EQ(m->offset_position, 64);
    // Expected local positions: the two n at 0 and 32 by file address, and k@8 at 96, after offset
    // at 64.
    const std::map<std::pair<const tirvo_fingerprint *, std::string>, int32_t> local_pos = {
        {{a, "n"}, a < b ? 0 : 32}, {{b, "n"}, a < b ? 32 : 0}, {{a, "k"}, 96}};
    int relocated = 0;
    for (int j = 0; j < 2; ++j) {
        const tirvo_fingerprint *f = j == 0 ? a : b;
        for (int32_t k = 0; k < f->num_byc_progs; ++k) {
            const tirvo_fp_bycp &p = f->bycps[k];
            // The expectation starts from the loaded code and applies each variable relocation by
            // hand. SID literals are kept because keep_all drops none.
            bytes expect(p.code, p.code + p.len);
            expect.push_back(TIRVO_BYC_END);
            for (int32_t r = 0; r < p.num_relocs; ++r) {
                const tirvo_fp_reloc &rel = p.relocs[r];
                if (rel.type != tirvo_fp_reloc_type_variable)
                    continue;
                const tirvo_fp_variable &v = f->variables[rel.variable_id];
                const auto pos = static_cast<size_t>(rel.pos);
                int32_t frame_pos = 0;
                if (!v.is_shared) {
                    frame_pos = local_pos.at({f, v.name});
                    // A local variable gets its opcode raised by 12; the test takes each local
                    // opcode to be its shared opcode plus 12.
                    expect[pos - 1] = static_cast<uint8_t>(expect[pos - 1] + 12); // local form
                }
                // Only the first operand byte is set, because every position here is below 256;
                // the two higher bytes stay as loaded. Shared $n is at 0.
                expect[pos] = static_cast<uint8_t>(frame_pos);
                ++relocated;
            }
            EXPECT_EQ(code(ag.get(), 0, j, k), expect) << j << " " << k;
        }
    }
    // $n twice, n twice, k once.
    EXPECT_EQ(relocated, 5);
}

TEST_F(compiled_files, FilterBlanksTheSituationOfAState) {
    // Two alternatives with situations 5 and 6. Dropping 5 everywhere must blank one literal and
    // keep the other.
    const tirvo_fingerprint *f = compile("(?I{5})a|(?I{6})b", "ab.fp");
    ASSERT_NE(f, nullptr);
    drop_one filter{5, -1, {}};
    agent_ptr ag = agent({matchable({f})}, drop_filter, &filter);
    ASSERT_NE(ag, nullptr);
    int blanked = 0;
    int kept = 0;
    for (int32_t k = 0; k < f->num_byc_progs; ++k) {
        const bytes c = code(ag.get(), 0, 0, k);
        // Every byte offset is scanned. A NOP5 counts as blanked only when 4, 3, 2, 1 follow it,
        // and a SID_LIT counts as kept when its low byte is 6.
        for (size_t i = 0; i + 5 <= c.size(); ++i) {
            if (c[i] == TIRVO_BYC_NOP5 &&
                bytes(c.begin() + long(i) + 1, c.begin() + long(i) + 5) == bytes{4, 3, 2, 1})
                ++blanked;
            if (c[i] == TIRVO_BYC_SID_LIT && c[i + 1] == 6)
                ++kept;
        }
    }
    EXPECT_EQ(blanked, 1);
    EXPECT_EQ(kept, 1);
}

// ---------------------------------------------------------------------------
// Files and agents that are refused.

TEST_F(agent_fixture, LowLevelFilesAndFilesWithoutDfaAreRefused) {
    // A low-level file whose second state carries id 3. It loads, but a matchable refuses it.
    fp_test_file low;
    low.low_level = true;
    low.dfas = {fp_test_self_loop_dfa(2, true)};
    low.dfas[0].states[1].ids = {3};
    const tirvo_fingerprint *l = load_file(low, "low.fp");
    // A file with a situation but no DFA at all.
    fp_test_file none;
    none.situations = {4};
    const tirvo_fingerprint *n = load_file(none, "none.fp");
    const tirvo_fingerprint *ok = load_file(file_of({}), "ok.fp");
    // Messages from loading are cleared, so only the refusals are compared.
    clear_errors();
    tirvo_matchable *m = matchable({ok});
    // Each refusal returns -1, prints one line naming the file, and leaves the matchable with only
    // ok.fp.
    EXPECT_EQ(tirvo_matchable_add_file(m, l), -1);
    EXPECT_EQ(tirvo_matchable_add_file(m, n), -1);
    EXPECT_EQ(errors(), "Cannot match fingerprint file low.fp: it holds a low-level DFA\n"
                        "Cannot match fingerprint file none.fp: it holds no DFA\n");
    EXPECT_EQ(tirvo_matchable_num_files(m), 1);
    // The matchable was never bound, so the test frees it itself.
    tirvo_matchable_free(m);
}

TEST_F(agent_fixture, AtMost256Matchables) {
    std::vector<tirvo_matchable *> ms;
    for (int i = 0; i < 257; ++i)
        ms.push_back(matchable({}));
    // More than 256 is refused before any matchable is bound, and the message gives the count
    // asked for.
    EXPECT_EQ(tirvo_agent_new(257, ms.data(), keep_all, nullptr), nullptr);
    EXPECT_EQ(errors(), "cannot make an agent of 257 matchables: at most 256 are possible\n");
    // The caller still owns all of them; 256 of them make an agent.
    tirvo_matchable_free(ms.back());
    ms.pop_back();
    agent_ptr ag = agent(ms);
    ASSERT_NE(ag, nullptr);
    // Each matchable's index is its place in the array, up to 255.
    EXPECT_EQ(tirvo_agent_matchable(ag.get(), 255)->index, 255);
}

TEST_F(agent_fixture, MatchablesThatCannotBeBoundAreRefused) {
    const tirvo_fingerprint *f = load_file(file_of({}), "f.fp");
    // `bound` is tied to `first`; `fresh` has the same file but no agent.
    tirvo_matchable *bound = matchable({f});
    agent_ptr first = agent({bound});
    ASSERT_NE(first, nullptr);
    tirvo_matchable *fresh = matchable({f});
    struct refusal {
        std::vector<tirvo_matchable *> ms;
        tirvo_agent_filter_fn filter;
        const char *message;
    };
    // Each refusal names the first offending array index: the already bound second entry, the
    // second occurrence of a repeated matchable, or a null entry at 0. A missing filter is
    // reported with no index.
    const refusal refusals[] = {
        {{fresh, bound},
         keep_all,
         "cannot make an agent: matchable 1 refused: it is bound to an agent already\n"},
        {{fresh, fresh},
         keep_all,
         "cannot make an agent: matchable 1 refused: it is given twice\n"},
        {{nullptr}, keep_all, "cannot make an agent: matchable 0 refused: it is null\n"},
        {{fresh}, nullptr, "cannot make an agent: no situation filter given\n"},
    };
    // `fresh` comes out of every refusal unbound, so it can still make `second` at the end.
    for (const refusal &r : refusals) {
        clear_errors();
        std::vector<tirvo_matchable *> ms = r.ms;
        EXPECT_EQ(tirvo_agent_new(static_cast<int>(ms.size()), ms.data(), r.filter, nullptr),
                  nullptr);
        EXPECT_EQ(errors(), r.message);
    }
    clear_errors();
    // A negative count is refused with the same message as a count that is too large.
    EXPECT_EQ(tirvo_agent_new(-1, nullptr, keep_all, nullptr), nullptr);
    EXPECT_EQ(errors(), "cannot make an agent of -1 matchables: at most 256 are possible\n");
    // A bound matchable takes no more files and keeps its placement.
    clear_errors();
    // Adding a file to a bound matchable fails with -1, and the message names the file.
    EXPECT_EQ(tirvo_matchable_add_file(bound, f), -1);
    EXPECT_EQ(errors(), "Cannot add fingerprint file f.fp: the matchable is bound to an agent\n");
    // set_all_shared on a bound matchable leaves all_shared at 0 and the matchable still tied to
    // `first`.
    tirvo_matchable_set_all_shared(bound);
    EXPECT_EQ(bound->all_shared, 0);
    EXPECT_EQ(bound->agent, first.get());
    agent_ptr second = agent({fresh});
    EXPECT_NE(second, nullptr);
}

TEST_F(agent_fixture, FramePositionsBeyondTheOperandAreRefused) {
    // Four loads of a file of 65536 local 64-bit variables fill the 2^24 bits
    // that a 3-byte operand can address; one more bit does not fit.
    std::vector<var_spec> vars;
    // The names are the decimal indexes, so all 65536 differ; each loaded copy of the file owns
    // its own set.
    for (int i = 0; i < TIRVO_FP_MAX_VARIABLES; ++i)
        vars.push_back({std::to_string(i), false, 64});
    // One serialised file loaded four times gives four distinct files, and their locals do not
    // merge.
    const std::string big = fp_test_gzip(fp_test_records(file_of(vars)));
    std::vector<const tirvo_fingerprint *> files;
    for (int k = 0; k < 4; ++k)
        files.push_back(load_bytes(big, "big.fp"));
    tirvo_matchable *full = matchable(files);
    agent_ptr ag = agent({full});
    ASSERT_NE(ag, nullptr) << errors();
    // 4 × 65536 × 64 bits = 2^24 bits = 2^21 bytes, which fills the operand's range exactly.
    EXPECT_EQ(full->local_frame_size, 1 << 21);
    // The last 64-bit variable starts at 2^24 - 64 = 16777152.
    EXPECT_EQ(name_at(tirvo_matchable_local_vars(full), (1 << 24) - 64).second, 64);

    // The one-bit local would land at bit 16777216, one past 16777215, the largest 3-byte value.
    files.push_back(load_file(file_of({{"bit", false, 1}}), "bit.fp"));
    tirvo_matchable *m = matchable(files);
    clear_errors();
    EXPECT_EQ(tirvo_agent_new(1, &m, keep_all, nullptr), nullptr);
    EXPECT_EQ(errors(), "variable frame too large: bit position 16777216 is beyond 16777215\n");
    // The caller still owns the matchable, as it was.
    EXPECT_EQ(m->agent, nullptr);
    EXPECT_EQ(tirvo_matchable_num_files(m), 5);
    tirvo_matchable_free(m);
}

// ---------------------------------------------------------------------------
// Allocation hooks.

struct agent_alloc_test : agent_fixture {
    // The counting allocators are replaced by the defaults before the base teardown, so nothing
    // that runs after the test body goes through them.
    void TearDown() override {
        restore_default_allocators();
        agent_fixture::TearDown();
    }
};

// Builds matchable {a, b}, binds it, makes a shared frame and the reverse
// map, and releases everything. Returns the agent's digest, or an empty
// vector when a step failed for want of storage; then checks that the caller
// still holds a usable matchable.
bytes build_and_free(const tirvo_fingerprint *a, const tirvo_fingerprint *b) {
    tirvo_matchable *m = tirvo_matchable_new();
    // A null matchable means an obtain failed.
    if (!m)
        return {};
    // Either addition may fail for want of storage; the half-built matchable is then freed here.
    if (tirvo_matchable_add_file(m, a) || tirvo_matchable_add_file(m, b)) {
        tirvo_matchable_free(m);
        return {};
    }
    tirvo_agent *ag = tirvo_agent_new(1, &m, keep_all, nullptr);
    // A failed tirvo_agent_new must leave the matchable as it was: unbound, with both files kept
    // and no local variables placed.
    if (!ag) {
        EXPECT_EQ(m->agent, nullptr);
        EXPECT_EQ(tirvo_matchable_num_files(m), 2);
        EXPECT_EQ(m->local_vars.tree.root, nullptr);
        tirvo_matchable_free(m);
        return {};
    }
    // The digest is copied out before any later step can fail, so an empty result means a failure
    // further down.
    bytes digest = digest_of(ag);
    void *frame = tirvo_agent_new_shared_frame(ag);
    const char *name = nullptr;
    int32_t size = 0;
    // Looking up position 0 builds the reverse map from positions to names. A failure of that
    // lookup, or of the frame, empties the digest.
    if (!frame || tirvo_reloc_vars_name_of(tirvo_agent_shared_vars(ag), 0, &name, &size))
        digest.clear();
    // Both frees run even on failure, and a null frame is accepted. After a successful bind the
    // matchable is not freed here; it goes with the agent.
    tirvo_agent_free_shared_frame(frame);
    tirvo_agent_free(ag);
    return digest;
}

TEST_F(agent_alloc_test, EveryBlockComesFromItsKindAndGoesBack) {
    const tirvo_fingerprint *a = load_file(shared_and_local_file(), "a.fp");
    const tirvo_fingerprint *b = load_file(shared_and_local_file(), "b.fp");
    // Counting starts only after loading, so only the blocks of the matchable and the agent are
    // counted.
    install_counting_allocators();
    ASSERT_FALSE(build_and_free(a, b).empty()) << errors();
    // Obtains per allocation kind for one full run.
    const std::pair<int, int> expect[] = {
        {tirvo_alloc_kind_matchable, 1},
        {tirvo_alloc_kind_matchable_files, 2},
        {tirvo_alloc_kind_agent, 1},
        // Matchable array, parts, the matchable's file table, two code
        // tables, two programs.
        {tirvo_alloc_kind_arena_block, 7},
        // $n, and n of each file.
        {tirvo_alloc_kind_reloc_var, 3},
        {tirvo_alloc_kind_reloc_var_name, 3},
        {tirvo_alloc_kind_shared_frame, 1},
        {tirvo_alloc_kind_reverse_map, 1},
    };
    int total = 0;
    for (const auto &[kind, n] : expect) {
        EXPECT_EQ(counter.obtains[kind], n) << kind;
        total += n;
    }
    // The total equals the sum, so no block of any other kind was obtained. live being empty and
    // wrong_kind being 0 show that every block went back, under its own kind as the counter
    // records it.
    EXPECT_EQ(counter.total, total);
    EXPECT_TRUE(counter.live.empty());
    EXPECT_EQ(counter.wrong_kind, 0);
}

TEST_F(agent_alloc_test, EveryFailingObtainIsHandledAndTheCallerKeepsTheMatchable) {
    const tirvo_fingerprint *a = load_file(shared_and_local_file(), "a.fp");
    const tirvo_fingerprint *b = load_file(shared_and_local_file(), "b.fp");
    install_counting_allocators();
    // A clean run first gives the number of obtains to fail in turn.
    const bytes reference = build_and_free(a, b);
    ASSERT_FALSE(reference.empty());
    const int total = counter.total;
    int oom_messages = 0;
    // Each run fails obtain n, from the first to the last. Every run must come back empty, leak
    // nothing and report, if anything, only the out-of-memory line.
    for (int n = 1; n <= total; ++n) {
        // Reinstalling resets the counter for this run.
        install_counting_allocators();
        counter.fail_at = n;
        clear_errors();
        EXPECT_TRUE(build_and_free(a, b).empty()) << n;
        const std::string err = errors();
        if (!err.empty()) {
            EXPECT_EQ(err, "out of memory while allocating a new dynamic agent\n") << n;
            ++oom_messages;
        }
        EXPECT_TRUE(counter.live.empty()) << n;
        EXPECT_EQ(counter.wrong_kind, 0) << n;
    }
    // Every failure inside tirvo_agent_new but those of the agent record and
    // its matchable array (12 of its 14 obtains) reports itself.
    EXPECT_EQ(oom_messages, 12);
}

TEST_F(agent_alloc_test, AMatchableLeftByAFailedAgentBindsLater) {
    const tirvo_fingerprint *a = load_file(shared_and_local_file(), "a.fp");
    const tirvo_fingerprint *b = load_file(shared_and_local_file(), "b.fp");
    // A reference agent over another matchable of the same two files.
    agent_ptr reference = agent({matchable({a, b})});
    ASSERT_NE(reference, nullptr);
    tirvo_matchable *m = matchable({a, b});
    // Each run fails at a later obtain of tirvo_agent_new until one succeeds.
    agent_ptr ag;
    // Obtains 1, 2 and so on are failed in turn until a run gets through; the cap of 100 only
    // bounds the loop.
    for (int n = 1; !ag && n < 100; ++n) {
        install_counting_allocators();
        counter.fail_at = n;
        ag.reset(tirvo_agent_new(1, &m, keep_all, nullptr));
        // The defaults come back right after the call, so only obtains inside tirvo_agent_new are
        // failed.
        restore_default_allocators();
        // After each failure the matchable must hold no agent, no placed local variables and no
        // offset position.
        if (!ag) {
            EXPECT_EQ(m->agent, nullptr);
            EXPECT_EQ(m->local_vars.tree.root, nullptr);
            EXPECT_EQ(m->offset_position, -1);
        }
    }
    ASSERT_NE(ag, nullptr);
    // The late success must match the reference. It has the same digest, since the files and their
    // order are the same, and the same relocated code for file 1.
    EXPECT_EQ(digest_of(ag.get()), digest_of(reference.get()));
    EXPECT_EQ(code(ag.get(), 0, 1, 0), code(reference.get(), 0, 1, 0));
}

} // namespace
