/* The host interface of the tirvo run-time library.
 *
 * A host includes only this header (with a C or a C++ compiler) and links
 * the run-time library (pkg-config tirvo, or find_package(tirvo) and
 * tirvo::rt). docs/host.md walks through a complete host. The order of use:
 * 1. Settings: set the three output streams (errors, warnings, debug output)
 *    before any other call; optionally the allocation hooks, the load
 *    limits, the environment values that byte code reads and the
 *    destination-port provider.
 * 2. Per feeding thread: tirvo_eng_thread_init.
 * 3. Load fingerprint files (tirvo_load_fingerprint_file). A loaded file is
 *    read-only and belongs to the host until tirvo_free_fingerprint.
 * 4. Bind: put files into matchables (up to 32 files each) and bind the
 *    matchables into an agent, which lays out and relocates every variable;
 *    make the agent's shared variable frame.
 * 5. Per stream: a tirvo_matcher per matchable, tirvo_matcher_init, then
 *    tirvo_match_block for each block, tirvo_match_special for the special
 *    symbols (TIRVO_SYMBOL_END when the stream ends), tirvo_match_gap for
 *    lost bytes, tirvo_matcher_clone to fork a stream's state, and
 *    tirvo_matcher_uninit. Situations reach the host through the callback.
 * 6. Free the agent, the shared frame and the files; tirvo_eng_thread_uninit.
 *
 * Threads: loaded files and agents are read-only once made, so any number
 * of threads may load files and feed streams at once. Each feeding thread
 * sets itself up first (tirvo_eng_thread_init; it may do so, and leave with
 * tirvo_eng_thread_uninit, while other threads feed), uses a matcher on one
 * thread at a time, and feeds with a shared frame that no other thread uses
 * at the same time. Every other process-wide value is unlocked: the
 * settings (output streams, debug output, environment values, the
 * destination-port provider), the allocation hooks, the load limits and the
 * reset of tirvo_eng_reset_max_parallel change only while no loader or
 * engine call runs on any thread. The load counter is atomic. Every function
 * reports failure through its result; none aborts the host for bad input or
 * a file it cannot use.
 *
 * The file format's constants and the location record live in the schema,
 * tirvo/tirvo_format.h, which this header includes. The layout of a loaded
 * file, for tools that inspect one, is in tirvo/tirvo_inspect.h.
 */
#ifndef TIRVO_TIRVO_H
#define TIRVO_TIRVO_H

#include <tirvo/tirvo_format.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---- */

/* The version of this header and of the library built with it. */
#define TIRVO_VERSION_MAJOR 0
#define TIRVO_VERSION_MINOR 3
#define TIRVO_VERSION_PATCH 0
#define TIRVO_VERSION_STRING "0.3.0"
/* One number that grows with every release: major * 10000 + minor * 100 +
 * patch. */
#define TIRVO_VERSION_NUMBER                                                                       \
    (TIRVO_VERSION_MAJOR * 10000 + TIRVO_VERSION_MINOR * 100 + TIRVO_VERSION_PATCH)

/* The version of the library the host is linked with, as "major.minor.patch"
 * (static text); compare it with TIRVO_VERSION_STRING to detect a header
 * from another release. */
const char *tirvo_version(void);

/* The same as TIRVO_VERSION_NUMBER of the linked library. */
int tirvo_version_number(void);

/* ---- The special symbols a host feeds (tirvo_match_special) ---- */

#define TIRVO_SYMBOL_MISSING 256 /* \m: data is missing (tirvo_match_gap feeds it) */
#define TIRVO_SYMBOL_END 257     /* \z: the end of the stream's data */
#define TIRVO_SYMBOL_MARK 258    /* \M: an assertion symbol with the meaning a host gives it */
#define TIRVO_SYMBOL_AT 259      /* \@: another such assertion symbol */

/* ---- Settings: output streams, debug output, environment values ---- */

/* Returns the destination port of the stream being matched; gets the
 * argument given with the provider. */
typedef uint32_t (*tirvo_eng_dport_fn)(void *arg);

/* Sets the stream for error messages and makes it unbuffered. The stream
 * stays the caller's; null drops error messages. */
void tirvo_eng_set_error_stream(FILE *stream);

/* Sets the stream for warnings and makes it unbuffered; null drops them. */
void tirvo_eng_set_warning_stream(FILE *stream);

/* Sets the stream for debug output (traces, load dumps, graph dumps) and
 * makes it unbuffered; null drops it. */
void tirvo_eng_set_debug_stream(FILE *stream);

/* The three streams as set, or null before they are set. */
FILE *tirvo_eng_error_stream(void);
FILE *tirvo_eng_warning_stream(void);
FILE *tirvo_eng_debug_stream(void);

/* Turns debug output on: sets the debug flag and the print-addresses flag
 * (non-zero `print_addresses`: traces show the addresses of context lists,
 * else a null pointer), then switches tirvo_eng_exec and then
 * tirvo_eng_exec_special to their tracing handlers, printing
 * "tirvo: enabling tirvo_eng_exec() debug\n" and
 * "tirvo: enabling tirvo_eng_exec_special() debug\n" to the debug stream.
 * A switch that does not complete aborts the process. */
void tirvo_eng_debug_on(int print_addresses);

/* Turns debug output off: clears the debug flag, switches both entries back
 * and prints "tirvo: disabling tirvo_eng_exec() debug\n" and
 * "tirvo: disabling tirvo_eng_exec_special() debug\n" to the debug stream.
 * The print-addresses flag keeps its value. A switch that does not complete
 * aborts the process. */
void tirvo_eng_debug_off(void);

/* 1 while debug output is on, else 0. */
int tirvo_eng_debug_enabled(void);

/* 1 when traces print list addresses, else 0. */
int tirvo_eng_print_addresses(void);

/* Set the values of $major, $minor, $patch, $build and $fpver. */
void tirvo_eng_set_major(uint32_t value);
void tirvo_eng_set_minor(uint32_t value);
void tirvo_eng_set_patch(uint32_t value);
void tirvo_eng_set_build(uint32_t value);
void tirvo_eng_set_fpver(uint32_t value);

/* The values of $major, $minor, $patch, $build (initially 0) and $fpver
 * (initially 1). */
uint32_t tirvo_eng_major(void);
uint32_t tirvo_eng_minor(void);
uint32_t tirvo_eng_patch(void);
uint32_t tirvo_eng_build(void);
uint32_t tirvo_eng_fpver(void);

/* Sets the destination-port provider: `fn` (null: none) is called with
 * `arg` whenever a program reads $dport. */
void tirvo_eng_set_dport_provider(tirvo_eng_dport_fn fn, void *arg);

/* The provider's function and argument as set (null before). */
tirvo_eng_dport_fn tirvo_eng_dport_provider(void **arg);

/* The destination port: the provider's result, or 0 when none is set. */
uint32_t tirvo_eng_dport(void);

/* ---- Allocation hooks ----
 *
 * Every block that the loader and the engine allocate comes from one of 24
 * replaceable (obtain, release) pairs, one per kind of object, so that a
 * host can account for, limit or place each kind on its own. All pairs start
 * as the C library's malloc and free. An obtain function gets a size in bytes
 * and returns a block suitably aligned for any object, or null when there is
 * none; the loader and the engine turn null into their memory error. A
 * release function gets a block that the obtain function of the same pair
 * returned; it is never called with null. */

/* Obtains `size` bytes, or returns null. */
typedef void *(*tirvo_obtain_fn)(size_t size);

/* Gives back a block that the matching obtain function returned. */
typedef void (*tirvo_release_fn)(void *block);

/* The kinds of objects, one (obtain, release) pair each, in the order of the
 * arguments of tirvo_set_allocators. */
enum tirvo_alloc_kind {
    tirvo_alloc_kind_fingerprint = 0,      /* the fingerprint record */
    tirvo_alloc_kind_variables = 1,        /* the variable table */
    tirvo_alloc_kind_bycps = 2,            /* the program table */
    tirvo_alloc_kind_dfas = 3,             /* the DFA table */
    tirvo_alloc_kind_variable_name = 4,    /* variable names */
    tirvo_alloc_kind_code = 5,             /* program code */
    tirvo_alloc_kind_relocs = 6,           /* relocation tables */
    tirvo_alloc_kind_file_name = 7,        /* the file name */
    tirvo_alloc_kind_inflate = 8,          /* the decompressor's memory and the read windows */
    tirvo_alloc_kind_situations = 9,       /* the situation table */
    tirvo_alloc_kind_state_data = 10,      /* the state data block and the segments used while
                                              loading */
    tirvo_alloc_kind_tmp_file_name = 11,   /* the temporary file's name */
    tirvo_alloc_kind_shared_frame = 12,    /* shared variable frames */
    tirvo_alloc_kind_matchable_files = 13, /* the file entries of a matchable */
    tirvo_alloc_kind_reloc_var = 14,       /* relocated variable records */
    tirvo_alloc_kind_reloc_var_name = 15,  /* the names of relocated variables */
    tirvo_alloc_kind_matchable = 16,       /* matchable records */
    tirvo_alloc_kind_agent = 17,           /* agent records */
    tirvo_alloc_kind_eng_ctx = 18,         /* engine contexts */
    tirvo_alloc_kind_local_frame = 19,     /* the local variable frames of matchers */
    tirvo_alloc_kind_arena_block = 20,     /* the blocks of an agent's arena */
    tirvo_alloc_kind_inst_bound = 21,      /* the per-thread instance-count tables */
    tirvo_alloc_kind_kept_23 = 22,         /* kept; nothing allocates through it */
    tirvo_alloc_kind_reverse_map = 23,     /* the reverse maps of variable sets */
    tirvo_alloc_kind_count = 24            /* number of kinds */
};

/* Replaces all 24 pairs at once; each obtain function comes before the
 * release function of its pair, the pairs in the order of tirvo_alloc_kind.
 * A pair of which either function is null becomes the default pair (malloc,
 * free), so that a block is always released by the family that obtained it.
 * Call it only while no block of the loader or the engine is alive: a block
 * must go back to the release function of the pair that obtained it. */
void tirvo_set_allocators(
    tirvo_obtain_fn fingerprint_obtain, tirvo_release_fn fingerprint_release,
    tirvo_obtain_fn variables_obtain, tirvo_release_fn variables_release,
    tirvo_obtain_fn bycps_obtain, tirvo_release_fn bycps_release, tirvo_obtain_fn dfas_obtain,
    tirvo_release_fn dfas_release, tirvo_obtain_fn variable_name_obtain,
    tirvo_release_fn variable_name_release, tirvo_obtain_fn code_obtain,
    tirvo_release_fn code_release, tirvo_obtain_fn relocs_obtain, tirvo_release_fn relocs_release,
    tirvo_obtain_fn file_name_obtain, tirvo_release_fn file_name_release,
    tirvo_obtain_fn inflate_obtain, tirvo_release_fn inflate_release,
    tirvo_obtain_fn situations_obtain, tirvo_release_fn situations_release,
    tirvo_obtain_fn state_data_obtain, tirvo_release_fn state_data_release,
    tirvo_obtain_fn tmp_file_name_obtain, tirvo_release_fn tmp_file_name_release,
    tirvo_obtain_fn shared_frame_obtain, tirvo_release_fn shared_frame_release,
    tirvo_obtain_fn matchable_files_obtain, tirvo_release_fn matchable_files_release,
    tirvo_obtain_fn reloc_var_obtain, tirvo_release_fn reloc_var_release,
    tirvo_obtain_fn reloc_var_name_obtain, tirvo_release_fn reloc_var_name_release,
    tirvo_obtain_fn matchable_obtain, tirvo_release_fn matchable_release,
    tirvo_obtain_fn agent_obtain, tirvo_release_fn agent_release, tirvo_obtain_fn eng_ctx_obtain,
    tirvo_release_fn eng_ctx_release, tirvo_obtain_fn local_frame_obtain,
    tirvo_release_fn local_frame_release, tirvo_obtain_fn arena_block_obtain,
    tirvo_release_fn arena_block_release, tirvo_obtain_fn inst_bound_obtain,
    tirvo_release_fn inst_bound_release, tirvo_obtain_fn kept_23_obtain,
    tirvo_release_fn kept_23_release, tirvo_obtain_fn reverse_map_obtain,
    tirvo_release_fn reverse_map_release);

/* Replaces the pair of one kind (a tirvo_alloc_kind below
 * tirvo_alloc_kind_count); either function null makes it the default pair
 * (malloc, free). Returns 0, or -1 for a kind out of range (nothing
 * changes). The same rule holds as for tirvo_set_allocators: call it only
 * while no block of that kind is alive. */
int tirvo_set_allocator(int kind, tirvo_obtain_fn obtain, tirvo_release_fn release);

/* ---- Loading fingerprint files ---- */

/* Results of a load. The texts are those of tirvo_load_error_text. Codes
 * 1, 10, 13, 15 and 16 are never produced by this loader. */
enum tirvo_load_error {
    tirvo_load_error_success = 0,       /* "Success" */
    tirvo_load_error_header_buffer = 1, /* "Internal error: too short buffer for record header" */
    tirvo_load_error_record_buffer = 2, /* "Too short buffer for record" */
    tirvo_load_error_record_header = 3, /* "Invalid record header" */
    tirvo_load_error_eof = 4,           /* "Unexpected end of file" */
    tirvo_load_error_read = 5,          /* "File read error" */
    tirvo_load_error_decode = 6,        /* "Decoding error" */
    tirvo_load_error_inflate = 7,       /* "Decompressing error" */
    tirvo_load_error_memory = 8,        /* "Memory allocation failed" */
    tirvo_load_error_internal = 9,      /* "Internal error" */
    tirvo_load_error_tmp_open = 10,     /* "Could not open temporary file." */
    tirvo_load_error_tmp_write = 11,    /* "Could not write to temporary file." */
    tirvo_load_error_tmp_read = 12,     /* "Could not read from temporary file." */
    tirvo_load_error_tmp_unlink = 13,   /* "Could not unlink temporary file." */
    tirvo_load_error_old_format = 14,   /* "Old DFA format detected (...)" */
    tirvo_load_error_old_decode = 15,   /* "Decoding error in old format DFA file" */
    tirvo_load_error_old_buffer = 16,   /* "Too short buffer for old DFA file record" */
    tirvo_load_error_limit = 17         /* "Load limit exceeded" (see tirvo_load_limits) */
};

/* A loaded fingerprint file. Hosts hold it by pointer; its layout, which
 * only inspection tools need, is in tirvo/tirvo_inspect.h. */
typedef struct tirvo_fingerprint tirvo_fingerprint;

/* What one load may spend. A file is untrusted: its compressed size says
 * little about what it inflates to, and its state counts size tables of up
 * to a kilobyte per state. A load that would go beyond a limit stops before
 * it decompresses, writes or allocates beyond it, prints a message that names
 * the limit to the error stream and fails with tirvo_load_error_limit. */
typedef struct tirvo_load_limits {
    uint64_t max_inflated_bytes; /* bytes the record stream may inflate to */
    uint64_t max_total_states;   /* states over all DFAs of the file */
    uint64_t max_memory_bytes;   /* bytes of the loaded file's tables, records and
                                    programs, which is what a load holds at its peak
                                    (the temporary file never holds more) */
} tirvo_load_limits;

/* The limits that hold until a host sets others. Together they keep a load
 * below 1 GB of memory and of temporary disk. */
#define TIRVO_LOAD_DEFAULT_MAX_INFLATED_BYTES ((uint64_t)256 << 20)
#define TIRVO_LOAD_DEFAULT_MAX_TOTAL_STATES ((uint64_t)1000000)
#define TIRVO_LOAD_DEFAULT_MAX_MEMORY_BYTES ((uint64_t)768 << 20)

/* Sets the limits of every later load; a field of 0, or a null `limits`,
 * takes the default. A process-wide setting: change it only while no load
 * runs. */
void tirvo_load_set_limits(const tirvo_load_limits *limits);

/* Stores the limits in force in `*limits`. */
void tirvo_load_get_limits(tirvo_load_limits *limits);

/* Opens `file_name` for reading in binary mode and loads it with
 * tirvo_load_fingerprint. Returns 5 without a message when the file cannot be
 * opened; otherwise the result of tirvo_load_fingerprint. */
int tirvo_load_fingerprint_file(const char *file_name, tirvo_fingerprint **fingerprint);

/* Loads the fingerprint file open on `stream` (at its start; it must be
 * seekable, and it stays the caller's), naming it `file_name` in messages
 * and in the record (null counts as ""). On success returns 0 and stores the
 * new fingerprint, owned by the caller, in `*fingerprint`; release it with
 * tirvo_free_fingerprint. On failure stores null, releases everything it had
 * allocated, prints "could not load fingerprint file %s: %d (%s)\n" to the
 * error stream and returns a code from 2 to 14, or 17 when the file goes
 * beyond a load limit (tirvo_load_error). */
int tirvo_load_fingerprint(FILE *stream, tirvo_fingerprint **fingerprint, const char *file_name);

/* Releases every table, name and block of `fingerprint`, its temporary file
 * when still open, and the record. Does nothing for null. */
void tirvo_free_fingerprint(tirvo_fingerprint *fingerprint);

/* 1 when `sid` is one of the fingerprint's situations, else 0 (binary search
 * in the sorted table). */
int tirvo_fingerprint_has_situation(const tirvo_fingerprint *fingerprint, int32_t sid);

/* The fixed text of load result `code`; "<unknown error code>" for any code
 * outside 0 to 17. */
const char *tirvo_load_error_text(int code);

/* ---- The engine ---- */

/* Result codes of the engine entries; codes above 4 are fingerprinting
 * errors that a feeding call reports. */
enum tirvo_eng_result {
    tirvo_eng_result_undefined = 0,       /* "Undefined": never returned */
    tirvo_eng_result_end = 1,             /* "End of byte code program": ended and released */
    tirvo_eng_result_missing_char = 2,    /* "Context cannot be continued with missing
                                             character": ended at missing data */
    tirvo_eng_result_end_of_block = 3,    /* "Reached end of input block": waits for data */
    tirvo_eng_result_yield = 4,           /* "Yield": an earlier context runs first */
    tirvo_eng_result_unknown_insn = 5,    /* "Unknown instruction" */
    tirvo_eng_result_not_supported = 6,   /* "Instruction not supported yet": never returned */
    tirvo_eng_result_unknown_state = 7,   /* "Unknown state": undefined resume point */
    tirvo_eng_result_stack_underflow = 8, /* "Stack underflow" */
    tirvo_eng_result_stack_overflow = 9,  /* "Stack overflow" */
    tirvo_eng_result_out_of_memory = 10,  /* "Out of memory": a sub-expression could not start */
    tirvo_eng_result_divide_by_zero = 11, /* "Divide by zero" */
    tirvo_eng_result_offset_missing = 12, /* "Offset missing (internal error)" */
    tirvo_eng_result_frame_missing = 13   /* "Variable frame missing (internal error)" */
};

/* The fixed text of engine result `code`; "<unknown error>" for any other
 * code. The text is static. */
const char *tirvo_eng_error_name(int code);

/* Receives what a feeding call reports: `user_data` as the host passed it,
 * `value` a situation id or one of the two events below, `pos` the position
 * in the current block of the context concerned. Its result is ignored. */
typedef int (*tirvo_eng_callback)(void *user_data, uint32_t value, uint16_t pos);

/* Event: a new maximum of parallel contexts was reached (see
 * tirvo_eng_max_parallel). */
#define TIRVO_EVENT_NEW_MAX_PARALLEL 0x11500u

/* Event: the hard limit of 32 parallel contexts refused a start; nothing was
 * started and matching goes on. */
#define TIRVO_EVENT_PARALLEL_LIMIT 0x11501u

/* ---- Engine threads: instance-count tables and statistics ----
 *
 * Every thread that feeds data keeps its own instance-count table, made by
 * tirvo_eng_thread_init and released by tirvo_eng_thread_uninit. All tables
 * are chained process-wide, under a lock, so that tirvo_eng_reset_max_parallel
 * reaches them: threads may add and remove their tables at any time; reset
 * only while no engine call runs. */

/* Sets up the calling thread's table. When the thread has none, obtains one
 * (zeroed, through the inst_bound allocation pair), sets its maximum to 1 and
 * chains it; returns -1 when no storage is available (the thread then has no
 * table, and feeding calls refuse to run on it). When the thread has one
 * already, checks that all its counters are zero; if one is not, prints
 * "Error: tirvo thread local inst_bound table not all zero! Fixing.\n" to
 * the error stream and zeroes them. Returns 0 then. */
int tirvo_eng_thread_init(void);

/* Unchains and releases the calling thread's table; nothing without one. */
void tirvo_eng_thread_uninit(void);

/* 1 when the calling thread has a table (tirvo_eng_thread_init succeeded
 * and tirvo_eng_thread_uninit was not called since), else 0. */
int tirvo_eng_thread_ready(void);

/* Sets the stream offset of the first byte of the current block, which the
 * debug trace adds to positions. Nothing without a table. */
void tirvo_eng_set_stream_offset(int64_t offset);

/* Sets the maximum of parallel contexts of every thread's table back to 1,
 * and the process-wide threshold of TIRVO_EVENT_NEW_MAX_PARALLEL with it. */
void tirvo_eng_reset_max_parallel(void);

/* The largest number of parallel contexts the calling thread has seen since
 * its set-up or the last reset (1 then); 0 without a table. */
int32_t tirvo_eng_max_parallel(void);

/* The name of the fingerprint file whose context set the thread's maximum,
 * or "<unknown>" when none did (or the thread has no table). The text
 * belongs to the loaded file. */
const char *tirvo_eng_max_parallel_name(void);

/* ---- Matchables and agents ----
 *
 * A matchable is an ordered set of up to 32 loaded files matched together on
 * one stream. An agent binds all matchables once: it places every variable in
 * a frame (one shared frame for the agent, one local frame per matcher),
 * relocates every program and identifies the result by a SHA-1 digest. The
 * loaded files stay the host's and must outlive the matchables and agents
 * built on them. */

typedef struct tirvo_matchable tirvo_matchable;
typedef struct tirvo_agent tirvo_agent;

/* Decides whether situation `sid` of matchable `matchable_ix` is kept:
 * non-zero keeps it; 0 blanks out every literal report of it. Gets the data
 * given to tirvo_agent_new. */
typedef int (*tirvo_agent_filter_fn)(void *filter_data, uint32_t sid, int matchable_ix);

/* Makes an empty matchable (no files, not all-shared), owned by the caller
 * until it is bound into an agent; null when there is no storage. */
tirvo_matchable *tirvo_matchable_new(void);

/* The most files one matchable holds. */
#define TIRVO_MATCHABLE_MAX_FILES 32

/* tirvo_matchable_add_file's result when the matchable is full. */
#define TIRVO_MATCHABLE_FULL (-2)

/* Appends `file` (borrowed; it must outlive the matchable). Returns 0 when
 * added; TIRVO_MATCHABLE_FULL without adding it, after "Too many files in a
 * matchable: ignoring %s\n" on the error stream, when the matchable already
 * has TIRVO_MATCHABLE_MAX_FILES files, or after "Too many start automata in
 * a matchable: ignoring ..." when the start automata of its files and this
 * one's would pass 32 (tirvo_file_num_start_dfas; a host with more files
 * binds several matchables and feeds a matcher of each); -1 when
 * there is no storage, and -1 with a message on the error stream when the file
 * holds a low-level DFA or no DFA, which this engine cannot run, or when the
 * matchable is bound to an agent already. Adding the 9th file prints a
 * warning: instance limits count only the first 8 files. */
int tirvo_matchable_add_file(tirvo_matchable *matchable, const tirvo_fingerprint *file);

/* Places the matchable's local variables and its offset in the agent's shared
 * frame (still one per file). Call before the matchable is bound; once it is
 * bound the call changes nothing. */
void tirvo_matchable_set_all_shared(tirvo_matchable *matchable);

/* The number of files of the matchable. */
int tirvo_matchable_num_files(const tirvo_matchable *matchable);

/* Prints "matchable ix %d (within this agent): ", then "fingerprint file: %s "
 * per file and "\n" to `stream`. */
void tirvo_matchable_print(FILE *stream, const tirvo_matchable *matchable);

/* Releases a matchable that no agent owns (never bound, or left to the caller
 * by a failed tirvo_agent_new), with its file entries; not the files. Does
 * nothing for null. */
void tirvo_matchable_free(tirvo_matchable *matchable);

/* Binds the `n` matchables into a new agent; `filter` (required) decides per
 * situation literal whether it is kept. On success the agent owns all `n`
 * matchables (tirvo_agent_free releases them). On failure returns null and
 * the caller still owns all `n` matchables, unchanged, to bind again or to
 * release with tirvo_matchable_free. It fails when storage runs out ("out of
 * memory while allocating a new dynamic agent\n" on the error stream, except
 * when the agent record itself cannot be had), when there are more than 256
 * matchables or a matchable is already bound, and when a frame would need bit
 * positions beyond 2^24 - 1 (each with a message on the error stream). */
tirvo_agent *tirvo_agent_new(int n, tirvo_matchable **matchables, tirvo_agent_filter_fn filter,
                             void *filter_data);

/* Releases the agent, its matchables, their variable sets and all relocated
 * code; not the loaded files. Does nothing for null. */
void tirvo_agent_free(tirvo_agent *agent);

/* Bytes of the agent's shared variable frame. */
int tirvo_agent_shared_frame_size(const tirvo_agent *agent);

/* A zeroed shared frame for the agent, owned by the caller (release it with
 * tirvo_agent_free_shared_frame), or null when there is no storage. */
void *tirvo_agent_new_shared_frame(const tirvo_agent *agent);

/* Releases a shared frame; does nothing for null. */
void tirvo_agent_free_shared_frame(void *frame);

/* The agent's 20-byte SHA-1 digest (inside the agent). */
const uint8_t *tirvo_agent_digest(const tirvo_agent *agent);

/* Copies the 20 digest bytes to `out`. */
void tirvo_agent_digest_copy(uint8_t *out, const tirvo_agent *agent);

/* Compares `digest` (20 bytes) with the agent's as five unsigned 32-bit
 * words, first word first: -1, 0 or 1. */
int tirvo_agent_digest_compare(const uint8_t *digest, const tirvo_agent *agent);

/* The bit position of the shared variable `name` of `size` bits, or -1. */
int32_t tirvo_agent_var_pos(const tirvo_agent *agent, const char *name, int32_t size);

/* Reads the shared variable `name` of `size` bits from `frame` into `*value`
 * (zero-extended; a 1-bit variable gives its bit). 0, or -1 when the agent
 * has no such variable. */
int tirvo_agent_get_var(const void *frame, const tirvo_agent *agent, const char *name, int32_t size,
                        uint64_t *value);

/* Writes the low `size` bits of `value` to the shared variable `name` of
 * `size` bits in `frame`. 0, or -1 when the agent has no such variable. With
 * debug on prints "variable $<name>@<size> set to <value>" to the debug stream. */
int tirvo_agent_set_var(void *frame, const tirvo_agent *agent, const char *name, int32_t size,
                        uint64_t value);

/* Calls `fn`(sid, data) for every situation id of `file`, in ascending order,
 * and stops at the first non-zero result, which it returns; 0 otherwise. */
int tirvo_file_for_each_sid(const tirvo_fingerprint *file, int (*fn)(int32_t sid, void *data),
                            void *data);

/* The name the file was loaded under, its file id and its number of
 * situations. */
const char *tirvo_file_name(const tirvo_fingerprint *file);
int32_t tirvo_file_id(const tirvo_fingerprint *file);
int32_t tirvo_file_num_situations(const tirvo_fingerprint *file);

/* The automata `file` starts at the stream start: 1, or more for a file
 * whose branches the compiler split into groups. A matchable holds files
 * whose start automata add up to at most 32 (tirvo_matchable_add_file). */
int tirvo_file_num_start_dfas(const tirvo_fingerprint *file);

/* 1 when `file` has a variable `name` of `size` bits that is shared
 * (`shared` non-zero) or local to each stream (`shared` 0), else 0. A host
 * uses it to tell a user that a name it asked for is a local variable, which
 * no shared frame holds. */
int tirvo_file_has_variable(const tirvo_fingerprint *file, const char *name, int32_t size,
                            int shared);

/* ---- Matchers: feeding a stream ----
 *
 * A matcher holds the matching state of one stream for one matchable of an
 * agent: the ordered list of its running contexts and its frame of local
 * variables. The host owns the record (it may embed it anywhere) and drives
 * it: tirvo_matcher_init when the stream begins, any number of
 * tirvo_match_block, tirvo_match_special and tirvo_match_gap calls, and
 * tirvo_matcher_uninit when it ends. A matcher is used by one thread at a
 * time, and that thread must have called tirvo_eng_thread_init; the agent
 * must outlive it. Situations reach the host through the callback passed
 * with each feeding call. */

/* Links of an intrusive list (the same record the engine uses for every
 * list of contexts). */
#ifndef TIRVO_LIST_LINKS_DEFINED
#define TIRVO_LIST_LINKS_DEFINED
typedef struct tirvo_list_links {
    struct tirvo_list_links *next; /* next member, or the head after the last member */
    struct tirvo_list_links *prev; /* previous member, or the head before the first member */
} tirvo_list_links;
#endif

/* The matching state of one stream. A zero-filled record counts as empty
 * (ready for tirvo_matcher_init; uninit and feeding calls do nothing). */
typedef struct tirvo_matcher {
    tirvo_list_links list; /* head of the ordered context list (engine-owned members) */
    uint8_t *local_frame; /* the local variable frame, or null */
} tirvo_matcher;

/* Makes `matcher` (its previous contents are ignored) a live matcher for
 * `matchable`, which must be bound into an agent: a zeroed local frame and
 * one DFA context per file. Returns 0, or -1 when storage runs out or the
 * matchable is not bound; the matcher is then empty. */
int tirvo_matcher_init(tirvo_matcher *matcher, tirvo_matchable *matchable);

/* Releases every context and the local frame; the matcher is empty and may
 * be initialised again. With debug on prints "matcher uninit". */
void tirvo_matcher_uninit(tirvo_matcher *matcher);

/* tirvo_matcher_uninit, then tirvo_matcher_init; the result of the latter. */
int tirvo_matcher_reinit(tirvo_matcher *matcher, tirvo_matchable *matchable);

/* Makes `copy` (its previous contents are ignored) an independent copy of
 * the live matcher `source` for the same `matchable`: contexts, their links
 * to one another and the local frame. Feeding both the same data afterwards
 * gives the same situations. Returns 0, or -1 when storage runs out; `copy`
 * is then empty. */
int tirvo_matcher_clone(tirvo_matcher *copy, const tirvo_matcher *source,
                        tirvo_matchable *matchable);

/* Feeds the `length` bytes at `data`, the next block of the stream, to
 * `matcher` for its matchable of `agent`, with the agent's `shared_frame`.
 * `callback`(user_data, value, pos) receives every situation found (and the
 * events TIRVO_EVENT_NEW_MAX_PARALLEL and TIRVO_EVENT_PARALLEL_LIMIT); `pos`
 * is the position in the block. `caller_data` is passed through and never
 * read. Positions are 16-bit: a block longer than 65534 bytes is fed as
 * consecutive pieces of at most 65534 bytes, exactly as if the host fed the
 * pieces itself, and `pos` is then relative to its piece; hosts that need
 * block positions feed at most 65534 bytes per call. A block of length 0
 * changes nothing. Errors of single contexts are reported on the error
 * stream ("fingerprinting error: %d") and matching goes on. */
void tirvo_match_block(tirvo_agent *agent, void *shared_frame, tirvo_matcher *matcher,
                       void *caller_data, const uint8_t *data, size_t length,
                       tirvo_eng_callback callback, void *user_data);

/* Feeds one special character: TIRVO_SYMBOL_MISSING, TIRVO_SYMBOL_END,
 * TIRVO_SYMBOL_MARK or TIRVO_SYMBOL_AT (256 to 259); as tirvo_match_block
 * otherwise. */
void tirvo_match_special(tirvo_agent *agent, void *shared_frame, tirvo_matcher *matcher,
                         void *caller_data, uint32_t special, tirvo_eng_callback callback,
                         void *user_data);

/* The stream lost `missing` bytes: feeds the missing-data character (every
 * context waiting inside a stream-reading instruction ends) and advances the
 * stream offset that $offset reads by `missing`. */
void tirvo_match_gap(tirvo_agent *agent, void *shared_frame, tirvo_matcher *matcher,
                     void *caller_data, uint64_t missing, tirvo_eng_callback callback,
                     void *user_data);

/* The callback of a matcher's set-up: prints "Too many files in a
 * matchable" (no line end) to the error stream for
 * TIRVO_EVENT_PARALLEL_LIMIT and ignores everything else. Returns 0. */
int tirvo_match_default_callback(void *user_data, uint32_t value, uint16_t pos);

#ifdef __cplusplus
}
#endif

#endif
