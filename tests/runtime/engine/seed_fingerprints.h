// A varied set of fingerprints, each with a stream that reaches its
// situations: plain regular expressions, count states, variables and
// conditions, parse instructions, CRC and skips, sub-expressions with
// instance bounds, regex(...), record_marking(...) and special characters.
// The engine's hardening tests run them, and the engine's fuzz targets start
// from them.
#ifndef TIRVO_TESTS_ENGINE_SEED_FINGERPRINTS_H
#define TIRVO_TESTS_ENGINE_SEED_FINGERPRINTS_H

#include <cstddef>
#include <vector>

// A seed fingerprint: its text and a stream that reaches its situations.
struct seed_fingerprint {
    const char *name;   // a short name, for seed files and test names
    const char *text;   // the fingerprint
    const char *stream; // a stream that matches it (may hold zero bytes: see stream_size)
    size_t stream_size; // bytes of `stream`
};

// The seed fingerprints, in a fixed order.
const std::vector<seed_fingerprint> &seed_fingerprints();

#endif
