/* The host interface of the tirvo run-time library.
 *
 * A host includes only this header (with a C or a C++ compiler) and links
 * the run-time library. The order of use:
 * 1. Settings: set the three output streams (errors, warnings, debug output)
 *    before any other call; optionally the allocation hooks, the environment
 *    values that byte code reads and the destination-port provider.
 * 2. Load fingerprint files (tirvo_load_fingerprint_file). A loaded file is
 *    read-only and belongs to the host until tirvo_free_fingerprint.
 * 3. Matching: the engine's declarations follow below as the engine grows.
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
 * tirvo/tirvo_format.h, which this header includes.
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

/* Bits of `tirvo_fp_state.flags`. */
enum tirvo_fp_state_flag {
    tirvo_fp_state_flag_cannot_match = 1,              /* no match can follow */
    tirvo_fp_state_flag_matching_next_state_exists = 2 /* low-level DFA only */
};

/* One variable of a file. */
typedef struct tirvo_fp_variable {
    char *name;        /* zero-terminated copy of the name */
    uint8_t is_shared; /* 1 for a shared variable */
    int32_t size;      /* bits: 1, 8, 16, 32 or 64 */
} tirvo_fp_variable;

/* One relocation entry of a program. */
typedef struct tirvo_fp_reloc {
    int32_t pos;         /* position of the operand in the code (the byte after its opcode) */
    int32_t type;        /* a tirvo_fp_reloc_type */
    int32_t variable_id; /* type 3: index into the file's variables; else 0 */
} tirvo_fp_reloc;

/* One byte-code program. */
typedef struct tirvo_fp_bycp {
    int32_t len;                 /* number of code bytes */
    uint8_t *code;               /* copy of the code; null when len is 0 */
    int32_t required_stack_size; /* stack bytes the program needs, 0 to 1020 */
    int32_t num_relocs;          /* number of relocation entries */
    tirvo_fp_reloc *relocs;      /* the entries in ascending `pos`; null when there are none */
    int32_t bound;               /* instance bound; -1 for a program that reads no stream data */
    tirvo_location location;     /* source range (lines and columns; offsets 0); zero when the
                                    file has none */
} tirvo_fp_bycp;

/* One DFA. The transition table and the state block lie inside the
 * fingerprint's `data`. */
typedef struct tirvo_fp_dfa {
    void *table;                /* num_states x 256 targets, row by row: uint16_t entries when
                                   num_states <= 65536, else uint32_t */
    uint8_t *states;            /* num_states tirvo_fp_state records, then the overflow area */
    int32_t first_active_state; /* the number of plain states; the states from here up have
                                   programs, are cannot-match or count states */
    int32_t initial_state;      /* the start state, below num_states */
    int32_t index;              /* the DFA's id */
    int32_t num_states;         /* number of states, 1 to TIRVO_FP_MAX_STATES */
    size_t data_size;           /* bytes of this DFA's part of `data` */
    int32_t bound;              /* instance bound of the regular-expression entry */
    tirvo_location location;    /* as for programs */
    struct tirvo_dfa_aids *aids; /* what the loader computed to walk the table faster (not in
                                    the file); null when none */
} tirvo_fp_dfa;

/* The 32-byte record of one state, at `states` + 32 x state id. */
typedef struct tirvo_fp_state {
    uint16_t num_ids;      /* program ids, or situation ids in a low-level DFA */
    uint8_t flags;         /* tirvo_fp_state_flag bits */
    uint8_t reserved;      /* 0 */
    uint32_t count_offset; /* offset from `states` of the tirvo_fp_count, 0 when none */
    uint32_t ids_offset;   /* offset from `states` of num_ids 32-bit ids */
    union {
        uint16_t special16[4]; /* targets of the symbols 256-259, 16-bit tables */
        uint32_t special32[4]; /* the same, 32-bit tables */
        uint8_t room[20];      /* the rest; holds the id table when it fits. Unused in a
                                  low-level DFA, which has no special targets */
    } u;
} tirvo_fp_state;

/* Count information of a count state, 48 bytes in the overflow area. */
typedef struct tirvo_fp_count {
    uint32_t count;      /* the count value */
    uint32_t reserved;   /* 0 */
    uint8_t charset[40]; /* the counted symbols: five 64-bit little-endian words, symbol c is
                            bit c % 64 of word c / 64 (bit c % 8 of byte c / 8) */
} tirvo_fp_count;

/* A loaded fingerprint file. Every table is zeroed before it is filled. */
typedef struct tirvo_fingerprint {
    unsigned low_level_dfa : 1;   /* compiled for a low-level DFA */
    int32_t num_variables;        /* number of variables */
    tirvo_fp_variable *variables; /* indexed by variable id; null when none */
    int32_t num_byc_progs;        /* number of programs */
    tirvo_fp_bycp *bycps;         /* indexed by program id; null when none */
    int32_t num_situations;       /* number of situations */
    int32_t *situations;          /* situation ids sorted ascending (signed); null when none */
    int32_t num_dfas;             /* number of DFAs */
    tirvo_fp_dfa *dfas;           /* indexed by DFA id; null when none */
    char *file_name;              /* copy of the name the file was loaded under */
    uint64_t load_serial;         /* this load's number, from a process-wide counter from 0 */
    int32_t file_id;              /* the file id given at compile time */
    char *mmap_file;              /* name of the temporary file; null after the load */
    FILE *tmp_file;               /* the temporary file; null after the load */
    uint8_t *data;                /* tables, state records and overflow areas of all DFAs */
    size_t data_size;             /* bytes of `data` */
} tirvo_fingerprint;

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

/* 1 when the transition table and special targets of `dfa` have 32-bit
 * entries, else 0. */
static inline int tirvo_fp_dfa_wide(const tirvo_fp_dfa *dfa) {
    return dfa->num_states > TIRVO_FP_DFA_MAX_NARROW_STATES;
}

/* The state record of `state` (below num_states) of `dfa`. */
static inline const tirvo_fp_state *tirvo_fp_dfa_state(const tirvo_fp_dfa *dfa, int32_t state) {
    return (const tirvo_fp_state *)(dfa->states + (size_t)32 * (size_t)state);
}

/* The target of `state` on byte `byte` (0-255). */
static inline uint32_t tirvo_fp_dfa_target(const tirvo_fp_dfa *dfa, int32_t state, int byte) {
    size_t i = (size_t)state * 256 + (size_t)byte;
    return tirvo_fp_dfa_wide(dfa) ? ((const uint32_t *)dfa->table)[i]
                                  : ((const uint16_t *)dfa->table)[i];
}

/* The target of `state` on the special symbol `symbol` (256-259); not for a
 * low-level DFA, whose records hold no special targets. */
static inline uint32_t tirvo_fp_dfa_special_target(const tirvo_fp_dfa *dfa, int32_t state,
                                                   int symbol) {
    const tirvo_fp_state *s = tirvo_fp_dfa_state(dfa, state);
    return tirvo_fp_dfa_wide(dfa) ? s->u.special32[symbol - 256] : s->u.special16[symbol - 256];
}

/* The `num_ids` ids of `state`. */
static inline const uint32_t *tirvo_fp_dfa_state_ids(const tirvo_fp_dfa *dfa, int32_t state) {
    return (const uint32_t *)(dfa->states + tirvo_fp_dfa_state(dfa, state)->ids_offset);
}

/* The count information of `state`, or null when it has none. */
static inline const tirvo_fp_count *tirvo_fp_dfa_state_count(const tirvo_fp_dfa *dfa,
                                                             int32_t state) {
    uint32_t offset = tirvo_fp_dfa_state(dfa, state)->count_offset;
    return offset ? (const tirvo_fp_count *)(dfa->states + offset) : (const tirvo_fp_count *)0;
}

/* 1 when `symbol` (0-259) is in the counted set of `count`, else 0. */
static inline int tirvo_fp_count_contains(const tirvo_fp_count *count, int symbol) {
    return (count->charset[symbol >> 3] >> (symbol & 7)) & 1;
}

/* Writes the graph of `dfa`, one of the DFAs of `fingerprint`, to `stream`:
 * "digraph DFA {\n" and "  rankdir=LR;\n"; per state s the node
 * "  %d[shape=%s%s];" (box from the first active state up, else doublecircle
 * for the initial state and circle for the others; ", style=dotted" for a
 * cannot-match state), followed, when the state has ids, by a dot comment
 * that opens with "bycp_id_or_sid_cnt: %d id(s):" and lists " %d" per id,
 * and a line end; per count state
 * "  %d -> %d [ label = \"count %u:<set>\" ];\n"; per state and distinct
 * target, in the order of the first symbol that leads to it,
 * "  %u -> %u [ label = \"<set>\" ];\n"; and "}\n". The symbols are 0-259,
 * or 0-255 in a low-level DFA, whose records hold no special targets. */
void tirvo_fp_dfa_print_graph(FILE *stream, const tirvo_fingerprint *fingerprint,
                              const tirvo_fp_dfa *dfa);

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

/* Appends `file` (borrowed; it must outlive the matchable). Returns 0 when
 * added; 0 without adding it, after "Too many files in a matchable: ignoring
 * %s" on the error stream, when the matchable already has 32 files; -1 when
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

/* Links of an intrusive list (the same record the engine uses). */
#ifndef TIRVO_DL_LIST_LINKS_DEFINED
#define TIRVO_DL_LIST_LINKS_DEFINED
struct dl_list {
    struct dl_list *next; /* next member, or the head after the last member */
    struct dl_list *prev; /* previous member, or the head before the first member */
};
#endif

/* The matching state of one stream. A zero-filled record counts as empty
 * (ready for tirvo_matcher_init; uninit and feeding calls do nothing). */
typedef struct tirvo_matcher {
    struct dl_list list;  /* head of the ordered context list (engine-owned members) */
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

/* Feeds one special character: 256 (missing data), 257 (end of data), 258 or
 * 259; as tirvo_match_block otherwise. */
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
