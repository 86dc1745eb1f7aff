#include "runtime/engine/tirvo_eng.h"

#include "runtime/ground/tirvo_eng_settings.h"
#include "runtime/engine/tirvo_byc_exec.h"
#include "runtime/engine/tirvo_eng_dfa.h"

namespace {

int unknown_state(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *, const uint8_t *, uint32_t) {
    tirvo_eng_ctx_end(env, ctx);
    return tirvo_eng_result_unknown_state;
}

int unknown_state_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *, int) {
    tirvo_eng_ctx_end(env, ctx);
    return tirvo_eng_result_unknown_state;
}

int byte_code(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, const uint8_t *data,
              uint32_t length) {
    if (ctx->ctx_type != tirvo_byc_ctx_type_bycp) [[unlikely]]
        return unknown_state(env, ctx, prog, data, length);
    return tirvo_byc_exec(env, ctx, static_cast<const uint8_t *>(prog), data, length);
}

int byte_code_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c) {
    if (ctx->ctx_type != tirvo_byc_ctx_type_bycp) [[unlikely]]
        return unknown_state_special(env, ctx, prog, c);
    return tirvo_byc_exec_special(env, ctx, static_cast<const uint8_t *>(prog), c);
}

// The handler tables. The interpreter's handlers are the same in both sets
// (it swaps its opcode handlers itself); the DFA walk and the normalizer put
// theirs into the open slots 2-13, 25 and 26, with tracing variants in the
// tracing set where they have any.
constexpr tirvo_eng_handlers make_handlers(bool tracing) {
    (void)tracing;
    tirvo_eng_handlers t{};
    for (int i = 0; i < 256; ++i) {
        t.exec[i] = unknown_state;
        t.special[i] = unknown_state_special;
    }
    auto byc = [&t](int from, int to) {
        for (int i = from; i <= to; ++i) {
            t.exec[i] = byte_code;
            t.special[i] = byte_code_special;
        }
    };
    byc(tirvo_byc_resume_fetch, tirvo_byc_resume_fetch);
    byc(tirvo_byc_resume_skip_stream, tirvo_byc_resume_parse32_le);
    byc(tirvo_byc_resume_sid, tirvo_byc_resume_end_fp_ctx);
    for (int i = TIRVO_RESUME_DFA_EXAMINE; i <= TIRVO_RESUME_DFA_YIELD_COUNT; ++i) {
        t.exec[i] = tirvo_eng_dfa16_exec;
        t.special[i] = tirvo_eng_dfa16_special;
        t.exec[i + TIRVO_RESUME_DFA_WIDE_SHIFT] = tirvo_eng_dfa32_exec;
        t.special[i + TIRVO_RESUME_DFA_WIDE_SHIFT] = tirvo_eng_dfa32_special;
    }
    for (int i = TIRVO_RESUME_RM_HEADER; i <= TIRVO_RESUME_RM_BODY; ++i) {
        t.exec[i] = tirvo_eng_rm_exec;
        t.special[i] = tirvo_eng_rm_special;
    }
    return t;
}

const tirvo_eng_exec_handler *exec_table = tirvo_eng_plain_handlers.exec;
const tirvo_eng_special_handler *special_table = tirvo_eng_plain_handlers.special;

int switch_exec(int on) {
    exec_table = on ? tirvo_eng_tracing_handlers.exec : tirvo_eng_plain_handlers.exec;
    return tirvo_byc_exec_set_tracing(on);
}

int switch_special(int on) {
    special_table = on ? tirvo_eng_tracing_handlers.special : tirvo_eng_plain_handlers.special;
    return tirvo_byc_exec_special_set_tracing(on);
}

// Registers the switches with the settings before main runs.
const int switches_registered = [] {
    tirvo_eng_set_debug_switches(switch_exec, switch_special);
    return 1;
}();

// The program of the first context: the start of its relocated code, or
// its DFA.
inline const void *program_of(const tirvo_byc_ctx *ctx, const uint8_t *next,
                              const tirvo_fp_dfa *dfa) {
    if (ctx->ctx_type == tirvo_byc_ctx_type_bycp)
        return next - ctx->w2.byc.pc;
    return dfa;
}

} // namespace

constinit const tirvo_eng_handlers tirvo_eng_plain_handlers = make_handlers(false);
constinit const tirvo_eng_handlers tirvo_eng_tracing_handlers = make_handlers(true);

int tirvo_eng_exec(tirvo_eng_env *env, const uint8_t *data, uint32_t length) {
    (void)switches_registered;
    const uint8_t *next = nullptr;
    const tirvo_fp_dfa *dfa = nullptr;
    tirvo_byc_ctx *ctx = tirvo_eng_take_first(env, &next, &dfa);
    return exec_table[ctx->resume](env, ctx, program_of(ctx, next, dfa), data, length);
}

int tirvo_eng_exec_special(tirvo_eng_env *env, int c) {
    const uint8_t *next = nullptr;
    const tirvo_fp_dfa *dfa = nullptr;
    tirvo_byc_ctx *ctx = tirvo_eng_take_first(env, &next, &dfa);
    return special_table[ctx->resume](env, ctx, program_of(ctx, next, dfa), c);
}
