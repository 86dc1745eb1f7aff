// DFA execution over data blocks.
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
#ifndef TIRVO_ENGINE_TIRVO_ENG_DFA_H
#define TIRVO_ENGINE_TIRVO_ENG_DFA_H

#include <tirvo/tirvo_inspect.h>

#include "runtime/engine/tirvo_eng_ctx.h"

#include <cstddef>
#include <cstdint>

/* The handlers of the engine entries (runtime/engine/tirvo_eng.h) for the resume
 * points of DFA contexts. `prog` is the context's tirvo_fp_dfa; `data` is the byte at the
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
 * A context of another kind, or a resume point outside the handler's range,
 * ends with 7. */
int tirvo_eng_dfa16_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                         const uint8_t *data, uint32_t length);
int tirvo_eng_dfa32_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                         const uint8_t *data, uint32_t length);
int tirvo_eng_dfa16_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c);
int tirvo_eng_dfa32_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog, int c);
#endif
