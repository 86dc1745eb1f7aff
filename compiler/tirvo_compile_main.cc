// Entry point of tirvo_compile: reads the options into a compile context,
// validates them, runs the pipeline once and turns its result into the exit
// status.
#include "compiler/tirvo_compile_ctx.h"
#include "compiler/tirvo_pipeline.h"
#include "runtime/loader/tirvo_charset.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace {

// Long options that have no short letter; getopt_long returns 0 for them and
// they are told apart by their index in the table.
enum long_only : int {
    // Each value is the position of the same option's row in long_options, because getopt_long
    // reports a matched long option by that row index. If a row is inserted or moved without
    // renumbering here, the option lands in the wrong case. For example, a new first row would
    // make "--parser-debug" arrive as index 1 and be handled as --nfa-closure-graph-file.
    opt_parser_debug = 0,
    opt_nfa_closure_graph_file = 1,
    opt_nfa_graph_file_before_renumbering = 2,
    opt_show_nfa = 3,
    opt_show_superstates = 4,
    opt_no_count_extension = 5,
    opt_no_count_superstates = 6,
    opt_show_variables = 7,
    opt_progress = 8,
    opt_no_main_count_extension = 9,
    opt_low_level_dfa = 10,
    opt_max_superstates = 11,
    opt_no_counting_sets = 12,
    opt_group_budget = 13,
    opt_no_groups = 14,
    opt_max_inflated_bytes = 15,
    opt_max_states = 16,
    opt_max_memory_bytes = 17,
};

// Options that end the program at once with status 0; getopt_long returns
// these values, which no short letter has.
enum informational : int {
    opt_help = 0x100,    // the usage text on the standard output
    opt_version = 0x101, // the program's name and version on the standard output
};

// A row with a null flag and value 0 makes getopt_long return 0 and fill in the index. A row with
// a letter returns that letter, so "--regex=x" and "-l x" reach the same case in apply_option. The
// all-null row ends the table and must stay last.
const option long_options[] = {
    {"parser-debug", no_argument, nullptr, 0},
    {"nfa-closure-graph-file", required_argument, nullptr, 0},
    {"nfa-graph-file-before-renumbering", required_argument, nullptr, 0},
    {"show-nfa", no_argument, nullptr, 0},
    {"show-superstates", no_argument, nullptr, 0},
    {"no-count-extension", no_argument, nullptr, 0},
    {"no-count-superstates", no_argument, nullptr, 0},
    {"show-variables", no_argument, nullptr, 0},
    {"progress", no_argument, nullptr, 0},
    {"no-main-count-extension", no_argument, nullptr, 0},
    {"low-level-DFA", no_argument, nullptr, 0},
    {"max-superstates", required_argument, nullptr, 0},
    {"no-counting-sets", no_argument, nullptr, 0},
    {"group-budget", required_argument, nullptr, 0},
    {"no-groups", no_argument, nullptr, 0},
    {"max-inflated-bytes", required_argument, nullptr, 0},
    {"max-states", required_argument, nullptr, 0},
    {"max-memory-bytes", required_argument, nullptr, 0},
    {"VGR", no_argument, nullptr, 'M'},
    {"syntax-check", no_argument, nullptr, 'S'},
    {"regex", required_argument, nullptr, 'l'},
    {"case-insensitive", no_argument, nullptr, 'C'},
    {"regex-file", required_argument, nullptr, 'f'},
    {"dfa-file", required_argument, nullptr, 's'},
    {"nfa-graph-file", required_argument, nullptr, 'x'},
    {"nfa-raw-graph-file", required_argument, nullptr, 'X'},
    {"dfa-graph-file", required_argument, nullptr, 'y'},
    {"compute-cannot-match", no_argument, nullptr, 'd'},
    {"match-cannot-match", no_argument, nullptr, 'm'},
    {"early-cannot-match", no_argument, nullptr, 'e'},
    {"quiet", no_argument, nullptr, 'q'},
    {"show-parse-tree", no_argument, nullptr, 'D'},
    {"show-byc", no_argument, nullptr, 'B'},
    {"tirvo-file-id", required_argument, nullptr, 'i'},
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, opt_version},
    {nullptr, 0, nullptr, 0},
};

// A colon after a letter means that option takes an argument: l, f, s, x, X, y and i. The string
// does not begin with ':', so with opterr cleared, both an unknown option and a missing argument
// come back as '?' and end in the default case of apply_option.
const char short_options[] = "MSl:Cf:s:x:X:y:dmeqDBi:";

const char usage_text[] = "usage: tirvo_compile [options]\n"
                          "  -M, --VGR, -VGR\n"
                          "        VGR friendly output\n"
                          "  -S, --syntax-check\n"
                          "        Syntax check\n"
                          "  -l, --regex=string\n"
                          "        use given regular expression string\n"
                          "  -C, --case-insensitive\n"
                          "        regex is case-insensitive\n"
                          "  -f, --regex-file=file\n"
                          "        Read regular expression from file\n"
                          "  -s, --dfa-file=file\n"
                          "        Store DFA to file\n"
                          "  -x, --nfa-graph-file=file\n"
                          "        Store NFA graph in dot format to file\n"
                          "  --nfa-graph-file-before-renumbering=file\n"
                          "        Store NFA graph before renumbering dot format\n"
                          "  --nfa-closure-graph-file=file\n"
                          "        Store NFA graph with empty arc closure to file\n"
                          "  -X, --nfa-raw-graph-file\n"
                          "        Store unoptimized NFA graph in dot format to file\n"
                          "  -y, --dfa-graph-file=file\n"
                          "        Store final DFA graph in dot format to file\n"
                          "  -d, --compute-cannot-match\n"
                          "        Deprecated option (always on).\n"
                          "  -m, --match-cannot-match\n"
                          "        Deprecated option (not relevant in fp compilation).\n"
                          "  -e, --early-cannot-match\n"
                          "        Deprecated option (always on).\n"
                          "  -q, --quiet\n"
                          "        Quieter - do not give warnings\n"
                          "  -D, --show-parse-tree\n"
                          "        Show parsed regular expression structure\n"
                          "  --show-nfa\n"
                          "        Show final NFA states\n"
                          "  --show-superstates\n"
                          "        Show NFA superstates\n"
                          "  --parser-debug\n"
                          "        Show regex parser debug output\n"
                          "  -B, --show-byc\n"
                          "        Show compiled byte code\n"
                          "  --no-count-extension\n"
                          "        Expand all piece bounds into separate NFA states\n"
                          "  --no-main-count-extension\n"
                          "        Expand all piece bounds in the main regex\n"
                          "  --no-count-superstates\n"
                          "        Disable count states in superstate generation\n"
                          "  --show-variables\n"
                          "        List all variables used in this regular expression\n"
                          "  --progress\n"
                          "        Show some progress information during compilation\n"
                          "  -i, --tirvo-file-id=<id>\n"
                          "        Give numerical id to saved tirvo file (default 0)\n"
                          "  --low-level-DFA\n"
                          "        Make DFA file for low-level matching in parsers\n"
                          "\n"
                          "You have to specify -f or -l. You also have to specify -S or -s.\n";

// Every command-line error leaves through here, with status 1 and the usage text on the standard
// error. --help prints the same text to the standard output with status 0 instead. No context
// cleanup runs on this path.
[[noreturn]] void usage_exit() {
    std::fputs(usage_text, stderr);
    std::exit(1);
}

// Opens a file named on the command line; "-" is the standard stream given.
// A failure prints its message and takes the usage exit.
FILE *open_or_exit(const char *name, const char *mode, FILE *standard) {
    // The check comes before fopen, so a file literally named "-" cannot be given here. The
    // standard stream returned is not opened by this function. Outputs use "wb", which creates or
    // truncates the file as soon as the option is read, before the options are validated.
    if (std::strcmp(name, "-") == 0)
        return standard;
    FILE *f = std::fopen(name, mode);
    if (!f) {
        std::fprintf(stderr, "Could not open file %s: %s\n", name, std::strerror(errno));
        usage_exit();
    }
    return f;
}

// The name a message gives the output file named `arg` on the command line.
const char *output_name(const char *arg) {
    // Only the output options use this, so "-" is always called the standard output.
    return std::strcmp(arg, "-") == 0 ? "standard output" : arg;
}

// The text of -l goes through a temporary file so that the scanner reads it
// exactly like a file given with -f.
FILE *text_as_file(const char *text) {
    // tmpfile gives a stream opened for update, so the same stream is written and then read.
    // Example: -l 'ab+' writes three bytes, and rewind moves back to offset 0 so the scanner
    // starts at the first byte rather than at end of file.
    FILE *f = std::tmpfile();
    if (!f) {
        std::fprintf(stderr, "error reading -l argument: %s\n", std::strerror(errno));
        usage_exit();
    }
    std::fwrite(text, 1, std::strlen(text), f);
    std::rewind(f);
    return f;
}

// The name passed with the stream is the path for -f and "<cmdline arg>" for -l. A nonzero result
// from the context is reported as a repeated -f or -l.
void set_input_or_exit(tirvo_compile_ctx *ctx, FILE *f, const char *name) {
    if (tirvo_compile_set_input(ctx, f, name) != 0) {
        std::fprintf(stderr, "multiple -f or -l flags\n");
        usage_exit();
    }
}

// The argument of -i (and of --max-superstates) must be one unsigned decimal number with nothing
// after it (leading blanks and a "+" are allowed, as the C library's unsigned conversion allows
// them). A minus sign or a value above 4294967295 is refused instead of being wrapped into some
// other 32-bit id.
uint32_t file_id_or_exit(const char *arg) {
    // Leading blanks are skipped first, then one optional '+'.
    const char *p = arg;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+')
        ++p;
    uint64_t id = 0;
    // The first character after those must be a digit, so "", "+" and "-5" are refused without
    // entering the loop.
    bool ok = std::isdigit(static_cast<unsigned char>(*p)) != 0;
    for (; ok && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        id = id * 10 + static_cast<uint64_t>(*p - '0');
        // The check follows every digit, so the loop stops at the first value above 4294967295,
        // and id never exceeds 42949672959, well inside 64 bits. Example: "4294967296" reaches
        // 4294967296 at its last digit and is refused, while "4294967295" passes.
        ok = id <= UINT32_MAX;
    }
    // Anything after the digits is refused too: "12k" stops at 'k'.
    if (!ok || *p != '\0') {
        std::fprintf(stderr, "could not convert %s to unsigned 32-bit int\n", arg);
        usage_exit();
    }
    return static_cast<uint32_t>(id);
}

// A load limit: a decimal number from 1 to 2^64 - 1.
uint64_t limit_or_exit(const char *arg) {
    // Unlike the id parser, no blanks or '+' are accepted; the first character must be a digit.
    uint64_t v = 0;
    bool ok = std::isdigit(static_cast<unsigned char>(*arg)) != 0;
    for (const char *p = arg; ok && *p; ++p) {
        const auto d = static_cast<uint64_t>(*p - '0');
        // The bound keeps v * 10 + d within 64 bits. Example: with v = 1844674407370955161, a last
        // digit of 5 passes because (2^64 - 1 - 5) / 10 equals v, giving 18446744073709551615. A
        // last digit of 6 gives a bound of 1844674407370955160 and is refused.
        ok = std::isdigit(static_cast<unsigned char>(*p)) != 0 && v <= (UINT64_MAX - d) / 10;
        v = v * 10 + d;
    }
    // Zero is refused as a limit, but leading zeros are not: "007" gives 7.
    if (!ok || v == 0) {
        std::fprintf(stderr, "invalid load limit (1 to 18446744073709551615): %s\n", arg);
        usage_exit();
    }
    return v;
}

// `index` is the long_options row getopt_long reported; only rows 0 to 17 have a case here. The
// superstate count and the group budget go through the 32-bit parser. The three load limits take
// 64-bit values and are written straight into the context's checked_limits.
void apply_long_only(tirvo_compile_ctx *ctx, int index, const char *arg) {
    switch (index) {
    case opt_parser_debug:
        tirvo_compile_set_parser_debug(ctx);
        break;
    case opt_nfa_closure_graph_file:
        tirvo_compile_set_nfa_closure_graph_file(ctx, open_or_exit(arg, "wb", stdout),
                                                 output_name(arg));
        break;
    case opt_nfa_graph_file_before_renumbering:
        tirvo_compile_set_nfa_graph_before_renumbering_file(ctx, open_or_exit(arg, "wb", stdout),
                                                            output_name(arg));
        break;
    case opt_show_nfa:
        tirvo_compile_set_show_nfa(ctx);
        break;
    case opt_show_superstates:
        tirvo_compile_set_show_superstates(ctx);
        break;
    case opt_no_count_extension:
        tirvo_compile_set_no_count_extension(ctx);
        break;
    case opt_no_count_superstates:
        tirvo_compile_set_no_count_superstates(ctx);
        break;
    case opt_show_variables:
        tirvo_compile_set_show_variables(ctx);
        break;
    case opt_progress:
        tirvo_compile_set_progress(ctx);
        break;
    case opt_no_main_count_extension:
        tirvo_compile_set_no_main_count_extension(ctx);
        break;
    case opt_low_level_dfa:
        tirvo_compile_set_low_level_dfa(ctx);
        break;
    case opt_max_superstates:
        tirvo_compile_set_max_superstates(ctx, file_id_or_exit(arg));
        break;
    case opt_no_counting_sets:
        tirvo_compile_set_no_counting_sets(ctx);
        break;
    case opt_group_budget:
        tirvo_compile_set_group_budget(ctx, file_id_or_exit(arg));
        break;
    case opt_no_groups:
        tirvo_compile_set_no_groups(ctx);
        break;
    case opt_max_inflated_bytes:
        ctx->checked_limits.max_inflated_bytes = limit_or_exit(arg);
        break;
    case opt_max_states:
        ctx->checked_limits.max_total_states = limit_or_exit(arg);
        break;
    case opt_max_memory_bytes:
        ctx->checked_limits.max_memory_bytes = limit_or_exit(arg);
        break;
    default:
        std::fprintf(stderr, "error in command line options\n");
        usage_exit();
    }
}

// `c` is getopt_long's result: 0 for a long-only option, a short letter, one of the informational
// values, or '?' for anything it could not match.
void apply_option(tirvo_compile_ctx *ctx, int c, int index, const char *arg) {
    switch (c) {
    case 0:
        apply_long_only(ctx, index, arg);
        break;
    case 'M':
        tirvo_compile_set_vgr_output(ctx);
        break;
    case 'S':
        tirvo_compile_set_syntax_check(ctx);
        break;
    case 'l':
        set_input_or_exit(ctx, text_as_file(arg), "<cmdline arg>");
        break;
    case 'C':
        tirvo_compile_set_case_insensitive(ctx);
        break;
    case 'f':
        set_input_or_exit(ctx, open_or_exit(arg, "rb", stdin), arg);
        break;
    case 's':
        // Only the name is kept for the DFA file; unlike the graph outputs, it is not opened while
        // the options are read.
        tirvo_compile_set_dfa_file_name(ctx, arg);
        break;
    case 'x':
        tirvo_compile_set_nfa_graph_file(ctx, open_or_exit(arg, "wb", stdout), output_name(arg));
        break;
    case 'X':
        tirvo_compile_set_nfa_raw_graph_file(ctx, open_or_exit(arg, "wb", stdout),
                                             output_name(arg));
        break;
    case 'y':
        tirvo_compile_set_dfa_graph_file(ctx, open_or_exit(arg, "wb", stdout), output_name(arg));
        break;
    // These letters are accepted and have no effect.
    case 'd':
    case 'm':
    case 'e':
        break;
    case 'q':
        tirvo_compile_set_quiet(ctx);
        break;
    case 'D':
        tirvo_compile_set_show_parse_tree(ctx);
        break;
    case 'B':
        tirvo_compile_set_show_byc(ctx);
        break;
    case 'i':
        tirvo_compile_set_file_id(ctx, file_id_or_exit(arg));
        break;
    // Help and version end the run in the middle of the options. The options after them are never
    // read and no check of the combination is made, so "--help" with no -f or -l still exits 0.
    case opt_help:
        std::fputs(usage_text, stdout);
        std::exit(0);
    case opt_version:
        // TIRVO_VERSION is joined to the surrounding literals at compile time, so it must expand
        // to a string literal.
        std::fputs("tirvo_compile " TIRVO_VERSION "\n", stdout);
        std::exit(0);
    default:
        std::fprintf(stderr, "error in command line options\n");
        usage_exit();
    }
}

} // namespace

// Both streams are made unbuffered before anything is written, since setvbuf may only be called
// before other operations on a stream. Listings on the standard output and messages on the
// standard error then appear in the order they were written.
int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // The predefined character sets are set up once, before any option is read or any stage runs.
    tirvo_charset_init_predefined();

    // "-VGR" would be read as -V -G -R; every argument that is exactly that
    // word, option arguments included, becomes "--VGR".
    static char vgr_long[] = "--VGR";
    // The replacement word is static, so the pointer stored into argv stays valid for getopt_long
    // and for the later reads of argv.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-VGR") == 0)
            argv[i] = vgr_long;

    // The context must be initialised before any option is applied, because each option writes
    // into it.
    tirvo_compile_ctx ctx;
    tirvo_compile_ctx_init(&ctx);

    // Clearing opterr stops getopt_long from printing its own messages; the default cases print
    // the single "error in command line options" line instead.
    opterr = 0;
    for (;;) {
        // getopt_long fills `index` only for a long option, so it is reset on each turn. A short
        // option leaves it at -1, and it is not read.
        int index = -1;
        int c = getopt_long(argc, argv, short_options, long_options, &index);
        if (c == -1)
            break;
        // optarg is null for an option without an argument; only the cases for options that take
        // one use it.
        apply_option(&ctx, c, index, optarg);
    }
    // Once getopt_long returns -1, argv[optind] onward are the words that were not options,
    // including any after "--". The program takes none, so the first such word is refused.
    if (optind < argc) {
        std::fprintf(stderr, "unknown argument: %s\n", argv[optind]);
        usage_exit();
    }
    // A bad combination gets the usage text and status 1 here. The pipeline's validate stage runs
    // the same check again at its start.
    if (tirvo_compile_validate(&ctx) != 0)
        usage_exit();

    // The pipeline's result becomes the exit status unchanged. For example, a parse failure gives
    // 1, the same status as a usage exit, and -S ends with 0 after the byte code.
    int code = tirvo_compile_run(&ctx);
    // The extra line appears only when the memory code comes with the context's memory_exhausted
    // flag set.
    if (code == TIRVO_COMPILE_ERR_MEMORY && ctx.memory_exhausted)
        std::fprintf(stderr, "out of memory\n");
    // With VGR output on, the numeric error line is left out, but the exit status still carries
    // the code.
    if (code != 0 && !ctx.flags.vgr_output)
        std::fprintf(stderr, "error in fingerprint compiling: %d\n", code);
    // Cleanup runs on success and failure alike once the pipeline has run; the exits taken while
    // reading options skip it.
    tirvo_compile_cleanup(&ctx);
    return code;
}
