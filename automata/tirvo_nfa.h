// The records of an NFA: states, their lists and flags, the per-symbol
// transition masks and the automaton of one regex entry. The NFA
// construction (tirvo_regex_to_nfa) builds them, the superstate construction
// (tirvo_nfa_to_dfa) reads them and adds the masks, and the listings
// (tirvo_nfa_print) print them; keeping the records apart from the two
// constructions lets the listings depend on the records only.
#ifndef TIRVO_AUTOMATA_TIRVO_NFA_H
#define TIRVO_AUTOMATA_TIRVO_NFA_H

#include "runtime/ground/dl_list.h"
#include "runtime/loader/tirvo_bitv.h"
#include "runtime/loader/tirvo_charset.h"

#include <cstdint>

struct tirvo_location;
struct tirvo_varexp_entry;

// Most states one NFA may have; more ends the stage with error 2.
constexpr uint32_t TIRVO_NFA_MAX_STATES = uint32_t{1} << 22;
// Most arcs the closure may add to one NFA; more ends the stage with error 2.
// At 24 bytes a list element, the limit keeps the arcs under 800 MB, so that
// a compile that cannot fit stops within seconds and under 2 GB.
constexpr uint64_t TIRVO_NFA_MAX_ARCS = uint64_t{1} << 25;

// Kinds of NFA states.
enum tirvo_nfa_state_type : int {
    tirvo_nfa_state_type_normal = 0, // consumes its set and moves to its targets
    tirvo_nfa_state_type_count = 1,  // counts repetitions of its set (`count`)
};

struct nfa_state;

// One element of a state list (`next_states`, `empty_arcs`, `initial_state`).
struct nsl {
    dl_list list;                // membership in the list
    struct nfa_state *nfa_state; // the listed state
};

// Flags of a state.
struct nfa_state_flags {
    uint8_t keep_on : 1;   // count state: targets active at once and after each repetition
    uint8_t removable : 1; // set by the closure: no `next_states` and no `varexp_entry`
    uint8_t touched : 1;   // visit mark of the closure's search; clear outside it
    uint8_t listed : 1;    // the closure's mark for states already in its list; clear outside it
};

// One NFA state.
struct nfa_state {
    dl_list list;                     // link in `nfa_states` (or the context's new states)
    dl_list closure_link;             // link in the collection of one closure
    uint32_t id;                      // number in its NFA, 0 to n - 1 = position in `nfa_states`
    tirvo_nfa_state_type type;        // normal or count state
    tirvo_charset *arc_label;         // the one leaving set (shared, not owned), or null
    dl_list next_states;              // nsl: targets of the character arcs, no target twice
    dl_list empty_arcs;               // nsl: targets of empty arcs, no target twice
    tirvo_varexp_entry *varexp_entry; // expression run when the state becomes active, or null
    tirvo_charset *eq_class_trans;    // boundary set of `arc_label`; made by the superstate stage
    const tirvo_location *location;   // the parse-tree location the state was made for
    uint32_t count;                   // count states: the repetition count
    nfa_state_flags flags;            // keep_on, removable, touched, listed
    nfa_state *closure_parent;        // closure search: the state it was discovered from
    dl_list *closure_pos;             // closure search: next empty arc to look at
};

// The three transition masks of one input symbol c (state sets of
// `num_states` bits), built by the superstate stage.
struct nfa_trans_mask {
    tirvo_bitv *kept;        // states that stay active on c (self target only)
    tirvo_bitv *incremented; // states whose only target on c has the next id in the same word
    tirvo_bitv *looped;      // states with other targets on c, walked one by one
};

// The NFA of one regex entry.
struct nfa {
    dl_list initial_state;            // nsl: the initial states
    dl_list nfa_states;               // every state, in id order
    uint32_t num_states;              // number of states
    nfa_state **nfa_state_vect;       // `num_states` state references, index = id; null for none
    tirvo_bitv *bound_charset_states; // the count states; made by the superstate stage
    nfa_trans_mask trans_masks[TIRVO_MAX_ALPHABET_SIZE]; // per symbol; made by the superstate stage
};

#endif
