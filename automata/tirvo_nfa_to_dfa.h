// Superstate construction: the deterministic automaton of one NFA, with
// repetition counters, count superstates and the finishing passes.
//
// A superstate is a set of active normal NFA states together with, for every
// active count state, the list of its running repetition counters. The
// construction is a subset construction with these decisions:
//
// - Per superstate the alphabet is cut into equivalence classes at the
//   boundaries of the active states' character sets (their `eq_class_trans`),
//   and one child is made per class, not per symbol. Every decision about a
//   class is taken from its first symbol.
// - The successor of the normal states is computed a word at a time from
//   three per-symbol masks (`kept`, `incremented`, `looped`) built once per
//   NFA: a state that only loops on itself stays, a state whose only other
//   target is the next id moves by a shift, and only states with general
//   targets are walked one by one. Symbols that every state treats alike
//   share one triple of masks, so the masks cost one triple per distinct
//   class of the whole NFA rather than one per symbol.
// - A state set is handled through its window: the words from its lowest to
//   its highest non-zero word. Held records keep only those words, scratch
//   sets are zero outside their window, and every pass over a set (successor,
//   entering count states, classes, identity, variable expressions) runs over
//   the window only. The work and memory per superstate are thus in
//   proportion to the span of its states, not to the whole NFA: a long
//   literal or a long repeated group costs the same per superstate at its
//   end as at its start.
// - A counter is stored as the `pos` at which it started; `pos` counts the
//   consumed symbols (assertion symbols do not count), so every counter
//   advances by the one increment of `pos`. A superstate's identity is its
//   state set and its counter values (not `pos`), kept with the superstate in
//   a compact form (below) and found through an open-addressing table whose
//   slots hold a 64-bit hash of the identity beside the superstate: a probe
//   reads one slot and compares identities only when the hashes agree, so a
//   collision of hashes can never merge two different superstates.
// - Pending superstates are expanded last-created-first, and an expanded
//   superstate's active record is freed at once, so that memory holds the
//   active records of the pending superstates only.
// - A superstate whose single counter runs while nothing else changes on the
//   counted symbols becomes a count superstate: it stands for every value of
//   that counter and counts at run time (off with --no-count-superstates).
//
// After the expansion the finishing passes sort each superstate's variable
// expressions by source position, collect the parents of every superstate,
// compute `cannot_match` backwards from the superstates with variable
// expressions, set `matching_next_state_exists`, and renumber so that the
// plain superstates (nothing to do on entry) come first.
//
// Memory: superstates, arcs, parent nodes, variable-expression elements and
// the per-NFA masks come zero-filled from the compile pool and live until the
// context is cleaned up. Only the hash table and the active records of
// pending superstates are heap blocks; the construction frees them, and after
// a failure tirvo_superstates_release (called by the compile cleanup) does.
// The candidate record of a child, the class set and the set of entering
// count states live in scratch buffers of the construction that are reused
// for every child. Memory exhaustion sets the context's `error` to 2 and the
// construction stops. An entry that would need more than its limit of
// superstates (TIRVO_DFA_MAX_SUPERSTATES, or --max-superstates), or more
// than TIRVO_DFA_BYTES_PER_SUPERSTATE times that many bytes for its
// superstates, arcs, identities and pending records, ends with error 2 and
// two messages: one at the entry's expression, and one at the piece whose
// copies multiply the superstates (the repetition with the most running
// counters, or else a looping piece such as a `.*` that is active beyond the
// initial states), so that the writer of the fingerprint knows what to bound
// or move into a sub-expression. With the default limit a compile stays
// under 2 GB.
//
// The compact identity (tirvo_superstate_identity) is a sequence of 32-bit
// numbers: the state set as the ids in which it differs from a reference
// set (the initial superstate's states), when there are few of them, or else
// the set's words; then per count state its id, its number of counters and
// their values. Superstates of one entry mostly share the states that never
// die (the `.*` of unanchored branches), so most identities are a handful of
// numbers however wide the NFA is. MD5 digests were used before: they cost
// the larger part of a compile with wide state sets and could merge two
// different superstates on a collision.
//
// Design choice: the counters of a record are kept in two arrays (the assocs
// in ascending count-state id, and all counters one assoc after the other)
// instead of linked lists, so that a candidate record is built in reused
// buffers and a pending superstate's record is one heap block.
#ifndef TIRVO_AUTOMATA_TIRVO_NFA_TO_DFA_H
#define TIRVO_AUTOMATA_TIRVO_NFA_TO_DFA_H

#include "automata/tirvo_superstate.h"

#include <cstddef>
#include <cstdint>

struct tirvo_compile_ctx;
struct tirvo_regex_entry;
struct tirvo_varexp_entry;
struct nfa;
struct nfa_state;

// The stage driver: builds the superstates of every regex entry of `ctx` in
// list order, with the --progress lines ("compiling DFA for regex at ...",
// "DFA for regex at ... complete! N states", and at the end "Total DFA
// states: N"). Returns the context's `error`: 0, 2 (memory, or an entry over
// TIRVO_DFA_MAX_SUPERSTATES) or 5 (the DFA graph could not be written); the
// stage stops at the first failure, without the total line.
int tirvo_dfa_build(tirvo_compile_ctx *ctx);

// Builds the superstates of one entry whose NFA is built: the masks (and the
// NFA listing with --show-nfa), the initial superstate, the expansion (with
// the trace of --show-superstates), then tirvo_dfa_finish. The entry's
// `superstates` points to the result as soon as it exists, also after a
// failure, which is left in `error`.
void tirvo_dfa_build_entry(tirvo_compile_ctx *ctx, tirvo_regex_entry *entry);

// As tirvo_dfa_build_entry, but a construction that would pass `budget`
// superstates (0: the entry's full limit) stops without a message, gives up
// what it built (the entry's `superstates` is null again, `error` clear) and
// returns false. Returns true when the entry was built or failed otherwise
// (then `error` says why).
bool tirvo_dfa_try_entry(tirvo_compile_ctx *ctx, tirvo_regex_entry *entry, uint32_t budget);

// The finishing passes over the expanded superstates `ss`: sorts each
// superstate's variable expressions by source position, collects parents,
// sets `cannot_match` and `matching_next_state_exists`, renumbers (plain
// superstates first, `plain_cnt`), and prints the listing (--show-superstates)
// and writes the DFA graph (-y). Runs only when `error` is 0; sets 2 when a
// temporary array cannot be allocated, 5 when the graph cannot be written.
void tirvo_dfa_finish(tirvo_compile_ctx *ctx, superstates *ss);

// Frees the heap parts of `ss` (may be null): the hash table and the active
// records of superstates still pending after a failure. The pool records stay.
void tirvo_superstates_release(superstates *ss);

// A new superstate of `ss`: zero-filled from the pool, the next id, empty
// arcs, varexps and parents, appended to `superstate_list` and `pending`;
// adds 1 to the context's total and calls its progress report. Null with
// `error` 2 when memory is exhausted or `ss` has reached its limit of
// superstates or of memory (then `limit_reached` is set and a message has
// been printed at the entry's location).
superstate *tirvo_superstate_new(tirvo_compile_ctx *ctx, superstates *ss);

// Most numbers tirvo_superstate_identity writes for `rec`.
std::size_t tirvo_superstate_identity_max(const struct active *rec);

// Writes the compact identity of `rec` into `out` (room for
// tirvo_superstate_identity_max numbers) and returns its length. With
// [lo, hi) the words from the lowest to the highest non-zero word of the
// set (0 and 0 for an empty set): the number n of state ids in which `rec`'s
// set differs from `ref`'s, and those ids ascending, when n is at most
// 2 * (hi - lo) (the size of the set's words), or else UINT32_MAX, lo, hi and
// the words lo to hi - 1 as pairs of numbers (low half first); then per
// assoc the count state's id, the number of counters and each counter's
// value (pos - start). Equal identities mean the same states and counter
// values. The work is in proportion to the words of the two records' windows,
// not to the NFA. Asserts that the assocs ascend by id and that the values of
// each assoc strictly decrease.
uint32_t tirvo_superstate_identity(const struct active *rec, const struct active *ref,
                                   uint32_t *out);

// A 64-bit hash of the identity `ident` of `len` numbers.
uint64_t tirvo_superstate_identity_hash(const uint32_t *ident, uint32_t len);

// A zero-filled heap table with 2^`bits` empty slots, or null when memory is
// exhausted. `bits` must lie in [tirvo_nfa_hash_init_bits, 32) (assertion).
// Free it with tirvo_nfa_hash_free.
tirvo_nfa_hash *tirvo_nfa_hash_new(uint32_t bits);

// Frees a table made by tirvo_nfa_hash_new (null is ignored).
void tirvo_nfa_hash_free(tirvo_nfa_hash *tab);

// The superstate whose identity is `ident` (`len` numbers, hash `hash`), or
// null when the table holds none.
superstate *tirvo_nfa_hash_find(const tirvo_nfa_hash *tab, uint64_t hash, const uint32_t *ident,
                                uint32_t len);

// Puts `s` with hash `hash` into the first free slot from its hash's slot on
// and counts it. The table must have a free slot.
void tirvo_nfa_hash_insert(tirvo_nfa_hash *tab, superstate *s, uint64_t hash);

// Adds the new superstate `s` with hash `hash` to the table in `*slot`. When
// the table would hold more than 3/4 entries per slot it is first replaced
// by one with twice the slots holding every entry of the old one. Returns 0,
// or -1 when the larger table cannot be allocated (the old table stays).
int tirvo_nfa_hash_add(tirvo_nfa_hash **slot, superstate *s, uint64_t hash);

#endif
