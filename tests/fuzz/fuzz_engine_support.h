// What the engine's fuzz targets and their seed writers share: compiling
// the seed fingerprints (tests/runtime/engine/seed_fingerprints.h), quiet output
// streams, loading a file from memory, and one fingerprint bound into an
// agent of its own with a matcher whose callbacks are recorded.
//
// The feeding plan of fuzz_scan is here too, so that its seed writer builds
// inputs in the same encoding the target decodes.
#ifndef TIRVO_TESTS_FUZZ_FUZZ_ENGINE_SUPPORT_H
#define TIRVO_TESTS_FUZZ_FUZZ_ENGINE_SUPPORT_H

#include "tests/runtime/engine/seed_fingerprints.h"

#include <tirvo/tirvo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Sends the engine's error, warning and debug output to a stream that keeps
// nothing, and sets the calling thread's instance-count table up. Once per
// process.
void fuzz_engine_quiet();

// Loads the file whose bytes are `file` (null when the loader refuses it).
tirvo_fingerprint *fuzz_load_bytes(const std::string &file);

// One callback: the value and its stream offset (block start + position).
struct fuzz_seen {
    uint32_t value;
    uint64_t at;
    bool operator==(const fuzz_seen &o) const { return value == o.value && at == o.at; }
};

// One loaded file in a matchable of its own, bound into an agent.
struct fuzz_bound {
    tirvo_matchable *matchable = nullptr; // owned by the agent once bound
    tirvo_agent *agent = nullptr;         // null when binding failed

    explicit fuzz_bound(const tirvo_fingerprint *file);
    ~fuzz_bound();
    fuzz_bound(const fuzz_bound &) = delete;
    fuzz_bound &operator=(const fuzz_bound &) = delete;
};

// A stream over a bound file: its own shared frame and matcher, and the
// callbacks received, without the two events of parallel contexts.
struct fuzz_stream {
    const fuzz_bound &b;
    void *shared = nullptr;
    tirvo_matcher m{};
    bool ready = false; // the frame and the matcher were had
    std::vector<fuzz_seen> seen;
    uint64_t offset = 0;

    explicit fuzz_stream(const fuzz_bound &bound);
    ~fuzz_stream();
    fuzz_stream(const fuzz_stream &) = delete;
    fuzz_stream &operator=(const fuzz_stream &) = delete;

    void block(std::string_view data); // at most 65534 bytes
    void special(uint32_t c);
    void gap(uint64_t n);
    // The shared frame's bytes.
    std::string shared_bytes() const;
};

// One step of a feeding plan.
struct fuzz_step {
    enum kind_t : uint8_t { data, special, gap } kind;
    std::string bytes; // data: the block
    uint64_t n;        // special: the character (256-259); gap: missing bytes
};

// Decodes a feeding plan from `in`: a sequence of steps, each opened by one
// byte b:
// - b < 0x80: a data block of the next b + 1 input bytes;
// - 0x80 <= b < 0xC0: a data block of the next ((b & 0x3F) + 1) x 64 bytes;
// - 0xC0 <= b < 0xC4: the special character 256 + (b & 3);
// - 0xC4 <= b: a gap of b - 0xC3 bytes, or of 2^(b - 0xE0) bytes from 0xE0 on.
// A block is cut short by the end of the input. The stream is limited to
// 60000 data bytes so that it can be fed whole in one call.
std::vector<fuzz_step> fuzz_decode_plan(std::string_view in);

// Encodes `steps` so that fuzz_decode_plan gives them back (data blocks
// longer than 128 bytes are split; gaps must be encodable).
std::string fuzz_encode_plan(const std::vector<fuzz_step> &steps);

// Compiles `seed` and stores the uncompressed records of the file in
// `*records`; false (with a message on the standard error) when the compile
// fails.
bool fuzz_compile_seed(const seed_fingerprint &seed, std::string *records);

// Writes `bytes` to `dir`/`name`; false with a message when that fails.
bool fuzz_write_seed(const std::string &dir, const std::string &name, const std::string &bytes);

// Feeds `plan` to `s` step by step, then the end-of-data character; with
// `whole`, consecutive data blocks are joined into one call.
void fuzz_feed(fuzz_stream &s, const std::vector<fuzz_step> &plan, bool whole);

#endif
