// What the interpreter's instructions do beyond the stack (see the header).
#include "runtime/engine/tirvo_byc_effects.h"

#include "runtime/engine/tirvo_agent.h"
#include "runtime/engine/tirvo_eng_inst_bound.h"
#include "runtime/ground/tirvo_eng_settings.h"

#include <cinttypes>
#include <cstdio>

namespace {

const tirvo_fingerprint *file_of(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx) {
    return tirvo_agent_file(env->agent, ctx->matchable_ix, ctx->file_ix);
}

} // namespace

// Prints the trace prefix of the running context; returns the stream, or
// null when debug output is off.
FILE *tirvo_byc_trace_start(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx) {
    FILE *f = tirvo_eng_debug_out();
    if (f)
        tirvo_eng_ctx_trace_prefix(env->list, ctx);
    return f;
}

// The tracing stores: "$name@size = value" (no "$" for a local variable).
void tirvo_byc_trace_store(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx, bool shared,
                           uint32_t p, uint64_t value) {
    tirvo_reloc_vars *set =
        shared ? tirvo_agent_shared_vars(env->agent)
               : tirvo_matchable_local_vars(tirvo_agent_matchable(env->agent, ctx->matchable_ix));
    const char *name = nullptr;
    int32_t size = 0;
    if (tirvo_reloc_vars_name_of(set, static_cast<int32_t>(p), &name, &size) != 0) {
        if (FILE *e = tirvo_eng_settings.error_stream)
            std::fprintf(e, "Could not make variable name reverse map: out of memory\n");
        return;
    }
    if (FILE *f = tirvo_byc_trace_start(env, ctx))
        std::fprintf(f, "%s%s@%d = %" PRIu64 "\n", shared ? "$" : "", name, size, value);
}

// The tracing SID and SID_LIT: "sid %u (0%o): file: position".
void tirvo_byc_trace_sid(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx, uint32_t sid) {
    FILE *f = tirvo_byc_trace_start(env, ctx);
    if (!f)
        return;
    const tirvo_fingerprint *file = file_of(env, ctx);
    char where[TIRVO_ENG_POSITION_TEXT_SIZE];
    std::fprintf(f, "sid %u (0%o): %s: %s\n", sid, sid, file->file_name,
                 tirvo_eng_position_text(&file->bycps[ctx->prog_ix].location, where));
}

// Computes $offset at the byte `current`: 0 and the value, or the result
// that ends the context (12: the matchable has no offset variable, 13: the
// frame that holds it is missing).
int tirvo_byc_offset_value(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx,
                           const uint8_t *current, uint32_t *value) {
    const tirvo_matchable *m = tirvo_agent_matchable(env->agent, ctx->matchable_ix);
    if (m->offset_position < 0)
        return tirvo_eng_result_offset_missing;
    if (tirvo_eng_offset(env, m, current, value) != 0)
        return tirvo_eng_result_frame_missing;
    return 0;
}

// SUBDFA (record_marking false) and RMDFA (record_marking true) of DFA `d`: applies the DFA's
// instance bound, then starts the DFA or normalizer context. Returns 0, or
// 10 when there was no storage.
int tirvo_byc_start_subexpression(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint32_t d,
                                  bool record_marking) {
    const tirvo_fingerprint *file = file_of(env, ctx);
    const tirvo_fp_dfa *dfa = &file->dfas[d];
    if (d < TIRVO_INST_BOUND_PROGS && ctx->file_ix < TIRVO_INST_BOUND_FILES) {
        const uint8_t *counter = tirvo_eng_inst_counter(tirvo_byc_ctx_type_dfa, ctx->file_ix,
                                                        static_cast<int>(d), ctx->matchable_ix);
        if (counter && uint32_t{*counter} >= static_cast<uint32_t>(dfa->bound)) {
            if (FILE *f = tirvo_byc_trace_start(env, ctx)) {
                char where[TIRVO_ENG_POSITION_TEXT_SIZE];
                std::fprintf(f, "could not start dfa (instance limit hit): %s: %s\n",
                             file->file_name, tirvo_eng_position_text(&dfa->location, where));
            }
            return 0;
        }
    }
    const int r = record_marking ? tirvo_eng_new_normalize_ctx(env, ctx, static_cast<int>(d))
                                 : tirvo_eng_new_dfa_ctx(env->list, ctx->pos, ctx->matchable_ix,
                                                         file, ctx->file_ix, static_cast<int>(d),
                                                         &ctx->links, env, 1);
    return r == 0 ? 0 : tirvo_eng_result_out_of_memory;
}

// END_PARENT: ends the DFA context that started `ctx`, if any.
void tirvo_byc_end_parent(tirvo_eng_env *env, tirvo_byc_ctx *ctx) {
    tirvo_byc_ctx *parent = ctx->state.parent;
    if (!parent)
        return;
    if (parent->children < 2) {
        parent->children = parent->children - 1;
        ctx->state.parent = nullptr;
    } else {
        tirvo_eng_orphan_children(env, parent);
    }
    tirvo_eng_ctx_end(env, parent);
}

// END_FP_CTX: releases every other context of the list with its instance
// counter but without touching the parallel count.
void tirvo_byc_end_others(tirvo_eng_env *env, tirvo_byc_ctx *ctx) {
    dl_list *node = env->list->next;
    while (node != env->list) {
        dl_list *next = node->next;
        tirvo_byc_ctx *other = tirvo_byc_ctx_of(node);
        if (other != ctx) {
            if (uint8_t *counter = tirvo_eng_inst_counter(other->ctx_type, other->file_ix,
                                                          other->prog_ix, other->matchable_ix))
                if (*counter > 0)
                    --*counter;
            dl_list_remove(node);
            tirvo_eng_ctx_release(other, env);
        }
        node = next;
    }
    ctx->state.parent = nullptr;
}

// Stores the number of digits of a text parse into the agent's shared
// variable parse_length and prints the parse traces.
void tirvo_byc_store_parse_length(tirvo_eng_env *env, const tirvo_byc_ctx *ctx, uint32_t n,
                                  uint64_t value) {
    const int stored = env->shared_frame ? tirvo_agent_set_var(env->shared_frame, env->agent,
                                                               "parse_length", 32, n)
                                         : -1;
    if (FILE *f = tirvo_eng_debug_out()) {
        if (stored == 0) {
            tirvo_eng_ctx_trace_prefix(env->list, ctx);
            std::fprintf(f, "parse_length = %u\n", n);
        }
        tirvo_eng_ctx_trace_prefix(env->list, ctx);
        std::fprintf(f, "parsed text int: %" PRIu64 "\n", value);
    }
}
