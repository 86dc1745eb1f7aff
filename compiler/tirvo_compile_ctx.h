// The compile context: the one record of a compile of one fingerprint.
//
// The entry point initialises a context, applies every command-line option to
// it through one setter per option and runs the pipeline (tirvo_pipeline)
// once, which validates the combination first. Every stage receives the
// context, allocates from its pool and reports its first failure as a code in
// `error`; no later stage runs after a failure, and the code becomes the
// process exit status:
//
//   0 success              5 an output file could not be written
//   1 parse error          6 a variable expression did not compile
//   2 memory exhausted     7 no input name, 8 no input stream, 9 no -s or -S
//
// The context also holds the parser's and scanner's state, the parse results
// (regex entries, variable-expression entries, variables, situations) and the
// counters the progress output prints. The cleanup closes the streams the
// options opened, frees the superstate sets and releases the pool.
#ifndef TIRVO_COMPILER_TIRVO_COMPILE_CTX_H
#define TIRVO_COMPILER_TIRVO_COMPILE_CTX_H

#include "compiler/tirvo_pool.h"
#include "lang/tirvo_location.h"
#include "runtime/ground/avl.h"
#include "runtime/ground/dl_list.h"
#include "runtime/loader/tirvo_bitv.h"
#include "runtime/loader/tirvo_load_extent.h"

#include <tirvo/tirvo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct tirvo_modifier;
struct tirvo_regex_entry;

// Compile error codes (the process exit status when not 0).
constexpr int TIRVO_COMPILE_OK = 0;
constexpr int TIRVO_COMPILE_ERR_PARSE = 1;
constexpr int TIRVO_COMPILE_ERR_MEMORY = 2;
constexpr int TIRVO_COMPILE_ERR_OUTPUT = 5;
constexpr int TIRVO_COMPILE_ERR_BYTE_CODE = 6;
constexpr int TIRVO_COMPILE_ERR_NO_INPUT_NAME = 7;
constexpr int TIRVO_COMPILE_ERR_NO_INPUT_FILE = 8;
constexpr int TIRVO_COMPILE_ERR_NO_OUTPUT = 9;

// Number of input symbols: the 256 bytes and the four special symbols.
constexpr int TIRVO_DEFAULT_ALPHABET_SIZE = 260;
// Number of input symbols of a low-level DFA: the bytes only.
constexpr int TIRVO_LOW_LEVEL_ALPHABET_SIZE = 256;

// Bits of `parse_flags`.
constexpr uint8_t TIRVO_PARSE_GLOBAL_CASE_INSENSITIVE = 0x01;
constexpr uint8_t TIRVO_PARSE_QUIET = 0x02;
constexpr uint8_t TIRVO_PARSE_NEW_SITUATION_SYNTAX = 0x04;

// The option bits; declared in bit order from 0x0001 to 0x8000.
struct tirvo_compile_flags {
    uint16_t vgr_output : 1;              // 0x0001 -M: offsets in messages, quiet
    uint16_t syntax_check : 1;            // 0x0002 -S: stop after the byte code
    uint16_t case_insensitive : 1;        // 0x0004 -C
    uint16_t quiet : 1;                   // 0x0008 -q, -M: no warnings
    uint16_t show_parse_tree : 1;         // 0x0010 -D
    uint16_t parser_debug : 1;            // 0x0020 --parser-debug
    uint16_t show_byc : 1;                // 0x0040 -B
    uint16_t show_nfa : 1;                // 0x0080 --show-nfa
    uint16_t show_superstates : 1;        // 0x0100 --show-superstates
    uint16_t no_count_extension : 1;      // 0x0200 --no-count-extension, --low-level-DFA
    uint16_t no_count_superstates : 1;    // 0x0400 --no-count-superstates
    uint16_t show_variables : 1;          // 0x0800 --show-variables
    uint16_t progress : 1;                // 0x1000 --progress
    uint16_t no_main_count_extension : 1; // 0x2000 --no-main-count-extension
    uint16_t low_level_dfa : 1;           // 0x4000 --low-level-DFA
    uint16_t error_reported : 1;          // 0x8000 the parser reported an error
};
static_assert(sizeof(tirvo_compile_flags) == 2);

// One entry of the scanner's regex-argument stack: the group depth at which a
// "regex(" or "record_marking(" argument was opened.
struct tirvo_regex_arg {
    int32_t depth;         // the depth saved when the argument's "(" was read
    tirvo_regex_arg *next; // the entry below, or null
};

// Source position kept by the scanner.
struct tirvo_scan_position {
    int32_t paren_depth;              // groups open in REGEX mode
    int32_t first_column;             // column where the next token starts
    int32_t column;                   // current column
    int32_t first_line;               // line where the next token starts
    int32_t line;                     // current line
    int32_t first_offset;             // offset where the next token starts
    int32_t offset;                   // current offset
    tirvo_regex_arg *regex_arg_stack; // open regex arguments, innermost first
};

struct tirvo_compile_ctx {
    tirvo_pool pool;                         // every record of the compile
    tirvo_modifier *modifiers;               // innermost record of the modifier stack
    tirvo_scan_position scan_position;       // scanner position and group depth
    void *scanner;                           // the scanner instance
    int saved_mode;                          // scanner mode to resume after a comment
    uint8_t parse_flags;                     // TIRVO_PARSE_* bits
    uint32_t current_situation;              // latest situation marker; 0 = none yet
    int in_subexp;                           // inside "(?>...)"
    tirvo_regex_entry *main_entry;           // entry of the main regular expression
    int num_regex_entries;                   // number of regex entries
    dl_list regex_entries;                   // all regex entries, in id order
    int num_varexp_entries;                  // number of variable-expression entries; next id
    dl_list varexp_entries;                  // all variable-expression entries, in id order
    dl_list new_nfa_states;                  // NFA states made for the entry under construction
    int error;                               // the compile error code; 0 = no error
    int num_variables;                       // next variable id
    qle_avl_tree variables;                  // the variable registry
    int num_situations;                      // number of distinct situations
    qle_avl_tree situations;                 // the situation container
    tirvo_compile_flags flags;               // option bits
    uint32_t file_id;                        // numeric id of the fingerprint file (-i)
    const char *input_name;                  // "-f" path or "<cmdline arg>"
    FILE *input_file;                        // the fingerprint text
    const char *dfa_file_name;               // the -s path
    FILE *nfa_closure_graph_file;            // --nfa-closure-graph-file
    FILE *nfa_graph_file;                    // -x
    FILE *nfa_raw_graph_file;                // -X
    FILE *nfa_graph_before_renumbering_file; // --nfa-graph-file-before-renumbering
    FILE *dfa_graph_file;                    // -y
    // The names the graph streams were given on the command line, for the
    // messages of a failed write ("standard output" for "-").
    const char *nfa_closure_graph_file_name;
    const char *nfa_graph_file_name;
    const char *nfa_raw_graph_file_name;
    const char *nfa_graph_before_renumbering_file_name;
    const char *dfa_graph_file_name;
    int alphabet_size;                  // 260, or 256 for a low-level DFA
    int64_t state_record_bytes;         // uncompressed state record bytes written
    int64_t num_superstates;            // superstates made so far
    int64_t progress_second;            // wall-clock second of the last progress line
    int progress_shown;                 // a progress line has been printed
    int memory_exhausted;               // an allocation failed (error 2 is not a limit)
    uint32_t max_superstates;           // --max-superstates; 0 = TIRVO_DFA_MAX_SUPERSTATES
    bool no_main_count_extension_asked; // --no-main-count-extension was given (the flag itself
                                        // is cleared after the main entry's NFA)
    bool collapse_groups;     // the NFA under construction counts groups of one character set
    bool no_counting_sets;    // --no-counting-sets: one counter per superstate, never a
                              // counting set, whatever the DFA's size
    uint32_t group_budget;    // --group-budget: superstates one automaton of the main
                              // expression's branches may have before they are split into
                              // groups; 0 = TIRVO_DFA_GROUP_BUDGET
    bool no_groups;           // --no-groups: the main expression is always one automaton
    int num_start_entries;    // automata started at the stream start: the main entry and the
                              // last num_start_entries - 1 entries (its groups); 1 = no groups
    uint64_t store_whole_max; // the writer's limit for one-piece compression; 0 = 128 MB
    uint64_t lookahead_value; // the 8 value bytes of the token read last, which a syntax error
                              // message shows (the number, character or name)
    uint64_t stored_bytes;    // uncompressed record bytes the writer wrote
    tirvo_load_extent stored_extent;  // what a load of the written file holds (the writer counts
                                      // it as it writes the records)
    tirvo_load_limits checked_limits; // the load limits a written file is checked against;
                                      // a field of 0 is the loader's default
    // Frees the heap parts of the superstates of one entry; set by the
    // superstate construction when it makes the first ones, called by the
    // cleanup for every entry, so that this module needs no construction.
    void (*release_superstates)(tirvo_regex_entry *entry);
};

// Size of the record, for callers that place it in their own storage.
std::size_t tirvo_compile_ctx_size();

// The stream the compile library writes its messages to (errors with their
// positions, warnings, failures to write): the standard error stream, unless
// the calling thread chose another with tirvo_compile_set_messages. Per
// thread, so that a host that collects one compile's messages (the Python
// module) needs no process-wide redirection of the standard error stream.
FILE *tirvo_compile_messages();

// Sets the calling thread's message stream; null: the standard error stream
// again. The stream stays the caller's.
void tirvo_compile_set_messages(FILE *f);

// Zeroes the record, makes the three lists, the variable registry and the
// situation container empty and sets `alphabet_size` to 260.
void tirvo_compile_ctx_init(tirvo_compile_ctx *ctx);

// Option setters, one per option. Streams are owned by the context from then
// on (the cleanup closes them unless they are standard streams); strings are
// borrowed and must outlive the context.
void tirvo_compile_set_vgr_output(tirvo_compile_ctx *ctx);              // -M: also quiet
void tirvo_compile_set_syntax_check(tirvo_compile_ctx *ctx);            // -S
void tirvo_compile_set_case_insensitive(tirvo_compile_ctx *ctx);        // -C
void tirvo_compile_set_quiet(tirvo_compile_ctx *ctx);                   // -q
void tirvo_compile_set_show_parse_tree(tirvo_compile_ctx *ctx);         // -D
void tirvo_compile_set_parser_debug(tirvo_compile_ctx *ctx);            // --parser-debug
void tirvo_compile_set_show_byc(tirvo_compile_ctx *ctx);                // -B
void tirvo_compile_set_show_nfa(tirvo_compile_ctx *ctx);                // --show-nfa
void tirvo_compile_set_show_superstates(tirvo_compile_ctx *ctx);        // --show-superstates
void tirvo_compile_set_no_count_extension(tirvo_compile_ctx *ctx);      // --no-count-extension
void tirvo_compile_set_no_main_count_extension(tirvo_compile_ctx *ctx); // --no-main-count-extension
void tirvo_compile_set_no_count_superstates(tirvo_compile_ctx *ctx);    // --no-count-superstates
void tirvo_compile_set_show_variables(tirvo_compile_ctx *ctx);          // --show-variables
void tirvo_compile_set_progress(tirvo_compile_ctx *ctx);                // --progress
void tirvo_compile_set_low_level_dfa(tirvo_compile_ctx *ctx);           // --low-level-DFA: also
                                                              // no_count_extension, 256 symbols
void tirvo_compile_set_file_id(tirvo_compile_ctx *ctx, uint32_t id);            // -i
void tirvo_compile_set_dfa_file_name(tirvo_compile_ctx *ctx, const char *path); // -s
// --max-superstates: the most superstates one entry may have; it also sets
// the memory the construction of one entry may take (see tirvo_nfa_to_dfa.h).
void tirvo_compile_set_max_superstates(tirvo_compile_ctx *ctx, uint32_t n);
void tirvo_compile_set_no_counting_sets(tirvo_compile_ctx *ctx); // --no-counting-sets
// --group-budget: the superstates one automaton of the main expression's
// branches may have before the branches are split into groups (0 = the
// default); --no-groups: never split them.
void tirvo_compile_set_group_budget(tirvo_compile_ctx *ctx, uint32_t n);
void tirvo_compile_set_no_groups(tirvo_compile_ctx *ctx);
// The most uncompressed bytes the file writer keeps to compress in one piece
// (see tirvo_store.h); a larger file is streamed through zlib. No option
// sets it: tests lower it to reach the streaming path with small files.
void tirvo_compile_set_store_whole_max(tirvo_compile_ctx *ctx, uint64_t bytes);

// The load limits a written fingerprint file is checked against (the
// compile fails and writes no file when it passes one: --max-states,
// --max-inflated-bytes, --max-memory-bytes); a field of 0 keeps the
// loader's default.
void tirvo_compile_set_checked_limits(tirvo_compile_ctx *ctx, const tirvo_load_limits *limits);
// -f or -l: stores the input stream and the name used in messages. Returns 1
// (and stores nothing) when an input stream is already stored, else 0.
int tirvo_compile_set_input(tirvo_compile_ctx *ctx, FILE *input, const char *name);
// Graph streams and the names that messages give them (kept, not copied:
// they must outlive the context); a repeated option replaces the stream
// stored before.
void tirvo_compile_set_nfa_graph_file(tirvo_compile_ctx *ctx, FILE *f, const char *name); // -x
void tirvo_compile_set_nfa_raw_graph_file(tirvo_compile_ctx *ctx, FILE *f,
                                          const char *name); // -X
void tirvo_compile_set_nfa_closure_graph_file(tirvo_compile_ctx *ctx, FILE *f,
                                              const char *name); // --nfa-closure-graph-file
void tirvo_compile_set_nfa_graph_before_renumbering_file(tirvo_compile_ctx *ctx, FILE *f,
                                                         const char *name);
void tirvo_compile_set_dfa_graph_file(tirvo_compile_ctx *ctx, FILE *f, const char *name); // -y

// 7 without an input name, else 8 without an input stream, else 9 when
// neither a fingerprint file name nor the syntax check is given, else 0.
int tirvo_compile_validate(const tirvo_compile_ctx *ctx);

// A zero-filled block of `n` bytes from the context's pool, or null with
// `error` set to 2 (tirvo_compile_out_of_memory) when memory is exhausted.
void *tirvo_compile_zalloc(tirvo_compile_ctx *ctx, std::size_t n);

// Records that memory is exhausted: sets `error` to 2 and marks
// `memory_exhausted`, from which the program prints "out of memory" on a line
// of its own (a limit that ends a stage with error 2 prints its own message).
void tirvo_compile_out_of_memory(tirvo_compile_ctx *ctx);

// Checks that every listing and progress line written to the standard
// output so far reached it. When the stream reports a failed write and the
// compile had no error yet, prints "could not write standard output: %s\n"
// (the system's text for the error) on the standard error stream and sets
// `error` to 5. Returns the context's `error`.
int tirvo_compile_check_listings(tirvo_compile_ctx *ctx);

// Typed form of tirvo_compile_zalloc for plain records.
template <typename T>
T *tirvo_compile_new(tirvo_compile_ctx *ctx) {
    return static_cast<T *>(tirvo_compile_zalloc(ctx, sizeof(T)));
}

// A zero-filled bit vector of `n` bits from the context's pool, or null with
// `error` set to 2 when memory is exhausted.
inline tirvo_bitv *tirvo_bitv_alloc(tirvo_compile_ctx *ctx, uint32_t n) {
    return static_cast<tirvo_bitv *>(tirvo_compile_zalloc(ctx, tirvo_bitv_bytes(n)));
}

// Adds situation `s` to the situation container; a situation already held is
// left alone. Returns 0, or -1 when no node could be allocated or the tree
// refused it (then "could not insert new situation to situation container: %d"
// has been printed with the tree's code).
int tirvo_compile_add_situation(tirvo_compile_ctx *ctx, uint32_t s);

// Calls `fn` with every situation in container order (ascending as signed
// 32-bit values) and `user`; a non-zero result of `fn` stops the walk and is
// returned.
int tirvo_compile_walk_situations(tirvo_compile_ctx *ctx, int (*fn)(uint32_t s, void *user),
                                  void *user);

// In VGR mode prints the number of superstates made so far ("%I64d\n") at most
// once per wall-clock second (and always the first time).
void tirvo_compile_report_progress(tirvo_compile_ctx *ctx);

// Closes the streams the options opened (never the standard streams), frees
// the superstate sets through release_superstates when it is set, releases
// the pool and destroys the scanner.
void tirvo_compile_cleanup(tirvo_compile_ctx *ctx);

#endif
