// The two engine entries: tirvo_eng_exec runs the first context of a list
// over a block of stream bytes, tirvo_eng_exec_special over one special
// character (256 \m, 257 \z, 258 \M, 259 \@). The matcher's feeding loop
// calls them again and again until every context has dealt with the block.
//
// Entry layout. Each entry takes the first context of env->list
// (tirvo_eng_take_first, which also prints the scheduling trace) and jumps
// through one table of handlers indexed by the context's resume point (8
// bits, so the table has 256 entries and needs no range test). The points
// and the kind that owns each are numbered in tirvo_eng_resume.h:
//
//   byte code (1, 14-24, 27-66)    the interpreter (tirvo_byc_exec)
//   DFA walk (2-7 and 8-13)        DFA execution, one handler per table width
//   normalizer (25, 26)            the record-marking normalizer
//   every other point              ends the context with "Unknown state"
//
// A handler gets the environment, the context, what tirvo_eng_take_first
// found for it (the start of the relocated code for byte code, the
// tirvo_fp_dfa for a DFA or normalizer) and the block or the character, and
// returns a tirvo_eng_result. Resume points are never shared between kinds,
// so the resume point alone chooses the handler; a handler still refuses a
// context of another kind (unknown state), which only an engine fault could
// produce.
//
// Tracing. tirvo_eng_debug_on and tirvo_eng_debug_off (the ground floor's
// settings) call the two switch functions this module registers through
// tirvo_eng_set_debug_switches before main runs; a switch swaps the
// interpreter's traced opcode handlers. The resume-point table stays the
// same: the DFA walk and the normalizer test the debug flag on their cold
// paths. The settings module prints the switch lines, once per entry.
#ifndef TIRVO_ENGINE_TIRVO_ENG_H
#define TIRVO_ENGINE_TIRVO_ENG_H

#include "runtime/engine/tirvo_eng_ctx.h"

#include <cstdint>

// The handler of one resume point for a block: `prog` is the start of the
// relocated code (byte code) or the tirvo_fp_dfa (DFA, normalizer); data is
// the byte at ctx->pos and length counts the bytes from there to the end of
// the block.
typedef int (*tirvo_eng_exec_handler)(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                                      const uint8_t *data, uint32_t length);

// The handler of one resume point for a special character `c`.
typedef int (*tirvo_eng_special_handler)(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const void *prog,
                                         int c);

// The handler table, by resume point.
struct tirvo_eng_handlers {
    tirvo_eng_exec_handler exec[256];       // for tirvo_eng_exec
    tirvo_eng_special_handler special[256]; // for tirvo_eng_exec_special
};

// The handler table.
extern const tirvo_eng_handlers tirvo_eng_handler_table;

// Runs the first context of env->list (which must not be empty) over the
// `length` bytes at `data`, the byte at that context's pos. Returns a
// tirvo_eng_result; a context that ended has been released.
int tirvo_eng_exec(tirvo_eng_env *env, const uint8_t *data, uint32_t length);

// Runs the first context of env->list over the special character `c`.
int tirvo_eng_exec_special(tirvo_eng_env *env, int c);

#endif
