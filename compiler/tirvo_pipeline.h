// The compile pipeline: the stages of one compile and their order.
//
// A compile runs a fixed sequence of stages over one compile context: check
// the options, set up the pool and the parser, parse, print the parse
// listings, compile the variable expressions to byte code, build the NFAs,
// build the superstates, write the fingerprint file and print the closing
// figure. The order lives here and nowhere else: the program runs the whole
// sequence (tirvo_compile_run), and tests and benchmarks that need the
// records of a compile halfway run the same sequence up to a named stage
// instead of calling the stages themselves.
//
// Two rules hold for every run: a stage runs only while the context's
// `error` is 0, so the first failure ends the run and is its result; and with
// the syntax check (-S) set, no stage after the byte code runs, so a run with
// -S ends successfully after the byte code whatever stage it was asked to
// reach. Each stage's own failures, messages and listings are those of the
// module that implements it.
#ifndef TIRVO_COMPILER_TIRVO_PIPELINE_H
#define TIRVO_COMPILER_TIRVO_PIPELINE_H

#include "compiler/tirvo_pool.h"

struct tirvo_compile_ctx;

// The stages in the order a compile runs them.
enum tirvo_pipeline_stage : int {
    tirvo_pipeline_stage_validate,    // the option combination (error 7, 8 or 9)
    tirvo_pipeline_stage_parse_setup, // the pool, the scanner, the outermost modifier record
    tirvo_pipeline_stage_parse,       // the whole input into the context (error 1)
    tirvo_pipeline_stage_listings,    // -D: the parse tree; --show-variables: the variables
    tirvo_pipeline_stage_byte_code,   // every variable expression (error 6); -S stops after it
    tirvo_pipeline_stage_nfa,         // the NFA of every regex entry, with its graphs
    tirvo_pipeline_stage_superstates, // a progress line, the superstates of every regex entry
    tirvo_pipeline_stage_store,       // the fingerprint file (error 5)
    tirvo_pipeline_stage_summary,     // --progress: the average uncompressed state record size
};

// The stage that ends a whole compile.
constexpr tirvo_pipeline_stage tirvo_pipeline_stage_last = tirvo_pipeline_stage_summary;

// The stage's name as written in the enumerator after its prefix
// ("byte_code"), for test and benchmark messages.
const char *tirvo_pipeline_stage_name(tirvo_pipeline_stage stage);

// Runs the stages from the first through `last` on `ctx`, which has been
// initialised and given its options. The pool obtains its chunks from
// `alloc` (the system's malloc when null; a test passes a failing one to
// exhaust memory at a chosen point) and gives them back with the system's
// free. Returns the context's `error` at the end of the run: 0 when every
// stage asked for ran (or -S ended the run after the byte code), else the
// code of the stage that failed. The records the stages built stay in the
// context until tirvo_compile_cleanup.
int tirvo_pipeline_run(tirvo_compile_ctx *ctx, tirvo_pipeline_stage last,
                       tirvo_pool_alloc_fn alloc = nullptr);

// Continues a run that ended successfully before `first`: runs the stages
// from `first` through `last` under the same two rules. A benchmark uses it to
// time one stage apart from those before it. Returns the context's `error`.
int tirvo_pipeline_resume(tirvo_compile_ctx *ctx, tirvo_pipeline_stage first,
                          tirvo_pipeline_stage last);

// The whole compile, as the program runs it: every stage from the first to
// the last with the system's allocator. Returns the final `error`.
int tirvo_compile_run(tirvo_compile_ctx *ctx);

#endif
