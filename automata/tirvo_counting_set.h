// Counting sets: the records that let one superstate stand for every value
// of the repetition counters its bounded repetitions hold.
//
// Problem. A bounded repetition of one character set (`x{m,n}`, `.{0,100}`)
// is a count state of the NFA. The first construction kept, per superstate,
// the list of counter values of every count state. As soon as a repetition
// can start again while an earlier start still counts (`.*A.{0,100}B`: an A
// inside the gap), superstates multiply by the combinations of counter
// values: `.*X.{16}Y` needs 196,608 superstates, `.*a.{20}b` more than a
// million.
//
// Design. A superstate is identified by its normal states and by the set of
// count states that hold at least one counter (they are "live"); the values
// themselves are kept by the engine, per stream, in a counting set per count
// state (a "counter slot"). Everything the values decide is decided at run
// time by conditions on the sets, and the arcs of such a superstate carry
// those conditions:
//
// - On a symbol of its set a live count state may *fire* (some counter
//   reaches the count: value count - 1 before the symbol) and may *empty*
//   (every counter fires). A keep_on count state activates its targets on
//   every counted symbol anyway; any other count state only when it fires.
// - A symbol outside its set kills the whole set; an assertion symbol
//   (257-259) leaves every set as it is. Neither needs a condition.
// - A count state entered by a step gets a counter at 0: a new set when it
//   was not live (or died or emptied in the step), else a value added to its
//   set.
//
// So for each class of a superstate with live count states, the class record
// lists the live count states that count its symbols (the conditions), and
// one outcome (target superstate, count states entered) per combination of
// condition bits. The table row of the superstate holds the outcome of "no
// counter fires", which the listings show as its arcs.
//
// Dominated values are dropped, so that most sets need one value:
// - keep_on (`{0,n}` and the tail of `{m,n}`): the youngest counter lives
//   longest and every counter does the same while it lives, so one value,
//   the youngest, decides; a new start replaces it (kind "youngest").
// - `{m,}` (a count state whose target Z loops on a superset of the counted
//   set and whose targets Z repeats): once the oldest counter fires, Z stays
//   active for as long as any younger counter could live, and does what a
//   younger counter's firing would do; the oldest value decides and a new
//   start while it runs is dropped (kind "oldest").
// - Any other count state that can start again while it runs (`.*X.{64}Y`,
//   the head of `{m,n}`) keeps every value: a bitmap of count bits, one per
//   possible value, indexed by start position modulo count (kind "bitmap").
//   A count state that never starts again while it runs keeps one value
//   (kind "youngest", which then never sees a second start).
// The construction learns which count states start again while running by
// building once with bitmaps for all the others, and builds again when some
// of them never did.
//
// When counting sets are used. The construction first runs as before (one
// counter list per superstate); only when a count state would hold two
// counters at once does it start again with counting sets, so that every
// fingerprint that never needs them keeps its automaton, and its file, byte
// for byte. `--no-counting-sets` keeps the first construction whatever it
// costs.
//
// Alternatives rejected:
// - Bounding the counter lists (dropping starts beyond k): inexact.
// - A counting-set automaton with a general "set of values" per state whose
//   operations are interpreted per byte (increment all, test membership):
//   positions make the increment free, so the engine keeps start positions
//   (a bitmap indexed by start position, or one start) and pays only at the
//   symbols where a condition can change.
// - Unrolling `{m,n}` into a chain of states with one bit each (a shift-and
//   register per gap): exact and simple, but its state is m + n bits per
//   gap and every byte shifts it; the bitmap of m bits plus one youngest
//   value for the n - m tail costs the same memory only for the head and
//   no work per quiet byte.
// - Keeping the count superstates of the first construction beside counting
//   sets in one automaton: two run-time mechanisms for one purpose; a
//   superstate with counting sets and a single counter already counts in
//   place.
//
// Cost: the superstates of a counting-set automaton no longer depend on
// the counts (`.*X.{16}Y` and `.*X.{1000}Y` have the same few superstates);
// per class there are 2^b outcomes for b condition bits (one per youngest or
// oldest slot, two per bitmap slot), at most TIRVO_FP_MAX_CS_BITS (tirvo_format.h). The engine
// keeps, per DFA context, an 8-byte position and per slot 8 bytes (one
// value) or 16 + ceil(count / 8) bytes, rounded up to 8 (a bitmap).
#ifndef TIRVO_AUTOMATA_TIRVO_COUNTING_SET_H
#define TIRVO_AUTOMATA_TIRVO_COUNTING_SET_H

#include <tirvo/tirvo_format.h>

#include "runtime/ground/dl_list.h"
#include "runtime/loader/tirvo_charset.h"

#include <cstdint>

struct superstate;
struct nfa_state;

// One counter slot of a counting-set automaton: a count state of the NFA.
struct cs_counter {
    const nfa_state *state; // the count state
    uint32_t limit;         // its count
    uint8_t kind;           // a tirvo_counter_kind
    uint8_t started_live;   // the construction saw it start again while it ran
};

// One outcome of a class: where the combination of condition bits leads.
struct cs_outcome {
    superstate *target;    // the superstate reached
    uint32_t num_enter;    // slots that get a counter at 0 in this step
    const uint32_t *enter; // their slot numbers, ascending (pool)
};

// A class of a superstate with live counter slots: symbols that every set of
// the superstate treats alike; classes of equal conditions and outcomes are
// one record, whatever symbols lie between them.
struct cs_class {
    dl_list list;          // membership in the superstate's `cs_classes`
    tirvo_charset symbols; // its symbols
    uint8_t advance;       // 1: the symbols are counted (bytes and 256); 0: assertions
    uint32_t num_conds;    // live slots whose set holds the symbols, ascending
    const uint32_t *conds; // their slot numbers (pool)
    uint32_t num_outcomes; // 2^(condition bits)
    cs_outcome *outcomes;  // by the condition bits (tirvo_cs_outcome_index)
};

#endif
