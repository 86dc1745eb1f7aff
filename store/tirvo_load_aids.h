// Run-time aids of a loaded DFA: what the engine's main loop uses beyond the
// transition table to walk faster, computed once when a file is loaded.
//
// Acceleration. A plain state whose transitions lead back to itself on all
// but a few byte values (at most TIRVO_ACCEL_MAX_EXITS, the "exits") spends
// long runs of input doing nothing; the main loop finds the next exit byte
// with a vector search instead of walking byte by byte, and walks on from
// there. The state reached is the same, so nothing observable changes. The
// aids list, for every plain state, its set of exits or none.
//
// The aids are optional: when a DFA has no state worth accelerating, or the
// storage for them cannot be obtained, the DFA has none and the engine walks
// the table alone. They are not part of the file; only the loader makes them.
#ifndef TIRVO_STORE_TIRVO_LOAD_AIDS_H
#define TIRVO_STORE_TIRVO_LOAD_AIDS_H

#include <tirvo/tirvo.h>

#include <cstdint>

// Most exit bytes of an accelerated state.
constexpr int TIRVO_ACCEL_MAX_EXITS = 16;

// The exits of one accelerated state.
struct tirvo_accel_set {
    uint8_t n;                            // number of exit bytes, 0 to TIRVO_ACCEL_MAX_EXITS
    uint8_t bytes[TIRVO_ACCEL_MAX_EXITS]; // the exit bytes, ascending
};

// The aids of one DFA, one block.
struct tirvo_dfa_aids {
    uint32_t num_plain;    // first_active_state of the DFA: entries of accel_of
    uint32_t num_sets;     // entries of sets
    uint16_t *accel_of;    // per plain state: 0, or 1 + its index in sets
    tirvo_accel_set *sets; // the exit sets of the accelerated states
};

// Builds the aids of every DFA of `fp` (whose tables are in place) and hangs
// them on the DFAs; a DFA without any stays with null. Never fails: a DFA
// whose aids cannot be obtained goes without.
void tirvo_load_aids_build(tirvo_fingerprint *fp);

// Releases the aids of every DFA of `fp`; null pointers are skipped.
void tirvo_load_aids_free(tirvo_fingerprint *fp);

#endif
