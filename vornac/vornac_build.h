// vornac's automaton builder: parses a first-generation fingerprint again
// (keeping its tree), builds one NFA for it and turns that NFA into the DFA
// record of vornac_dfa.h that the old-format writer stores.
//
// What the DFA means. It runs from the start of a stream with no implicit
// `.*` in front: state 0 is the initial state (the file has no field for
// another one). Each top-level branch is one unit, numbered from 0 in text
// order; a state lists the branches whose match ends when the state is
// reached (so the initial state lists the branches that match the empty
// text). All sets of NFA states from which no match can be reached any
// more are one shared dead state, with no branches. A state whose
// successors are all the dead state is cannot-match: no branch can match
// after it (it may still list the branches whose match ends on it).
//
// NFA. States live in a growing array (room for 100 at first, doubled when
// full); at most VORNAC_NFA_MAX_STATES are made and a fingerprint that
// needs more fails the compile. Each state has one list of empty arcs and
// its successors per symbol; a piece makes at most one consuming arc per
// state, so the per-symbol lists are kept as arcs over a symbol set (the
// list of symbol s is the targets of the arcs whose set holds s): 258 lists
// per state would cost kilobytes a state. The construction is Thompson's:
// a character, a bracket and `.` (every symbol 0-257 with the s modifier;
// the parser has already rewritten the other `.`) are one arc; a group is
// its alternatives; `*`, `+`, `?` and `{m,n}` are expanded (m copies, then
// n − m optional ones nested, or a loop for `{m,}`), so that a bound too
// large for the state limit fails the compile rather than the machine.
// Empty symbol sets make no arc.
//
// DFA. Subset construction over the 258 symbols. A DFA state is the set of
// NFA states reached, after the empty-arc closure, restricted to the states
// that matter (those with a consuming arc and the accepting ones) and to
// those from which an accepting state can still be reached (computed once
// on the NFA, so every set that can never match is the empty set: the dead
// state). Sets are found again through an open-addressing table of
// VORNAC_DFA_HASH_SLOTS slots with linear probing; states are numbered in
// the order they are made, breadth-first from state 0, then each sub-DFA
// breadth-first from its initial state in instruction order. At most
// VORNAC_DFA_MAX_STATES states are made: one more fails the compile. The
// number made so far is the progress counter (vornac_states_made). The
// sets of all DFA states together hold at most VORNAC_DFA_MAX_ENTRIES NFA
// states (128 MiB), so that a bound like `[ab]{0,20000}`, whose states are
// few but whose sets are huge, fails the compile rather than the machine.
// To expand a state, the symbols are split into classes that every arc set
// of the state treats alike, and each class needs one move and one closure
// (otherwise `.{0,3000}` would take 258 closures per state).
//
// Count expressions. The pieces of a top-level branch before its first
// count expression are its main body, which the main DFA matches. Every
// count expression of the branch (in text order) then becomes
// instructions, and the branch's list ends with an end-of-branch
// instruction holding its number; its information record holds the index
// of its first instruction. A count expression whose body is exactly one
// piece whose atom is one symbol set (a character, a bracket or `.`) with
// a bound that fits (least count at most 0xfffe, most at most 0xffff or
// none; single is {1,1}, `?` {0,1}, `*` {0,}, `+` {1,}) becomes one counting
// instruction with that set and bound; every other body becomes a sub-DFA
// in the same state table, whose states list the branch when the body is
// matched, and a start-of-sub-DFA instruction holding its initial state. A
// count expression nested in another (a body piece that is itself a count
// expression) is matched as a plain group of its body inside the enclosing
// one; its repetition and variable expression count as the branch's like
// those of the top-level ones.
//
// Information records and masks. The maximum of simultaneous instances is
// the least over the branch's count expressions (and those nested in
// them) of: no repetition 1, `?` 1, `*` continuous, `{m,n}` n, `{m,}`
// continuous, where continuous is stored as 0xffffffff; a branch without
// count expressions has index 0xffffffff and maximum 0. The branch's
// variable expressions (all of them, read into one mask set so that their
// settings compose) give its masks and offset interval; the variable
// expressions of its count expressions, read the same way into a second
// set, give its precondition. Every branch's masks have the compile's word
// count (vornac_varexp.h). A variable expression that does not read fails
// the compile.
//
// Situations: branch b takes the b-th identifier given (0 when fewer were
// given); a branch that names its own situation keeps that one.
#ifndef VORNAC_VORNAC_BUILD_H
#define VORNAC_VORNAC_BUILD_H

#include "vornac/vornac_dfa.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// Most NFA states one compile makes.
constexpr uint32_t VORNAC_NFA_MAX_STATES = 200000;
// Most NFA states the sets of all DFA states hold together.
constexpr size_t VORNAC_DFA_MAX_ENTRIES = size_t{1} << 25;
// Slots of the table that finds DFA states again.
constexpr uint32_t VORNAC_DFA_HASH_SLOTS = 131072;
// The stored maximum of simultaneous instances that means continuous.
constexpr uint32_t VORNAC_INSTANCES_CONTINUOUS = 0xffffffff;

// How one compile runs.
struct vornac_compile_settings {
    bool case_insensitive; // the whole fingerprint starts case-insensitive (-C)
    FILE *display;         // -D: where the parse tree is listed, or null
};

// Compiles `length` bytes of `text` into a DFA with id `id`, giving the
// top-level branches the `sid_count` identifiers of `sids` in order.
// `flags` is reserved (0). Returns the DFA, or null when the text does not
// parse, a variable expression does not read, a limit is passed or memory
// runs out. Resets and then advances the progress counter.
std::unique_ptr<vornac_dfa> vornac_compile(const char *text, size_t length, uint32_t id,
                                           size_t sid_count, const uint32_t *sids, uint32_t flags,
                                           const vornac_compile_settings &settings);

// The number of DFA states the running (or last) compile has made; safe to
// read from another thread.
int vornac_states_made();

#endif
