#include "runtime/engine/tirvo_eng.h"

#include "runtime/engine/tirvo_byc_exec.h"
#include "runtime/engine/tirvo_eng_dfa.h"
#include "runtime/engine/tirvo_eng_normalize.h"
#include "runtime/ground/tirvo_eng_settings.h"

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

// The handler table, by resume point: each kind of context owns the points
// tirvo_eng_resume.h gives it; every other point ends the context.
constexpr tirvo_eng_handlers make_handlers() {
    tirvo_eng_handlers t{};
    for (int i = 0; i < 256; ++i) {
        const auto r = static_cast<uint8_t>(i);
        if (tirvo_eng_resume_is_byc(r)) {
            t.exec[i] = byte_code;
            t.special[i] = byte_code_special;
        } else if (tirvo_eng_resume_is_dfa(r) && r < tirvo_eng_resume_dfa32_examine) {
            t.exec[i] = tirvo_eng_dfa16_exec;
            t.special[i] = tirvo_eng_dfa16_special;
        } else if (tirvo_eng_resume_is_dfa(r)) {
            t.exec[i] = tirvo_eng_dfa32_exec;
            t.special[i] = tirvo_eng_dfa32_special;
        } else if (tirvo_eng_resume_is_record_marking(r)) {
            t.exec[i] = tirvo_eng_normalize_exec;
            t.special[i] = tirvo_eng_normalize_special;
        } else {
            t.exec[i] = unknown_state;
            t.special[i] = unknown_state_special;
        }
    }
    return t;
}

// Debug output switches the interpreter's traced opcode handlers; the
// resume-point table is the same with and without tracing (the DFA walk
// and the normalizer test the debug flag on their cold paths).
int switch_exec(int on) {
    return tirvo_byc_exec_set_tracing(on);
}

int switch_special(int on) {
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
        return next - ctx->progress.byc.pc;
    return dfa;
}

} // namespace

constinit const tirvo_eng_handlers tirvo_eng_handler_table = make_handlers();

int tirvo_eng_exec(tirvo_eng_env *env, const uint8_t *data, uint32_t length) {
    (void)switches_registered;
    const uint8_t *next = nullptr;
    const tirvo_fp_dfa *dfa = nullptr;
    tirvo_byc_ctx *ctx = tirvo_eng_take_first(env, &next, &dfa);
    return tirvo_eng_handler_table.exec[ctx->resume](env, ctx, program_of(ctx, next, dfa), data,
                                                     length);
}

int tirvo_eng_exec_special(tirvo_eng_env *env, int c) {
    const uint8_t *next = nullptr;
    const tirvo_fp_dfa *dfa = nullptr;
    tirvo_byc_ctx *ctx = tirvo_eng_take_first(env, &next, &dfa);
    return tirvo_eng_handler_table.special[ctx->resume](env, ctx, program_of(ctx, next, dfa), c);
}
