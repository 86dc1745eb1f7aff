// What the interpreter's instructions do beyond their stack: the traces of
// the traced instructions, $offset, starting sub-expressions and
// record-marking normalizers, the two cancellations and the store of
// parse_length. These are the interpreter's cold paths; the dispatch loop
// (tirvo_byc_exec.cc) keeps only what runs per instruction, so that it
// reads as the instruction set does.
#ifndef TIRVO_ENGINE_TIRVO_BYC_EFFECTS_H
#define TIRVO_ENGINE_TIRVO_BYC_EFFECTS_H

#include "runtime/engine/tirvo_eng_ctx.h"

#include <cstdint>
#include <cstdio>

// With debug output on, prints the trace prefix of the running context
// `ctx` and returns the debug stream for the rest of the line; else null.
FILE *tirvo_byc_trace_start(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx);

// The trace of a variable store: "$name@size = value\n" for the shared
// variable at bit position `p` (`shared`) or "name@size = value\n" for a
// local one. Prints "Could not make variable name reverse map: out of
// memory\n" to the error stream when the name cannot be found for lack of
// memory.
[[gnu::cold]] void tirvo_byc_trace_store(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx,
                                         bool shared, uint32_t p, uint64_t value);

// The trace of SID and SID_LIT: "sid %u (0%o): file: position\n".
[[gnu::cold]] void tirvo_byc_trace_sid(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx,
                                       uint32_t sid);

// $offset at the byte `current` of the block: returns 0 and stores the
// value, or the result that ends the context (12: the matchable has no
// offset variable, 13: the frame that holds it is missing).
int tirvo_byc_offset_value(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx,
                           const uint8_t *current, uint32_t *value);

// SUBDFA (`record_marking` false) and RMDFA (true) of DFA `d` of the running
// context's file: applies the DFA's instance bound (a refused start prints
// its trace and is no error), then starts the DFA context or the normalizer
// at the context's position. Returns 0, or 10 when there was no storage.
int tirvo_byc_start_subexpression(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint32_t d,
                                  bool record_marking);

// END_PARENT: ends the DFA context that started `ctx`, if it still runs.
void tirvo_byc_end_parent(tirvo_eng_env *env, tirvo_byc_ctx *ctx);

// END_FP_CTX: releases every other context of env->list with its instance
// counter, without touching the parallel count.
void tirvo_byc_end_others(tirvo_eng_env *env, tirvo_byc_ctx *ctx);

// Stores the `n` digits of a text parse into the agent's shared variable
// parse_length (when the agent has a shared frame) and, with debug on,
// prints "parse_length = %u\n" and "parsed text int: %I64u\n".
void tirvo_byc_store_parse_length(tirvo_eng_env *env, const tirvo_byc_ctx *ctx, uint32_t n,
                                  uint64_t value);

#endif
