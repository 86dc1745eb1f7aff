// The two engine entries: tirvo_eng_exec runs the first context of a list
// over a block of stream bytes, tirvo_eng_exec_special over one special
// character (256 \m, 257 \z, 258 \M, 259 \@). The matcher's feeding loop
// calls them again and again until every context has dealt with the block.
//
// Entry layout. Each entry takes the first context of env->list
// (tirvo_eng_take_first, which also prints the scheduling trace) and jumps
// through a table of handlers indexed by the context's resume point (8 bits,
// so the tables have 256 entries and need no range test):
//
//   resume  handler                         owner
//   0       unknown state: end with 7       this module
//   1       byte code: fetch at pc          interpreter (tirvo_byc_exec)
//   2-7     DFA walk, 16-bit table          DFA execution (slots left open)
//   8-13    DFA walk, 32-bit table          DFA execution (slots left open)
//   14-24   byte code: inside a reader      interpreter
//   25, 26  normalizer: header, body        DFA execution (slots left open)
//   27-66   byte code: after a yield        interpreter
//   67-255  unknown state: end with 7       this module
//
// The open slots hold the unknown-state handler until their author fills
// them in make_handlers (tirvo_eng.cc). A handler gets the environment, the
// context, what tirvo_eng_take_first found for it (the start of the
// relocated code for byte code, the tirvo_fp_dfa for a DFA or normalizer)
// and the block or the character, and returns a tirvo_eng_result. Resume
// points are never shared between kinds, so the resume point alone chooses
// the handler; a byte-code handler still refuses a context of another kind
// (unknown state), which only an engine fault could produce.
//
// Tracing. There are two sets of tables, plain and tracing; each entry
// reads through its own current table. tirvo_eng_debug_on and
// tirvo_eng_debug_off (runtime/ground/tirvo_eng_settings) call the two switch
// functions this module registers through tirvo_eng_set_debug_switches
// before main runs: a switch points its entry at the other table set and
// swaps the interpreter's traced opcode handlers. The settings module prints
// the switch lines, once per entry. The resume points 67 and 68, through
// which debug could also be switched by a context, are not used: switching
// is a settings call made while no engine call runs. Handlers that trace
// without a table of their own test the debug flag on their cold paths.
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

// One set of handler tables, by resume point.
struct tirvo_eng_handlers {
    tirvo_eng_exec_handler exec[256];       // for tirvo_eng_exec
    tirvo_eng_special_handler special[256]; // for tirvo_eng_exec_special
};

// The plain and the tracing handler tables.
extern const tirvo_eng_handlers tirvo_eng_plain_handlers;
extern const tirvo_eng_handlers tirvo_eng_tracing_handlers;

// Runs the first context of env->list (which must not be empty) over the
// `length` bytes at `data`, the byte at that context's pos. Returns a
// tirvo_eng_result; a context that ended has been released.
int tirvo_eng_exec(tirvo_eng_env *env, const uint8_t *data, uint32_t length);

// Runs the first context of env->list over the special character `c`.
int tirvo_eng_exec_special(tirvo_eng_env *env, int c);

#endif
