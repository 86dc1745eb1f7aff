// Run-time aids of a loaded DFA: what the engine's main loop uses beyond the
// transition table to walk faster, computed once when a file is loaded.
//
// Acceleration. A plain state whose transitions lead back to itself on all
// but a few byte values (at most TIRVO_ACCEL_MAX_EXITS, the "exits") spends
// long runs of input doing nothing; the main loop finds the next exit byte
// with a vector search instead of walking byte by byte, and walks on from
// there. The state reached is the same, so nothing observable changes. The
// aids list, for every plain state, its set of exits or none. The search
// looks every byte up in two 16-byte tables, by its low and by its high
// nibble (runtime/engine/tirvo_eng_search.h); the tables are made here, once
// per stop set, and live in the aids' block.
//
// Count loop. A count state without programs keeps the bytes of its counted
// set until its limit; when the bytes outside the set are few, the count
// loop finds the next of them with the same search, many bytes at a time,
// and counts the bytes it passed. The aids hold that set as the count
// state's stop set.
//
// Compact table. Bytes that no state tells apart (every state sends them to
// the same target) form one byte class. When a DFA has fewer classes than
// bytes, the aids hold a second table of states x classes and a 256-byte
// class map. Its entries are the target's row offset (target x number of
// classes), so the walk adds the class and loads, with no multiplication in
// the chain of dependent loads; a state is plain while its offset is below
// first_active_state x number of classes. A smaller table stays in a nearer
// cache.
//
// Prefilter. For the looping initial state of an unanchored set of words,
// the aids hold the hashed windows that a vector filter tests input
// positions against (runtime/loader/tirvo_load_prefilter.h), in the same
// block.
//
// The aids are optional: when a DFA has no state worth accelerating, no
// fewer classes than bytes and no prefilter, it has none and the engine
// walks the table alone. They are not part of the file; only the loader makes them.
#ifndef TIRVO_STORE_TIRVO_LOAD_AIDS_H
#define TIRVO_STORE_TIRVO_LOAD_AIDS_H

#include "runtime/loader/tirvo_load_prefilter.h"

#include <tirvo/tirvo_inspect.h>

#include <cstdint>

// Most exit bytes of an accelerated state. The search costs the same for
// any stop set, but skipping pays only where stops are rare in the data, and
// a state with many exits meets them often: the initial state of a hundred
// unanchored words has 26 exits on lower-case text and would stop at every
// byte. So the loader still accelerates only states with few exits.
constexpr int TIRVO_ACCEL_MAX_EXITS = 16;

// How the vector search classifies the bytes of one stop set.
enum tirvo_accel_form : uint8_t {
    tirvo_accel_form_byte = 0,    // one stop byte (bytes[0]): a compare per vector
    tirvo_accel_form_nibbles = 1, // at most 8 buckets: b stops when lo[b & 15] & hi[b >> 4] != 0
    tirvo_accel_form_bitmap = 2,  // any set: b stops when bit (b >> 4) & 7 of the table of its
                                  // half (lo below 0x80, hi from it) at b & 15 is set
};

// The stop bytes of one state and the tables that the vector search looks
// them up in, made once by tirvo_accel_set_make. The search loads the
// tables unaligned: a host's allocator owes the aids' block no more than 8
// bytes of alignment.
struct tirvo_accel_set {
    uint16_t n;                           // number of stop bytes, 0 to 256
    uint8_t form;                         // tirvo_accel_form of the tables
    uint8_t bytes[TIRVO_ACCEL_MAX_EXITS]; // the first min(n, 16) stop bytes, ascending
    uint8_t lo[16];                       // nibbles: the buckets of each low nibble;
                                          // bitmap: the bytes 0x00-0x7F by low nibble
    uint8_t hi[16];                       // nibbles: the buckets of each high nibble;
                                          // bitmap: the bytes 0x80-0xFF by low nibble
    uint64_t bits[4];                     // bit b of word b / 64: b is a stop byte
};

// Makes `set` the stop set of the bytes whose bits are set in `bits` (bit b
// of word b / 64; none stands for a state no byte leaves): counts and lists them and builds the
// tables of the smallest form that holds them exactly. The nibble form
// gives every group of high nibbles that share one set of low nibbles a
// bucket (or the same with the nibbles' roles swapped) and needs at most 8
// such groups; other sets take the bitmap form.
void tirvo_accel_set_make(tirvo_accel_set *set, const uint64_t bits[4]);

// The aids of one DFA, one block.
struct tirvo_dfa_aids {
    uint32_t num_states;        // num_states of the DFA: entries of accel_of
    uint32_t num_sets;          // entries of sets; 0 when no state has a stop set
    uint16_t *accel_of;         // per state: 0, or 1 + the index of its stop set in sets; null
                                // without sets
    tirvo_accel_set *sets;      // the stop sets: exits of accelerated plain states, bytes that
                                // end the count loop of count states
    uint32_t num_classes;       // byte classes; 0 when there is no compact table
    uint8_t class_of[256];      // the class of every byte
    uint32_t *compact;          // num_states x num_classes row offsets of the targets; or null
    tirvo_prefilter *prefilter; // the windows of the looping initial state; or null
};

// Builds the aids of every DFA of `fp` (whose tables are in place) and hangs
// them on the DFAs; a DFA that needs none stays with null. Returns 0, or
// tirvo_load_error_memory when a block cannot be obtained (the aids built
// so far stay on their DFAs for tirvo_load_aids_free).
int tirvo_load_aids_build(tirvo_fingerprint *fp);

// Releases the aids of every DFA of `fp`; null pointers are skipped.
void tirvo_load_aids_free(tirvo_fingerprint *fp);

#endif
