// Counting sets in a loaded file: reading the counter slots of a DFA and the
// classes of its counting states into the DFA's overflow area, checking them
// as strictly as the rest of the file, and their text forms.
//
// A DFA with counting sets carries counter slots (a limit of 1 to 65,535 and
// a kind each); each counting state names its live slots and, per class of
// its symbols, the live slots that count them (the conditions) and one
// outcome per combination of condition bits: the target and the slots that
// get a counter at 0. The loader keeps them in the overflow area after the
// state records (tirvo/tirvo_inspect.h: tirvo_fp_counter, tirvo_fp_cs_state,
// tirvo_fp_cs_class, tirvo_fp_cs_outcome), lays out the counting memory a
// DFA context needs (an 8-byte position, then per slot 8 bytes, or 16 bytes
// and ceil(limit / 8) bytes rounded up to 8 for a bitmap), and computes for
// every counting state the bytes that only count (its quiet set).
//
// Everything a record names is checked when it is read: slot numbers below
// the DFA's slots, live and condition lists ascending, conditions live,
// condition bits at most TIRVO_FP_MAX_CS_BITS and exactly 2^bits outcomes,
// targets below the state count, every symbol in exactly one class, counted
// classes and assertion classes apart. After the last state, every outcome
// is checked against its target: the target's live slots are the slots that
// survive the step or are entered, so that the engine never reads a slot
// that no step has set.
#ifndef TIRVO_LOADER_TIRVO_LOAD_COUNTING_H
#define TIRVO_LOADER_TIRVO_LOAD_COUNTING_H

#include <tirvo/tirvo_inspect.h>

#include <cstddef>
#include <cstdint>

// Writes into `out` (room for `size` bytes, at least 1) the condition under
// which outcome `index` of a class is taken: for each of its `num_conds`
// conditions (slot `slots[i]` of kind `kinds[i]`) that fires, "cK ends" when
// the slot empties or "cK fires" when another value remains, joined by ", ";
// "no end" when none fires. Text beyond `size` is cut.
void tirvo_cs_condition_text(char *out, std::size_t size, uint32_t num_conds, const uint32_t *slots,
                             const uint8_t *kinds, uint32_t index);

// Whether outcome `index` can be taken: a bitmap slot that does not fire
// still holds another value (its two bits 0 and 0 never occur).
bool tirvo_cs_index_feasible(uint32_t num_conds, const uint8_t *kinds, uint32_t index);

// The index of the outcome in which no slot fires, for conditions of the
// kinds `kinds`.
uint32_t tirvo_cs_stay_index(uint32_t num_conds, const uint8_t *kinds);

// Condition bits of a slot of kind `kind`.
inline uint32_t tirvo_cs_kind_bits(uint8_t kind) {
    return kind == tirvo_counter_kind_bitmap ? 2 : 1;
}

// Bytes of the counting memory of a slot with `limit` and `kind`.
inline uint32_t tirvo_cs_slot_bytes(uint32_t limit, uint8_t kind) {
    return kind == tirvo_counter_kind_bitmap ? 16 + ((limit + 63) / 64) * 8 : 8;
}

// Checks every outcome of every counting state of the loaded `dfa` (which
// has counter slots) against its target: the slots it enters are live in the
// target, and every live slot of the target survives the step or is
// entered. False when some outcome breaks this.
bool tirvo_load_counting_check(const tirvo_fp_dfa *dfa);

// Bytes the loader keeps for the counter slots of a DFA, for a counting
// state with `num_live` live slots (without its classes), for a class with
// `num_conds` conditions (without its outcomes), and for an outcome that
// enters `num_enter` slots. The writer adds up the same figures.
inline uint64_t tirvo_cs_counters_bytes(uint32_t num_counters) {
    return uint64_t{sizeof(tirvo_fp_counter)} * num_counters;
}
inline uint64_t tirvo_cs_state_bytes(uint32_t num_live) {
    return sizeof(tirvo_fp_cs_state) + uint64_t{4} * num_live;
}
inline uint64_t tirvo_cs_class_bytes(uint32_t num_conds) {
    return sizeof(tirvo_fp_cs_class) + uint64_t{4} * num_conds;
}
inline uint64_t tirvo_cs_outcome_bytes(uint32_t num_enter) {
    return sizeof(tirvo_fp_cs_outcome) + uint64_t{4} * num_enter;
}

#endif
