// The record-marking normalizer (see the header).
#include "runtime/engine/tirvo_eng_normalize.h"

#include "runtime/ground/tirvo_eng_settings.h"

#include <cstdio>

namespace {

// With debug on, prints the normalizer's trace prefix and returns the debug
// stream for the rest of the line; null otherwise.
FILE *trace_start(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx) {
    FILE *f = tirvo_eng_debug_out();
    if (!f)
        return nullptr;
    tirvo_eng_ctx_trace_prefix(env->list, ctx);
    return f;
}

// Ends the normalizer with 3 when its list has become empty; 0 otherwise.
bool list_emptied(tirvo_eng_env *env, tirvo_byc_ctx *ctx) {
    if (!dl_list_empty(tirvo_byc_ctx_sub_list(ctx)))
        return false;
    tirvo_eng_normalize_end(env, ctx);
    return true;
}

} // namespace

void tirvo_eng_normalize_end(tirvo_eng_env *env, tirvo_byc_ctx *ctx) {
    dl_list *sub = tirvo_byc_ctx_sub_list(ctx);
    dl_list *outer = env->list;
    env->list = sub;
    while (!dl_list_empty(sub))
        tirvo_eng_ctx_end(env, tirvo_byc_ctx_of(sub->next));
    env->list = outer;
    tirvo_eng_ctx_end(env, ctx);
}

int tirvo_eng_normalize_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *,
                             const uint8_t *data, uint32_t len) {
    if (ctx->ctx_type != tirvo_byc_ctx_type_normalize) [[unlikely]]
        return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_unknown_state);
    const uint8_t *p = data;
    const uint8_t *const end = data + len;
    // The normalizer runs only while it is the earlier of itself and the
    // next context of the outer list: up to that context's position, and
    // the byte there too when its own id is the smaller. Then it yields. So
    // its header, and the situations, variable accesses and ends of its
    // inner list, keep stream order with the contexts outside it, however
    // the stream is cut.
    const uint8_t *stop = end;
    if (ctx->links.next != env->list) {
        const tirvo_byc_ctx *next = tirvo_byc_ctx_of(ctx->links.next);
        if (next->pos >= ctx->pos) {
            const uint32_t upto =
                static_cast<uint32_t>(next->pos - ctx->pos) + (ctx->id < next->id ? 1u : 0u);
            if (upto > 0 && upto < len)
                stop = data + upto;
        }
    }
    for (;;) {
        if (ctx->resume == tirvo_eng_resume_record_marking_header) {
            // The header is big-endian and may arrive split over blocks.
            while (ctx->progress.rm_bytes < 4) {
                if (p == stop)
                    return p == end ? tirvo_eng_ctx_wait(env, ctx,
                                                         tirvo_eng_resume_record_marking_header)
                                    : tirvo_eng_ctx_yield(env, ctx,
                                                          tirvo_eng_resume_record_marking_header);
                ctx->state.rm_word = (ctx->state.rm_word << 8) | *p++;
                ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
                ++ctx->progress.rm_bytes;
            }
            const uint32_t size = ctx->state.rm_word & 0x7FFFFFFFu;
            if (FILE *f = trace_start(env, ctx))
                std::fprintf(f, "RM frag size: %u, last frag: %s\n", size,
                             (ctx->state.rm_word >> 31) ? "yes" : "no");
            ctx->state.rm_word = size;
            if (size == 0) {
                if (FILE *f = trace_start(env, ctx))
                    std::fputs("does not look like RM\n", f);
                tirvo_eng_normalize_end(env, ctx);
                return tirvo_eng_result_end_of_block;
            }
            ctx->resume = tirvo_eng_resume_record_marking_body;
        } else if (ctx->resume != tirvo_eng_resume_record_marking_body) {
            return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_unknown_state);
        }
        // The body: the inner list sees only the fragment's bytes, at their
        // positions in the block.
        const uint32_t left = static_cast<uint32_t>(stop - p);
        const uint32_t n = left < ctx->state.rm_word ? left : ctx->state.rm_word;
        dl_list *outer = env->list;
        env->list = tirvo_byc_ctx_sub_list(ctx);
        env->feed_inner(env, p, n, ctx->pos);
        env->list = outer;
        if (list_emptied(env, ctx))
            return tirvo_eng_result_end_of_block;
        p += n;
        ctx->pos = static_cast<uint16_t>(ctx->pos + n);
        ctx->state.rm_word -= n;
        if (ctx->state.rm_word != 0)
            return p == end ? tirvo_eng_ctx_wait(env, ctx, tirvo_eng_resume_record_marking_body)
                            : tirvo_eng_ctx_yield(env, ctx, tirvo_eng_resume_record_marking_body);
        ctx->progress.rm_bytes = 0;
        ctx->resume = tirvo_eng_resume_record_marking_header;
    }
}

int tirvo_eng_normalize_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *, int c) {
    if (ctx->ctx_type != tirvo_byc_ctx_type_normalize ||
        (ctx->resume != tirvo_eng_resume_record_marking_header &&
         ctx->resume != tirvo_eng_resume_record_marking_body)) [[unlikely]]
        return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_unknown_state);
    dl_list *outer = env->list;
    env->list = tirvo_byc_ctx_sub_list(ctx);
    env->feed_inner_special(env, static_cast<uint32_t>(c), ctx->pos);
    env->list = outer;
    if (list_emptied(env, ctx))
        return tirvo_eng_result_end_of_block;
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    return tirvo_eng_ctx_wait(env, ctx, ctx->resume);
}
