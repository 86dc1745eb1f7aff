// Command line of tirvo_scan.
//
// tirvo_scan [options] -F FILE [-F FILE]... [INPUT]...
//
// The parser fills one record from the arguments and never exits: a
// malformed command line gives a message (without the program name) and
// the caller prints it with the usage line. Numbers are checked whole: a
// trailing character, an empty text or a value out of range is an error.
#ifndef TIRVO_SCAN_TIRVO_SCAN_OPTS_H
#define TIRVO_SCAN_TIRVO_SCAN_OPTS_H

#include "scan/tirvo_scan_shard.h"

#include <cstdint>
#include <string>
#include <vector>

// The largest block the engine takes: positions are 16-bit.
constexpr uint32_t TIRVO_SCAN_MAX_BLOCK = 65534;

// Something fed at a point of the input besides its bytes.
struct tirvo_scan_insert {
    uint64_t at;     // input bytes before it (gap bytes not counted)
    bool is_gap;     // a gap of `count` bytes; else the special symbol `symbol`
    uint64_t count;  // missing bytes of a gap
    uint32_t symbol; // 256 to 259 for a special
};

// A shared variable named on the command line.
struct tirvo_scan_var {
    std::string name; // without the `$`
    int32_t size;     // 1, 8, 16, 32 or 64
    uint64_t value;   // for --set: the value (it fits the size)
};

// Everything the command line says.
struct tirvo_scan_opts {
    std::vector<std::string> fingerprints;      // -F files, in order
    std::vector<std::string> inputs;            // INPUTs; empty: the standard input
    uint32_t block_size = TIRVO_SCAN_MAX_BLOCK; // -b
    bool random_blocks = false;                 // --random-blocks given
    uint64_t random_seed = 0;                   // its seed
    uint64_t clone_every = 0;                   // --clone-every; 0: never
    std::vector<tirvo_scan_insert> inserts;     // --gap and --special, in command-line order
    bool no_end = false;                        // --no-end
    uint32_t dport = 0;                         // --dport
    std::vector<tirvo_scan_var> sets;           // --set
    std::vector<tirvo_scan_var> prints;         // --print-var
    bool all_shared = false;                    // --all-shared
    bool pcap = false;                          // --pcap
    uint32_t threads = 1;                       // -j
    tirvo_scan_shard shard;                     // --shard; n == 0: everything
    bool json = false;                          // --json
    bool quiet = false;                         // -q
    bool stats = false;                         // --stats
    bool events = false;                        // --events
    uint64_t max_inflated_bytes = 0;            // --max-inflated-bytes; 0: the loader's default
    uint64_t max_total_states = 0;              // --max-states; 0: the loader's default
    uint64_t max_memory_bytes = 0;              // --max-memory-bytes; 0: the loader's default
    int debug = 0;                              // 0 off, 1 -d, 2 --debug-addresses
    bool help = false;                          // -h
    bool version = false;                       // --version
};

// The one-line usage text, with its line end.
extern const char TIRVO_SCAN_USAGE[];

// The --help text.
extern const char TIRVO_SCAN_HELP[];

// Parses `argv[1..argc)` into `*opts`. Returns true on success; false with
// a message (no program name, no line end) in `*error`. -h and --version
// succeed without the checks that need -F.
bool tirvo_scan_parse_opts(int argc, char **argv, tirvo_scan_opts *opts, std::string *error);

#endif
