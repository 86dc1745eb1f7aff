// The reference that the automata and the engine are checked against: a
// deliberately simple simulation of a random fingerprint (random_fp) that
// knows nothing of the compiler.
//
// It builds a Thompson automaton from the fingerprint's tree with every
// repetition written out (no counters at all), and runs an input through the
// set of states it can be in, following empty arcs after every symbol. A
// marker is reached at a position when the set holds the marker's state
// there; position p means "after the first p symbols", so position 0 is the
// start of the stream and an input of n symbols has the positions 0 to n.
//
// What it answers, and nothing more:
// - for a tree of character sets, groups, alternatives, repetitions and
//   markers (the fingerprints random_fp draws, or a tree a test builds over
//   an alphabet of its own), which markers are reached at which positions
//   of an input over the tree's alphabet;
// - the alphabet has at most eight symbols; the last one stands for every
//   byte the others do not name (random_fp's "abcd": d is every byte but
//   a, b and c);
// - a fingerprint matches from the start of the stream, as its automaton
//   does: there is no implicit search further on (a tree that searches
//   starts with ".*", a set of every symbol repeated);
// - the markers at one position form a set: in what order a matcher reports
//   them is not the reference's business;
// - special symbols, conditions, sub-expressions, instance limits and the
//   effect of markers on variables are outside it.
// Marker K as a variable expression runs where the reference reaches K; as a
// situation marker, the engine reports situation K at that stream position.
// A situation at a branch end ("(?I{n})" before the branch) is reached where
// a marker at the end of that branch is.
#ifndef TIRVO_TESTS_SUPPORT_REFERENCE_NFA_H
#define TIRVO_TESTS_SUPPORT_REFERENCE_NFA_H

#include "tests/support/random_fp.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

// The Thompson automaton of one fingerprint.
struct reference_nfa {
    // One state: empty arcs, at most one symbol arc, and perhaps a marker.
    struct node {
        std::vector<int> eps; // targets of the empty arcs
        int next = -1;        // target of the symbol arc
        uint8_t set = 0;      // symbols of the symbol arc (bit i = symbol i of "abcd")
        int marker = -1;      // the marker reached in this state, or -1
    };
    std::vector<node> nodes; // every state; indices are the arcs' targets
    int begin = -1;          // the start state
    std::string alphabet;    // the fingerprint's symbols, the last for every other byte
};

// The automaton of `fp`.
reference_nfa reference_of(const random_fingerprint &fp);

// Number of state sets the automaton reaches over every input of its
// alphabet, counted until it exceeds `limit`: the size of its deterministic
// automaton, or some number above `limit` when that is larger.
std::size_t reference_dfa_states(const reference_nfa &ref, std::size_t limit);

// The markers reached at every position 0 to input.size() of `input`. A byte
// outside the alphabet counts as its last symbol (every other byte); inputs
// should keep to the alphabet, since the last symbol is the only such byte
// that every set of the fingerprint treats alike.
std::vector<std::set<int>> reference_markers(const reference_nfa &ref, std::string_view input);

// One marker reached at one position.
struct reference_report {
    std::size_t pos; // stream position: symbols read before it
    int marker;      // its number K

    bool operator==(const reference_report &) const = default;
};

// The markers of reference_markers as a list, in ascending position and, at
// one position, ascending marker number: what a matcher fed `input` must
// report, compared after sorting its reports the same way.
std::vector<reference_report> reference_reports(const reference_nfa &ref, std::string_view input);

#endif
