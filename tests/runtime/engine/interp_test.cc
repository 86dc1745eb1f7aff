// Tests of the byte-code interpreter and the engine entries.
//
// Programs are assembled by hand into a fingerprint file (tests/runtime/loader
// fp_test_file), loaded, bound into an agent and run in byte-code contexts
// made directly in a list, which the matcher's feeding loop (tirvo_match_feed
// and tirvo_match_feed_special, as they feed a list that is not a matcher's
// own) runs over each block or special character. Each case gives the
// program, its stack capacity, the input and what must come out: the
// fingerprinting errors the loop reports, whether the context still waits,
// the situations with their positions, the stack when the context ended
// (taken by the release hook of the context allocation pair) and variables.
// Tests of the order of contexts within one call run the entry
// tirvo_eng_exec itself and look at its result codes.
#include "runtime/engine/tirvo_agent.h"
#include "runtime/engine/tirvo_byc_exec.h"
#include "runtime/engine/tirvo_eng.h"
#include "runtime/engine/tirvo_eng_inst_bound.h"
#include "runtime/engine/tirvo_match.h"
#include "runtime/ground/tirvo_alloc.h"
#include "runtime/ground/tirvo_eng_settings.h"
#include "runtime/loader/tirvo_byc_insn.h"
#include "tests/runtime/loader/alloc_counter.h"
#include "tests/runtime/loader/fp_test_file.h"
#include "tests/runtime/loader/loader_fixture.h"
#include "tests/store/fp_compiled.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Assembling programs.

// The variables of every test file, by id.
const std::vector<fp_test_variable> test_variables = {
    {"s1", 0, true, 1},
    {"s8", 1, true, 8},
    {"s16", 2, true, 16},
    {"s32", 3, true, 32},
    {"s64", 4, true, 64},
    {"l1", 5, false, 1},
    {"l8", 6, false, 8},
    {"l16", 7, false, 16},
    {"l32", 8, false, 32},
    {"l64", 9, false, 64},
    {"parse_length", 10, true, 32},
    {"count", 11, true, 8},
    {"offset", 12, false, 32},
};

int variable_id(const std::string &name) {
    for (const fp_test_variable &v : test_variables)
        if (v.name == name)
            return v.id;
    ADD_FAILURE() << "no test variable " << name;
    return 0;
}

// A program being assembled, with its relocation entries.
struct prog {
    std::vector<uint8_t> code;
    std::vector<fp_test_reloc> relocs;

    prog &op(uint8_t opcode) {
        code.push_back(opcode);
        return *this;
    }
    prog &le(uint64_t v, int n) {
        for (int k = 0; k < n; ++k)
            code.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return *this;
    }
    prog &push32(uint32_t v) { return op(TIRVO_BYC_PUSH32_LIT).le(v, 4); }
    prog &push64(uint64_t v) { return op(TIRVO_BYC_PUSH64_LIT).le(v, 8); }
    prog &skip(uint8_t opcode, uint32_t distance) { return op(opcode).le(distance, 3); }
    // A variable instruction in its shared form; the agent turns it local.
    prog &var(uint8_t opcode, const std::string &name) {
        op(opcode);
        relocs.push_back(
            {tirvo_fp_reloc_type_variable, static_cast<int32_t>(code.size()), variable_id(name)});
        return le(0, 3);
    }
    prog &varbit(uint8_t opcode, const std::string &name, uint32_t distance) {
        return var(opcode, name).le(distance, 3);
    }
    prog &sid(uint32_t id) {
        op(TIRVO_BYC_SID_LIT);
        relocs.push_back({tirvo_fp_reloc_type_sid_literal, static_cast<int32_t>(code.size()), 0});
        return le(id, 4);
    }
    prog &dfa(uint8_t opcode, uint32_t d) {
        op(opcode);
        relocs.push_back(
            {tirvo_fp_reloc_type_regex_entry_id, static_cast<int32_t>(code.size()), 0});
        return le(d, 3);
    }
};

prog P() {
    return prog{};
}

// ---------------------------------------------------------------------------
// Final stacks: the release hook of the context pair keeps the stack of the
// last byte-code context released.

std::vector<uint32_t> released_stack;
bool released_byc = false;

// Context obtains that still succeed before one fails; -1: none fails.
int ctx_obtains_left = -1;

void *ctx_obtain(size_t size) {
    if (ctx_obtains_left == 0) {
        ctx_obtains_left = -1;
        return nullptr;
    }
    if (ctx_obtains_left > 0)
        --ctx_obtains_left;
    return std::malloc(size);
}

void ctx_release(void *block) {
    auto *ctx = static_cast<tirvo_byc_ctx *>(block);
    if (ctx->ctx_type == tirvo_byc_ctx_type_bycp) {
        const uint32_t *st = tirvo_byc_ctx_stack(ctx);
        released_stack.assign(st, st + ctx->progress.byc.sp);
        released_byc = true;
    }
    std::free(block);
}

void install_ctx_hooks() {
    set_allocator_pairs({{tirvo_alloc_kind_eng_ctx, ctx_obtain, ctx_release}});
}

// ---------------------------------------------------------------------------
// The fixture: one file of test programs, its agent and frames, a list and
// an environment.

struct report {
    uint32_t value;
    uint16_t pos;
    bool operator==(const report &o) const { return value == o.value && pos == o.pos; }
};

std::ostream &operator<<(std::ostream &os, const report &r) {
    return os << "{" << r.value << " @" << r.pos << "}";
}

int record_callback(void *user_data, uint32_t value, uint16_t pos) {
    static_cast<std::vector<report> *>(user_data)->push_back({value, pos});
    return 0;
}

uint32_t test_port(void *arg) {
    return *static_cast<uint32_t *>(arg);
}

// One program of the test file.
struct program_spec {
    prog code;
    int cells = 8;
    int32_t bound = 100; // a program that reads stream data needs a bound
};

struct interp_fixture : loader_fixture {
    fp_holder fp;
    tirvo_agent *agent = nullptr;
    uint8_t *shared = nullptr;
    std::vector<uint8_t> local;
    dl_list list{};
    tirvo_eng_env *env = nullptr;
    std::vector<report> reports;
    std::vector<int> results; // results of the entry calls a test makes itself

    void SetUp() override {
        loader_fixture::SetUp();
        install_ctx_hooks();
        released_stack.clear();
        released_byc = false;
        ctx_obtains_left = -1;
        ASSERT_EQ(tirvo_eng_thread_init(), 0);
        dl_list_init(&list);
    }

    void TearDown() override {
        while (!dl_list_empty(&list)) {
            tirvo_byc_ctx *c = tirvo_byc_ctx_of(list.next);
            dl_list_remove(&c->links);
            tirvo_eng_ctx_release(c, env);
        }
        if (env) {
            std::free(env);
            env = nullptr;
        }
        tirvo_agent_free_shared_frame(shared);
        tirvo_agent_free(agent);
        fp.reset();
        tirvo_eng_thread_uninit();
        restore_default_allocators();
        loader_fixture::TearDown();
    }

    // Loads a file of `programs` (and DFA 0, a single state, plus DFA 1 of
    // bound `dfa1_bound`), binds it and makes the frames and environment.
    void build(const std::vector<program_spec> &programs, int32_t dfa1_bound = -1,
               bool with_offset = true, bool with_local_frame = true) {
        fp_test_file f;
        f.source_name = "test.fp";
        for (const fp_test_variable &v : test_variables)
            if (with_offset || v.name != "offset")
                f.variables.push_back(v);
        f.situations = {1, 2, 5, 30};
        for (size_t i = 0; i < programs.size(); ++i) {
            fp_test_program p;
            p.id = static_cast<int32_t>(i);
            p.location = {1, 2, 1, 3 + static_cast<int32_t>(i)};
            p.code = programs[i].code.code;
            p.relocs = programs[i].code.relocs;
            p.required_stack_size = 4 * programs[i].cells;
            p.bound = programs[i].bound;
            f.programs.push_back(p);
        }
        f.dfas.push_back(fp_test_self_loop_dfa(1, false));
        f.dfas.push_back(fp_test_self_loop_dfa(1, false));
        f.dfas[1].id = 1;
        f.dfas[1].bound = dfa1_bound;
        f.dfas[1].location = {4, 5, 6, 7};
        ASSERT_EQ(load(fp_test_gzip(fp_test_records(f)), &fp.p), 0) << errors();
        bind(with_local_frame);
    }

    // Compiles the fingerprint `text` with tirvo_compile's pipeline, loads
    // the file and binds it.
    void build_compiled(const std::string &text) {
        const std::string path = dir.file("compiled.fp");
        {
            fp_compiled c(text, path);
            ASSERT_EQ(c.status, 0) << text;
        }
        ASSERT_EQ(tirvo_load_fingerprint_file(path.c_str(), &fp.p), 0) << errors();
        bind(true);
    }

    // Binds the loaded file into an agent and makes frames and environment.
    void bind(bool with_local_frame) {
        tirvo_matchable *m = tirvo_matchable_new();
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(tirvo_matchable_add_file(m, fp.p), 0);
        agent = tirvo_agent_new(
            1, &m, [](void *, uint32_t, int) { return 1; }, nullptr);
        ASSERT_NE(agent, nullptr);
        shared = static_cast<uint8_t *>(tirvo_agent_new_shared_frame(agent));
        ASSERT_NE(shared, nullptr);
        local.assign(static_cast<size_t>(tirvo_agent_matchable(agent, 0)->local_frame_size), 0);
        env = static_cast<tirvo_eng_env *>(std::calloc(1, sizeof(tirvo_eng_env)));
        env->agent = agent;
        env->list = &list;
        env->callback = record_callback;
        env->user_data = &reports;
        env->shared_frame = shared;
        env->local_frame = with_local_frame ? local.data() : nullptr;
    }

    // Makes a byte-code context for program `prog_ix` at `pos`, at the end
    // of the list, counted as a start would count it.
    tirvo_byc_ctx *start(int prog_ix, uint16_t pos = 0) {
        const tirvo_fp_bycp *p = &fp.p->bycps[prog_ix];
        const unsigned cells = static_cast<unsigned>(p->required_stack_size / 4);
        auto *c = static_cast<tirvo_byc_ctx *>(
            tirvo_obtain(tirvo_alloc_kind_eng_ctx, tirvo_byc_ctx_byc_size(cells)));
        std::memset(c, 0, tirvo_byc_ctx_byc_size(cells));
        c->pos = pos;
        c->id = env->next_id++;
        c->resume = tirvo_eng_resume_byc_fetch;
        c->prog_ix = static_cast<uint16_t>(prog_ix);
        c->ctx_type = tirvo_byc_ctx_type_bycp;
        c->progress.byc.cells = static_cast<uint8_t>(cells);
        c->state.parent = nullptr;
        dl_list_append(&list, &c->links);
        if (p->bound != -1)
            ++env->parallel;
        if (uint8_t *counter = tirvo_eng_inst_counter(0, 0, prog_ix, 0))
            ++*counter;
        return c;
    }

    // Runs the entry on the first context of the list, from its own position
    // in the `length` bytes at `data`, until the list is empty, keeping every
    // result: for the ordering tests, which set contexts at different
    // positions of one block and so cannot use the feeding loop (it puts
    // every context at the block's start).
    void exec_rest(const uint8_t *data, uint32_t length) {
        while (!dl_list_empty(&list)) {
            const tirvo_byc_ctx *c = tirvo_byc_ctx_of(list.next);
            results.push_back(tirvo_eng_exec(env, data + c->pos, length - c->pos));
        }
    }

    // Feeds one block through the matcher's feeding loop: every context
    // starts the block at position 0 and runs while it lies within the block.
    // The contexts were made by hand and counted by start(), so the loop
    // feeds the list as it feeds a list that is not a matcher's own: it
    // neither renumbers nor counts them. An empty block runs nothing.
    void feed(const std::string &block) {
        const auto *data = reinterpret_cast<const uint8_t *>(block.data());
        env->block_start = data;
        tirvo_match_feed(env, data, static_cast<uint32_t>(block.size()), 0, 0);
    }

    // Feeds one special character the same way: every context starts at
    // position 0 and runs while it lies within the character's window of two
    // positions.
    void feed_special(int ch) {
        static const uint8_t no_block = 0;
        env->block_start = &no_block;
        tirvo_match_feed_special(env, static_cast<uint32_t>(ch), 0, 0);
    }

    // Runs programs that read no stream data: a block of one byte that none
    // of them reads, since the loop feeds no empty block.
    void run_programs() { feed("-"); }

    // The fingerprinting errors the feeding loop reported on the error
    // stream so far ("fingerprinting error: N"), as their numbers in order.
    std::vector<int> failures() {
        std::vector<int> out;
        const std::string text = errors();
        const std::string head = "fingerprinting error: ";
        for (size_t at = text.find(head); at != std::string::npos;
             at = text.find(head, at + head.size()))
            out.push_back(std::atoi(text.c_str() + at + head.size()));
        return out;
    }

    // Contexts still in the list: those that wait for more data.
    size_t waiting() { return dl_list_len(&list); }

    // The stack of the byte-code context that ended last, or of the first
    // one still in the list.
    std::vector<uint32_t> final_stack() {
        if (!dl_list_empty(&list)) {
            tirvo_byc_ctx *c = tirvo_byc_ctx_of(list.next);
            if (c->ctx_type == tirvo_byc_ctx_type_bycp) {
                const uint32_t *st = tirvo_byc_ctx_stack(c);
                return {st, st + c->progress.byc.sp};
            }
        }
        return released_stack;
    }

    uint64_t shared_var(const char *name, int32_t size) {
        uint64_t v = 0;
        EXPECT_EQ(tirvo_agent_get_var(shared, agent, name, size, &v), 0) << name;
        return v;
    }

    // The bit position of the local variable `name`, found through the
    // variable set's reverse map.
    int32_t local_pos(const char *name) {
        tirvo_reloc_vars *set = tirvo_matchable_local_vars(tirvo_agent_matchable(agent, 0));
        for (int32_t p = 0; p < 8 * static_cast<int32_t>(local.size()); ++p) {
            const char *n = nullptr;
            int32_t size = 0;
            if (tirvo_reloc_vars_name_of(set, p, &n, &size) == 0 && std::strcmp(n, name) == 0)
                return p;
        }
        ADD_FAILURE() << "no local variable " << name;
        return 0;
    }
};

// The name of a parameterized case: the case's name, with an underscore
// for every character a test name cannot hold.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case> &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// ---------------------------------------------------------------------------
// One instruction at a time: a program, its capacity and input, and the
// result, the stack at the end and the situations reported.

struct insn_case {
    const char *name;
    prog code;
    int cells;
    std::vector<uint32_t> stack; // the stack when the context ended
    int result;                  // how the (single) run ends: 1 or a fingerprinting error
    std::vector<report> reports; // situations reported
};

void PrintTo(const insn_case &c, std::ostream *os) {
    *os << c.name;
}

std::vector<insn_case> insn_cases() {
    return {
        {"push32", P().push32(7), 2, {7}, 1, {}},
        {"push64", P().push64(0x1122334455667788u), 2, {0x55667788, 0x11223344}, 1, {}},
        {"zeros", P().op(TIRVO_BYC_ZERO32).op(TIRVO_BYC_ZERO64), 3, {0, 0, 0}, 1, {}},
        {"nops", P().op(TIRVO_BYC_NOP).op(TIRVO_BYC_NOP3).le(0x0102, 2).push32(1), 1, {1}, 1, {}},
        {"nop2 nop4 nop5",
         P().op(TIRVO_BYC_NOP2)
             .le(1, 1)
             .op(TIRVO_BYC_NOP4)
             .le(0x010203, 3)
             .op(TIRVO_BYC_NOP5)
             .le(0x01020304, 4)
             .push32(1),
         1,
         {1},
         1,
         {}},
        {"swap32", P().push32(1).push32(2).op(TIRVO_BYC_SWAP32), 2, {2, 1}, 1, {}},
        {"swap64", P().push64(1).push64(0x200000003u).op(TIRVO_BYC_SWAP64), 4, {3, 2, 1, 0}, 1, {}},
        {"discard32", P().push32(1).push32(2).op(TIRVO_BYC_POP_DISCARD32), 2, {1}, 1, {}},
        {"discard32 empty", P().op(TIRVO_BYC_POP_DISCARD32), 2, {}, 8, {}},
        {"discard64 one cell", P().push32(1).op(TIRVO_BYC_POP_DISCARD64), 2, {1}, 8, {}},
        {"push beyond capacity", P().push32(1).push32(2), 1, {1}, 9, {}},
        {"push64 beyond capacity", P().push32(1).push64(2), 2, {1}, 9, {}},
        {"add on one cell", P().push32(1).op(TIRVO_BYC_ADD32), 2, {1}, 9, {}},
        {"add on empty", P().op(TIRVO_BYC_ADD32), 2, {}, 9, {}},
        {"add64 on three cells", P().push32(1).push64(2).op(TIRVO_BYC_ADD64), 3, {1, 2, 0}, 9, {}},
        {"cast32 to 64", P().push32(5).op(TIRVO_BYC_CAST32_TO64), 2, {5, 0}, 1, {}},
        {"cast64 to 32", P().push64(0x700000005u).op(TIRVO_BYC_CAST64_TO32), 2, {5}, 1, {}},
        {"shleft32 by 33", P().push32(1).push32(33).op(TIRVO_BYC_SHLEFT32), 2, {2}, 1, {}},
        {"shright32", P().push32(0x80000000u).push32(31).op(TIRVO_BYC_SHRIGHT32), 2, {1}, 1, {}},
        {"shleft64 by 65", P().push64(1).push64(65).op(TIRVO_BYC_SHLEFT64), 4, {2, 0}, 1, {}},
        {"shleft64 across halves",
         P().push64(1).push64(40).op(TIRVO_BYC_SHLEFT64),
         4,
         {0, 256},
         1,
         {}},
        {"shright64",
         P().push64(0x8000000000000000u).push64(63).op(TIRVO_BYC_SHRIGHT64),
         4,
         {1, 0},
         1,
         {}},
        {"subtract wraps",
         P().push32(3).push32(5).op(TIRVO_BYC_SUBTRACT32),
         2,
         {0xFFFFFFFEu},
         1,
         {}},
        {"multiply wraps",
         P().push32(0x10000).push32(0x10001).op(TIRVO_BYC_MULTIPLY32),
         2,
         {0x10000},
         1,
         {}},
        {"less is unsigned", P().push32(0xFFFFFFFFu).push32(1).op(TIRVO_BYC_LESS32), 2, {0}, 1, {}},
        {"greater", P().push32(2).push32(1).op(TIRVO_BYC_GREATER32), 2, {1}, 1, {}},
        {"leq equal", P().push32(2).push32(2).op(TIRVO_BYC_LEQ32), 2, {1}, 1, {}},
        {"geq less", P().push32(1).push32(2).op(TIRVO_BYC_GEQ32), 2, {0}, 1, {}},
        {"eq32", P().push32(4).push32(4).op(TIRVO_BYC_EQ32), 2, {1}, 1, {}},
        {"neq32", P().push32(4).push32(4).op(TIRVO_BYC_NEQ32), 2, {0}, 1, {}},
        {"negate32", P().push32(1).op(TIRVO_BYC_NEGATE32), 1, {0xFFFFFFFFu}, 1, {}},
        {"inc32 wraps", P().push32(0xFFFFFFFFu).op(TIRVO_BYC_INC32), 1, {0}, 1, {}},
        {"dec32 wraps", P().push32(0).op(TIRVO_BYC_DEC32), 1, {0xFFFFFFFFu}, 1, {}},
        {"bitwise32",
         P().push32(0xF0F0)
             .push32(0xFF00)
             .op(TIRVO_BYC_BITWISE_AND32)
             .push32(0x0F)
             .op(TIRVO_BYC_BITWISE_OR32)
             .push32(0xFFFF)
             .op(TIRVO_BYC_BITWISE_XOR32)
             .op(TIRVO_BYC_BITWISE_COMPLEMENT32),
         2,
         {0xFFFFF00Fu},
         1,
         {}},
        {"logical complement",
         P().push32(0).op(TIRVO_BYC_LOGICAL_COMPLEMENT).push32(5).op(TIRVO_BYC_LOGICAL_COMPLEMENT),
         2,
         {1, 0},
         1,
         {}},
        {"divide32", P().push32(7).push32(2).op(TIRVO_BYC_DIVIDE32), 2, {3}, 1, {}},
        {"remainder32", P().push32(7).push32(2).op(TIRVO_BYC_REMAINDER32), 2, {1}, 1, {}},
        {"divide32 is unsigned",
         P().push32(0xFFFFFFFEu).push32(2).op(TIRVO_BYC_DIVIDE32),
         2,
         {0x7FFFFFFF},
         1,
         {}},
        {"divide32 by zero",
         P().push32(7).push32(0).op(TIRVO_BYC_DIVIDE32).sid(1),
         2,
         {7, 0},
         11,
         {}},
        {"remainder64 by zero",
         P().push64(7).push64(0).op(TIRVO_BYC_REMAINDER64),
         4,
         {7, 0, 0, 0},
         11,
         {}},
        {"divide32 empty", P().op(TIRVO_BYC_DIVIDE32), 2, {}, 8, {}},
        {"divide32 without dividend", P().push32(2).op(TIRVO_BYC_DIVIDE32), 2, {2}, 9, {}},
        {"divide32 by zero without dividend", P().push32(0).op(TIRVO_BYC_DIVIDE32), 2, {0}, 11, {}},
        {"remainder32 empty", P().op(TIRVO_BYC_REMAINDER32), 2, {}, 9, {}},
        {"divide64 on one cell", P().push32(2).op(TIRVO_BYC_DIVIDE64), 2, {2}, 8, {}},
        {"remainder64 on one cell", P().push32(2).op(TIRVO_BYC_REMAINDER64), 2, {2}, 9, {}},
        {"divide64", P().push64(0x1000000000u).push64(16).op(TIRVO_BYC_DIVIDE64), 4, {0, 1}, 1, {}},
        {"remainder64",
         P().push64(0x1000000005u).push64(16).op(TIRVO_BYC_REMAINDER64),
         4,
         {5, 0},
         1,
         {}},
        {"eq64 leaves one cell",
         P().push64(0x100000002u).push64(0x100000002u).op(TIRVO_BYC_EQ64),
         4,
         {1},
         1,
         {}},
        {"eq64 high halves differ",
         P().push64(0x100000002u).push64(2).op(TIRVO_BYC_EQ64),
         4,
         {0},
         1,
         {}},
        {"less64", P().push64(1).push64(0x100000000u).op(TIRVO_BYC_LESS64), 4, {1}, 1, {}},
        {"greater64", P().push64(1).push64(0x100000000u).op(TIRVO_BYC_GREATER64), 4, {0}, 1, {}},
        {"leq64", P().push64(5).push64(5).op(TIRVO_BYC_LEQ64), 4, {1}, 1, {}},
        {"geq64", P().push64(4).push64(5).op(TIRVO_BYC_GEQ64), 4, {0}, 1, {}},
        {"neq64", P().push64(4).push64(5).op(TIRVO_BYC_NEQ64), 4, {1}, 1, {}},
        {"inc64 carries", P().push64(0xFFFFFFFFu).op(TIRVO_BYC_INC64), 2, {0, 1}, 1, {}},
        {"dec64 borrows", P().push64(0x100000000u).op(TIRVO_BYC_DEC64), 2, {0xFFFFFFFFu, 0}, 1, {}},
        {"negate64", P().push64(1).op(TIRVO_BYC_NEGATE64), 2, {0xFFFFFFFFu, 0xFFFFFFFFu}, 1, {}},
        {"complement64",
         P().push64(0xFFFFFFFF00000000u).op(TIRVO_BYC_BITWISE_COMPLEMENT64),
         2,
         {0xFFFFFFFFu, 0},
         1,
         {}},
        {"add64 carries", P().push64(0xFFFFFFFFu).push64(1).op(TIRVO_BYC_ADD64), 4, {0, 1}, 1, {}},
        {"subtract64 wraps",
         P().push64(0).push64(1).op(TIRVO_BYC_SUBTRACT64),
         4,
         {0xFFFFFFFFu, 0xFFFFFFFFu},
         1,
         {}},
        {"multiply64",
         P().push64(0xFFFFFFFFFFFFFFFFu).push64(2).op(TIRVO_BYC_MULTIPLY64),
         4,
         {0xFFFFFFFEu, 0xFFFFFFFFu},
         1,
         {}},
        {"bitwise64",
         P().push64(0xFF000000FFu)
             .push64(0xF0000000F0u)
             .op(TIRVO_BYC_BITWISE_AND64)
             .push64(1)
             .op(TIRVO_BYC_BITWISE_OR64)
             .push64(0x100000000u)
             .op(TIRVO_BYC_BITWISE_XOR64),
         4,
         {0xF1, 0xF1},
         1,
         {}},
        {"skip 0", P().skip(TIRVO_BYC_SKIP, 0).push32(1), 1, {1}, 1, {}},
        {"skip over a push", P().skip(TIRVO_BYC_SKIP, 5).push32(1).push32(2), 1, {2}, 1, {}},
        {"pop32 skip z taken",
         P().push32(0).skip(TIRVO_BYC_POP32_SKIP_Z, 5).push32(1).push32(2),
         1,
         {2},
         1,
         {}},
        {"pop32 skip z not taken",
         P().push32(3).skip(TIRVO_BYC_POP32_SKIP_Z, 5).push32(1).push32(2),
         2,
         {1, 2},
         1,
         {}},
        {"pop32 skip nz taken",
         P().push32(3).skip(TIRVO_BYC_POP32_SKIP_NZ, 5).push32(1).push32(2),
         1,
         {2},
         1,
         {}},
        {"pop64 skip z sees the high half",
         P().push64(0x100000000u).skip(TIRVO_BYC_POP64_SKIP_Z, 5).push32(1),
         2,
         {1},
         1,
         {}},
        {"pop64 skip nz sees the high half",
         P().push64(0x100000000u).skip(TIRVO_BYC_POP64_SKIP_NZ, 5).push32(1),
         2,
         {},
         1,
         {}},
        {"pop32 skip on empty", P().skip(TIRVO_BYC_POP32_SKIP_Z, 0), 1, {}, 9, {}},
        {"sid literal", P().sid(30), 1, {}, 1, {{30, 0}}},
        {"sid", P().push32(5).op(TIRVO_BYC_SID), 1, {}, 1, {{5, 0}}},
        {"sid on empty", P().op(TIRVO_BYC_SID), 1, {}, 9, {}},
        {"end stops the program", P().push32(1).op(TIRVO_BYC_END).push32(2), 2, {1}, 1, {}},
    };
}

struct insn_test : interp_fixture, ::testing::WithParamInterface<insn_case> {};

TEST_P(insn_test, runs) {
    const insn_case &c = GetParam();
    build({{c.code, c.cells, -1}});
    start(0);
    run_programs();
    // An ordinary end (1) is silent; an error is reported by its number.
    EXPECT_EQ(failures(), c.result == 1 ? std::vector<int>{} : std::vector<int>{c.result});
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(final_stack(), c.stack);
    EXPECT_EQ(reports, c.reports);
}

INSTANTIATE_TEST_SUITE_P(cases, insn_test, ::testing::ValuesIn(insn_cases()), case_name<insn_case>);

// ---------------------------------------------------------------------------
// Environment values, variables and the frames.

TEST_F(interp_fixture, environment_values_and_dport) {
    uint32_t port = 8080;
    tirvo_eng_set_major(3);
    tirvo_eng_set_minor(4);
    tirvo_eng_set_patch(5);
    tirvo_eng_set_build(6);
    tirvo_eng_set_fpver(7);
    tirvo_eng_set_dport_provider(test_port, &port);
    build({{P().op(TIRVO_BYC_MAJOR)
                .op(TIRVO_BYC_MINOR)
                .op(TIRVO_BYC_PATCH)
                .op(TIRVO_BYC_BUILD)
                .op(TIRVO_BYC_TIRVOVER)
                .op(TIRVO_BYC_DPORT),
            6, -1}});
    start(0);
    run_programs();
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8080}));
    tirvo_eng_set_major(0);
    tirvo_eng_set_minor(0);
    tirvo_eng_set_patch(0);
    tirvo_eng_set_build(0);
    tirvo_eng_set_fpver(1);
    tirvo_eng_set_dport_provider(nullptr, nullptr);
}

TEST_F(interp_fixture, shared_variables_store_the_low_bits_and_load_them_back) {
    build({{P().push32(0x1FF)
                .var(TIRVO_BYC_COPY32_TO8, "s8")
                .var(TIRVO_BYC_COPY32_TO16, "s16")
                .var(TIRVO_BYC_COPY32_TO32, "s32")
                .var(TIRVO_BYC_COPY32_TO1, "s1")
                .push64(0x1122334455667788u)
                .var(TIRVO_BYC_COPY64_TO64, "s64")
                .var(TIRVO_BYC_PUSH8_TO32, "s8")
                .var(TIRVO_BYC_PUSH16_TO32, "s16")
                .var(TIRVO_BYC_PUSH1_TO32, "s1")
                .var(TIRVO_BYC_PUSH64_TO64, "s64"),
            12, -1}});
    start(0);
    run_programs();
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{0x1FF, 0x55667788, 0x11223344, 0xFF, 0x1FF, 1,
                                                    0x55667788, 0x11223344}));
    EXPECT_EQ(shared_var("s8", 8), 0xFFu);
    EXPECT_EQ(shared_var("s16", 16), 0x1FFu);
    EXPECT_EQ(shared_var("s32", 32), 0x1FFu);
    EXPECT_EQ(shared_var("s1", 1), 1u);
    EXPECT_EQ(shared_var("s64", 64), 0x1122334455667788u);
}

TEST_F(interp_fixture, local_variables_live_in_the_local_frame) {
    build({{P().push32(0x12345)
                .var(TIRVO_BYC_COPY32_TO8, "l8")
                .var(TIRVO_BYC_COPY32_TO16, "l16")
                .var(TIRVO_BYC_COPY32_TO32, "l32")
                .var(TIRVO_BYC_COPY32_TO1, "l1")
                .op(TIRVO_BYC_CAST32_TO64)
                .var(TIRVO_BYC_COPY64_TO64, "l64")
                .op(TIRVO_BYC_POP_DISCARD64)
                .var(TIRVO_BYC_PUSH16_TO32, "l16")
                .var(TIRVO_BYC_PUSH32_TO32, "l32")
                .var(TIRVO_BYC_PUSH64_TO64, "l64"),
            6, -1}});
    // The agent made the local forms.
    const uint8_t *code = tirvo_agent_code(agent, 0, 0, 0);
    EXPECT_EQ(code[5], TIRVO_BYC_LCOPY32_TO8);
    start(0);
    run_programs();
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{0x2345, 0x12345, 0x12345, 0}));
    EXPECT_EQ(local[local_pos("l8") / 8], 0x45);
    EXPECT_EQ(local[local_pos("l1") / 8] >> (local_pos("l1") % 8) & 1, 1);
    EXPECT_EQ(local[local_pos("l64") / 8 + 2], 0x01);
    EXPECT_EQ(shared_var("s8", 8), 0u); // nothing in the shared frame
}

TEST_F(interp_fixture, skips_on_variable_bits) {
    // l1 = 1; s1 stays 0. Each skip jumps over one PUSH32_LIT.
    build({{P().push32(1)
                .var(TIRVO_BYC_COPY32_TO1, "l1")
                .op(TIRVO_BYC_POP_DISCARD32)
                .varbit(TIRVO_BYC_SKIP_VARBIT_Z, "s1", 5)
                .push32(10)
                .varbit(TIRVO_BYC_SKIP_VARBIT_NZ, "s1", 5)
                .push32(11)
                .varbit(TIRVO_BYC_SKIP_VARBIT_Z, "l1", 5)
                .push32(12)
                .varbit(TIRVO_BYC_SKIP_VARBIT_NZ, "l1", 5)
                .push32(13),
            4, -1}});
    start(0);
    run_programs();
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{11, 12}));
}

// Every store and every load, shared and local: the value pushed, what the
// variable holds afterwards (the low bits of the cell or pair) and the line
// of the tracing store.
struct store_case {
    const char *var;   // a variable of test_variables
    uint8_t copy;      // the store (shared form; the agent makes it local)
    uint8_t push;      // the load
    bool wide;         // a 64-bit value: a pair
    uint64_t value;    // pushed before the store
    uint64_t stored;   // held by the variable afterwards
    const char *trace; // the tracing store's line after the prefix
};

const store_case store_cases[] = {
    {"s1", TIRVO_BYC_COPY32_TO1, TIRVO_BYC_PUSH1_TO32, false, 3, 1, "$s1@1 = 1\n"},
    {"s8", TIRVO_BYC_COPY32_TO8, TIRVO_BYC_PUSH8_TO32, false, 0x1FF, 0xFF, "$s8@8 = 255\n"},
    {"s16", TIRVO_BYC_COPY32_TO16, TIRVO_BYC_PUSH16_TO32, false, 0x12345, 0x2345,
     "$s16@16 = 9029\n"},
    {"s32", TIRVO_BYC_COPY32_TO32, TIRVO_BYC_PUSH32_TO32, false, 0xFFFFFFFF, 0xFFFFFFFF,
     "$s32@32 = 4294967295\n"},
    {"s64", TIRVO_BYC_COPY64_TO64, TIRVO_BYC_PUSH64_TO64, true, 0x1122334455667788,
     0x1122334455667788, "$s64@64 = 1234605616436508552\n"},
    {"l1", TIRVO_BYC_COPY32_TO1, TIRVO_BYC_PUSH1_TO32, false, 2, 0, "l1@1 = 0\n"},
    {"l8", TIRVO_BYC_COPY32_TO8, TIRVO_BYC_PUSH8_TO32, false, 0x180, 0x80, "l8@8 = 128\n"},
    {"l16", TIRVO_BYC_COPY32_TO16, TIRVO_BYC_PUSH16_TO32, false, 0xFFFF0001, 1, "l16@16 = 1\n"},
    {"l32", TIRVO_BYC_COPY32_TO32, TIRVO_BYC_PUSH32_TO32, false, 7, 7, "l32@32 = 7\n"},
    {"l64", TIRVO_BYC_COPY64_TO64, TIRVO_BYC_PUSH64_TO64, true, 0xFFFFFFFFFFFFFFFF,
     0xFFFFFFFFFFFFFFFF, "l64@64 = 18446744073709551615\n"},
};

TEST_F(interp_fixture, every_store_and_load_with_and_without_its_trace) {
    std::vector<program_spec> programs;
    for (const store_case &c : store_cases) {
        prog p = c.wide ? P().push64(c.value) : P().push32(static_cast<uint32_t>(c.value));
        p.var(c.copy, c.var)
            .op(c.wide ? TIRVO_BYC_POP_DISCARD64 : TIRVO_BYC_POP_DISCARD32)
            .var(c.push, c.var);
        programs.push_back({p, 2, -1});
    }
    build(programs);
    for (size_t k = 0; k < std::size(store_cases); ++k) {
        const store_case &c = store_cases[k];
        SCOPED_TRACE(c.var);
        std::vector<uint32_t> stack = {static_cast<uint32_t>(c.stored)};
        if (c.wide)
            stack.push_back(static_cast<uint32_t>(c.stored >> 32));
        const std::string line =
            std::string("tirvo((nil):") + std::to_string(env->next_id) + "): @0: " + c.trace;
        // Traced, then plain: the line comes once, from the traced run.
        const size_t before = debug_output().size();
        tirvo_eng_debug_on(0);
        start(static_cast<int>(k));
        run_programs();
        tirvo_eng_debug_off();
        start(static_cast<int>(k));
        run_programs();
        EXPECT_EQ(waiting(), 0u);
        EXPECT_EQ(final_stack(), stack);
        const std::string out = debug_output().substr(before);
        const size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(c.trace, at + line.size()), std::string::npos) << out;
        // The shared ones are where the agent says they are.
        if (c.var[0] == 's') {
            EXPECT_EQ(shared_var(c.var, std::atoi(c.var + 1)), c.stored);
        }
    }
    EXPECT_EQ(failures(), std::vector<int>{});
}

TEST_F(interp_fixture, a_missing_frame_ends_the_context_with_13) {
    build({{P().push32(1).var(TIRVO_BYC_COPY32_TO8, "l8").sid(1), 2, -1}}, -1, true, false);
    start(0);
    run_programs();
    EXPECT_EQ(failures(), std::vector<int>{13});
    EXPECT_EQ(waiting(), 0u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(interp_fixture, undefined_opcodes_end_with_5_and_bad_resume_points_with_7) {
    build({{P().op(TIRVO_BYC_NOP).push32(1), 2, -1}, {P().push32(1), 2, -1}});
    // The loader refuses undefined opcodes, so the relocated code is patched.
    const_cast<uint8_t *>(tirvo_agent_code(agent, 0, 0, 0))[0] = 200;
    start(0);
    tirvo_byc_ctx *c = start(1);
    c->resume = 67;
    run_programs();
    EXPECT_EQ(failures(), (std::vector<int>{5, 7}));
    EXPECT_EQ(waiting(), 0u);
}

// ---------------------------------------------------------------------------
// How a run ends, as the feeding loop shows it: with debug on the trace
// names the result after the context's prefix (with its position while it
// still waits), and a fingerprinting error is reported on the error stream
// by its number.

// What is done to the file or the context before it runs.
enum class tamper : uint8_t {
    none,
    opcode_200, // the first opcode of the relocated code becomes 200
    resume_67,  // the context goes on at resume point 67
    no_storage, // the next context obtain fails
};

struct outcome_case {
    const char *name;
    prog code;
    int cells;
    int32_t bound;
    const char *input; // the block fed
    int special;       // the special character fed after it, or 0
    bool with_offset;  // the file has the offset variable
    bool with_local_frame;
    tamper change;
    const char *trace; // the line naming the result
    const char *error; // the error stream afterwards
};

void PrintTo(const outcome_case &c, std::ostream *os) {
    *os << c.name;
}

std::vector<outcome_case> outcome_cases() {
    const prog skip10 = P().push64(10).op(TIRVO_BYC_SKIP_STREAM);
    return {
        {"end", P().sid(1), 1, -1, "-", 0, true, true, tamper::none,
         "tirvo((nil):0): End of byte code program\n", ""},
        {"missing character", skip10, 4, 100, "ab", 256, true, true, tamper::none,
         "tirvo((nil):0): Context cannot be continued with missing character\n", ""},
        {"end of block", skip10, 4, 100, "ab", 0, true, true, tamper::none,
         "tirvo((nil):0): @3: Reached end of input block\n", ""},
        {"unknown instruction", P().op(TIRVO_BYC_NOP), 1, -1, "-", 0, true, true,
         tamper::opcode_200, "tirvo((nil):0): Unknown instruction\n", "fingerprinting error: 5\n"},
        {"unknown state", P().op(TIRVO_BYC_NOP), 1, -1, "-", 0, true, true, tamper::resume_67,
         "tirvo((nil):0): Unknown state\n", "fingerprinting error: 7\n"},
        {"stack underflow", P().op(TIRVO_BYC_POP_DISCARD32), 2, -1, "-", 0, true, true,
         tamper::none, "tirvo((nil):0): Stack underflow\n", "fingerprinting error: 8\n"},
        {"stack overflow", P().push32(1).push32(2), 1, -1, "-", 0, true, true, tamper::none,
         "tirvo((nil):0): Stack overflow\n", "fingerprinting error: 9\n"},
        {"out of memory", P().dfa(TIRVO_BYC_SUBDFA, 1), 1, 100, "ab", 0, true, true,
         tamper::no_storage, "tirvo((nil):0): Out of memory\n", "fingerprinting error: 10\n"},
        {"divide by zero", P().push32(7).push32(0).op(TIRVO_BYC_DIVIDE32), 2, -1, "-", 0, true,
         true, tamper::none, "tirvo((nil):0): Divide by zero\n", "fingerprinting error: 11\n"},
        {"offset missing", P().op(TIRVO_BYC_OFFSET), 2, -1, "ab", 0, false, true, tamper::none,
         "tirvo((nil):0): Offset missing (internal error)\n", "fingerprinting error: 12\n"},
        {"variable frame missing", P().op(TIRVO_BYC_OFFSET), 2, -1, "ab", 0, true, false,
         tamper::none, "tirvo((nil):0): Variable frame missing (internal error)\n",
         "fingerprinting error: 13\n"},
    };
}

struct outcome_test : interp_fixture, ::testing::WithParamInterface<outcome_case> {};

TEST_P(outcome_test, is_named_in_the_trace_and_errors_are_reported) {
    const outcome_case &c = GetParam();
    build({{c.code, c.cells, c.bound}}, -1, c.with_offset, c.with_local_frame);
    if (c.change == tamper::opcode_200)
        const_cast<uint8_t *>(tirvo_agent_code(agent, 0, 0, 0))[0] = 200;
    tirvo_byc_ctx *ctx = start(0);
    if (c.change == tamper::resume_67)
        ctx->resume = 67;
    if (c.change == tamper::no_storage)
        ctx_obtains_left = 0;
    tirvo_eng_debug_on(0);
    feed(c.input);
    if (c.special)
        feed_special(c.special);
    tirvo_eng_debug_off();
    const std::string out = debug_output();
    EXPECT_NE(out.find(c.trace), std::string::npos) << out;
    EXPECT_EQ(errors(), c.error);
}

INSTANTIATE_TEST_SUITE_P(cases, outcome_test, ::testing::ValuesIn(outcome_cases()),
                         case_name<outcome_case>);

// The results the cases above do not provoke (a yield needs a context
// that waits at an earlier position, which the ordering tests below set up
// through the entry itself; code 6 is never returned), and codes out of
// range.
TEST(result_names, CodesNoRunShows) {
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "Undefined"},
        {4, "Yield"},
        {6, "Instruction not supported yet"},
        {14, "<unknown error>"},
        {-1, "<unknown error>"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(tirvo_eng_error_name(c.code), c.text) << c.code;
}

// ---------------------------------------------------------------------------
// $offset.

TEST_F(interp_fixture, offset_counts_the_last_byte_read) {
    // Skip 3 bytes, then $offset is the stream index of the third byte.
    build({{P().push64(3).op(TIRVO_BYC_SKIP_STREAM).op(TIRVO_BYC_OFFSET), 2}});
    start(0);
    feed("abcdef");
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(final_stack(), std::vector<uint32_t>{2});
}

TEST_F(interp_fixture, offset_without_offset_variable_or_frame) {
    build({{P().op(TIRVO_BYC_OFFSET), 2, -1}}, -1, false);
    start(0);
    feed("ab");
    EXPECT_EQ(failures(), std::vector<int>{12});
}

TEST_F(interp_fixture, offset_without_its_frame) {
    build({{P().op(TIRVO_BYC_OFFSET), 2, -1}}, -1, true, false);
    start(0);
    feed("ab");
    EXPECT_EQ(failures(), std::vector<int>{13});
}

// ---------------------------------------------------------------------------
// Stream readers: the same results whole, in two blocks cut anywhere, and one
// byte at a time.

struct stream_case {
    const char *name;
    prog code;
    std::string input;
    std::vector<uint32_t> stack; // the stack at the end
    int64_t parse_length;        // -1: not set by the program
};

void PrintTo(const stream_case &c, std::ostream *os) {
    *os << c.name;
}

// Reads the next byte onto the stack, to show where a reader stopped.
prog &next_byte(prog &p) {
    return p.op(TIRVO_BYC_ZERO32).push32(8).op(TIRVO_BYC_PARSE32_BE);
}

prog text(uint8_t opcode, uint32_t max) {
    prog p = P().op(TIRVO_BYC_ZERO64).op(TIRVO_BYC_ZERO32).push32(max).op(opcode);
    next_byte(p);
    return p;
}

std::vector<stream_case> stream_cases() {
    prog skip10 = P().push64(10).op(TIRVO_BYC_SKIP_STREAM);
    next_byte(skip10);
    prog be12 = P().op(TIRVO_BYC_ZERO32).push32(12).op(TIRVO_BYC_PARSE32_BE);
    next_byte(be12);
    return {
        {"skip_stream 10", skip10, "0123456789A", {'A'}, -1},
        // The loop feeds no empty block: the one byte is left unread.
        {"crc of nothing",
         P().op(TIRVO_BYC_ZERO64).push32(0).op(TIRVO_BYC_CRC),
         "-",
         {0xFFFFFFFFu},
         -1},
        // cksum prints 930766865 for "123456789" and 1135714720 for
        // "hello world".
        {"crc 123456789",
         P().op(TIRVO_BYC_ZERO64).push32(9).op(TIRVO_BYC_CRC),
         "123456789",
         {930766865u},
         -1},
        {"crc hello world",
         P().op(TIRVO_BYC_ZERO64).push32(11).op(TIRVO_BYC_CRC),
         "hello world",
         {1135714720u},
         -1},
        {"parse32_be",
         P().op(TIRVO_BYC_ZERO32).push32(32).op(TIRVO_BYC_PARSE32_BE),
         "\x01\x02\x03\x04",
         {0x01020304},
         -1},
        {"parse32_be 16",
         P().op(TIRVO_BYC_ZERO32).push32(16).op(TIRVO_BYC_PARSE32_BE),
         "\x01\x02\x03",
         {0x0102},
         -1},
        {"parse32_le",
         P().op(TIRVO_BYC_ZERO32).push32(32).op(TIRVO_BYC_PARSE32_LE),
         "\x01\x02\x03\x04",
         {0x04030201},
         -1},
        {"parse32_le 24",
         P().op(TIRVO_BYC_ZERO32).push32(24).op(TIRVO_BYC_PARSE32_LE),
         "\x01\x02\x03\x04",
         {0x030201},
         -1},
        {"parse64_be",
         P().op(TIRVO_BYC_ZERO64).push32(64).op(TIRVO_BYC_PARSE64_BE),
         "\x01\x02\x03\x04\x05\x06\x07\x08",
         {0x05060708, 0x01020304},
         -1},
        {"parse64_le 40",
         P().op(TIRVO_BYC_ZERO64).push32(40).op(TIRVO_BYC_PARSE64_LE),
         "\x01\x02\x03\x04\x05\x06",
         {0x04030201, 0x05},
         -1},
        // Bit counts that no compiled program has but a file may hold: a
        // count that is no multiple of 8 ends when fewer than 8 bits are
        // left, and bytes beyond the width are read but shift nothing in.
        {"parse32_be count 12", be12, "\x05\x06", {5, 6}, -1},
        {"parse32_le count 48",
         P().op(TIRVO_BYC_ZERO32).push32(48).op(TIRVO_BYC_PARSE32_LE),
         "\x01\x02\x03\x04\x05\x06",
         {0x04030201},
         -1},
        {"parse64_le count 80",
         P().op(TIRVO_BYC_ZERO64).push32(80).op(TIRVO_BYC_PARSE64_LE),
         "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A",
         {0x04030201, 0x08070605},
         -1},
        {"parse_dec stops at its maximum", text(TIRVO_BYC_PARSE_DEC, 3), "12345", {123, 0, '4'}, 3},
        {"parse_dec stops at a letter", text(TIRVO_BYC_PARSE_DEC, 8), "12a", {12, 0, 'a'}, 2},
        {"parse_dec 64 bits",
         text(TIRVO_BYC_PARSE_DEC, 20),
         "12345678901 ",
         {0xDFDC1C35, 2, ' '},
         11},
        {"parse_hex", text(TIRVO_BYC_PARSE_HEX, 8), "fF0g", {0xFF0, 0, 'g'}, 3},
        {"parse_oct", text(TIRVO_BYC_PARSE_OCT, 8), "778", {63, 0, '8'}, 2},
        {"parse_int hexadecimal", text(TIRVO_BYC_PARSE_INT, 8), "0x1F ", {31, 0, ' '}, 2},
        {"parse_int octal", text(TIRVO_BYC_PARSE_INT, 8), "017 ", {15, 0, ' '}, 2},
        {"parse_int zero", text(TIRVO_BYC_PARSE_INT, 8), "0 ", {0, 0, ' '}, 1},
        {"parse_int decimal", text(TIRVO_BYC_PARSE_INT, 8), "42 ", {42, 0, ' '}, 2},
    };
}

struct stream_test : interp_fixture, ::testing::WithParamInterface<stream_case> {
    // Runs the case over `blocks`; returns the final stack.
    std::vector<uint32_t> run(const std::vector<std::string> &blocks) {
        const stream_case &c = GetParam();
        build({{c.code, 8}});
        start(0);
        for (const std::string &b : blocks)
            feed(b);
        EXPECT_EQ(waiting(), 0u);
        EXPECT_EQ(failures(), std::vector<int>{});
        if (c.parse_length >= 0) {
            EXPECT_EQ(shared_var("parse_length", 32), static_cast<uint64_t>(c.parse_length));
        }
        return final_stack();
    }
};

TEST_P(stream_test, whole) {
    EXPECT_EQ(run({GetParam().input}), GetParam().stack);
}

TEST_P(stream_test, cut_in_two_anywhere) {
    const std::string &in = GetParam().input;
    for (size_t k = 0; k <= in.size(); ++k) {
        SCOPED_TRACE(k);
        TearDown();
        SetUp();
        EXPECT_EQ(run({in.substr(0, k), in.substr(k)}), GetParam().stack);
    }
}

TEST_P(stream_test, one_byte_at_a_time) {
    std::vector<std::string> blocks;
    for (char ch : GetParam().input)
        blocks.emplace_back(1, ch);
    EXPECT_EQ(run(blocks), GetParam().stack);
}

INSTANTIATE_TEST_SUITE_P(cases, stream_test, ::testing::ValuesIn(stream_cases()),
                         case_name<stream_case>);

TEST_F(interp_fixture, skip_stream_waits_with_the_rest_on_the_stack) {
    build({{P().push64(10).op(TIRVO_BYC_SKIP_STREAM).sid(1), 4}});
    tirvo_byc_ctx *c = start(0);
    feed("0123");
    ASSERT_EQ(waiting(), 1u);
    EXPECT_EQ(c->resume, tirvo_eng_resume_byc_skip_stream);
    EXPECT_EQ(c->pos, 5); // beyond the 4 bytes
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{6, 0}));
    feed("456789xy");
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(reports, (std::vector<report>{{1, 6}}));
}

TEST_F(interp_fixture, negative_skip_stream_ends_with_3) {
    build({{P().push64(0xFFFFFFFFFFFFFFFFu).op(TIRVO_BYC_SKIP_STREAM).sid(1), 4}});
    start(0);
    feed("0123");
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_TRUE(reports.empty());
}

TEST_F(interp_fixture, stream_readers_underflow_with_8) {
    build({{P().push32(1).op(TIRVO_BYC_PARSE_INT), 4},
           {P().push32(1).op(TIRVO_BYC_SKIP_STREAM), 4},
           {P().op(TIRVO_BYC_ZERO32).push32(3).op(TIRVO_BYC_CRC), 4},
           {P().push32(8).op(TIRVO_BYC_PARSE32_BE), 4},
           // The text parses need four cells: three are too few.
           {P().op(TIRVO_BYC_ZERO32).op(TIRVO_BYC_ZERO32).push32(3).op(TIRVO_BYC_PARSE_INT), 4},
           {P().op(TIRVO_BYC_ZERO32).op(TIRVO_BYC_ZERO32).push32(3).op(TIRVO_BYC_PARSE_DEC), 4}});
    for (int i = 0; i < 6; ++i)
        start(i);
    feed("12");
    EXPECT_EQ(failures(), (std::vector<int>{8, 8, 8, 8, 8, 8}));
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(interp_fixture, crc_with_a_non_zero_marker_ends_with_5) {
    // A file may put anything below the length; only a zero marker is a CRC.
    build({{P().push64(0x100000000u).push32(3).op(TIRVO_BYC_CRC).sid(1), 4}});
    start(0);
    feed("abc");
    EXPECT_EQ(failures(), std::vector<int>{5});
    EXPECT_EQ(waiting(), 0u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(interp_fixture, a_program_that_fails_ends_only_itself) {
    build({{P().push32(1).push32(0).op(TIRVO_BYC_DIVIDE32), 2, -1}, {P().sid(2), 1, -1}});
    start(0);
    start(1);
    feed("x");
    EXPECT_EQ(failures(), std::vector<int>{11});
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(reports, (std::vector<report>{{2, 0}}));
}

// ---------------------------------------------------------------------------
// Ordering: variable accesses, situations and cancellations wait for earlier
// contexts.

TEST_F(interp_fixture, a_situation_waits_for_an_earlier_context) {
    // A (at 0) skips 2 bytes and reports 1; B (at 1) reports 2 at once. A
    // yields before its report, so B's comes first, as in the stream.
    build({{P().push64(2).op(TIRVO_BYC_SKIP_STREAM).sid(1), 4}, {P().sid(2), 1, -1}});
    tirvo_byc_ctx *a = start(0, 0);
    start(1, 1);
    // The feeding loop sets every position to 0; keep B at 1.
    const auto *data = reinterpret_cast<const uint8_t *>("abcd");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(results, std::vector<int>{4});
    EXPECT_EQ(a->resume, tirvo_eng_resume_byc_sid_lit);
    EXPECT_EQ(a->pos, 2);
    exec_rest(data, 4);
    EXPECT_EQ(results, (std::vector<int>{4, 1, 1}));
    EXPECT_EQ(reports, (std::vector<report>{{2, 1}, {1, 2}}));
}

TEST_F(interp_fixture, variable_accesses_and_text_stores_yield_in_order) {
    // A (at 0) parses two digits and must store parse_length after B (at
    // 1) has read s8: the store yields (resume 19) and B goes first.
    prog a = text(TIRVO_BYC_PARSE_DEC, 2);
    a.op(TIRVO_BYC_POP_DISCARD32).var(TIRVO_BYC_COPY32_TO8, "s8");
    build({{a, 8}, {P().var(TIRVO_BYC_PUSH8_TO32, "s8").op(TIRVO_BYC_SID), 2, -1}});
    shared[0] = 0;
    tirvo_byc_ctx *ca = start(0, 0);
    start(1, 1);
    const auto *data = reinterpret_cast<const uint8_t *>("42xz");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(ca->resume, tirvo_eng_resume_byc_parse_store);
    exec_rest(data, 4);
    EXPECT_EQ(results, (std::vector<int>{4, 1, 1}));
    EXPECT_EQ(reports, (std::vector<report>{{0, 1}}));
    EXPECT_EQ(shared_var("parse_length", 32), 2u);
}

// ---------------------------------------------------------------------------
// Special characters.

TEST_F(interp_fixture, missing_data_ends_a_waiting_reader_with_2) {
    build({{P().push64(10).op(TIRVO_BYC_SKIP_STREAM), 4},
           {P().op(TIRVO_BYC_ZERO64).push32(4).op(TIRVO_BYC_CRC), 4}});
    start(0);
    start(1);
    feed("ab");
    EXPECT_EQ(waiting(), 2u);
    feed_special(256);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
}

// Every stream reader waiting for more data, text parses included (after a
// digit, and PARSE_INT after its leading "0"), ends with 2 on the
// missing-data character.
TEST_F(interp_fixture, missing_data_ends_every_waiting_reader_with_2) {
    const struct {
        const char *name;
        prog code;
        const char *input;
    } cases[] = {
        {"skip_stream", P().push64(10).op(TIRVO_BYC_SKIP_STREAM), "1"},
        {"crc", P().op(TIRVO_BYC_ZERO64).push32(4).op(TIRVO_BYC_CRC), "1"},
        {"parse32_be", P().op(TIRVO_BYC_ZERO32).push32(32).op(TIRVO_BYC_PARSE32_BE), "1"},
        {"parse32_le", P().op(TIRVO_BYC_ZERO32).push32(32).op(TIRVO_BYC_PARSE32_LE), "1"},
        {"parse64_be", P().op(TIRVO_BYC_ZERO64).push32(64).op(TIRVO_BYC_PARSE64_BE), "1"},
        {"parse64_le", P().op(TIRVO_BYC_ZERO64).push32(64).op(TIRVO_BYC_PARSE64_LE), "1"},
        {"parse_dec", text(TIRVO_BYC_PARSE_DEC, 8), "1"},
        {"parse_hex", text(TIRVO_BYC_PARSE_HEX, 8), "1"},
        {"parse_oct", text(TIRVO_BYC_PARSE_OCT, 8), "1"},
        {"parse_int", text(TIRVO_BYC_PARSE_INT, 8), "1"},
        {"parse_int after 0", text(TIRVO_BYC_PARSE_INT, 8), "0"},
    };
    std::vector<program_spec> programs;
    for (const auto &c : cases)
        programs.push_back({c.code, 8});
    build(programs);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        start(static_cast<int>(k));
        feed(cases[k].input);
        EXPECT_EQ(waiting(), 1u);
        feed_special(256);
        EXPECT_EQ(waiting(), 0u);
    }
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_TRUE(reports.empty());
}

TEST_F(interp_fixture, the_end_character_completes_a_text_number) {
    build({{text(TIRVO_BYC_PARSE_DEC, 8), 8}, {text(TIRVO_BYC_PARSE_INT, 8), 8}});
    start(0);
    feed("12");
    feed_special(257);
    EXPECT_EQ(shared_var("parse_length", 32), 2u);
    EXPECT_EQ(waiting(), 1u); // for the byte after the number
    feed("z");
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{12, 0, 'z'}));
    // PARSE_INT after its leading "0" (resume 20).
    start(1);
    feed("0");
    EXPECT_EQ(tirvo_byc_ctx_of(list.next)->resume, tirvo_eng_resume_byc_parse_int0);
    feed_special(257);
    EXPECT_EQ(shared_var("parse_length", 32), 1u);
    feed("q");
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{0, 0, 'q'}));
}

// The end character completes a number; what follows runs in the same
// special call, through the special entry's own table, which debug switches
// to its tracing handlers too.
TEST_F(interp_fixture, a_special_call_runs_the_tracing_store_after_a_completed_number) {
    build({{P().op(TIRVO_BYC_ZERO64)
                .op(TIRVO_BYC_ZERO32)
                .push32(8)
                .op(TIRVO_BYC_PARSE_DEC)
                .op(TIRVO_BYC_CAST64_TO32)
                .var(TIRVO_BYC_COPY32_TO8, "count"),
            4}});
    start(0);
    feed("12");
    tirvo_eng_debug_on(0);
    const size_t before = debug_output().size();
    feed_special(257);
    tirvo_eng_debug_off();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(shared_var("count", 8), 12u);
    const std::string out = debug_output().substr(before);
    for (const char *line :
         {"tirvo((nil):0): @0: parse_length = 2\n", "tirvo((nil):0): @0: parsed text int: 12\n",
          "tirvo((nil):0): @0: $count@8 = 12\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
}

// A context that yielded before its store of parse_length (resume 19) and
// is then run by a special call stores without the ordering test and goes
// on; only the other yield points cannot be pending there.
TEST_F(interp_fixture, resume_19_in_a_special_call_stores_parse_length) {
    build({{P().op(TIRVO_BYC_ZERO64)
                .op(TIRVO_BYC_ZERO32)
                .push32(2)
                .op(TIRVO_BYC_PARSE_DEC)
                .op(TIRVO_BYC_CAST64_TO32)
                .var(TIRVO_BYC_COPY32_TO8, "s8"),
            4},
           {P().var(TIRVO_BYC_PUSH8_TO32, "s8").op(TIRVO_BYC_SID), 2, -1}});
    tirvo_byc_ctx *a = start(0, 0);
    start(1, 1);
    const auto *data = reinterpret_cast<const uint8_t *>("42xz");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    ASSERT_EQ(a->resume, tirvo_eng_resume_byc_parse_store);
    // B (at 1) first, then A at resume 19.
    while (!dl_list_empty(&list))
        results.push_back(tirvo_eng_exec_special(env, 258));
    EXPECT_EQ(results, (std::vector<int>{4, 1, 1}));
    EXPECT_EQ(reports, (std::vector<report>{{0, 1}}));
    EXPECT_EQ(shared_var("parse_length", 32), 2u);
    EXPECT_EQ(shared_var("s8", 8), 42u);
}

TEST_F(interp_fixture, other_special_characters_pass_a_waiting_reader_by) {
    build({{P().op(TIRVO_BYC_ZERO32).push32(32).op(TIRVO_BYC_PARSE32_BE), 4},
           {text(TIRVO_BYC_PARSE_HEX, 8), 8}});
    tirvo_byc_ctx *c = start(0);
    start(1);
    feed("12");
    feed_special(258);
    EXPECT_EQ(c->pos, 2);
    EXPECT_EQ(c->resume, tirvo_eng_resume_byc_parse32_be);
    feed_special(259);
    EXPECT_EQ(waiting(), 2u);
    feed("34");
    EXPECT_EQ(released_stack, std::vector<uint32_t>{0x31323334});
    EXPECT_EQ(waiting(), 1u);
    feed("A ");
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{0x1234A, 0, ' '}));
}

TEST_F(interp_fixture, a_reader_first_reached_in_a_special_call_runs_with_the_next_block) {
    // The report before the reader happens once; the reader reads the next
    // block as if the special character had not been there.
    prog p = P().sid(5).op(TIRVO_BYC_ZERO32).push32(16).op(TIRVO_BYC_PARSE32_BE);
    build({{p, 4}});
    tirvo_byc_ctx *c = start(0);
    feed_special(258);
    ASSERT_EQ(waiting(), 1u);
    EXPECT_EQ(c->resume, tirvo_eng_resume_byc_fetch);
    EXPECT_EQ(c->progress.byc.pc, 11); // at the PARSE32_BE
    feed("\x01\x02");
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(reports, (std::vector<report>{{5, 0}}));
    EXPECT_EQ(final_stack(), std::vector<uint32_t>{0x0102});
}

TEST_F(interp_fixture, missing_data_ends_a_reader_first_reached_in_a_special_call) {
    build({{P().push64(1).op(TIRVO_BYC_SKIP_STREAM), 4}});
    start(0);
    feed_special(256);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
}

using interp_death = interp_fixture;

TEST_F(interp_death, a_yield_point_in_a_special_call_aborts) {
    build({{P().sid(1), 1, -1}});
    tirvo_byc_ctx *c = start(0);
    c->resume = tirvo_eng_resume_byc_sid_lit;
    c->progress.byc.pc = 1;
    EXPECT_DEATH(tirvo_eng_exec_special(env, 257), "");
}

// ---------------------------------------------------------------------------
// Sub-expressions and cancellation.

// The contexts of the list, as (type, prog_ix, pos).
std::vector<std::tuple<int, int, int>> contexts(dl_list *list) {
    std::vector<std::tuple<int, int, int>> out;
    for (dl_list *n = list->next; n != list; n = n->next) {
        const tirvo_byc_ctx *c = tirvo_byc_ctx_of(n);
        out.emplace_back(c->ctx_type, c->prog_ix, c->pos);
    }
    return out;
}

TEST_F(interp_fixture, subdfa_and_rmdfa_start_contexts_at_the_running_position) {
    build({{P().push64(2)
                .op(TIRVO_BYC_SKIP_STREAM)
                .dfa(TIRVO_BYC_SUBDFA, 1)
                .dfa(TIRVO_BYC_RMDFA, 0)
                .push64(5)
                .op(TIRVO_BYC_SKIP_STREAM),
            4}});
    start(0);
    const auto *data = reinterpret_cast<const uint8_t *>("abcd");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(results, std::vector<int>{3});
    // The new contexts come after the program, which waits beyond the block.
    EXPECT_EQ(contexts(&list),
              (std::vector<std::tuple<int, int, int>>{{1, 1, 2}, {2, 0, 2}, {0, 0, 5}}));
    tirvo_byc_ctx *d = tirvo_byc_ctx_of(list.next);
    EXPECT_EQ(d->resume, tirvo_eng_resume_dfa16_examine);
    EXPECT_EQ(tirvo_byc_ctx_of(list.next->next)->resume, tirvo_eng_resume_record_marking_header);
}

TEST_F(interp_fixture, subdfa_refused_by_the_instance_bound_goes_on) {
    tirvo_eng_debug_on(0);
    build({{P().dfa(TIRVO_BYC_SUBDFA, 1).sid(1), 1, -1}}, 0);
    start(0);
    run_programs();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(reports, (std::vector<report>{{1, 0}}));
    const std::string out = debug_output();
    EXPECT_NE(out.find("tirvo((nil):0): @0: could not start dfa (instance limit hit): test.fp: "
                       "4-6,5-7\n"),
              std::string::npos)
        << out;
}

TEST_F(interp_fixture, end_parent_ends_the_starting_dfa_context) {
    build({{P().op(TIRVO_BYC_END_PARENT).sid(1), 1, -1}});
    tirvo_byc_ctx *c = start(0, 0);
    ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 3, 0, fp.p, 0, 0, list.prev, env, 1), 0);
    tirvo_byc_ctx *dfa = tirvo_byc_ctx_of(list.prev);
    ASSERT_EQ(dfa->ctx_type, tirvo_byc_ctx_type_dfa);
    c->state.parent = dfa;
    dfa->children = 1;
    const auto *data = reinterpret_cast<const uint8_t *>("abcd");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_TRUE(dl_list_empty(&list));
    EXPECT_EQ(reports, (std::vector<report>{{1, 0}}));
}

// END_PARENT of a parent with two live children: both lose it, so that the
// second END_PARENT finds no parent instead of freed storage (ASan).
TEST_F(interp_fixture, end_parent_orphans_the_siblings) {
    build({{P().op(TIRVO_BYC_END_PARENT).sid(1), 1, -1}});
    tirvo_byc_ctx *a = start(0, 0);
    tirvo_byc_ctx *b = start(0, 0);
    ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 3, 0, fp.p, 0, 0, list.prev, env, 1), 0);
    tirvo_byc_ctx *dfa = tirvo_byc_ctx_of(list.prev);
    a->state.parent = dfa;
    b->state.parent = dfa;
    dfa->children = 2;
    const auto *data = reinterpret_cast<const uint8_t *>("abcd");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(b->state.parent, nullptr);
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(results, (std::vector<int>{1, 1}));
    EXPECT_TRUE(dl_list_empty(&list));
    EXPECT_EQ(reports, (std::vector<report>{{1, 0}, {1, 0}}));
    EXPECT_EQ(env->parallel, 0);
}

// SUBDFA and RMDFA without storage for the new context (RMDFA: for the
// normalizer or for its inner DFA context) end the program with 10, and
// nothing of the failed start stays counted or allocated.
TEST_F(interp_fixture, subexpressions_without_storage_end_with_10) {
    const struct {
        const char *name;
        uint8_t opcode;
        int obtains_left;
    } cases[] = {
        {"subdfa", TIRVO_BYC_SUBDFA, 0},
        {"rmdfa normalizer", TIRVO_BYC_RMDFA, 0},
        {"rmdfa inner dfa", TIRVO_BYC_RMDFA, 1},
    };
    std::vector<program_spec> programs;
    for (const auto &c : cases)
        programs.push_back({P().dfa(c.opcode, 1).sid(1), 1});
    build(programs);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        clear_errors();
        start(static_cast<int>(k));
        ctx_obtains_left = cases[k].obtains_left;
        feed("ab");
        EXPECT_EQ(failures(), std::vector<int>{10});
        EXPECT_EQ(waiting(), 0u);
        EXPECT_EQ(env->parallel, 0);
        EXPECT_EQ(*tirvo_eng_inst_counter(1, 0, 1, 0), 0);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(interp_fixture, end_fp_ctx_ends_every_other_context) {
    build({{P().op(TIRVO_BYC_END_FP_CTX).sid(1), 1, -1}, {P().sid(2), 1, -1}});
    start(0, 0);
    start(1, 2);
    ASSERT_EQ(tirvo_eng_new_dfa_ctx(&list, 3, 0, fp.p, 0, 0, list.prev, env, 1), 0);
    const int16_t parallel = env->parallel;
    const auto *data = reinterpret_cast<const uint8_t *>("abcd");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_TRUE(dl_list_empty(&list));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(env->parallel, parallel);
}

// ---------------------------------------------------------------------------
// Tracing.

TEST_F(interp_fixture, tracing_handlers_switch_with_debug) {
    EXPECT_EQ(tirvo_byc_exec_tracing(0), 0);
    tirvo_eng_debug_on(0);
    EXPECT_EQ(tirvo_byc_exec_tracing(0), 1);
    EXPECT_EQ(tirvo_byc_exec_tracing(1), 1);
    tirvo_eng_debug_off();
    EXPECT_EQ(tirvo_byc_exec_tracing(0), 0);
    EXPECT_EQ(tirvo_byc_exec_tracing(1), 0);
    EXPECT_EQ(debug_output(), "tirvo: enabling tirvo_eng_exec() debug\n"
                              "tirvo: enabling tirvo_eng_exec_special() debug\n"
                              "tirvo: disabling tirvo_eng_exec() debug\n"
                              "tirvo: disabling tirvo_eng_exec_special() debug\n");
}

TEST_F(interp_fixture, trace_lines) {
    build({{P().push32(5)
                .var(TIRVO_BYC_COPY32_TO8, "count")
                .push32(3)
                .var(TIRVO_BYC_COPY32_TO1, "l1")
                .sid(30)
                .push32(8)
                .op(TIRVO_BYC_SID)
                .push64(2)
                .op(TIRVO_BYC_SKIP_STREAM)
                .op(TIRVO_BYC_OFFSET)
                .op(TIRVO_BYC_ZERO32)
                .push32(16)
                .op(TIRVO_BYC_PARSE32_BE)
                .op(TIRVO_BYC_ZERO64)
                .op(TIRVO_BYC_ZERO32)
                .push32(3)
                .op(TIRVO_BYC_PARSE_DEC)
                .op(TIRVO_BYC_ZERO64)
                .push32(1)
                .op(TIRVO_BYC_CRC),
            12}});
    tirvo_eng_debug_on(0);
    start(0);
    feed("ab\x01\x02"
         "12 z");
    tirvo_eng_debug_off();
    EXPECT_EQ(waiting(), 0u);
    const std::string out = debug_output();
    for (const char *line : {
             "tirvo((nil):0): @0: $count@8 = 5\n",
             "tirvo((nil):0): @0: l1@1 = 1\n",
             "tirvo((nil):0): @0: sid 30 (036): test.fp: 1-1,2-3\n",
             "tirvo((nil):0): @0: sid 8 (010): test.fp: 1-1,2-3\n",
             "tirvo((nil):0): @2: $offset == 1\n",
             "tirvo((nil):0): @4: parse32_be: 258\n",
             "tirvo((nil):0): @6: parse_length = 2\n",
             "tirvo((nil):0): @6: parsed text int: 12\n",
             // cksum prints 3684553838 for a single blank.
             "tirvo((nil):0): @7: CRC: 3684553838\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
    // Switched off: the same run prints nothing.
    start(0);
    feed("ab\x01\x02"
         "12 z");
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(debug_output(), out);
}

TEST_F(interp_fixture, a_variable_store_waits_for_an_earlier_reader) {
    // A (at 0) skips 2 bytes and stores 7 into s8; B (at 1) reads s8. The
    // store yields, so B reads the value from before it.
    build({{P().push64(2).op(TIRVO_BYC_SKIP_STREAM).push32(7).var(TIRVO_BYC_COPY32_TO8, "s8"), 4},
           {P().var(TIRVO_BYC_PUSH8_TO32, "s8").op(TIRVO_BYC_SID), 2, -1}});
    tirvo_byc_ctx *a = start(0, 0);
    start(1, 1);
    const auto *data = reinterpret_cast<const uint8_t *>("abcd");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(a->resume, tirvo_eng_resume_byc_copy + 1);
    exec_rest(data, 4);
    EXPECT_EQ(results, (std::vector<int>{4, 1, 1}));
    EXPECT_EQ(reports, (std::vector<report>{{0, 1}}));
    EXPECT_EQ(shared_var("s8", 8), 7u);
}

// With debug on a store that yields resumes at the tracing variant's resume
// point and prints its line once, when it stores.
TEST_F(interp_fixture, a_tracing_store_that_yields_prints_once_when_it_stores) {
    build({{P().push64(2).op(TIRVO_BYC_SKIP_STREAM).push32(7).var(TIRVO_BYC_COPY32_TO8, "s8"), 4},
           {P().var(TIRVO_BYC_PUSH8_TO32, "s8").op(TIRVO_BYC_SID), 2, -1}});
    tirvo_eng_debug_on(0);
    tirvo_byc_ctx *a = start(0, 0);
    start(1, 1);
    const auto *data = reinterpret_cast<const uint8_t *>("abcd");
    env->block_start = data;
    results.push_back(tirvo_eng_exec(env, data, 4));
    EXPECT_EQ(a->resume, 37); // COPY32_TO8 after a yield, tracing
    exec_rest(data, 4);
    tirvo_eng_debug_off();
    EXPECT_EQ(results, (std::vector<int>{4, 1, 1}));
    EXPECT_EQ(reports, (std::vector<report>{{0, 1}}));
    const std::string out = debug_output();
    const std::string line = "tirvo((nil):0): @2: $s8@8 = 7\n";
    const size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("$s8@8", at + line.size()), std::string::npos) << out;
}

TEST_F(interp_fixture, binary_parse_trace_lines) {
    build({{P().op(TIRVO_BYC_ZERO32)
                .push32(16)
                .op(TIRVO_BYC_PARSE32_LE)
                .op(TIRVO_BYC_ZERO64)
                .push32(40)
                .op(TIRVO_BYC_PARSE64_BE),
            4}});
    tirvo_eng_debug_on(0);
    start(0);
    feed(std::string("\x01\x02\x01\x02\x03\x04\x05", 7));
    tirvo_eng_debug_off();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    // 0x0201 and 0x0102030405.
    EXPECT_EQ(final_stack(), (std::vector<uint32_t>{0x0201, 0x02030405, 0x01}));
    const std::string out = debug_output();
    for (const char *line :
         {"tirvo((nil):0): @2: parse32_le: 513\n", "tirvo((nil):0): @7: parse64_be: 4328719365\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
}

TEST_F(interp_fixture, tracing_sid_on_an_empty_stack_ends_with_9_before_printing) {
    build({{P().op(TIRVO_BYC_SID), 1, -1}});
    tirvo_eng_debug_on(0);
    start(0);
    run_programs();
    tirvo_eng_debug_off();
    EXPECT_EQ(failures(), std::vector<int>{9});
    EXPECT_EQ(debug_output().find("sid "), std::string::npos) << debug_output();
}

// Refuses every reverse map.
void *no_reverse_map(size_t) {
    return nullptr;
}

void free_nothing(void *) {}

TEST_F(interp_fixture, a_trace_without_its_reverse_map_says_so_on_the_error_stream) {
    build({{P().push32(5).var(TIRVO_BYC_COPY32_TO8, "count"), 1, -1}});
    set_allocator_pairs({{tirvo_alloc_kind_eng_ctx, ctx_obtain, ctx_release},
                         {tirvo_alloc_kind_reverse_map, no_reverse_map, free_nothing}});
    tirvo_eng_debug_on(0);
    start(0);
    run_programs();
    tirvo_eng_debug_off();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(shared_var("count", 8), 5u);
    EXPECT_NE(errors().find("Could not make variable name reverse map: out of memory\n"),
              std::string::npos);
    EXPECT_EQ(debug_output().find("count@8"), std::string::npos) << debug_output();
}

// ---------------------------------------------------------------------------
// Programs compiled from fingerprints.

TEST_F(interp_fixture, compiled_store_traces_its_variable) {
    build_compiled("a(?[$count@8 = 5])");
    ASSERT_EQ(fp.p->num_byc_progs, 1);
    tirvo_eng_debug_on(0);
    start(0);
    run_programs();
    tirvo_eng_debug_off();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(shared_var("count", 8), 5u);
    EXPECT_NE(debug_output().find("tirvo((nil):0): @0: $count@8 = 5\n"), std::string::npos)
        << debug_output();
}

// The open point with a compiled program: the situation before the reader
// is reported once, and the reader reads the block after the special
// character as if the character had not been there.
TEST_F(interp_fixture, compiled_reader_first_reached_in_a_special_call) {
    build_compiled("(?I{5})a(?[sid(), $x@32 = parse_be(16)])");
    ASSERT_EQ(fp.p->num_byc_progs, 1);
    start(0);
    feed_special(258);
    EXPECT_EQ(reports, (std::vector<report>{{5, 0}}));
    feed("\x01");
    EXPECT_EQ(waiting(), 1u);
    feed("\x02\x03");
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(failures(), std::vector<int>{});
    EXPECT_EQ(reports, (std::vector<report>{{5, 0}}));
    EXPECT_EQ(shared_var("x", 32), 0x0102u);
}

TEST_F(interp_fixture, compiled_parse_int_is_cut_independent) {
    const std::string in = "0x1F ";
    for (size_t k = 0; k <= in.size(); ++k) {
        SCOPED_TRACE(k);
        TearDown();
        SetUp();
        build_compiled("a(?[$v@64 = parse_int(8)])");
        ASSERT_EQ(fp.p->num_byc_progs, 1);
        start(0);
        feed(in.substr(0, k));
        feed(in.substr(k));
        EXPECT_EQ(waiting(), 0u);
        EXPECT_EQ(failures(), std::vector<int>{});
        EXPECT_EQ(shared_var("v", 64), 31u);
    }
}

} // namespace
