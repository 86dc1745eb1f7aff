/*
 * Turns the tirvo_scan command line into a tirvo_scan_opts. tirvo_scan_parse_opts resets the
 * record, runs getopt_long over the short letters and the long_options table, and hands each
 * option to apply. apply checks the argument with read_number, read_var or read_at and stores the
 * result. Repeatable options (fingerprints, gaps, specials, sets, prints) append in command-line
 * order, and the words left after the options become inputs. The first bad option stops parsing
 * with a message in *error, and a run needs at least one fingerprint file unless help or version
 * was asked for.
 */
#include "scan/tirvo_scan_opts.h"

#include <tirvo/tirvo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

// A one-line form for messages; it is the same text as the first line of TIRVO_SCAN_HELP.
const char TIRVO_SCAN_USAGE[] = "usage: tirvo_scan [options] -F FILE [-F FILE]... [INPUT]...\n";

// The ranges it states for threads, port, shard and variable values are the ones apply checks.
const char TIRVO_SCAN_HELP[] =
    "usage: tirvo_scan [options] -F FILE [-F FILE]... [INPUT]...\n"
    "Matches every INPUT as one stream against compiled fingerprint files and prints\n"
    "one line per situation: STREAM:OFFSET: situation ID.\n"
    "\n"
    "  -F, --fingerprint=FILE  a compiled fingerprint file; repeatable; at least one.\n"
    "                          Files are bound 8 at a time, in the order given, into\n"
    "                          matchables fed side by side\n"
    "      --max-inflated-bytes=N  load limit: bytes a file may inflate to\n"
    "      --max-states=N      load limit: states over all DFAs of a file\n"
    "      --max-memory-bytes=N  load limit: bytes of a loaded file's tables\n"
    "                          (defaults: the loader's, 256 MiB, 1000000, 768 MiB)\n"
    "  INPUT                   a file whose bytes are one stream; - or none: standard input.\n"
    "                          An input that cannot be read is reported and the run\n"
    "                          goes on with the next\n"
    "  -b, --block-size=N      feed blocks of N bytes (1 to 65534; default 65534)\n"
    "      --random-blocks=SEED  cut each stream into blocks of random sizes from 1 to N,\n"
    "                          reproducibly from SEED\n"
    "      --clone-every=N     after every N bytes fed, clone the stream's matcher, tear\n"
    "                          the original down and go on with the clone\n"
    "      --gap=AT:N          after AT input bytes, N bytes are missing; repeatable\n"
    "      --special=AT:SYM    after AT input bytes feed the special symbol SYM: m, z, M\n"
    "                          or @ (256 to 259); repeatable. Gaps and specials at one AT\n"
    "                          are fed in command-line order\n"
    "      --no-end            do not feed \\z after the last byte of a stream\n"
    "      --dport=N           what $dport reads (0 to 65535, default 0); with --pcap each\n"
    "                          stream's own destination port\n"
    "      --set=NAME@SIZE=VALUE  set a shared variable before the first stream, in every\n"
    "                          shared frame (VALUE must fit SIZE bits); repeatable\n"
    "      --print-var=NAME@SIZE  after each stream print STREAM: $NAME@SIZE = VALUE;\n"
    "                          repeatable\n"
    "      --all-shared        local variables live in the shared frame; $offset then runs\n"
    "                          on across streams\n"
    "      --pcap              the INPUTs are capture files (pcap or pcapng): IP fragments\n"
    "                          are reassembled; each direction of a TCP connection is one\n"
    "                          stream, reassembled in sequence order with holes fed as\n"
    "                          gaps and fed while the capture is read; each direction of\n"
    "                          a UDP flow is one stream whose datagrams are its blocks.\n"
    "                          A connection opened again between the same endpoints is\n"
    "                          named with #2, #3, ...\n"
    "  -j, --threads=N         scan streams on N threads; each thread has its own shared\n"
    "                          frame, so shared variables are shared only among the\n"
    "                          streams one thread scans (--set applies to every frame)\n"
    "      --shard=K/N         scan only shard K of N (1 <= K <= N): with --pcap the\n"
    "                          flows whose hash of protocol and both endpoints, taken\n"
    "                          in either direction, falls in it; otherwise the INPUTs\n"
    "                          whose name's hash does. The N runs together print the\n"
    "                          lines of one run\n"
    "      --json              one JSON object per line instead of text\n"
    "  -q, --quiet             no situation lines\n"
    "      --stats             a summary on standard error\n"
    "      --events            also print the engine's events as lines (STREAM:OFFSET:\n"
    "                          event new-max-parallel, event parallel-limit)\n"
    "  -d, --debug             the engine's debug trace on standard error\n"
    "      --debug-addresses   the same, with the addresses of context lists\n"
    "  -h, --help              this text\n"
    "      --version           the version\n"
    "\n"
    "OFFSET is the number of stream bytes before the situation's position: a situation\n"
    "reported right after the byte at stream index i shows i + 1. A situation on the\n"
    "final \\z shows the stream's length or one more. The engine hands its two events\n"
    "through the same callback as situations, so situations 70912 and 70913 cannot be\n"
    "told from them; events are left out unless --events is given.\n"
    "\n"
    "Exit status: 0 when a situation was reported, 1 when none, 2 on an error (also\n"
    "when some inputs were scanned and another could not be read whole).\n";

namespace {

// Ids of the options without a short letter.
enum long_only : int {
    // Ids start at 256 so none can equal a short option letter, which getopt_long returns as a
    // character value below 256. The later ids follow one after another.
    opt_random_blocks = 256,
    opt_clone_every,
    opt_gap,
    opt_special,
    opt_no_end,
    opt_dport,
    opt_set,
    opt_print_var,
    opt_all_shared,
    opt_pcap,
    opt_shard,
    opt_json,
    opt_stats,
    opt_events,
    opt_max_inflated,
    opt_max_states,
    opt_max_memory,
    opt_debug_addresses,
    opt_version,
};

// The last field of each entry is what getopt_long returns for it. Long names with a short letter
// return that letter, so apply handles both spellings in one case. The all-null entry ends the
// table.
const option long_options[] = {
    {"fingerprint", required_argument, nullptr, 'F'},
    {"block-size", required_argument, nullptr, 'b'},
    {"random-blocks", required_argument, nullptr, opt_random_blocks},
    {"clone-every", required_argument, nullptr, opt_clone_every},
    {"gap", required_argument, nullptr, opt_gap},
    {"special", required_argument, nullptr, opt_special},
    {"no-end", no_argument, nullptr, opt_no_end},
    {"dport", required_argument, nullptr, opt_dport},
    {"set", required_argument, nullptr, opt_set},
    {"print-var", required_argument, nullptr, opt_print_var},
    {"all-shared", no_argument, nullptr, opt_all_shared},
    {"pcap", no_argument, nullptr, opt_pcap},
    {"threads", required_argument, nullptr, 'j'},
    {"shard", required_argument, nullptr, opt_shard},
    {"json", no_argument, nullptr, opt_json},
    {"quiet", no_argument, nullptr, 'q'},
    {"stats", no_argument, nullptr, opt_stats},
    {"events", no_argument, nullptr, opt_events},
    {"max-inflated-bytes", required_argument, nullptr, opt_max_inflated},
    {"max-states", required_argument, nullptr, opt_max_states},
    {"max-memory-bytes", required_argument, nullptr, opt_max_memory},
    {"debug", no_argument, nullptr, 'd'},
    {"debug-addresses", no_argument, nullptr, opt_debug_addresses},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, opt_version},
    {nullptr, 0, nullptr, 0},
};

// Reads the whole of `text` as an unsigned decimal number of at most `max`.
bool read_number(const char *text, uint64_t max, uint64_t *out) {
    // Requiring a digit first rejects empty text, signs and leading blanks, which strtoull would
    // otherwise accept; without this check "-1" would wrap to a huge value.
    if (*text < '0' || *text > '9')
        return false;
    // errno is cleared because strtoull only sets ERANGE on overflow. The end check fails trailing
    // text such as "12x", and the bound fails "300" when max is 256.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}

// Reads "NAME@SIZE" (and with `value` "NAME@SIZE=VALUE") into `var`. NAME
// may start with `$`, which is dropped.
bool read_var(const char *text, bool value, tirvo_scan_var *var) {
    std::string s = text;
    // Only one leading $ is dropped.
    if (!s.empty() && s[0] == '$')
        s.erase(0, 1);
    size_t at = s.find('@');
    // Text with no @, or an empty name (text starting with @), fails.
    if (at == 0 || at == std::string::npos)
        return false;
    var->name = s.substr(0, at);
    // For "$x@8=255" the name is "x", rest is "8=255", the size text is "8" and the value is 255.
    std::string rest = s.substr(at + 1);
    std::string size_text = rest;
    if (value) {
        size_t eq = rest.find('=');
        if (eq == std::string::npos)
            return false;
        size_text = rest.substr(0, eq);
        if (!read_number(rest.c_str() + eq + 1, UINT64_MAX, &var->value))
            return false;
    } else if (rest.find('=') != std::string::npos) {
        return false;
    }
    uint64_t size = 0;
    // The size is read with a bound of 64 and must then be one of the five allowed widths.
    if (!read_number(size_text.c_str(), 64, &size) ||
        (size != 1 && size != 8 && size != 16 && size != 32 && size != 64))
        return false;
    var->size = static_cast<int32_t>(size);
    return true;
}

// Reads "AT:REST" into `at` and the text after the colon.
bool read_at(const char *text, uint64_t *at, std::string *rest) {
    // Splits at the first colon: "10:5" gives at 10 and rest "5". Any later colon stays in the
    // rest, where the callers' own checks reject it.
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr)
        return false;
    std::string head(text, colon);
    if (!read_number(head.c_str(), UINT64_MAX, at))
        return false;
    *rest = colon + 1;
    return true;
}

// Handles one option `c` with argument `arg`; false with a message.
bool apply(int c, const char *arg, tirvo_scan_opts *o, std::string *error) {
    uint64_t n = 0;
    std::string rest;
    // Each failing case sets *error and returns false in one expression, using the comma operator.
    switch (c) {
    case 'F':
        o->fingerprints.emplace_back(arg);
        return true;
    case 'b':
        // Zero passes read_number, so it is rejected separately.
        if (!read_number(arg, TIRVO_SCAN_MAX_BLOCK, &n) || n == 0)
            return *error = std::string("invalid block size (1 to 65534): ") + arg, false;
        o->block_size = static_cast<uint32_t>(n);
        return true;
    case opt_random_blocks:
        if (!read_number(arg, UINT64_MAX, &o->random_seed))
            return *error = std::string("invalid seed: ") + arg, false;
        o->random_blocks = true;
        return true;
    case opt_clone_every:
        if (!read_number(arg, UINT64_MAX, &n) || n == 0)
            return *error = std::string("invalid clone interval: ") + arg, false;
        o->clone_every = n;
        return true;
    case opt_gap: {
        // Value-initialised, so a gap keeps a zero symbol and a special keeps a zero count and
        // is_gap false.
        tirvo_scan_insert ins{};
        // The gap length is bounded by UINT32_MAX even though it is read into a 64-bit field; a
        // zero length fails.
        if (!read_at(arg, &ins.at, &rest) || !read_number(rest.c_str(), UINT32_MAX, &ins.count) ||
            ins.count == 0)
            return *error = std::string("invalid gap (AT:N): ") + arg, false;
        ins.is_gap = true;
        o->inserts.push_back(ins);
        return true;
    }
    case opt_special: {
        tirvo_scan_insert ins{};
        static const char symbols[] = "mzM@";
        // The size check comes first because strchr finds the terminator of "mzM@" when asked for
        // '\0', so an empty rest must not reach it.
        if (!read_at(arg, &ins.at, &rest) || rest.size() != 1 ||
            std::strchr(symbols, rest[0]) == nullptr)
            return *error = std::string("invalid special (AT:SYM, SYM one of m z M @): ") + arg,
                   false;
        // The symbol is TIRVO_SYMBOL_MISSING plus the letter's index in "mzM@": m gives the base
        // and @ gives the base plus 3, so the letters must stay in this order.
        ins.symbol =
            TIRVO_SYMBOL_MISSING + static_cast<uint32_t>(std::strchr(symbols, rest[0]) - symbols);
        o->inserts.push_back(ins);
        return true;
    }
    case opt_no_end:
        o->no_end = true;
        return true;
    case opt_dport:
        // Read without a tight bound so that a large number gets the range message rather than the
        // generic one.
        if (!read_number(arg, UINT64_MAX, &n))
            return *error = std::string("invalid port: ") + arg, false;
        if (n > 65535)
            return *error = std::string("port out of range (0 to 65535): ") + arg, false;
        o->dport = static_cast<uint32_t>(n);
        return true;
    case opt_set: {
        tirvo_scan_var v{};
        if (!read_var(arg, true, &v))
            return *error = std::string("invalid variable setting (NAME@SIZE=VALUE): ") + arg,
                   false;
        // The v.size < 64 guard skips the shift for 64-bit variables, where shifting by 64 is
        // undefined and every value fits. For $x@8=256, 256 >> 8 is 1, so it fails with the range
        // 0 to 255.
        if (v.size < 64 && v.value >> v.size != 0)
            return *error = "value does not fit $" + v.name + "@" + std::to_string(v.size) +
                            " (0 to " + std::to_string((uint64_t{1} << v.size) - 1) + "): " + arg,
                   false;
        o->sets.push_back(v);
        return true;
    }
    case opt_print_var: {
        tirvo_scan_var v{};
        if (!read_var(arg, false, &v))
            return *error = std::string("invalid variable (NAME@SIZE): ") + arg, false;
        o->prints.push_back(v);
        return true;
    }
    case opt_all_shared:
        o->all_shared = true;
        return true;
    case opt_pcap:
        o->pcap = true;
        return true;
    case 'j':
        if (!read_number(arg, 256, &n) || n == 0)
            return *error = std::string("invalid number of threads (1 to 256): ") + arg, false;
        o->threads = static_cast<uint32_t>(n);
        return true;
    case opt_shard: {
        const char *slash = std::strchr(arg, '/');
        uint64_t k = 0;
        // K and N are each read up to UINT32_MAX. The checks k == 0 and k > n also reject n == 0,
        // so 3/2 and 0/4 fail while 4/4 passes.
        if (slash == nullptr || !read_number(std::string(arg, slash).c_str(), UINT32_MAX, &k) ||
            !read_number(slash + 1, UINT32_MAX, &n) || k == 0 || k > n)
            return *error = std::string("invalid shard (K/N, 1 <= K <= N): ") + arg, false;
        o->shard = tirvo_scan_shard{static_cast<uint32_t>(k), static_cast<uint32_t>(n)};
        return true;
    }
    case opt_json:
        o->json = true;
        return true;
    case 'q':
        o->quiet = true;
        return true;
    case opt_stats:
        o->stats = true;
        return true;
    case opt_events:
        o->events = true;
        return true;
    case opt_max_inflated:
    case opt_max_states:
    case opt_max_memory: {
        // The three limits share one parse through a pointer to their field. read_number writes
        // the field before the zero check, but a failure ends parsing anyway.
        uint64_t *field = c == opt_max_inflated ? &o->max_inflated_bytes
                          : c == opt_max_states ? &o->max_total_states
                                                : &o->max_memory_bytes;
        if (!read_number(arg, UINT64_MAX, field) || *field == 0)
            return *error = std::string("invalid load limit (1 to 18446744073709551615): ") + arg,
                   false;
        return true;
    }
    case 'd':
        // -d raises the level to 1 without lowering an earlier --debug-addresses, so the two can
        // come in either order and still give 2.
        o->debug = o->debug > 1 ? o->debug : 1;
        return true;
    case opt_debug_addresses:
        o->debug = 2;
        return true;
    case 'h':
        o->help = true;
        return true;
    case opt_version:
        o->version = true;
        return true;
    default:
        return false;
    }
}

} // namespace

bool tirvo_scan_parse_opts(int argc, char **argv, tirvo_scan_opts *opts, std::string *error) {
    *opts = tirvo_scan_opts{};
    // Silences getopt's own messages, because this function reports errors through *error.
    opterr = 0;
    // Zero rather than 1 makes GNU getopt reinitialise its internal scanning state too.
    optind = 0; // start over, also when called a second time
    for (;;) {
        // The leading ':' makes a missing argument come back as ':' instead of '?', so the two
        // errors can be told apart.
        int c = getopt_long(argc, argv, ":F:b:j:qdh", long_options, nullptr);
        if (c == -1)
            break;
        if (c == ':') {
            *error = std::string("option requires an argument: ") + argv[optind - 1];
            return false;
        }
        if (c == '?') {
            // A short option is named by its letter from optopt; otherwise the whole word as given
            // is quoted.
            if (optopt > 0 && optopt < 256)
                *error = std::string("unknown option: -") + static_cast<char>(optopt);
            else
                *error = std::string("unknown option: ") + argv[optind - 1];
            return false;
        }
        if (!apply(c, optarg, opts, error))
            return false;
    }
    // Whatever getopt_long left after the options, in order, becomes the input list; it may be
    // empty.
    for (int i = optind; i < argc; ++i)
        opts->inputs.emplace_back(argv[i]);
    // Help and version need no fingerprint file, so they return before that check.
    if (opts->help || opts->version)
        return true;
    if (opts->fingerprints.empty()) {
        *error = "no fingerprint file (-F FILE)";
        return false;
    }
    return true;
}
