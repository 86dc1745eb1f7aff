#include "runtime/engine/tirvo_byc_exec.h"

#include "runtime/engine/tirvo_agent.h"
#include "runtime/engine/tirvo_byc_effects.h"
#include "runtime/engine/tirvo_eng_inst_bound.h"
#include "runtime/ground/tirvo_assert.h"
#include "runtime/ground/tirvo_eng_settings.h"
#include "runtime/loader/tirvo_byc_insn.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

// ---------------------------------------------------------------------------
// Tables.

// The CRC table of the polynomial 0x04C11DB7, most significant bit first.
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[i] = r;
    }
    return t;
}
constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

inline uint32_t crc_step(uint32_t reg, uint8_t c) {
    return (reg << 8) ^ crc_table[(reg >> 24) ^ c];
}

// Marks a byte that is no digit in a digit table.
constexpr int8_t no_digit = -1;

// Digit tables of the text parses: the value of every digit of the base,
// no_digit for every other byte.
constexpr std::array<int8_t, 256> make_digits(int base) {
    std::array<int8_t, 256> t{};
    for (int8_t &d : t)
        d = no_digit;
    for (int c = '0'; c <= '9' && c - '0' < base; ++c)
        t[c] = static_cast<int8_t>(c - '0');
    if (base == 16)
        for (int k = 0; k < 6; ++k) {
            t['A' + k] = static_cast<int8_t>(10 + k);
            t['a' + k] = static_cast<int8_t>(10 + k);
        }
    return t;
}
constexpr std::array<int8_t, 256> dec_digits = make_digits(10);
constexpr std::array<int8_t, 256> hex_digits = make_digits(16);
constexpr std::array<int8_t, 256> oct_digits = make_digits(8);

// Results of a pop from too few cells: 9 for most instructions, 8 for the
// discards, the divisor of the divisions and the stream readers. (A push
// beyond the capacity ends with 9 as well.)
constexpr int short_stack_result = tirvo_eng_result_stack_overflow;
constexpr int reader_short_stack_result = tirvo_eng_result_stack_underflow;

// The special characters that change what a stream reader does.
constexpr int special_missing = 256; // \m: readers end with 2
constexpr int special_end = 257;     // \z: text numbers are complete

// ---------------------------------------------------------------------------
// Stack pairs and frames.

inline uint64_t get64(const uint32_t *low) {
    return uint64_t{low[0]} | uint64_t{low[1]} << 32;
}

inline void put64(uint32_t *low, uint64_t v) {
    low[0] = static_cast<uint32_t>(v);
    low[1] = static_cast<uint32_t>(v >> 32);
}

// Reads the variable of `Bits` bits at bit position p of `frame`. Relocation
// places every variable of n bits at a multiple of n.
template <int Bits>
inline uint64_t frame_load(const uint8_t *frame, uint32_t p) {
    if constexpr (Bits == 1) {
        return (frame[p >> 3] >> (p & 7)) & 1u;
    } else {
        if constexpr (Bits == 8)
            TIRVO_ASSERT_TEXT(p % 8 == 0, "pos % 8 == 0");
        if constexpr (Bits == 16)
            TIRVO_ASSERT_TEXT(p % 16 == 0, "pos % 16 == 0");
        if constexpr (Bits == 32)
            TIRVO_ASSERT_TEXT(p % 32 == 0, "pos % 32 == 0");
        if constexpr (Bits == 64)
            TIRVO_ASSERT_TEXT(p % 64 == 0, "pos % 64 == 0");
        return tirvo_byc_read_le(frame + p / 8, Bits / 8);
    }
}

// Stores the low `Bits` bits of v into the variable at bit position p.
template <int Bits>
inline void frame_store(uint8_t *frame, uint32_t p, uint64_t v) {
    if constexpr (Bits == 1) {
        const uint8_t bit = static_cast<uint8_t>(1u << (p & 7));
        frame[p >> 3] = static_cast<uint8_t>((v & 1) ? frame[p >> 3] | bit : frame[p >> 3] & ~bit);
    } else {
        if constexpr (Bits == 8)
            TIRVO_ASSERT_TEXT(p % 8 == 0, "pos % 8 == 0");
        if constexpr (Bits == 16)
            TIRVO_ASSERT_TEXT(p % 16 == 0, "pos % 16 == 0");
        if constexpr (Bits == 32)
            TIRVO_ASSERT_TEXT(p % 32 == 0, "pos % 32 == 0");
        if constexpr (Bits == 64)
            TIRVO_ASSERT_TEXT(p % 64 == 0, "pos % 64 == 0");
        tirvo_byc_write_le(frame + p / 8, Bits / 8, v);
    }
}

// The value a store of `Bits` bits puts into its variable.
template <int Bits>
constexpr uint64_t stored_value(uint64_t v) {
    if constexpr (Bits == 64)
        return v;
    else
        return v & ((uint64_t{1} << Bits) - 1);
}

// ---------------------------------------------------------------------------
// Pausing and the cold paths (traces, sub-expressions, cancellation).

// Waits for the next block (or special character) at resume point `resume`
// with pc `pc`: the context moves beyond the block.
int wait_for_data(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t resume, uint32_t pc,
                  uint32_t sp) {
    ctx->progress.byc.sp = static_cast<uint8_t>(sp);
    ctx->progress.byc.pc = static_cast<uint16_t>(pc);
    ctx->resume = resume;
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    tirvo_eng_ctx_reschedule(env->list, ctx);
    return tirvo_eng_result_end_of_block;
}

// Lets an earlier context run first; the instruction runs again (with its
// ordering test) at resume point `resume`.
int yield_to_earlier(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t resume, uint32_t pc,
                     uint32_t sp) {
    ctx->resume = resume;
    tirvo_eng_ctx_reschedule(env->list, ctx);
    ctx->progress.byc.pc = static_cast<uint16_t>(pc);
    ctx->progress.byc.sp = static_cast<uint8_t>(sp);
    return tirvo_eng_result_yield;
}

// A special character passes a waiting stream reader by: the context moves
// out of the character's window and keeps its resume point and pc.
int pass_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint32_t sp) {
    ctx->progress.byc.sp = static_cast<uint8_t>(sp);
    ctx->pos = static_cast<uint16_t>(ctx->pos + 2);
    tirvo_eng_ctx_reschedule(env->list, ctx);
    return tirvo_eng_result_end_of_block;
}

// Reads digits of a text number into its partial state: low[0..1] the value,
// low[2] the digits read N, low[3] the maximum M. Stops at a non-digit
// (without consuming it), after M digits or at the end of the data. Returns
// true when the number is complete (a non-digit met or N = M).
bool read_digits(uint32_t *low, const uint8_t *&dp, const uint8_t *de, const int8_t *digit,
                 unsigned base) {
    uint64_t value = get64(low);
    uint32_t n = low[2];
    const uint32_t m = low[3];
    bool done = n >= m;
    while (!done && dp < de) {
        const int8_t d = digit[*dp];
        if (d == no_digit) {
            done = true;
            break;
        }
        value = value * base + static_cast<uint64_t>(d);
        ++dp;
        done = ++n >= m;
    }
    put64(low, value);
    low[2] = n;
    return done;
}

// ---------------------------------------------------------------------------
// The interpreter.

// The opcodes whose handlers tracing replaces (the instruction list's
// `traced` column), in opcode order, the order of the label arrays below.
constexpr int num_traced = [] {
    int n = 0;
    for (const auto &r : tirvo_byc_detail::insn_rows)
        n += r.traced;
    return n;
}();
constexpr std::array<uint8_t, num_traced> traced_opcodes = [] {
    std::array<uint8_t, num_traced> t{};
    int k = 0;
    for (const auto &r : tirvo_byc_detail::insn_rows)
        if (r.traced)
            t[k++] = r.opcode;
    return t;
}();

// The resume point after a yield of the ordered instruction `op`, or of its
// tracing handler when `traced`; 0 for an instruction that is not ordered.
// The groups of ordered opcodes map in order onto the ranges of
// tirvo_eng_resume.h.
constexpr uint8_t yield_point(uint8_t op, bool traced) {
    struct group {
        uint8_t first, last, resume, traced_resume;
    };
    constexpr group groups[] = {
        {TIRVO_BYC_SID, TIRVO_BYC_SID, tirvo_eng_resume_byc_sid, tirvo_eng_resume_byc_sid_traced},
        {TIRVO_BYC_SID_LIT, TIRVO_BYC_SID_LIT, tirvo_eng_resume_byc_sid_lit,
         tirvo_eng_resume_byc_sid_lit_traced},
        {TIRVO_BYC_COPY32_TO1, TIRVO_BYC_COPY64_TO64, tirvo_eng_resume_byc_copy,
         tirvo_eng_resume_byc_copy_traced},
        {TIRVO_BYC_PUSH1_TO32, TIRVO_BYC_PUSH64_TO64, tirvo_eng_resume_byc_push, 0},
        {TIRVO_BYC_SKIP_VARBIT_Z, TIRVO_BYC_SKIP_VARBIT_NZ, tirvo_eng_resume_byc_skip_varbit, 0},
        {TIRVO_BYC_LCOPY32_TO1, TIRVO_BYC_LCOPY64_TO64, tirvo_eng_resume_byc_lcopy,
         tirvo_eng_resume_byc_lcopy_traced},
        {TIRVO_BYC_LPUSH1_TO32, TIRVO_BYC_LPUSH64_TO64, tirvo_eng_resume_byc_lpush, 0},
        {TIRVO_BYC_SKIP_LVARBIT_Z, TIRVO_BYC_SKIP_LVARBIT_NZ, tirvo_eng_resume_byc_skip_lvarbit, 0},
        {TIRVO_BYC_END_PARENT, TIRVO_BYC_END_PARENT, tirvo_eng_resume_byc_end_parent, 0},
        {TIRVO_BYC_END_FP_CTX, TIRVO_BYC_END_FP_CTX, tirvo_eng_resume_byc_end_fp_ctx, 0},
    };
    for (const group &g : groups) {
        const uint8_t base = traced ? g.traced_resume : g.resume;
        if (op >= g.first && op <= g.last)
            return base ? static_cast<uint8_t>(base + (op - g.first)) : uint8_t{0};
    }
    return 0;
}

// The instruction list and the resume points agree: every ordered
// instruction (and every traced one of those, for its tracing handler) has
// its own point after a yield, together they fill the byte-code range of
// yield points exactly, and no instruction that is not ordered has one.
constexpr bool yield_points_match_instructions() {
    bool used[256] = {};
    int n = 0;
    for (const auto &r : tirvo_byc_detail::insn_rows) {
        for (bool traced : {false, true}) {
            const uint8_t rp = yield_point(r.opcode, traced);
            const bool wanted = r.ordered && (!traced || r.traced);
            if (wanted != (rp != 0) || (rp && (!tirvo_eng_resume_is_byc_yield(rp) || used[rp])))
                return false;
            if (rp) {
                used[rp] = true;
                ++n;
            }
        }
    }
    return n == tirvo_eng_resume_byc_end_fp_ctx - tirvo_eng_resume_byc_sid + 1;
}
static_assert(yield_points_match_instructions());

// What set-up learns from one entry: its live opcode table and the plain and
// tracing handlers of the traced opcodes.
struct entry_labels {
    const void **dispatch;
    const void *plain[num_traced];
    const void *tracing[num_traced];
    int tracing_on;
};
entry_labels labels[2]; // [0] tirvo_byc_exec, [1] tirvo_byc_exec_special

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

// One entry of the interpreter; Special selects the special-character entry
// (`c` is the character, data and length are unused). Called once with a
// null env to publish its tables in labels[Special].
//
// The function is long on purpose: every handler is a label, and handlers
// jump to each other through the tables, which only works inside one
// function. `ip` points just past the opcode being run, `sp` mirrors the
// context's stack pointer; both are written back whenever the context pauses.
template <bool Special>
int run(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const uint8_t *code, const uint8_t *data,
        uint32_t length, int c) {
    static const void *dispatch[256];
    static const void *resume_at[256];
    if (!env) {
        for (int i = 0; i < 256; ++i) {
            dispatch[i] = &&op_undefined;
            resume_at[i] = &&unknown_state;
        }
#define TIRVO_X_LABEL(name, op, size, stack, reads, local, ordered, traced)                        \
    dispatch[op] = &&op_##name;
        TIRVO_BYC_INSTRUCTIONS(TIRVO_X_LABEL)
#undef TIRVO_X_LABEL
#define TIRVO_IF_0(...)
#define TIRVO_IF_1(...) __VA_ARGS__
#define TIRVO_X_TRACING(name, op, size, stack, reads, local, ordered, traced)                      \
    TIRVO_IF_##traced(&&tr_##name, )
        const void *const tracing[num_traced] = {TIRVO_BYC_INSTRUCTIONS(TIRVO_X_TRACING)};
#undef TIRVO_X_TRACING
        entry_labels &l = labels[Special];
        l.dispatch = dispatch;
        for (int k = 0; k < num_traced; ++k) {
            l.plain[k] = dispatch[traced_opcodes[k]];
            l.tracing[k] = tracing[k];
        }
        resume_at[tirvo_eng_resume_byc_fetch] = &&fetch;
        resume_at[tirvo_eng_resume_byc_skip_stream] = &&in_SKIP_STREAM;
        resume_at[tirvo_eng_resume_byc_crc] = &&in_CRC;
        resume_at[tirvo_eng_resume_byc_parse_dec] = &&in_PARSE_DEC;
        resume_at[tirvo_eng_resume_byc_parse_hex] = &&in_PARSE_HEX;
        resume_at[tirvo_eng_resume_byc_parse_oct] = &&in_PARSE_OCT;
        resume_at[tirvo_eng_resume_byc_parse_store] = &&parse_store;
        resume_at[tirvo_eng_resume_byc_parse_int0] = &&in_PARSE_INT0;
        resume_at[tirvo_eng_resume_byc_parse64_be] = &&in_PARSE64_BE;
        resume_at[tirvo_eng_resume_byc_parse64_le] = &&in_PARSE64_LE;
        resume_at[tirvo_eng_resume_byc_parse32_be] = &&in_PARSE32_BE;
        resume_at[tirvo_eng_resume_byc_parse32_le] = &&in_PARSE32_LE;
        if constexpr (Special) {
            for (int i = tirvo_eng_resume_byc_sid; i <= tirvo_eng_resume_byc_end_fp_ctx; ++i)
                resume_at[i] = &&yield_pending;
        } else {
            // After a yield an ordered instruction runs again from its
            // handler (its tracing handler for the tracing points).
#define TIRVO_X_AFTER_YIELD(name, op, size, stack, reads, local, ordered, traced)                  \
    TIRVO_IF_##ordered(resume_at[yield_point(op, false)] = &&op_##name;)                           \
        TIRVO_IF_##ordered(TIRVO_IF_##traced(resume_at[yield_point(op, true)] = &&tr_##name;))
            TIRVO_BYC_INSTRUCTIONS(TIRVO_X_AFTER_YIELD)
#undef TIRVO_X_AFTER_YIELD
        }
#undef TIRVO_IF_0
#undef TIRVO_IF_1
        // Both paths are reached only from the special-character entry.
        (void)&&yield_pending;
        (void)&&text_complete;
        return 0;
    }

    uint32_t *const st = tirvo_byc_ctx_stack(ctx);
    const uint32_t cells = ctx->progress.byc.cells;
    uint32_t sp = ctx->progress.byc.sp;
    const uint8_t *ip = code + ctx->progress.byc.pc;
    const uint8_t *dp = data;
    const uint8_t *const de = data + length;
    int r = 0;
    (void)c;

// Continues with the handler of the next opcode.
#define NEXT goto *dispatch[*ip++]
// Ends the context with result `code`.
#define END_WITH(code)                                                                             \
    do {                                                                                           \
        r = (code);                                                                                \
        goto end_ctx;                                                                              \
    } while (0)
// Ends with `code` unless the stack holds at least n cells.
#define NEED(n, code)                                                                              \
    if (sp < (n)) [[unlikely]]                                                                     \
    END_WITH(code)
// Ends with "Stack overflow" unless n more cells fit.
#define ROOM(n)                                                                                    \
    if (cells - sp < (n)) [[unlikely]]                                                             \
    END_WITH(tirvo_eng_result_stack_overflow)
// The ordering test of the ordered instructions: yield with resume point rp
// while an earlier context waits. Left out for special characters.
#define ORDERED(rp)                                                                                \
    if constexpr (!Special) {                                                                      \
        if (tirvo_eng_earlier_in_stream(env, ctx)) [[unlikely]]                                    \
            return yield_to_earlier(env, ctx, (rp), static_cast<uint32_t>(ip - code), sp);         \
    }
// Consumes n stream bytes.
#define TAKE(n)                                                                                    \
    do {                                                                                           \
        dp += (n);                                                                                 \
        ctx->pos = static_cast<uint16_t>(ctx->pos + (n));                                          \
    } while (0)
// Waits inside a stream reader at resume point rp; pc is past the reader.
#define WAIT(rp) return wait_for_data(env, ctx, (rp), static_cast<uint32_t>(ip - code), sp)
// A stream reader first reached during a special call: \m ends the context;
// any other character lets the reader wait at its own opcode (resume 1), so
// that it runs from its start with the next block.
#define SPECIAL_FIRST_REACH()                                                                      \
    if constexpr (Special) {                                                                       \
        if (c == special_missing)                                                                  \
            END_WITH(tirvo_eng_result_missing_char);                                               \
        ctx->progress.byc.pc = static_cast<uint16_t>(ip - 1 - code);                               \
        ctx->resume = tirvo_eng_resume_byc_fetch;                                                  \
        return pass_special(env, ctx, sp);                                                         \
    }
// A stream reader resumed during a special call: \m ends the context; any
// other character passes it by with its resume point and pc kept.
#define SPECIAL_RESUMED()                                                                          \
    if constexpr (Special) {                                                                       \
        if (c == special_missing)                                                                  \
            END_WITH(tirvo_eng_result_missing_char);                                               \
        return pass_special(env, ctx, sp);                                                         \
    }
// The same for the text parses, which the end character completes.
#define SPECIAL_TEXT_RESUMED()                                                                     \
    if constexpr (Special) {                                                                       \
        if (c == special_end)                                                                      \
            goto text_complete;                                                                    \
        SPECIAL_RESUMED()                                                                          \
    }
#define SPECIAL_TEXT_FIRST_REACH()                                                                 \
    if constexpr (Special) {                                                                       \
        if (c == special_end)                                                                      \
            goto text_complete;                                                                    \
        SPECIAL_FIRST_REACH()                                                                      \
    }

    goto *resume_at[ctx->resume];

fetch:
    NEXT;

unknown_state:
    END_WITH(tirvo_eng_result_unknown_state);

yield_pending:
    tirvo_eng_internal_error();

op_undefined:
    END_WITH(tirvo_eng_result_unknown_insn);

end_ctx:
    ctx->progress.byc.sp = static_cast<uint8_t>(sp);
    tirvo_eng_ctx_end(env, ctx);
    return r;

    // ---- No operation, stack and literals.
op_NOP:
    NEXT;
op_NOP2:
    ip += 1;
    NEXT;
op_NOP3:
    ip += 2;
    NEXT;
op_NOP4:
    ip += 3;
    NEXT;
op_NOP5:
    ip += 4;
    NEXT;
op_POP_DISCARD32:
    NEED(1, reader_short_stack_result);
    sp -= 1;
    NEXT;
op_POP_DISCARD64:
    NEED(2, reader_short_stack_result);
    sp -= 2;
    NEXT;
op_PUSH32_LIT:
    ROOM(1);
    st[sp++] = tirvo_byc_read_u32(ip);
    ip += 4;
    NEXT;
op_PUSH64_LIT:
    ROOM(2);
    put64(st + sp, tirvo_byc_read_u64(ip));
    sp += 2;
    ip += 8;
    NEXT;
op_ZERO32:
    ROOM(1);
    st[sp++] = 0;
    NEXT;
op_ZERO64:
    ROOM(2);
    st[sp++] = 0;
    st[sp++] = 0;
    NEXT;
op_SWAP32 : {
    NEED(2, short_stack_result);
    const uint32_t t = st[sp - 1];
    st[sp - 1] = st[sp - 2];
    st[sp - 2] = t;
    NEXT;
}
op_SWAP64 : {
    NEED(4, short_stack_result);
    const uint64_t t = get64(st + sp - 2);
    put64(st + sp - 2, get64(st + sp - 4));
    put64(st + sp - 4, t);
    NEXT;
}
op_CAST32_TO64:
    NEED(1, short_stack_result);
    ROOM(1);
    st[sp++] = 0;
    NEXT;
op_CAST64_TO32:
    NEED(2, short_stack_result);
    sp -= 1;
    NEXT;

    // ---- Environment values.
#define TIRVO_PUSH_SETTING(name, expr)                                                             \
    op_##name : ROOM(1);                                                                           \
    st[sp++] = (expr);                                                                             \
    NEXT;
    TIRVO_PUSH_SETTING(MAJOR, tirvo_eng_settings.major)
    TIRVO_PUSH_SETTING(MINOR, tirvo_eng_settings.minor)
    TIRVO_PUSH_SETTING(PATCH, tirvo_eng_settings.patch)
    TIRVO_PUSH_SETTING(BUILD, tirvo_eng_settings.build)
    TIRVO_PUSH_SETTING(TIRVOVER, tirvo_eng_settings.fpver)
    TIRVO_PUSH_SETTING(DPORT, tirvo_eng_dport())
#undef TIRVO_PUSH_SETTING

    // ---- $offset (not ordered).
#define TIRVO_OFFSET(label, trace)                                                                 \
    label : {                                                                                      \
        uint32_t v = 0;                                                                            \
        const int e = tirvo_byc_offset_value(env, ctx, Special ? env->block_start : dp, &v);       \
        if (e != 0)                                                                                \
            END_WITH(e);                                                                           \
        if (trace)                                                                                 \
            if (FILE *f = tirvo_byc_trace_start(env, ctx))                                         \
                std::fprintf(f, "$offset == %u\n", v);                                             \
        ROOM(1);                                                                                   \
        st[sp++] = v;                                                                              \
        NEXT;                                                                                      \
    }
    TIRVO_OFFSET(op_OFFSET, false)
    TIRVO_OFFSET(tr_OFFSET, true)
#undef TIRVO_OFFSET

    // ---- Control.
op_SKIP:
    ip += 3 + tirvo_byc_read_u24(ip);
    NEXT;
op_POP32_SKIP_Z:
    NEED(1, short_stack_result);
    sp -= 1;
    ip += 3 + (st[sp] == 0 ? tirvo_byc_read_u24(ip) : 0);
    NEXT;
op_POP32_SKIP_NZ:
    NEED(1, short_stack_result);
    sp -= 1;
    ip += 3 + (st[sp] != 0 ? tirvo_byc_read_u24(ip) : 0);
    NEXT;
op_POP64_SKIP_Z:
    NEED(2, short_stack_result);
    sp -= 2;
    ip += 3 + ((st[sp] | st[sp + 1]) == 0 ? tirvo_byc_read_u24(ip) : 0);
    NEXT;
op_POP64_SKIP_NZ:
    NEED(2, short_stack_result);
    sp -= 2;
    ip += 3 + ((st[sp] | st[sp + 1]) != 0 ? tirvo_byc_read_u24(ip) : 0);
    NEXT;
op_END:
    END_WITH(tirvo_eng_result_end);

    // ---- Sub-expressions and cancellation.
op_SUBDFA:
op_RMDFA : {
    const bool rm = *(ip - 1) == TIRVO_BYC_RMDFA;
    const int e = tirvo_byc_start_subexpression(env, ctx, tirvo_byc_read_u24(ip), rm);
    if (e != 0)
        END_WITH(e);
    ip += 3;
    NEXT;
}
op_END_PARENT:
    ORDERED(tirvo_eng_resume_byc_end_parent);
    tirvo_byc_end_parent(env, ctx);
    NEXT;
op_END_FP_CTX:
    ORDERED(tirvo_eng_resume_byc_end_fp_ctx);
    tirvo_byc_end_others(env, ctx);
    END_WITH(tirvo_eng_result_end);

    // ---- Situations.
op_SID:
    ORDERED(tirvo_eng_resume_byc_sid);
    NEED(1, short_stack_result);
    sp -= 1;
    env->callback(env->user_data, st[sp], ctx->pos);
    NEXT;
tr_SID:
    ORDERED(tirvo_eng_resume_byc_sid_traced);
    NEED(1, short_stack_result);
    sp -= 1;
    tirvo_byc_trace_sid(env, ctx, st[sp]);
    env->callback(env->user_data, st[sp], ctx->pos);
    NEXT;
op_SID_LIT:
    ORDERED(tirvo_eng_resume_byc_sid_lit);
    env->callback(env->user_data, tirvo_byc_read_u32(ip), ctx->pos);
    ip += 4;
    NEXT;
tr_SID_LIT:
    ORDERED(tirvo_eng_resume_byc_sid_lit_traced);
    tirvo_byc_trace_sid(env, ctx, tirvo_byc_read_u32(ip));
    env->callback(env->user_data, tirvo_byc_read_u32(ip), ctx->pos);
    ip += 4;
    NEXT;

    // ---- Variables. Every access is ordered; a missing frame ends the
    // context as OFFSET does without its frame.
#define TIRVO_COPY(label, rp, frame_field, bits, shared, trace)                                    \
    label : {                                                                                      \
        ORDERED(rp);                                                                               \
        NEED((bits) == 64 ? 2 : 1, short_stack_result);                                            \
        uint8_t *const frame = env->frame_field;                                                   \
        if (!frame) [[unlikely]]                                                                   \
            END_WITH(tirvo_eng_result_frame_missing);                                              \
        const uint32_t p = tirvo_byc_read_u24(ip);                                                 \
        ip += 3;                                                                                   \
        const uint64_t v = (bits) == 64 ? get64(st + sp - 2) : st[sp - 1];                         \
        frame_store<bits>(frame, p, v);                                                            \
        if (trace)                                                                                 \
            tirvo_byc_trace_store(env, ctx, shared, p, stored_value<bits>(v));                     \
        NEXT;                                                                                      \
    }
    TIRVO_COPY(op_COPY32_TO1, yield_point(TIRVO_BYC_COPY32_TO1, false), shared_frame, 1, true,
               false)
    TIRVO_COPY(op_COPY32_TO8, yield_point(TIRVO_BYC_COPY32_TO8, false), shared_frame, 8, true,
               false)
    TIRVO_COPY(op_COPY32_TO16, yield_point(TIRVO_BYC_COPY32_TO16, false), shared_frame, 16, true,
               false)
    TIRVO_COPY(op_COPY32_TO32, yield_point(TIRVO_BYC_COPY32_TO32, false), shared_frame, 32, true,
               false)
    TIRVO_COPY(op_COPY64_TO64, yield_point(TIRVO_BYC_COPY64_TO64, false), shared_frame, 64, true,
               false)
    TIRVO_COPY(tr_COPY32_TO1, yield_point(TIRVO_BYC_COPY32_TO1, true), shared_frame, 1, true, true)
    TIRVO_COPY(tr_COPY32_TO8, yield_point(TIRVO_BYC_COPY32_TO8, true), shared_frame, 8, true, true)
    TIRVO_COPY(tr_COPY32_TO16, yield_point(TIRVO_BYC_COPY32_TO16, true), shared_frame, 16, true,
               true)
    TIRVO_COPY(tr_COPY32_TO32, yield_point(TIRVO_BYC_COPY32_TO32, true), shared_frame, 32, true,
               true)
    TIRVO_COPY(tr_COPY64_TO64, yield_point(TIRVO_BYC_COPY64_TO64, true), shared_frame, 64, true,
               true)
    TIRVO_COPY(op_LCOPY32_TO1, yield_point(TIRVO_BYC_LCOPY32_TO1, false), local_frame, 1, false,
               false)
    TIRVO_COPY(op_LCOPY32_TO8, yield_point(TIRVO_BYC_LCOPY32_TO8, false), local_frame, 8, false,
               false)
    TIRVO_COPY(op_LCOPY32_TO16, yield_point(TIRVO_BYC_LCOPY32_TO16, false), local_frame, 16, false,
               false)
    TIRVO_COPY(op_LCOPY32_TO32, yield_point(TIRVO_BYC_LCOPY32_TO32, false), local_frame, 32, false,
               false)
    TIRVO_COPY(op_LCOPY64_TO64, yield_point(TIRVO_BYC_LCOPY64_TO64, false), local_frame, 64, false,
               false)
    TIRVO_COPY(tr_LCOPY32_TO1, yield_point(TIRVO_BYC_LCOPY32_TO1, true), local_frame, 1, false,
               true)
    TIRVO_COPY(tr_LCOPY32_TO8, yield_point(TIRVO_BYC_LCOPY32_TO8, true), local_frame, 8, false,
               true)
    TIRVO_COPY(tr_LCOPY32_TO16, yield_point(TIRVO_BYC_LCOPY32_TO16, true), local_frame, 16, false,
               true)
    TIRVO_COPY(tr_LCOPY32_TO32, yield_point(TIRVO_BYC_LCOPY32_TO32, true), local_frame, 32, false,
               true)
    TIRVO_COPY(tr_LCOPY64_TO64, yield_point(TIRVO_BYC_LCOPY64_TO64, true), local_frame, 64, false,
               true)
#undef TIRVO_COPY

#define TIRVO_PUSH_VAR(label, rp, frame_field, bits)                                               \
    label : {                                                                                      \
        ORDERED(rp);                                                                               \
        ROOM((bits) == 64 ? 2 : 1);                                                                \
        const uint8_t *const frame = env->frame_field;                                             \
        if (!frame) [[unlikely]]                                                                   \
            END_WITH(tirvo_eng_result_frame_missing);                                              \
        const uint64_t v = frame_load<bits>(frame, tirvo_byc_read_u24(ip));                        \
        ip += 3;                                                                                   \
        st[sp++] = static_cast<uint32_t>(v);                                                       \
        if ((bits) == 64)                                                                          \
            st[sp++] = static_cast<uint32_t>(v >> 32);                                             \
        NEXT;                                                                                      \
    }
    TIRVO_PUSH_VAR(op_PUSH1_TO32, yield_point(TIRVO_BYC_PUSH1_TO32, false), shared_frame, 1)
    TIRVO_PUSH_VAR(op_PUSH8_TO32, yield_point(TIRVO_BYC_PUSH8_TO32, false), shared_frame, 8)
    TIRVO_PUSH_VAR(op_PUSH16_TO32, yield_point(TIRVO_BYC_PUSH16_TO32, false), shared_frame, 16)
    TIRVO_PUSH_VAR(op_PUSH32_TO32, yield_point(TIRVO_BYC_PUSH32_TO32, false), shared_frame, 32)
    TIRVO_PUSH_VAR(op_PUSH64_TO64, yield_point(TIRVO_BYC_PUSH64_TO64, false), shared_frame, 64)
    TIRVO_PUSH_VAR(op_LPUSH1_TO32, yield_point(TIRVO_BYC_LPUSH1_TO32, false), local_frame, 1)
    TIRVO_PUSH_VAR(op_LPUSH8_TO32, yield_point(TIRVO_BYC_LPUSH8_TO32, false), local_frame, 8)
    TIRVO_PUSH_VAR(op_LPUSH16_TO32, yield_point(TIRVO_BYC_LPUSH16_TO32, false), local_frame, 16)
    TIRVO_PUSH_VAR(op_LPUSH32_TO32, yield_point(TIRVO_BYC_LPUSH32_TO32, false), local_frame, 32)
    TIRVO_PUSH_VAR(op_LPUSH64_TO64, yield_point(TIRVO_BYC_LPUSH64_TO64, false), local_frame, 64)
#undef TIRVO_PUSH_VAR

#define TIRVO_SKIP_BIT(label, rp, frame_field, skip_on)                                            \
    label : {                                                                                      \
        ORDERED(rp);                                                                               \
        const uint8_t *const frame = env->frame_field;                                             \
        if (!frame) [[unlikely]]                                                                   \
            END_WITH(tirvo_eng_result_frame_missing);                                              \
        const uint64_t bit = frame_load<1>(frame, tirvo_byc_read_u24(ip));                         \
        const uint32_t skip = tirvo_byc_read_u24(ip + 3);                                          \
        ip += 6 + (bit == (skip_on) ? skip : 0);                                                   \
        NEXT;                                                                                      \
    }
    TIRVO_SKIP_BIT(op_SKIP_VARBIT_Z, yield_point(TIRVO_BYC_SKIP_VARBIT_Z, false), shared_frame, 0)
    TIRVO_SKIP_BIT(op_SKIP_VARBIT_NZ, yield_point(TIRVO_BYC_SKIP_VARBIT_NZ, false), shared_frame, 1)
    TIRVO_SKIP_BIT(op_SKIP_LVARBIT_Z, yield_point(TIRVO_BYC_SKIP_LVARBIT_Z, false), local_frame, 0)
    TIRVO_SKIP_BIT(op_SKIP_LVARBIT_NZ, yield_point(TIRVO_BYC_SKIP_LVARBIT_NZ, false), local_frame,
                   1)
#undef TIRVO_SKIP_BIT

    // ---- Arithmetic on cells (a below b; unsigned, modulo 2^32).
#define TIRVO_BIN32(name, expr)                                                                    \
    op_##name : {                                                                                  \
        NEED(2, short_stack_result);                                                               \
        const uint32_t b = st[sp - 1];                                                             \
        const uint32_t a = st[sp - 2];                                                             \
        sp -= 1;                                                                                   \
        st[sp - 1] = static_cast<uint32_t>(expr);                                                  \
        NEXT;                                                                                      \
    }
    TIRVO_BIN32(SHLEFT32, a << (b & 31))
    TIRVO_BIN32(SHRIGHT32, a >> (b & 31))
    TIRVO_BIN32(LESS32, a < b)
    TIRVO_BIN32(GREATER32, a > b)
    TIRVO_BIN32(LEQ32, a <= b)
    TIRVO_BIN32(GEQ32, a >= b)
    TIRVO_BIN32(EQ32, a == b)
    TIRVO_BIN32(NEQ32, a != b)
    TIRVO_BIN32(MULTIPLY32, a * b)
    TIRVO_BIN32(ADD32, a + b)
    TIRVO_BIN32(SUBTRACT32, a - b)
    TIRVO_BIN32(BITWISE_AND32, a & b)
    TIRVO_BIN32(BITWISE_XOR32, a ^ b)
    TIRVO_BIN32(BITWISE_OR32, a | b)
#undef TIRVO_BIN32

#define TIRVO_UN32(name, expr)                                                                     \
    op_##name : {                                                                                  \
        NEED(1, short_stack_result);                                                               \
        const uint32_t x = st[sp - 1];                                                             \
        st[sp - 1] = static_cast<uint32_t>(expr);                                                  \
        NEXT;                                                                                      \
    }
    TIRVO_UN32(NEGATE32, 0u - x)
    TIRVO_UN32(INC32, x + 1)
    TIRVO_UN32(DEC32, x - 1)
    TIRVO_UN32(BITWISE_COMPLEMENT32, ~x)
    TIRVO_UN32(LOGICAL_COMPLEMENT, x == 0)
#undef TIRVO_UN32

    // Division: the first pop of DIVIDE underflows with 8, of REMAINDER with
    // 9; a zero divisor ends the context before the dividend is looked at.
#define TIRVO_DIV32(name, first_pop, op)                                                           \
    op_##name : {                                                                                  \
        NEED(1, first_pop);                                                                        \
        const uint32_t b = st[sp - 1];                                                             \
        if (b == 0)                                                                                \
            END_WITH(tirvo_eng_result_divide_by_zero);                                             \
        NEED(2, short_stack_result);                                                               \
        sp -= 1;                                                                                   \
        st[sp - 1] = st[sp - 1] op b;                                                              \
        NEXT;                                                                                      \
    }
    TIRVO_DIV32(DIVIDE32, reader_short_stack_result, /)
    TIRVO_DIV32(REMAINDER32, short_stack_result, %)
#undef TIRVO_DIV32

    // ---- Arithmetic on pairs (unsigned, modulo 2^64).
#define TIRVO_BIN64(name, expr)                                                                    \
    op_##name : {                                                                                  \
        NEED(4, short_stack_result);                                                               \
        const uint64_t b = get64(st + sp - 2);                                                     \
        const uint64_t a = get64(st + sp - 4);                                                     \
        sp -= 2;                                                                                   \
        put64(st + sp - 2, static_cast<uint64_t>(expr));                                           \
        NEXT;                                                                                      \
    }
    TIRVO_BIN64(SHLEFT64, a << (b & 63))
    TIRVO_BIN64(SHRIGHT64, a >> (b & 63))
    TIRVO_BIN64(MULTIPLY64, a * b)
    TIRVO_BIN64(ADD64, a + b)
    TIRVO_BIN64(SUBTRACT64, a - b)
    TIRVO_BIN64(BITWISE_AND64, a & b)
    TIRVO_BIN64(BITWISE_XOR64, a ^ b)
    TIRVO_BIN64(BITWISE_OR64, a | b)
#undef TIRVO_BIN64

    // The comparisons of pairs leave one cell.
#define TIRVO_CMP64(name, expr)                                                                    \
    op_##name : {                                                                                  \
        NEED(4, short_stack_result);                                                               \
        const uint64_t b = get64(st + sp - 2);                                                     \
        const uint64_t a = get64(st + sp - 4);                                                     \
        sp -= 3;                                                                                   \
        st[sp - 1] = (expr) ? 1u : 0u;                                                             \
        NEXT;                                                                                      \
    }
    TIRVO_CMP64(LESS64, a < b)
    TIRVO_CMP64(GREATER64, a > b)
    TIRVO_CMP64(LEQ64, a <= b)
    TIRVO_CMP64(GEQ64, a >= b)
    TIRVO_CMP64(EQ64, a == b)
    TIRVO_CMP64(NEQ64, a != b)
#undef TIRVO_CMP64

#define TIRVO_UN64(name, expr)                                                                     \
    op_##name : {                                                                                  \
        NEED(2, short_stack_result);                                                               \
        const uint64_t x = get64(st + sp - 2);                                                     \
        put64(st + sp - 2, static_cast<uint64_t>(expr));                                           \
        NEXT;                                                                                      \
    }
    TIRVO_UN64(NEGATE64, uint64_t{0} - x)
    TIRVO_UN64(INC64, x + 1)
    TIRVO_UN64(DEC64, x - 1)
    TIRVO_UN64(BITWISE_COMPLEMENT64, ~x)
#undef TIRVO_UN64

#define TIRVO_DIV64(name, first_pop, op)                                                           \
    op_##name : {                                                                                  \
        NEED(2, first_pop);                                                                        \
        const uint64_t b = get64(st + sp - 2);                                                     \
        if (b == 0)                                                                                \
            END_WITH(tirvo_eng_result_divide_by_zero);                                             \
        NEED(4, short_stack_result);                                                               \
        sp -= 2;                                                                                   \
        put64(st + sp - 2, get64(st + sp - 2) op b);                                               \
        NEXT;                                                                                      \
    }
    TIRVO_DIV64(DIVIDE64, reader_short_stack_result, /)
    TIRVO_DIV64(REMAINDER64, short_stack_result, %)
#undef TIRVO_DIV64

    // ---- Stream readers. Each keeps its partial state on the stack, so a
    // context that waits between blocks needs nothing else; pc stays past
    // the reader and the resume point leads back into it.

    // SKIP_STREAM: the pair n, the bytes still to skip.
op_SKIP_STREAM:
    SPECIAL_FIRST_REACH()
    goto skip_stream;
in_SKIP_STREAM:
    SPECIAL_RESUMED()
skip_stream : {
    NEED(2, reader_short_stack_result);
    const uint64_t n = get64(st + sp - 2);
    if (static_cast<int64_t>(n) < 0)
        END_WITH(tirvo_eng_result_end_of_block);
    const uint64_t avail = static_cast<uint64_t>(de - dp);
    if (n > avail) {
        put64(st + sp - 2, n - avail);
        TAKE(avail);
        WAIT(tirvo_eng_resume_byc_skip_stream);
    }
    TAKE(n);
    sp -= 2;
    NEXT;
}

    // CRC: register, marker 0, length L; the first pass turns the marker and
    // L into the full length and the bytes left.
op_CRC : {
    SPECIAL_FIRST_REACH()
    NEED(2, reader_short_stack_result);
    const uint32_t len = st[sp - 1];
    // A non-zero marker is no CRC this engine knows how to continue.
    if (st[sp - 2] != 0)
        END_WITH(tirvo_eng_result_unknown_insn);
    st[sp - 2] = len;
    goto crc;
}
in_CRC:
    SPECIAL_RESUMED()
crc : {
    NEED(3, reader_short_stack_result);
    uint32_t left = st[sp - 1];
    const uint32_t full = st[sp - 2];
    uint32_t reg = st[sp - 3];
    const uint64_t avail = static_cast<uint64_t>(de - dp);
    const uint32_t n = left < avail ? left : static_cast<uint32_t>(avail);
    for (uint32_t k = 0; k < n; ++k)
        reg = crc_step(reg, dp[k]);
    TAKE(n);
    left -= n;
    if (left != 0) {
        st[sp - 3] = reg;
        st[sp - 1] = left;
        WAIT(tirvo_eng_resume_byc_crc);
    }
    for (uint32_t rest = full; rest != 0; rest >>= 8)
        reg = crc_step(reg, static_cast<uint8_t>(rest));
    reg = ~reg;
    sp -= 2;
    st[sp - 1] = reg;
    if (FILE *f = tirvo_byc_trace_start(env, ctx))
        std::fprintf(f, "CRC: %u\n", reg);
    NEXT;
}

    // PARSE32_BE: value, bit count n.
op_PARSE32_BE:
    SPECIAL_FIRST_REACH()
    goto parse32_be;
in_PARSE32_BE:
    SPECIAL_RESUMED()
parse32_be : {
    NEED(2, reader_short_stack_result);
    uint32_t v = st[sp - 2];
    uint32_t n = st[sp - 1];
    while (n >= 8 && dp < de) {
        v = v << 8 | *dp;
        TAKE(1);
        n -= 8;
    }
    st[sp - 2] = v;
    st[sp - 1] = n;
    if (n >= 8)
        WAIT(tirvo_eng_resume_byc_parse32_be);
    sp -= 1;
    if (FILE *f = tirvo_byc_trace_start(env, ctx))
        std::fprintf(f, "parse32_be: %u\n", v);
    NEXT;
}

    // PARSE32_LE: value, count cell (bits left in its low 8 bits, the shift
    // of the next byte above them).
op_PARSE32_LE:
    SPECIAL_FIRST_REACH()
    goto parse32_le;
in_PARSE32_LE:
    SPECIAL_RESUMED()
parse32_le : {
    NEED(2, reader_short_stack_result);
    uint32_t v = st[sp - 2];
    uint32_t n = st[sp - 1] & 0xFF;
    uint32_t shift = st[sp - 1] >> 8;
    while (n >= 8 && dp < de) {
        if (shift < 32)
            v |= uint32_t{*dp} << shift;
        TAKE(1);
        shift += 8;
        n -= 8;
    }
    st[sp - 2] = v;
    st[sp - 1] = shift << 8 | n;
    if (n >= 8)
        WAIT(tirvo_eng_resume_byc_parse32_le);
    sp -= 1;
    if (FILE *f = tirvo_byc_trace_start(env, ctx))
        std::fprintf(f, "parse32_le: %u\n", v);
    NEXT;
}

    // PARSE64_BE: value pair, bit count n.
op_PARSE64_BE:
    SPECIAL_FIRST_REACH()
    goto parse64_be;
in_PARSE64_BE:
    SPECIAL_RESUMED()
parse64_be : {
    NEED(3, reader_short_stack_result);
    uint64_t v = get64(st + sp - 3);
    uint32_t n = st[sp - 1];
    while (n >= 8 && dp < de) {
        v = v << 8 | *dp;
        TAKE(1);
        n -= 8;
    }
    put64(st + sp - 3, v);
    st[sp - 1] = n;
    if (n >= 8)
        WAIT(tirvo_eng_resume_byc_parse64_be);
    sp -= 1;
    if (FILE *f = tirvo_byc_trace_start(env, ctx))
        std::fprintf(f, "parse64_be: %" PRIu64 "\n", v);
    NEXT;
}

    // PARSE64_LE: value pair, count cell (bits left in its low 16 bits, bytes
    // read in its high 16 bits).
op_PARSE64_LE:
    SPECIAL_FIRST_REACH()
    goto parse64_le;
in_PARSE64_LE:
    SPECIAL_RESUMED()
parse64_le : {
    NEED(3, reader_short_stack_result);
    uint64_t v = get64(st + sp - 3);
    uint32_t n = st[sp - 1] & 0xFFFF;
    uint32_t k = st[sp - 1] >> 16;
    while (n >= 8 && dp < de) {
        if (k < 8)
            v |= uint64_t{*dp} << (8 * k);
        TAKE(1);
        k += 1;
        n -= 8;
    }
    put64(st + sp - 3, v);
    st[sp - 1] = (k & 0xFFFF) << 16 | n;
    if (n >= 8)
        WAIT(tirvo_eng_resume_byc_parse64_le);
    sp -= 1;
    NEXT;
}

// Text numbers: value pair, digits read N, maximum M. When complete, M is
// popped, then (ordered) N is popped into parse_length.
#define TIRVO_TEXT_PARSE(name, digits, base, rp)                                                   \
    op_##name : SPECIAL_TEXT_FIRST_REACH() goto text_##name;                                       \
    in_##name : SPECIAL_TEXT_RESUMED() text_##name : NEED(4, reader_short_stack_result);           \
    {                                                                                              \
        const uint8_t *const from = dp;                                                            \
        const bool done = read_digits(st + sp - 4, dp, de, (digits).data(), (base));               \
        ctx->pos = static_cast<uint16_t>(ctx->pos + (dp - from));                                  \
        if (!done)                                                                                 \
            WAIT(rp);                                                                              \
    }                                                                                              \
    sp -= 1;                                                                                       \
    goto parse_store;
    TIRVO_TEXT_PARSE(PARSE_DEC, dec_digits, 10, tirvo_eng_resume_byc_parse_dec)
    TIRVO_TEXT_PARSE(PARSE_HEX, hex_digits, 16, tirvo_eng_resume_byc_parse_hex)
    TIRVO_TEXT_PARSE(PARSE_OCT, oct_digits, 8, tirvo_eng_resume_byc_parse_oct)
#undef TIRVO_TEXT_PARSE

    // PARSE_INT: a leading "0" counts as a digit; after it "x" or "X" means
    // hexadecimal (the "0" and the "x" then count as no digit), a decimal
    // digit octal (the "0" counts as none); anything else leaves decimal.
op_PARSE_INT:
    SPECIAL_TEXT_FIRST_REACH()
    NEED(4, reader_short_stack_result);
    if (st[sp - 2] >= st[sp - 1])
        goto text_PARSE_DEC;
    if (dp == de) {
        // Nothing to look at yet: run the instruction afresh with the next
        // block.
        ip -= 1;
        WAIT(tirvo_eng_resume_byc_fetch);
    }
    if (*dp != '0')
        goto text_PARSE_DEC;
    TAKE(1);
    st[sp - 2] += 1;
    goto parse_int0;
in_PARSE_INT0:
    SPECIAL_TEXT_RESUMED()
parse_int0:
    NEED(4, reader_short_stack_result);
    if (dp == de)
        WAIT(tirvo_eng_resume_byc_parse_int0);
    if (*dp == 'x' || *dp == 'X') {
        TAKE(1);
        st[sp - 2] -= 1;
        goto text_PARSE_HEX;
    }
    if (dec_digits[*dp] != no_digit) {
        st[sp - 2] -= 1;
        goto text_PARSE_OCT;
    }
    goto text_PARSE_DEC;

    // The end character completes a text number as it stands.
text_complete:
    NEED(1, reader_short_stack_result);
    sp -= 1;
    goto parse_store;

    // The store of parse_length (resume 19): value pair, N.
parse_store : {
    ORDERED(tirvo_eng_resume_byc_parse_store);
    NEED(1, reader_short_stack_result);
    sp -= 1;
    tirvo_byc_store_parse_length(env, ctx, st[sp], sp >= 2 ? get64(st + sp - 2) : 0);
    NEXT;
}

#undef NEXT
#undef END_WITH
#undef NEED
#undef ROOM
#undef ORDERED
#undef TAKE
#undef WAIT
#undef SPECIAL_FIRST_REACH
#undef SPECIAL_RESUMED
#undef SPECIAL_TEXT_RESUMED
#undef SPECIAL_TEXT_FIRST_REACH
}

#pragma GCC diagnostic pop

// Swaps the traced handlers of one entry.
int set_tracing(int special, int on) {
    entry_labels &l = labels[special];
    TIRVO_ASSERT(l.dispatch != nullptr);
    for (int k = 0; k < num_traced; ++k)
        l.dispatch[traced_opcodes[k]] = on ? l.tracing[k] : l.plain[k];
    l.tracing_on = on != 0;
    return 0;
}

// Publishes both entries' tables before main runs.
const int tables_ready = [] {
    run<false>(nullptr, nullptr, nullptr, nullptr, 0, 0);
    run<true>(nullptr, nullptr, nullptr, nullptr, 0, 0);
    return 1;
}();

} // namespace

int tirvo_byc_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const uint8_t *code, const uint8_t *data,
                   uint32_t length) {
    return run<false>(env, ctx, code, data, length, 0);
}

int tirvo_byc_exec_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const uint8_t *code, int c) {
    return run<true>(env, ctx, code, nullptr, 0, c);
}

int tirvo_byc_exec_set_tracing(int on) {
    return set_tracing(0, on);
}

int tirvo_byc_exec_special_set_tracing(int on) {
    return set_tracing(1, on);
}

int tirvo_byc_exec_tracing(int special) {
    (void)tables_ready;
    return labels[special != 0].tracing_on;
}
