// DFA execution over data blocks, and the record-marking normalizer.
//
// A DFA context walks one DFA of a loaded file over the stream. Its resume
// point says where it goes on: 2 to 7 for DFAs with 16-bit transition tables,
// 8 to 13 for 32-bit tables (examine the current state, main loop, count
// loop, and the three program starts after a yield). The width is chosen once
// when the context is made, so the steps are one template instantiated per
// entry type and no step ever tests the width.
//
// The main loop is the hot path. Every state below the DFA's
// first_active_state needs nothing but its table row, so the loop
// (tirvo_eng_dfa_scan) keeps the state in a register and does, per byte, one
// table load, one comparison with first_active_state and the end-of-data
// test: no call, no write to the context, unrolled four bytes at a time with
// the end tested once per four bytes. The state and the position are stored
// once when the loop stops, on the first state that asks for work (programs,
// a count state, cannot-match) or at the end of the data. Because the
// compiler numbers the plain states first, one unsigned comparison sorts
// every target.
//
// A count state keeps at most N - 1 consecutive bytes of its set before its
// ordinary transitions take over; the count loop tests membership in the
// 320-bit set with one load and one shift.
//
// A walk runs ahead of the other contexts inside a block, but everything it
// does that others can see happens in stream order: it yields before it
// starts programs and before it ends on a cannot-match state (which frees
// its instance counter) while an earlier context waits, so that what is
// reported does not depend on where the stream was cut.
//
// A normalizer (resume 25 and 26) strips 4-byte record-marking headers from
// the stream and feeds the fragment bodies to its own list of contexts.
#ifndef TIRVO_ENGINE_TIRVO_ENG_DFA_H
#define TIRVO_ENGINE_TIRVO_ENG_DFA_H

#include <tirvo/tirvo.h>

#include "runtime/engine/tirvo_eng_ctx.h"

#include <cstddef>
#include <cstdint>

/* Resume points of DFA contexts and normalizers. A DFA context uses the
 * first six for 16-bit tables and the same steps shifted by
 * TIRVO_RESUME_DFA_WIDE_SHIFT for 32-bit tables. */
enum {
    TIRVO_RESUME_DFA_EXAMINE = 2,     /* examine the current state, then the main loop */
    TIRVO_RESUME_DFA_MAIN = 3,        /* main loop */
    TIRVO_RESUME_DFA_COUNT = 4,       /* count loop */
    TIRVO_RESUME_DFA_YIELD_ENTRY = 5, /* start the current state's programs after a yield */
    TIRVO_RESUME_DFA_YIELD_MAIN = 6,  /* the same for a state reached in the main loop */
    TIRVO_RESUME_DFA_YIELD_COUNT = 7, /* the same inside the count loop */
    TIRVO_RESUME_DFA_WIDE_SHIFT = 6,  /* 8 to 13: the same steps for 32-bit tables */
    TIRVO_RESUME_DFA_LAST = 13,       /* the last DFA resume point */
};

// The byte loop that every walk of the main loop shares. From `*state`,
// `next(s, byte)` takes one transition; the walk stops right after the first
// state for which `stops(s)` holds, or at `end`. Four bytes per round while
// at least four remain; a round stops at the first stopping state, so no
// byte is read beyond it. `ahead(s, p)` runs at the start of every round and
// may move p forward over bytes that leave s where it is (the identity for
// walks that skip nothing). Returns the first byte not read and leaves the
// state reached in `*state`.
template <class State, class Next, class Stops, class Ahead>
inline const uint8_t *tirvo_eng_walk_bytes(State *state, const uint8_t *p, const uint8_t *end,
                                           Next next, Stops stops, Ahead ahead) {
    State s = *state;
    while (end - p >= 4) {
        p = ahead(s, p);
        if (end - p < 4)
            break;
        s = next(s, p[0]);
        if (stops(s)) {
            p += 1;
            goto done;
        }
        s = next(s, p[1]);
        if (stops(s)) {
            p += 2;
            goto done;
        }
        s = next(s, p[2]);
        if (stops(s)) {
            p += 3;
            goto done;
        }
        s = next(s, p[3]);
        p += 4;
        if (stops(s))
            goto done;
    }
    while (p != end) {
        s = next(s, *p++);
        if (stops(s))
            break;
    }
done:
    *state = s;
    return p;
}

// The `ahead` of walks that skip nothing.
struct tirvo_eng_no_skip {
    const uint8_t *operator()(uint32_t, const uint8_t *p) const { return p; }
};

// Runs the DFA from `*state` over the bytes from `p` up to `end` and stops
// right after the first target at or above `first_active`, or at `end`.
// Returns the first byte not read and leaves the state reached in `*state`.
// `table` is the DFA's transition table with entries of type Entry; `ahead`
// as in tirvo_eng_walk_bytes.
template <class Entry, class Ahead = tirvo_eng_no_skip>
inline const uint8_t *tirvo_eng_dfa_scan(const Entry *table, uint32_t first_active, uint32_t *state,
                                         const uint8_t *p, const uint8_t *end, Ahead ahead = {}) {
    return tirvo_eng_walk_bytes(
        state, p, end,
        [table](uint32_t s, uint8_t b) -> uint32_t {
            return table[static_cast<size_t>(s) * 256 + b];
        },
        [first_active](uint32_t s) { return s >= first_active; }, ahead);
}

// 1 when `symbol` (0-259) is in the counted set of `count`.
inline bool tirvo_eng_dfa_counted(const tirvo_fp_count *count, uint32_t symbol) {
    return (count->charset[symbol >> 3] >> (symbol & 7)) & 1;
}

/* The handlers of the engine entries (runtime/engine/tirvo_eng.h) for the resume
 * points of DFA contexts and normalizers. `prog` is the context's
 * tirvo_fp_dfa (unused by the normalizer); `data` is the byte at the
 * context's `pos` and `length` counts the bytes from there to the end of the
 * block.
 *
 * tirvo_eng_dfa16_exec (resume 2-7) and tirvo_eng_dfa32_exec (8-13) walk the
 * DFA: 1 when the context ended on a cannot-match state, 3 when it waits at
 * the end of the data, 4 when it yielded so that an earlier context starts
 * first. tirvo_eng_dfa16_special and tirvo_eng_dfa32_special take one special
 * character `c` (256 to 259; any other value takes no transition): they
 * never yield, end with 1 or wait (3) with `pos` 2 higher; a yield resume
 * point pending there is an internal error ("internal error\n" on the error
 * stream, and the process aborts).
 *
 * tirvo_eng_rm_exec (25, 26) assembles record-marking headers across blocks
 * and feeds the fragment bodies to the normalizer's own list;
 * tirvo_eng_rm_special passes the character to that list. Both return 3:
 * the normalizer waits, or it ended because of a zero-length header or
 * because its list became empty.
 *
 * A context of another kind, or a resume point outside the handler's range,
 * ends with 7. */
int tirvo_eng_dfa16_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                         const uint8_t *data, uint32_t length);
int tirvo_eng_dfa32_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                         const uint8_t *data, uint32_t length);
int tirvo_eng_dfa16_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c);
int tirvo_eng_dfa32_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c);
int tirvo_eng_rm_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, const uint8_t *data,
                      uint32_t length);
int tirvo_eng_rm_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c);

/* Ends the normalizer `ctx` of env->list: first every context of its own
 * list with its accounting (parallel count, instance counters, parents),
 * then the normalizer itself (tirvo_eng_ctx_end). */
void tirvo_eng_rm_end(tirvo_eng_env *env, tirvo_byc_ctx *ctx);

#endif
