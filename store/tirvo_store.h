// Fingerprint file writer: the last stage of a compile.
//
// The file is a gzip stream (level 9) of records in the vabo encoding, in
// this order: one header record, one record per variable (in the order of
// the variable registry), one per situation (ascending as signed values), one
// per byte-code program (ascending id), and for every regex entry its DFA
// record followed by one record per DFA state (ascending state id). The
// loader (runtime/loader/tirvo_load.h) reads exactly this.
//
// Each record is encoded into one fixed buffer and appended to the
// uncompressed stream, which the writer keeps and compresses in one piece at
// the end with libdeflate's level 9: one gzip member whose header is the one
// zlib writes, so that only the compressed bytes differ from a zlib-written
// file. A stream that would pass 128 MB goes through zlib's streaming level 9
// from there on instead, so the writer's memory stays bounded however large
// the DFAs are. The record buffer holds the largest record the loader
// accepts (TIRVO_FP_MAX_RECORD_BODY after the record's kind and length):
// a state that runs thousands of expressions still fits, and a record the
// loader could not read is refused here instead of being written.
//
// Next-state vectors hold one entry per input symbol, each the target state
// id in the fewest bytes that hold the largest id of the DFA (none for a DFA
// of one state).
#ifndef TIRVO_STORE_TIRVO_STORE_H
#define TIRVO_STORE_TIRVO_STORE_H

struct tirvo_compile_ctx;

// Writes the fingerprint file named by `ctx->dfa_file_name` ("-": the
// standard output) from everything the earlier stages built, and adds the
// uncompressed size of every state record to `ctx->state_record_bytes`. On
// failure prints its message and sets `ctx->error` to 5 (2 when memory is
// exhausted). A regular file is
// written under a temporary name beside it and renamed on success, so a
// failure leaves no partly written file (and an older one stays as it was).
// The compressed stream is written in pieces of 8 KB: a failed full piece is
// reported as a failed write ("File write failed: <name> ..."), a failed last
// piece or close as a failed close ("error while flushing and closing
// compressed file: <code> (<name>: <reason>)"); both messages name the file
// and give the system's reason. Aborts when zlib refuses the compression
// parameters.
void tirvo_store_fingerprint(tirvo_compile_ctx *ctx);

#endif
