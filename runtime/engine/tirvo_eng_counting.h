// Counting sets at run time: the counting memory of a DFA context and the
// steps of a counting state.
//
// A DFA with counter slots gives each of its contexts counting memory behind
// the context record: an 8-byte position (symbols counted since the context
// entered a counting state from one without live slots) and per slot, at the
// offset the loader gave it, either one start position (8 bytes; the value
// is position - start) or a 16-byte header (the position it last looked at,
// that position modulo limit, the number of values) and a bitmap of `limit`
// bits in which the bit of start position p is p modulo limit (a value
// reaches the limit exactly when the bit of position + 1 is set). Values only grow with the
// position, so counting a symbol costs nothing per slot: work is done only
// at the symbols where a condition can change.
//
// A counting state runs in two parts. Its quiet bytes (loader-computed: they
// count every live slot and, while no slot fires, lead back to the state
// without entering one) are consumed in a tight loop for as long as no value
// can reach its limit (tirvo_eng_cs_quiet_run); every other symbol takes one
// step (tirvo_eng_cs_step): the class of the symbol, its condition bits from
// the slots, the outcome, the slot updates. Entering a counting state from
// one without live slots starts every live slot at 0 (tirvo_eng_cs_fresh).
#ifndef TIRVO_ENGINE_TIRVO_ENG_COUNTING_H
#define TIRVO_ENGINE_TIRVO_ENG_COUNTING_H

#include <tirvo/tirvo_inspect.h>

#include <cstdint>
#include <cstring>

// The counting memory of a DFA context whose record is followed by it.
struct tirvo_byc_ctx;
uint8_t *tirvo_eng_cs_memory(tirvo_byc_ctx *ctx);

// Bytes a DFA context of `dfa` needs behind its record: 0 without counter
// slots, else 8 (the tail's size word) and the DFA's counting memory.
inline uint32_t tirvo_eng_cs_tail_bytes(const tirvo_fp_dfa *dfa) {
    return dfa->num_counters ? 8 + dfa->counting_memory : 0;
}

// Starts counting in `cs` (a counting state of `dfa`) afresh: position 0 and
// one value 0 in every live slot.
void tirvo_eng_cs_fresh(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs, uint8_t *mem);

// How many counted symbols may pass before some live slot of `cs` can fire:
// the least distance of a slot's oldest value from its limit - 1.
uint32_t tirvo_eng_cs_quiet(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs, uint8_t *mem);

// Whether byte `b` is a quiet byte of `cs`.
inline bool tirvo_eng_cs_is_quiet(const tirvo_fp_cs_state *cs, uint8_t b) {
    return (cs->quiet[b >> 3] >> (b & 7)) & 1;
}

// Counts `n` quiet symbols.
inline void tirvo_eng_cs_advance(uint8_t *mem, uint64_t n) {
    uint64_t pos;
    std::memcpy(&pos, mem, 8);
    pos += n;
    std::memcpy(mem, &pos, 8);
}

// The walk of a counting state `cs` without programs whose one live slot
// keeps its youngest value (a `{0,n}` gap after a searching start): from `p`
// on, quiet bytes and bytes that start the slot again (its restart set) are
// taken in one loop for as long as the slot cannot fire, with the
// accelerated search over quiet stretches when `s` (the state) has a stop
// set (`s` ~0 for none). Returns the first byte left for the general step.
const uint8_t *tirvo_eng_cs_run_youngest(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs,
                                         uint8_t *mem, uint32_t s, const uint8_t *p,
                                         const uint8_t *end);

// One step of counting state `cs` on symbol `c` (0-259): evaluates the
// conditions of its class, updates the slots as the outcome says and returns
// the outcome's target. `*counted` tells whether the symbol counts (bytes
// and 256) or was an assertion symbol.
uint32_t tirvo_eng_cs_step(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs, uint8_t *mem,
                           uint32_t c, bool *counted);

// Whether the live slots of `cs` hold the same values in the counting
// memory `after` as in the copy `before` (taken before a step that led from
// `cs` back to it): the superstate a special symbol leads back to is then
// the very one it left, whose programs do not start again.
bool tirvo_eng_cs_same_values(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs,
                              const uint8_t *before, const uint8_t *after);

#endif
