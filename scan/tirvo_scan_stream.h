// The streams tirvo_scan matches and how each is cut into feeding steps.
//
// A stream is a name, the destination port that $dport reads while it is
// matched, and a sequence of chunks: runs of bytes, or gaps where bytes are
// missing (holes of a reassembled TCP connection). A file is one chunk; a
// TCP direction is one chunk per run the reassembly delivered; a UDP
// direction one chunk per datagram.
//
// tirvo_scan_plan turns a stream into the calls a host makes: blocks of at
// most the block size (or of random sizes from 1 to it), cut at every chunk
// boundary, at every point named by --gap and --special (where those are fed,
// in command-line order) and at every multiple of --clone-every (where the
// matcher is cloned); then the final \z unless --no-end. Points are counted in
// input bytes, gap bytes not counted; points beyond the end are fed at the
// end, before \z. Each step knows the stream offset at which it is fed (input
// and gap bytes before it), which the output adds to a callback's position.
#ifndef TIRVO_SCAN_TIRVO_SCAN_STREAM_H
#define TIRVO_SCAN_TIRVO_SCAN_STREAM_H

#include "scan/tirvo_scan_opts.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

// One run of bytes, or a gap.
struct tirvo_scan_chunk {
    std::string data; // the bytes; empty for a gap
    uint64_t gap;     // missing bytes; 0 for data
};

// One stream to match.
struct tirvo_scan_stream {
    std::string name;                     // the name in output lines
    uint32_t dport;                       // what $dport reads
    std::vector<tirvo_scan_chunk> chunks; // its contents in order
};

// The kinds of feeding steps.
enum tirvo_scan_step_kind : uint8_t {
    tirvo_scan_step_block,   // feed `data`, `len` bytes
    tirvo_scan_step_gap,     // `len` bytes are missing
    tirvo_scan_step_special, // feed the special symbol `symbol`
    tirvo_scan_step_clone,   // clone the matcher and go on with the clone
};

// One call of the host.
struct tirvo_scan_step {
    tirvo_scan_step_kind kind; // what to do
    const uint8_t *data;       // block: its bytes (inside the stream's chunk)
    uint64_t len;              // block: bytes (1 to 65534); gap: missing bytes
    uint32_t symbol;           // special: 256 to 259
    uint64_t offset;           // stream bytes (gaps included) fed before this step
};

// The cutting state of one stream whose chunks arrive one at a time (a TCP
// direction is fed while its connection runs). Feeding the chunks one by one
// gives the same steps as tirvo_scan_plan over the whole stream.
struct tirvo_scan_planner {
    const tirvo_scan_opts *opts;                       // the cuts asked for
    std::function<void(const tirvo_scan_step &)> step; // receives every step
    std::mt19937_64 random;                            // block sizes of --random-blocks
    uint64_t input = 0;                                // input bytes fed
    uint64_t offset = 0;                               // stream bytes fed, gaps included
    size_t next_insert = 0;                            // index into `inserts`
    std::vector<const tirvo_scan_insert *> inserts;    // --gap and --special by point, stable
};

// Starts `p` for a stream cut under `opts` (which must outlive it), feeding
// the inserts at point 0.
void tirvo_scan_plan_begin(tirvo_scan_planner *p, const tirvo_scan_opts &opts,
                           std::function<void(const tirvo_scan_step &)> step);

// Cuts the next chunk of the stream into steps; a step's `data` points into
// `chunk`, valid only while the step is handled.
void tirvo_scan_plan_chunk(tirvo_scan_planner *p, const tirvo_scan_chunk &chunk);

// Feeds the inserts left and the final \z unless --no-end. Returns the
// number of input bytes (gaps not counted).
uint64_t tirvo_scan_plan_end(tirvo_scan_planner *p);

// Calls `step` for every feeding step of `stream` under `opts`, in order.
// Returns the number of input bytes (gaps not counted).
uint64_t tirvo_scan_plan(const tirvo_scan_stream &stream, const tirvo_scan_opts &opts,
                         const std::function<void(const tirvo_scan_step &)> &step);

#endif
