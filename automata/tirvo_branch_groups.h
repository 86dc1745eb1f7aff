// Branch groups: the main expression's branches split into several automata
// when one automaton of them all would be too large.
//
// A fingerprint often carries a whole rule set, one branch per rule. Each
// branch alone makes a small automaton, but their union multiplies: a branch
// that keeps searching (a `.*` in its middle, a long bounded gap) doubles the
// superstates of every other such branch, so a few dozen of them already
// pass any limit. The engine runs several automata per stream side by side
// anyway (sub-expressions, the files of a matchable), so the compiler splits
// the branches into groups and builds one automaton per group; every group's
// automaton starts at the stream start, as the main one does.
//
// How it decides:
// - First the whole expression is built within the budget (--group-budget,
//   TIRVO_DFA_GROUP_BUDGET superstates by default). When it fits, nothing
//   changes: one automaton and the file it always had. (When the estimate
//   below puts the whole far beyond the budget, TIRVO_DFA_GROUP_HOPELESS
//   times, this trial is skipped: it would cost a construction of the
//   budget over the whole NFA for nothing.)
// - Otherwise every branch is weighed from its parse tree, by how it
//   shares an automaton: one that dies after a bounded number of bytes (no
//   unbounded repetition of a large class: anchored banners, however long
//   their bounded gaps) adds its positions times the values of its gaps;
//   one that keeps searching without a loop of its own (an unanchored
//   literal) adds its length, as a word adds to a keyword automaton; one
//   with loops (a `.*` in its middle, a bounded gap after an unanchored
//   start) doubles the whole group per loop. Branches of each kind are
//   packed in text order while the estimate stays within the budget (half
//   of it for the two kinds whose estimate is rough). Kinds
//   are kept apart: a loop doubles only its own group, and groups of
//   branches that die cost nothing once the stream has passed them. A
//   fingerprint with variables is packed in text order only, whatever the
//   kinds (runs of consecutive branches), because its branches may talk
//   through variables at one position, and the order of their programs there
//   must stay that of one automaton.
// - Each group is then built within the budget; one that passes it is cut in
//   two halves (text order) and each half is built again, down to single
//   branches, which get the full superstate limit (and its message when even
//   that is passed). So the partition follows the measured size and never
//   splits a group that fits.
//
// What it keeps: the group that holds the first branch stays the main entry
// (DFA 0); the others are appended after every other entry, so the ids of
// sub-expressions and the programs that start them do not change. Situations
// keep their meaning; at one position they come automaton by automaton (the
// main one first, then in entry order), and within one automaton in the order
// one automaton of the group's branches gives. With variables the groups are
// runs of consecutive branches in text order, so programs of one position
// run exactly in the order of one automaton. Variables and programs are the
// same records: a branch's program runs where its automaton passes it.
//
// Rejected: starting each group as a sub-expression from a program of the
// initial state (no such program runs at the stream start, sub-expression
// branches cancel their instance at their first match, and instance limits
// would count them); one lazily built automaton under a memory budget (the
// engine's tables are built once by the loader and shared by every stream,
// which a lazy automaton per stream would give up); grouping by branch count
// alone (a thousand literals fit one automaton, fifty `.*A.*B` do not).
#ifndef TIRVO_AUTOMATA_TIRVO_BRANCH_GROUPS_H
#define TIRVO_AUTOMATA_TIRVO_BRANCH_GROUPS_H

#include <cstdint>

struct tirvo_compile_ctx;
struct tirvo_regex_entry;

// Superstates one automaton of the main expression's branches may have by
// default before the branches are split into groups.
constexpr uint32_t TIRVO_DFA_GROUP_BUDGET = 20000;

// How far beyond the budget the estimate of one automaton of all branches
// may be for the whole expression to be tried at all.
constexpr uint64_t TIRVO_DFA_GROUP_HOPELESS = 64;

// Builds the superstates of the main entry `main`, split into groups as
// above when its branches do not fit the budget; the groups other than the
// first become new entries at the end of the context's `regex_entries`
// (`main_group` set, superstates built) and `num_start_entries` counts the
// automata started at the stream start. Without groups (--no-groups, a
// low-level DFA, a single branch) it is tirvo_dfa_build_entry. Failures are
// left in `error`, with the construction's messages.
void tirvo_dfa_build_main(tirvo_compile_ctx *ctx, tirvo_regex_entry *main);

#endif
