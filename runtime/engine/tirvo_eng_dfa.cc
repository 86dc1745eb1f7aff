// DFA execution and the record-marking normalizer (see the header for the
// layout of the main loop).
//
// One template walks both table widths; the resume point picks the
// instantiation, so the width is never tested while a context runs. The
// walk keeps the state and the read pointer in locals and writes `pos` and
// `dfa_state` back only where the context stops, starts programs or asks
// another context anything.
#include "runtime/engine/tirvo_eng_dfa.h"

#include "runtime/ground/tirvo_eng_settings.h"
#include "runtime/engine/tirvo_eng_accel.h"
#include "runtime/engine/tirvo_match.h"
#include "runtime/ground/tirvo_assert.h"

#include <cstdio>
#include <cstdlib>

namespace {

// What differs between the two widths.
template <class Entry>
struct dfa_width;

template <>
struct dfa_width<uint16_t> {
    static constexpr uint8_t first = TIRVO_RESUME_DFA_EXAMINE;
    static uint32_t special(const tirvo_fp_state *s, uint32_t c) { return s->u.special16[c - 256]; }
};

template <>
struct dfa_width<uint32_t> {
    static constexpr uint8_t first = TIRVO_RESUME_DFA_EXAMINE + TIRVO_RESUME_DFA_WIDE_SHIFT;
    static uint32_t special(const tirvo_fp_state *s, uint32_t c) { return s->u.special32[c - 256]; }
};

// The steps, as offsets from the width's first resume point.
enum dfa_step : uint8_t {
    step_examine = TIRVO_RESUME_DFA_EXAMINE - 2,
    step_main = TIRVO_RESUME_DFA_MAIN - 2,
    step_count = TIRVO_RESUME_DFA_COUNT - 2,
    step_yield_entry = TIRVO_RESUME_DFA_YIELD_ENTRY - 2,
    step_yield_main = TIRVO_RESUME_DFA_YIELD_MAIN - 2,
    step_yield_count = TIRVO_RESUME_DFA_YIELD_COUNT - 2,
};

tirvo_eng_result end_ctx(tirvo_eng_env *env, tirvo_byc_ctx *ctx, tirvo_eng_result r) {
    tirvo_eng_ctx_end(env, ctx);
    return r;
}

// Waits for more data: the context lies beyond what it was given.
tirvo_eng_result wait_at(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t resume) {
    ctx->resume = resume;
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    tirvo_eng_ctx_reschedule(env->list, ctx);
    return tirvo_eng_result_end_of_block;
}

// Lets an earlier context run first; the context stays where it is.
tirvo_eng_result yield_at(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t resume) {
    ctx->resume = resume;
    tirvo_eng_ctx_reschedule(env->list, ctx);
    return tirvo_eng_result_yield;
}

const tirvo_fp_state *state_record(const tirvo_fp_dfa *dfa, uint32_t s) {
    return tirvo_fp_dfa_state(dfa, static_cast<int32_t>(s));
}

const tirvo_fp_count *count_info(const tirvo_fp_dfa *dfa, const tirvo_fp_state *st) {
    return reinterpret_cast<const tirvo_fp_count *>(dfa->states + st->count_offset);
}

[[noreturn]] void internal_error() {
    if (FILE *f = tirvo_eng_settings.error_stream)
        std::fputs("internal error\n", f);
    std::abort();
}

// Ends the context on a cannot-match state. Ending frees its instance
// counter and its place under the parallel limit, which a program at an
// earlier position may still test; so while an earlier context waits, the
// context yields and ends when it is first again (examining the state anew,
// which has no programs to start twice: with programs it would have yielded
// before them). That way the walk running ahead inside a long block ends no
// sooner, in stream order, than when the block is cut right there.
tirvo_eng_result end_cannot_match(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t first) {
    if (tirvo_eng_earlier_in_stream(env, ctx))
        return yield_at(env, ctx, first + step_examine);
    return end_ctx(env, ctx, tirvo_eng_result_end);
}

template <class Entry>
tirvo_eng_result dfa_run(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const tirvo_fp_dfa *dfa,
                         const uint8_t *data, uint32_t len) {
    constexpr uint8_t first = dfa_width<Entry>::first;
    const Entry *table = static_cast<const Entry *>(dfa->table);
    const uint32_t first_active = static_cast<uint32_t>(dfa->first_active_state);
    const tirvo_eng_walk walk = tirvo_eng_dfa_walk_of(dfa);
    const uint8_t *p = data;
    const uint8_t *const end = data + len;
    const uint16_t pos0 = static_cast<uint16_t>(ctx->pos);
    uint32_t s = ctx->w1.dfa_state;
    const tirvo_fp_state *st = nullptr;
    // Brings `pos` up to the read pointer before anything looks at it.
    auto sync_pos = [&] { ctx->pos = static_cast<uint16_t>(pos0 + (p - data)); };

    switch (static_cast<uint8_t>(ctx->resume - first)) {
    case step_examine:
        if (s < first_active)
            goto main_loop;
        st = state_record(dfa, s);
        if (st->num_ids != 0) {
            if (tirvo_eng_earlier_in_stream(env, ctx))
                return yield_at(env, ctx, first + step_yield_entry);
            tirvo_eng_start_bycps(env, dfa, ctx);
        }
        goto after_programs;
    case step_yield_entry:
    case step_yield_main:
        st = state_record(dfa, s);
        tirvo_eng_start_bycps(env, dfa, ctx);
        goto after_programs;
    case step_main:
        goto main_loop;
    case step_count:
        st = state_record(dfa, s);
        goto count_loop;
    case step_yield_count:
        st = state_record(dfa, s);
        tirvo_eng_start_bycps(env, dfa, ctx);
        goto count_loop;
    default:
        return end_ctx(env, ctx, tirvo_eng_result_unknown_state);
    }

after_programs:
    // The rest of examining state s: a count state enters the count loop, a
    // cannot-match state ends the context.
    if (st->count_offset != 0) {
        ctx->w2.count = 0;
        goto count_loop;
    }
    if (st->flags & tirvo_fp_state_flag_cannot_match)
        return end_cannot_match(env, ctx, first);

main_loop:
    // The state in hand was examined already (or is plain); with no bytes
    // left it only waits, so that its programs never start twice.
    for (;;) {
        if (p == end)
            return wait_at(env, ctx, first + step_main);
        p = tirvo_eng_dfa_walk(walk, table, first_active, dfa->aids, &s, p, end);
        ctx->w1.dfa_state = s;
        sync_pos();
        if (s < first_active)
            return wait_at(env, ctx, first + step_main);
        st = state_record(dfa, s);
        if (st->num_ids != 0) {
            if (tirvo_eng_earlier_in_stream(env, ctx))
                return yield_at(env, ctx, first + step_yield_main);
            tirvo_eng_start_bycps(env, dfa, ctx);
        }
        if (st->count_offset != 0) {
            ctx->w2.count = 0;
            goto count_loop;
        }
        if (st->flags & tirvo_fp_state_flag_cannot_match)
            return end_cannot_match(env, ctx, first);
    }

count_loop:
    // Up to N - 1 bytes of the set stay in the count state; the byte that
    // leaves the loop is read by the main loop through the ordinary
    // transition.
    {
        const tirvo_fp_count *count = count_info(dfa, st);
        if (walk != tirvo_eng_walk_bare)
            p = tirvo_eng_count_skip(dfa->aids, s, count->count, &ctx->w2.count, p, end);
        for (;;) {
            if (p == end) {
                sync_pos();
                return wait_at(env, ctx, first + step_count);
            }
            if (!tirvo_eng_dfa_counted(count, *p))
                break;
            if (++ctx->w2.count >= count->count)
                break;
            ++p;
            if (st->num_ids != 0) {
                sync_pos();
                if (tirvo_eng_earlier_in_stream(env, ctx))
                    return yield_at(env, ctx, first + step_yield_count);
                tirvo_eng_start_bycps(env, dfa, ctx);
            }
        }
        goto main_loop;
    }
}

// Enters state t on a special character: programs start without a yield; a
// count state waits in the count loop; a cannot-match state ends the
// context. Returns 0 when the context should wait in the main loop.
template <class Entry>
int enter_on_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const tirvo_fp_dfa *dfa, uint32_t t,
                     tirvo_eng_result *r) {
    constexpr uint8_t first = dfa_width<Entry>::first;
    if (t < static_cast<uint32_t>(dfa->first_active_state))
        return 0;
    const tirvo_fp_state *st = state_record(dfa, t);
    if (st->num_ids != 0)
        tirvo_eng_start_bycps(env, dfa, ctx);
    if (st->count_offset != 0) {
        ctx->w2.count = 0;
        *r = wait_at(env, ctx, first + step_count);
        return 1;
    }
    if (st->flags & tirvo_fp_state_flag_cannot_match) {
        *r = end_ctx(env, ctx, tirvo_eng_result_end);
        return 1;
    }
    return 0;
}

// The special target of state s, or s itself for a value that is no
// special character (it takes no transition).
template <class Entry>
uint32_t special_target(const tirvo_fp_dfa *dfa, uint32_t s, uint32_t c) {
    if (c < 256 || c > 259)
        return s;
    return dfa_width<Entry>::special(state_record(dfa, s), c);
}

template <class Entry>
tirvo_eng_result dfa_run_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const tirvo_fp_dfa *dfa,
                                 uint32_t c) {
    constexpr uint8_t first = dfa_width<Entry>::first;
    const uint32_t first_active = static_cast<uint32_t>(dfa->first_active_state);
    uint32_t s = ctx->w1.dfa_state;
    tirvo_eng_result r = tirvo_eng_result_undefined;

    switch (static_cast<uint8_t>(ctx->resume - first)) {
    case step_examine:
        if (s >= first_active) {
            const tirvo_fp_state *st = state_record(dfa, s);
            if (st->num_ids != 0)
                tirvo_eng_start_bycps(env, dfa, ctx);
            if (st->count_offset != 0) {
                ctx->w2.count = 0;
                goto count_case;
            }
            if (st->flags & tirvo_fp_state_flag_cannot_match)
                return end_ctx(env, ctx, tirvo_eng_result_end);
        }
        goto main_case;
    case step_main:
        goto main_case;
    case step_count:
        goto count_case;
    case step_yield_entry:
    case step_yield_main:
    case step_yield_count:
        internal_error();
    default:
        return end_ctx(env, ctx, tirvo_eng_result_unknown_state);
    }

main_case : {
    const uint32_t t = special_target<Entry>(dfa, s, c);
    ctx->w1.dfa_state = t;
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    if (t != s && enter_on_special<Entry>(env, ctx, dfa, t, &r))
        return r;
    return wait_at(env, ctx, first + step_main);
}

count_case : {
    const tirvo_fp_state *st = state_record(dfa, s);
    const tirvo_fp_count *count = count_info(dfa, st);
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    if (c < 260 && tirvo_eng_dfa_counted(count, c) && ctx->w2.count + 1 < count->count) {
        ++ctx->w2.count;
        if (st->num_ids != 0)
            tirvo_eng_start_bycps(env, dfa, ctx);
        return wait_at(env, ctx, first + step_count);
    }
    const uint32_t t = special_target<Entry>(dfa, s, c);
    if (t == s)
        return wait_at(env, ctx, first + step_count);
    ctx->w1.dfa_state = t;
    if (enter_on_special<Entry>(env, ctx, dfa, t, &r))
        return r;
    return wait_at(env, ctx, first + step_main);
}
}

// With debug on, prints the normalizer's trace prefix and returns the debug
// stream for the rest of the line; null otherwise.
FILE *rm_trace(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx) {
    FILE *f = tirvo_eng_settings.debug_stream;
    if (!tirvo_eng_settings.debug || !f)
        return nullptr;
    tirvo_eng_ctx_trace_prefix(env->list, ctx);
    return f;
}

// Ends the normalizer with 3 when its list has become empty; 0 otherwise.
bool rm_list_emptied(tirvo_eng_env *env, tirvo_byc_ctx *ctx) {
    if (!dl_list_empty(tirvo_byc_ctx_sub_list(ctx)))
        return false;
    tirvo_eng_rm_end(env, ctx);
    return true;
}

} // namespace

namespace {

// A resume point of the step range of one width.
template <class Entry>
bool dfa_resume(const tirvo_byc_ctx *ctx) {
    constexpr uint8_t first = dfa_width<Entry>::first;
    return ctx->ctx_type == tirvo_byc_ctx_type_dfa && ctx->resume >= first &&
           ctx->resume <= first + step_yield_count;
}

template <class Entry>
int dfa_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, const uint8_t *data,
             uint32_t length) {
    if (!dfa_resume<Entry>(ctx)) [[unlikely]]
        return end_ctx(env, ctx, tirvo_eng_result_unknown_state);
    return dfa_run<Entry>(env, ctx, static_cast<const tirvo_fp_dfa *>(prog), data, length);
}

template <class Entry>
int dfa_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c) {
    if (!dfa_resume<Entry>(ctx)) [[unlikely]]
        return end_ctx(env, ctx, tirvo_eng_result_unknown_state);
    return dfa_run_special<Entry>(env, ctx, static_cast<const tirvo_fp_dfa *>(prog),
                                  static_cast<uint32_t>(c));
}

} // namespace

int tirvo_eng_dfa16_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                         const uint8_t *data, uint32_t length) {
    return dfa_exec<uint16_t>(env, ctx, prog, data, length);
}

int tirvo_eng_dfa32_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                         const uint8_t *data, uint32_t length) {
    return dfa_exec<uint32_t>(env, ctx, prog, data, length);
}

int tirvo_eng_dfa16_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c) {
    return dfa_special<uint16_t>(env, ctx, prog, c);
}

int tirvo_eng_dfa32_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c) {
    return dfa_special<uint32_t>(env, ctx, prog, c);
}

void tirvo_eng_rm_end(tirvo_eng_env *env, tirvo_byc_ctx *ctx) {
    dl_list *sub = tirvo_byc_ctx_sub_list(ctx);
    dl_list *outer = env->list;
    env->list = sub;
    while (!dl_list_empty(sub))
        tirvo_eng_ctx_end(env, tirvo_byc_ctx_of(sub->next));
    env->list = outer;
    tirvo_eng_ctx_end(env, ctx);
}

int tirvo_eng_rm_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *, const uint8_t *data,
                      uint32_t len) {
    if (ctx->ctx_type != tirvo_byc_ctx_type_normalize) [[unlikely]]
        return end_ctx(env, ctx, tirvo_eng_result_unknown_state);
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
        if (ctx->resume == TIRVO_RESUME_RM_HEADER) {
            // The header is big-endian and may arrive split over blocks.
            while (ctx->w2.rm_bytes < 4) {
                if (p == stop)
                    return p == end ? wait_at(env, ctx, TIRVO_RESUME_RM_HEADER)
                                    : yield_at(env, ctx, TIRVO_RESUME_RM_HEADER);
                ctx->w1.rm_word = (ctx->w1.rm_word << 8) | *p++;
                ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
                ++ctx->w2.rm_bytes;
            }
            const uint32_t size = ctx->w1.rm_word & 0x7FFFFFFFu;
            if (FILE *f = rm_trace(env, ctx))
                std::fprintf(f, "RM frag size: %u, last frag: %s\n", size,
                             (ctx->w1.rm_word >> 31) ? "yes" : "no");
            ctx->w1.rm_word = size;
            if (size == 0) {
                if (FILE *f = rm_trace(env, ctx))
                    std::fputs("does not look like RM\n", f);
                tirvo_eng_rm_end(env, ctx);
                return tirvo_eng_result_end_of_block;
            }
            ctx->resume = TIRVO_RESUME_RM_BODY;
        } else if (ctx->resume != TIRVO_RESUME_RM_BODY) {
            return end_ctx(env, ctx, tirvo_eng_result_unknown_state);
        }
        // The body: the inner list sees only the fragment's bytes, at their
        // positions in the block.
        const uint32_t left = static_cast<uint32_t>(stop - p);
        const uint32_t n = left < ctx->w1.rm_word ? left : ctx->w1.rm_word;
        dl_list *outer = env->list;
        env->list = tirvo_byc_ctx_sub_list(ctx);
        tirvo_match_feed(env, p, n, 0, ctx->pos);
        env->list = outer;
        if (rm_list_emptied(env, ctx))
            return tirvo_eng_result_end_of_block;
        p += n;
        ctx->pos = static_cast<uint16_t>(ctx->pos + n);
        ctx->w1.rm_word -= n;
        if (ctx->w1.rm_word != 0)
            return p == end ? wait_at(env, ctx, TIRVO_RESUME_RM_BODY)
                            : yield_at(env, ctx, TIRVO_RESUME_RM_BODY);
        ctx->w2.rm_bytes = 0;
        ctx->resume = TIRVO_RESUME_RM_HEADER;
    }
}

int tirvo_eng_rm_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *, int c) {
    if (ctx->ctx_type != tirvo_byc_ctx_type_normalize ||
        (ctx->resume != TIRVO_RESUME_RM_HEADER && ctx->resume != TIRVO_RESUME_RM_BODY)) [[unlikely]]
        return end_ctx(env, ctx, tirvo_eng_result_unknown_state);
    dl_list *outer = env->list;
    env->list = tirvo_byc_ctx_sub_list(ctx);
    tirvo_match_feed_special(env, static_cast<uint32_t>(c), 0, ctx->pos);
    env->list = outer;
    if (rm_list_emptied(env, ctx))
        return tirvo_eng_result_end_of_block;
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    return wait_at(env, ctx, ctx->resume);
}
