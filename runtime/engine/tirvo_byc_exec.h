// The byte-code interpreter: runs the program of a byte-code context over a
// block of stream bytes or one special character.
//
// A program is a stack machine over 32-bit cells (a 64-bit value takes two
// cells, low half below). The interpreter runs it until it ends, needs
// stream data that has not arrived (it waits: pc, resume point and the
// partial state of the instruction stay in the context and on its stack) or
// must let an earlier context go first (it yields). Every access to a
// variable, every situation report and every cancellation is ordered: it
// happens only when no other context of the list is earlier, so that effects
// follow stream order whatever the cuts between blocks.
//
// Dispatch: each of the two entries (block and special character) is one
// function with a table of 256 handlers indexed by the opcode byte. A handler
// ends by fetching the next opcode and jumping straight to its handler (GCC's
// labels as values, also understood by clang), so there is neither a central
// loop nor a switch; undefined opcodes have a handler that ends the context
// with "Unknown instruction". A second table per entry, indexed by resume
// point, takes a paused context up where it stopped. Tracing replaces the
// handlers of 13 opcodes (OFFSET, the ten variable stores, SID, SID_LIT) in
// both opcode tables and puts them back; while tracing is off no handler
// tests a flag. The stream readers print their traces (CRC, the parses)
// after a test of the debug flag, once per completed instruction.
//
// Measured cost (bench/byc_dispatch_bench, release preset, GCC 12, processor
// time on the shared 2-core development machine): about 0.5 ns per NOP and
// 0.7 to 1.1 ns per arithmetic, comparison or skip instruction, dispatch
// included; figures in bench/byc_dispatch_bench.md.
//
// Special characters: no instruction yields. A stream reader that meets the
// missing-data character ends its context with "Context cannot be continued
// with missing character"; the end character completes a text number; any
// other special character passes the reader by (its context moves 2
// positions on and waits). A reader that is first reached during a special
// call waits with pc at its own opcode (resume 1), so that the next block
// runs it from its start; a context already waiting inside a reader keeps
// its pc and resume point. Going back to the previously stored pc instead
// would run the instructions before the reader a second time (situations
// reported twice, variables updated twice).
//
// Hostile files: the loader checks the code (whole instructions, skips that
// land on instructions, relocation entries for every variable operand, DFA
// operands in range), so the interpreter only checks what depends on the run:
// the stack bounds, zero divisors, frames (a variable instruction without its
// frame ends the context with "Variable frame missing", as OFFSET does), and
// the CRC's marker cell, whose non-zero value ends the context with "Unknown
// instruction" (no file the compiler writes has one, and the loader cannot
// tell, since the cell may come from a variable).
#ifndef TIRVO_ENGINE_TIRVO_BYC_EXEC_H
#define TIRVO_ENGINE_TIRVO_BYC_EXEC_H

#include "runtime/engine/tirvo_eng_ctx.h"

#include <cstdint>

// Runs the byte-code context `ctx`, the first of env->list, at its resume
// point over the block bytes `data`[0 .. length) (data is the byte at
// ctx->pos). `code` is the start of the program's relocated code. Returns a
// tirvo_eng_result: 1 or an error code when the context ended (it is
// released then), 3 when it waits for more data, 4 when it yielded.
int tirvo_byc_exec(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const uint8_t *code, const uint8_t *data,
                   uint32_t length);

// The same for the special character `c` (256 to 259). Aborts with
// "internal error\n" on the error stream when the context is at a yield
// resume point, which cannot be pending between calls.
int tirvo_byc_exec_special(tirvo_eng_env *env, tirvo_byc_ctx *ctx, const uint8_t *code, int c);

// Puts the tracing handlers into the opcode table of tirvo_byc_exec (`on` 1)
// or the plain ones back (`on` 0). Returns 0. Call only while no engine call
// runs.
int tirvo_byc_exec_set_tracing(int on);

// The same for the table of tirvo_byc_exec_special.
int tirvo_byc_exec_special_set_tracing(int on);

// 1 while the opcode table of tirvo_byc_exec (`special` 0) or of
// tirvo_byc_exec_special (`special` 1) holds the tracing handlers.
int tirvo_byc_exec_tracing(int special);

#endif
