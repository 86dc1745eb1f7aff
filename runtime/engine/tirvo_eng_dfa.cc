// DFA execution (see the header for the layout of the main loop).
//
// One template walks both table widths; the resume point picks the
// instantiation, so the width is never tested while a context runs. The
// walk keeps the state and the read pointer in locals and writes `pos` and
// `dfa_state` back only where the context stops, starts programs or asks
// another context anything.
#include "runtime/engine/tirvo_eng_dfa.h"

#include "runtime/engine/tirvo_eng_accel.h"
#include "runtime/engine/tirvo_eng_counting.h"
#include "runtime/ground/tirvo_alloc.h"
#include "runtime/ground/tirvo_assert.h"
#include "runtime/ground/tirvo_eng_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What differs between the two widths.
template <class Entry>
struct dfa_width;

template <>
struct dfa_width<uint16_t> {
    static constexpr uint8_t first = tirvo_eng_resume_dfa16_examine;
    static uint32_t special(const tirvo_fp_state *s, uint32_t c) { return s->u.special16[c - 256]; }
};

template <>
struct dfa_width<uint32_t> {
    static constexpr uint8_t first = tirvo_eng_resume_dfa32_examine;
    static uint32_t special(const tirvo_fp_state *s, uint32_t c) { return s->u.special32[c - 256]; }
};

// The steps, as offsets from the width's first resume point.
enum dfa_step : uint8_t {
    step_examine = tirvo_eng_resume_dfa16_examine - tirvo_eng_resume_dfa16_examine,
    step_main = tirvo_eng_resume_dfa16_main - tirvo_eng_resume_dfa16_examine,
    step_count = tirvo_eng_resume_dfa16_count - tirvo_eng_resume_dfa16_examine,
    step_yield_entry = tirvo_eng_resume_dfa16_yield_entry - tirvo_eng_resume_dfa16_examine,
    step_yield_main = tirvo_eng_resume_dfa16_yield_main - tirvo_eng_resume_dfa16_examine,
    step_yield_count = tirvo_eng_resume_dfa16_yield_count - tirvo_eng_resume_dfa16_examine,
};

const tirvo_fp_state *state_record(const tirvo_fp_dfa *dfa, uint32_t s) {
    return tirvo_fp_dfa_state(dfa, static_cast<int32_t>(s));
}

const tirvo_fp_count *count_info(const tirvo_fp_dfa *dfa, const tirvo_fp_state *st) {
    return reinterpret_cast<const tirvo_fp_count *>(dfa->states + st->count_offset);
}

// A block of engine storage for the time of one step; `p` is null when
// there is none (or none was asked for).
struct tirvo_owned_block {
    uint8_t *p;
    explicit tirvo_owned_block(size_t n)
        : p(n ? static_cast<uint8_t *>(tirvo_obtain(tirvo_alloc_kind_eng_ctx, n)) : nullptr) {}
    tirvo_owned_block(const tirvo_owned_block &) = delete;
    tirvo_owned_block &operator=(const tirvo_owned_block &) = delete;
    ~tirvo_owned_block() { tirvo_release(tirvo_alloc_kind_eng_ctx, p); }
};

// The counting-set information of state record `st`, or null.
const tirvo_fp_cs_state *cs_info(const tirvo_fp_dfa *dfa, const tirvo_fp_state *st) {
    return (st->flags & tirvo_fp_state_flag_counting)
               ? reinterpret_cast<const tirvo_fp_cs_state *>(dfa->states + st->count_offset)
               : nullptr;
}

// A counting state reached from a state without live slots (by a table
// transition, a special transition, or as the state a context starts in)
// starts every live slot at 0; the tail exists only in a DFA with slots.
void enter_fresh(const tirvo_fp_dfa *dfa, const tirvo_fp_state *st, tirvo_byc_ctx *ctx) {
    if (const tirvo_fp_cs_state *cs = cs_info(dfa, st); cs && ctx->counting)
        tirvo_eng_cs_fresh(dfa, cs, tirvo_eng_cs_memory(ctx));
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
        return tirvo_eng_ctx_yield(env, ctx, first + step_examine);
    return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_end);
}

template <class Entry>
tirvo_eng_result dfa_run(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const tirvo_fp_dfa *dfa,
                         const uint8_t *data, uint32_t len) {
    constexpr uint8_t first = dfa_width<Entry>::first;
    const Entry *table = static_cast<const Entry *>(dfa->table);
    const uint32_t first_active = static_cast<uint32_t>(dfa->first_active_state);
    const tirvo_eng_walk walk = tirvo_eng_dfa_walk_of(dfa);
    const tirvo_eng_walk usual =
        walk == tirvo_eng_walk_prefilter ? tirvo_eng_dfa_usual_walk_of(dfa) : walk;
    const uint8_t *p = data;
    const uint8_t *const end = data + len;
    const uint16_t pos0 = static_cast<uint16_t>(ctx->pos);
    uint32_t s = ctx->state.dfa_state;
    const tirvo_fp_state *st = nullptr;
    // Brings `pos` up to the read pointer before anything looks at it.
    auto sync_pos = [&] { ctx->pos = static_cast<uint16_t>(pos0 + (p - data)); };

    switch (static_cast<uint8_t>(ctx->resume - first)) {
    case step_examine:
        if (s < first_active)
            goto main_loop;
        st = state_record(dfa, s);
        enter_fresh(dfa, st, ctx);
        if (st->num_ids != 0) {
            if (tirvo_eng_earlier_in_stream(env, ctx))
                return tirvo_eng_ctx_yield(env, ctx, first + step_yield_entry);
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
        return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_unknown_state);
    }

after_programs:
    // The rest of examining state s: a count state enters the count loop, a
    // cannot-match state ends the context.
    if (st->count_offset != 0) {
        if (!(st->flags & tirvo_fp_state_flag_counting))
            ctx->progress.count = 0;
        goto count_loop;
    }
    if (st->flags & tirvo_fp_state_flag_cannot_match)
        return end_cannot_match(env, ctx, first);

main_loop:
    // The state in hand was examined already (or is plain); with no bytes
    // left it only waits, so that its programs never start twice.
    for (;;) {
        if (p == end)
            return tirvo_eng_ctx_wait(env, ctx, first + step_main);
        p = tirvo_eng_dfa_walk(walk, usual, table, first_active, dfa->aids, &s, p, end);
        ctx->state.dfa_state = s;
        sync_pos();
        if (s < first_active)
            return tirvo_eng_ctx_wait(env, ctx, first + step_main);
        st = state_record(dfa, s);
        enter_fresh(dfa, st, ctx);
    examine_reached:
        if (st->num_ids != 0) {
            if (tirvo_eng_earlier_in_stream(env, ctx))
                return tirvo_eng_ctx_yield(env, ctx, first + step_yield_main);
            tirvo_eng_start_bycps(env, dfa, ctx);
        }
        if (st->count_offset != 0) {
            if (!(st->flags & tirvo_fp_state_flag_counting))
                ctx->progress.count = 0;
            goto count_loop;
        }
        if (st->flags & tirvo_fp_state_flag_cannot_match)
            return end_cannot_match(env, ctx, first);
    }

count_loop:
    if (const tirvo_fp_cs_state *cs = cs_info(dfa, st)) {
        // A counting state: its quiet bytes stay while no slot can fire;
        // any other symbol takes one step, and the state it leads to is
        // examined like one the main loop reached (its slots are set).
        if (!ctx->counting)
            return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_unknown_state);
        uint8_t *mem = tirvo_eng_cs_memory(ctx);
        for (;;) {
            if (cs->one_youngest && st->num_ids == 0)
                p = tirvo_eng_cs_run_youngest(dfa, cs, mem, walk != tirvo_eng_walk_bare ? s : ~0u,
                                              p, end);
            uint32_t quiet = tirvo_eng_cs_quiet(dfa, cs, mem);
            if (st->num_ids == 0) {
                const uint8_t *q = p;
                if (walk != tirvo_eng_walk_bare)
                    p = tirvo_eng_quiet_skip(dfa->aids, s, quiet, p, end);
                const uint32_t left = quiet - static_cast<uint32_t>(p - q);
                const uint8_t *lim = static_cast<uint32_t>(end - p) > left ? p + left : end;
                while (p != lim && tirvo_eng_cs_is_quiet(cs, *p))
                    ++p;
                tirvo_eng_cs_advance(mem, static_cast<uint64_t>(p - q));
            } else if (quiet > 0 && p != end && tirvo_eng_cs_is_quiet(cs, *p)) {
                // Staying enters the state again: its programs start anew.
                ++p;
                tirvo_eng_cs_advance(mem, 1);
                sync_pos();
                if (tirvo_eng_earlier_in_stream(env, ctx))
                    return tirvo_eng_ctx_yield(env, ctx, first + step_yield_count);
                tirvo_eng_start_bycps(env, dfa, ctx);
                continue;
            }
            if (p == end) {
                sync_pos();
                return tirvo_eng_ctx_wait(env, ctx, first + step_count);
            }
            bool counted;
            s = tirvo_eng_cs_step(dfa, cs, mem, *p++, &counted);
            ctx->state.dfa_state = s;
            sync_pos();
            if (s < first_active)
                goto main_loop;
            st = state_record(dfa, s);
            cs = cs_info(dfa, st);
            if (!cs || st->num_ids != 0 || (st->flags & tirvo_fp_state_flag_cannot_match))
                goto examine_reached;
        }
    }
    // Up to N - 1 bytes of the set stay in the count state; the byte that
    // leaves the loop is read by the main loop through the ordinary
    // transition.
    {
        const tirvo_fp_count *count = count_info(dfa, st);
        if (walk != tirvo_eng_walk_bare)
            p = tirvo_eng_count_skip(dfa->aids, s, count->count, &ctx->progress.count, p, end);
        for (;;) {
            if (p == end) {
                sync_pos();
                return tirvo_eng_ctx_wait(env, ctx, first + step_count);
            }
            if (!tirvo_fp_count_contains(count, *p))
                break;
            if (++ctx->progress.count >= count->count)
                break;
            ++p;
            if (st->num_ids != 0) {
                sync_pos();
                if (tirvo_eng_earlier_in_stream(env, ctx))
                    return tirvo_eng_ctx_yield(env, ctx, first + step_yield_count);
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
                     tirvo_eng_result *r, bool fresh = true) {
    constexpr uint8_t first = dfa_width<Entry>::first;
    if (t < static_cast<uint32_t>(dfa->first_active_state))
        return 0;
    const tirvo_fp_state *st = state_record(dfa, t);
    if (fresh)
        enter_fresh(dfa, st, ctx);
    if (st->num_ids != 0)
        tirvo_eng_start_bycps(env, dfa, ctx);
    if (st->count_offset != 0) {
        if (!(st->flags & tirvo_fp_state_flag_counting))
            ctx->progress.count = 0;
        *r = tirvo_eng_ctx_wait(env, ctx, first + step_count);
        return 1;
    }
    if (st->flags & tirvo_fp_state_flag_cannot_match) {
        *r = tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_end);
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
    uint32_t s = ctx->state.dfa_state;
    tirvo_eng_result r = tirvo_eng_result_undefined;

    switch (static_cast<uint8_t>(ctx->resume - first)) {
    case step_examine:
        if (s >= first_active) {
            const tirvo_fp_state *st = state_record(dfa, s);
            enter_fresh(dfa, st, ctx);
            if (st->num_ids != 0)
                tirvo_eng_start_bycps(env, dfa, ctx);
            if (st->count_offset != 0) {
                if (!(st->flags & tirvo_fp_state_flag_counting))
                    ctx->progress.count = 0;
                goto count_case;
            }
            if (st->flags & tirvo_fp_state_flag_cannot_match)
                return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_end);
        }
        goto main_case;
    case step_main:
        goto main_case;
    case step_count:
        goto count_case;
    case step_yield_entry:
    case step_yield_main:
    case step_yield_count:
        tirvo_eng_internal_error();
    default:
        return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_unknown_state);
    }

main_case : {
    const uint32_t t = special_target<Entry>(dfa, s, c);
    ctx->state.dfa_state = t;
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    if (t != s && enter_on_special<Entry>(env, ctx, dfa, t, &r))
        return r;
    return tirvo_eng_ctx_wait(env, ctx, first + step_main);
}

count_case : {
    const tirvo_fp_state *st = state_record(dfa, s);
    if (const tirvo_fp_cs_state *cs = cs_info(dfa, st)) {
        // A counting state steps on the symbol; staying after a counted
        // symbol enters the state again (its programs start anew), staying
        // after an assertion symbol does not.
        ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
        if (c >= TIRVO_ALPHABET_SIZE || !ctx->counting)
            return tirvo_eng_ctx_wait(env, ctx, first + step_count);
        bool counted;
        uint8_t *mem = tirvo_eng_cs_memory(ctx);
        // The values before the step tell whether staying is staying in the
        // same superstate (no new start of the programs) or in one that
        // only differs in its counter values.
        const bool programs = st->num_ids != 0;
        tirvo_owned_block before(programs ? dfa->counting_memory : 0);
        if (programs && before.p)
            std::memcpy(before.p, mem, dfa->counting_memory);
        const uint32_t t = tirvo_eng_cs_step(dfa, cs, mem, c, &counted);
        if (t == s) {
            if (programs && (!before.p || !tirvo_eng_cs_same_values(dfa, cs, before.p, mem)))
                tirvo_eng_start_bycps(env, dfa, ctx);
            return tirvo_eng_ctx_wait(env, ctx, first + step_count);
        }
        ctx->state.dfa_state = t;
        if (enter_on_special<Entry>(env, ctx, dfa, t, &r, false))
            return r;
        return tirvo_eng_ctx_wait(env, ctx, first + step_main);
    }
    const tirvo_fp_count *count = count_info(dfa, st);
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    if (c < 260 && tirvo_fp_count_contains(count, static_cast<int>(c)) &&
        ctx->progress.count + 1 < count->count) {
        ++ctx->progress.count;
        if (st->num_ids != 0)
            tirvo_eng_start_bycps(env, dfa, ctx);
        return tirvo_eng_ctx_wait(env, ctx, first + step_count);
    }
    const uint32_t t = special_target<Entry>(dfa, s, c);
    if (t == s)
        return tirvo_eng_ctx_wait(env, ctx, first + step_count);
    ctx->state.dfa_state = t;
    if (enter_on_special<Entry>(env, ctx, dfa, t, &r))
        return r;
    return tirvo_eng_ctx_wait(env, ctx, first + step_main);
}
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
        return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_unknown_state);
    return dfa_run<Entry>(env, ctx, static_cast<const tirvo_fp_dfa *>(prog), data, length);
}

template <class Entry>
int dfa_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c) {
    if (!dfa_resume<Entry>(ctx)) [[unlikely]]
        return tirvo_eng_ctx_end_with(env, ctx, tirvo_eng_result_unknown_state);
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
