// The records of a deterministic automaton under construction: running
// counters, active records, superstates with their arcs, programs and
// parents, the superstate table and the superstates of one regex entry. The
// superstate construction (tirvo_nfa_to_dfa) builds them, the listings
// (tirvo_nfa_print) print them and the writer (tirvo_store) stores them; the
// design of the construction is told in tirvo_nfa_to_dfa.h.
#ifndef TIRVO_AUTOMATA_TIRVO_SUPERSTATE_H
#define TIRVO_AUTOMATA_TIRVO_SUPERSTATE_H

#include "automata/tirvo_counting_set.h"
#include "automata/tirvo_nfa.h"
#include "runtime/ground/avl.h"
#include "runtime/ground/dl_list.h"
#include "runtime/loader/tirvo_bitv.h"
#include "runtime/loader/tirvo_charset.h"

#include <cstdint>

struct tirvo_location;
struct tirvo_varexp_entry;

// Bits of the first superstate hash table (4 slots).
constexpr uint32_t tirvo_nfa_hash_init_bits = 2;

// Most superstates one entry may have by default; more ends the stage with
// error 2.
constexpr uint32_t TIRVO_DFA_MAX_SUPERSTATES = uint32_t{1} << 22;

// Superstates after which a first construction gives way: for an entry with
// groups of one character set (`([a-z]){2,50}`, written out copy by copy) to
// one that counts those groups, for an entry with count states to counting
// sets (a long bound can make many superstates of one counter before the
// construction meets a count state with two).
constexpr uint32_t TIRVO_DFA_GROUP_WATCH = 2000;

// Bytes of construction memory allowed per superstate of the limit: the
// limit of superstates also bounds the memory of one entry's construction.
constexpr uint64_t TIRVO_DFA_BYTES_PER_SUPERSTATE = 320;

// One running repetition counter.
struct count_node {
    uint32_t start; // the `pos` at which the counter started; its value is pos - start
};

// The counters of one active count state.
struct assoc {
    struct nfa_state *nfa_state; // the count state
    uint32_t first;              // index of its first (oldest) counter in the record's `counts`
    uint32_t num_counts;         // number of counters, at least 1; values strictly decrease
};

// The active record of a superstate: its state set and its counters.
struct active {
    uint32_t pos;              // consumed symbols since the initial superstate (not digested)
    uint32_t num_assocs;       // entries of `assocs`
    uint32_t num_counts;       // entries of `counts`
    tirvo_bitv *active_states; // the active normal states (never a count state): word `base` on
    assoc *assocs;             // strictly ascending by the id of their count state
    count_node *counts;        // the counters of all assocs, one assoc after the other
    uint32_t base;             // the word of the state set that active_states[0] holds
    uint32_t lo;               // words below `lo` and from `hi` on are zero and need not be held;
    uint32_t hi;               // a held record holds exactly the words lo to hi - 1
};

struct superstate;

// An arc of a superstate: the symbols `first` to `first` + `len` - 1.
struct superstate_arc {
    dl_list list;       // membership in the superstate's `arcs`
    uint32_t first;     // first symbol
    uint32_t len;       // number of symbols
    superstate *target; // the superstate reached
};

// One element of a superstate's `varexps`.
struct superstate_varexp {
    dl_list list;                     // membership in `varexps`
    tirvo_varexp_entry *varexp_entry; // the expression run when the superstate is entered
};

// A node of a superstate's `parents` tree. The key is the parent's id at the
// time the parents were collected (its creation number); the tree keeps that
// order after the renumbering.
struct superstate_parent {
    qle_avl_node node;  // tree links
    uint32_t id;        // the key: the parent's id when it was inserted
    superstate *parent; // a superstate with an arc to the tree's owner
};

// One state of the deterministic automaton. The fields are ordered by use:
// the first 64 bytes hold what the finishing passes read of an arc's target
// (see the static_assert in the source).
struct superstate {
    uint32_t id;                        // creation number; the final number after finishing
    uint32_t count;                     // count superstates: counted symbols to the exit; else 0
    uint8_t cannot_match;               // no path of arcs reaches a superstate with varexps
    uint8_t matching_next_state_exists; // an arc leads to a superstate with varexps
    dl_list varexps;                    // superstate_varexp: expressions run on entry
    qle_avl_tree parents;               // superstate_parent: superstates with an arc here
    tirvo_charset *count_charset;       // count superstates: the counted symbols; else null
    struct active *active;              // heap record while pending, then null
    const uint32_t *ident;              // the compact identity (pool), see above
    uint32_t ident_len;                 // its length in numbers
    dl_list arcs;                       // superstate_arc: ascending by `first`, disjoint
    dl_list list;                       // membership in `superstate_list`
    dl_list pending_link;               // membership in `pending` while pending
    // Counting sets (tirvo_counting_set.h): the live counter slots, ascending,
    // and the classes with their conditional outcomes; none in an automaton
    // without counting sets, and none when no slot is live.
    uint32_t num_live;    // live slots
    const uint32_t *live; // their numbers (pool)
    dl_list cs_classes;   // cs_class, in the order of their first symbols
};

// One slot of the superstate table: the superstate and the hash of its
// identity side by side, so that a probe costs one cache line.
struct tirvo_nfa_hash_slot {
    uint64_t hash; // tirvo_superstate_identity_hash of the superstate's identity
    superstate *s; // the superstate, or null for an empty slot
};

// The hash table of superstates: 2^bits slots, open addressing with linear
// probing. One zero-filled heap block holds the header and the slots.
struct tirvo_nfa_hash {
    uint32_t num_slots;         // 2^bits
    uint32_t bits;              // number of hash bits used for the first slot
    uint64_t num_entries;       // superstates inserted
    tirvo_nfa_hash_slot *slots; // the slots (right after the header in the block)
};

// The superstates of one regex entry.
struct superstates {
    superstate *initial;            // the initial superstate
    dl_list superstate_list;        // every superstate: creation order, id order after finishing
    dl_list pending;                // superstates whose children are not made yet (pending_link)
    uint32_t bitv_bytes;            // byte size of a state set of the NFA
    uint32_t bitv_words;            // word size of a state set of the NFA
    tirvo_nfa_hash *hash_tab;       // the hash table (heap) during the construction, then null
    uint32_t ss_cnt;                // number of superstates; the next id
    uint32_t plain_cnt;             // plain superstates (ids 0 to plain_cnt - 1 after finishing)
    const tirvo_location *location; // the entry's regex, for messages
    const struct active *ident_ref; // reference set of the identities (the initial states)
    uint32_t max_superstates;       // the limit of superstates; 0 = TIRVO_DFA_MAX_SUPERSTATES
    uint32_t memory_superstates;    // superstates whose bytes bound the construction's memory
                                    // (TIRVO_DFA_BYTES_PER_SUPERSTATE each); 0 = max_superstates
    uint8_t limit_reached;          // the construction stopped at a limit
    uint8_t quiet_limit;            // a trial within a budget: reaching the limit says nothing
    uint64_t bytes;                 // construction memory in use (superstates, arcs, records)
    uint32_t num_counters;          // counter slots; 0 without counting sets
    cs_counter *counters;           // the slots, one per count state of the NFA (pool)
};

#endif
