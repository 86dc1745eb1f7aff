// Counting sets in a loaded file (see the header).
#include "runtime/loader/tirvo_load_counting.h"

#include <algorithm>
#include <cstdio>

// Writes into `out` a comma-separated list naming each condition whose first bit is set in
// `index`. Conditions are read in order, each taking tirvo_cs_kind_bits of its kind. A bitmap
// condition whose next bit is also set says "fires", otherwise "ends". Example: a bitmap condition
// on slot 3 at bit 0 gives "c3 ends" for index 1 and "c3 fires" for index 3.
void tirvo_cs_condition_text(char *out, std::size_t size, uint32_t num_conds, const uint32_t *slots,
                             const uint8_t *kinds, uint32_t index) {
    std::size_t used = 0;
    // The caller must pass a size of at least 1.
    out[0] = '\0';
    auto add = [&](const char *text, uint32_t slot) {
        // snprintf returns the untruncated length, so after a cut-off write `used` reaches size
        // and later conditions are skipped rather than written past the buffer.
        if (used >= size)
            return;
        const int n = std::snprintf(out + used, size - used, "%sc%u %s", used ? ", " : "",
                                    static_cast<unsigned>(slot), text);
        if (n > 0)
            used += static_cast<std::size_t>(n);
    };
    uint32_t bit = 0;
    for (uint32_t i = 0; i < num_conds; ++i) {
        const bool fires = (index >> bit) & 1;
        const bool more = kinds[i] == tirvo_counter_kind_bitmap && ((index >> (bit + 1)) & 1);
        bit += tirvo_cs_kind_bits(kinds[i]);
        if (fires)
            add(more ? "fires" : "ends", slots[i]);
    }
    // Reached only when no condition fired, so the text is never left empty.
    if (!used)
        std::snprintf(out, size, "no end");
}

// Builds the index in which no condition fires and every bitmap condition keeps its second bit
// set. Example: a single bitmap condition at bit 0 gives 2.
uint32_t tirvo_cs_stay_index(uint32_t num_conds, const uint8_t *kinds) {
    uint32_t stay = 0;
    uint32_t bit = 0;
    for (uint32_t i = 0; i < num_conds; ++i) {
        if (kinds[i] == tirvo_counter_kind_bitmap)
            stay |= 2u << bit;
        bit += tirvo_cs_kind_bits(kinds[i]);
    }
    return stay;
}

// An index is impossible when some bitmap condition has both of its two bits clear; conditions of
// other kinds accept any bits.
bool tirvo_cs_index_feasible(uint32_t num_conds, const uint8_t *kinds, uint32_t index) {
    uint32_t bit = 0;
    for (uint32_t i = 0; i < num_conds; ++i) {
        if (kinds[i] == tirvo_counter_kind_bitmap && ((index >> bit) & 3) == 0)
            return false;
        bit += tirvo_cs_kind_bits(kinds[i]);
    }
    return true;
}

namespace {

// The slot numbers at `offset` of `dfa`.
const uint32_t *slots_at(const tirvo_fp_dfa *dfa, uint32_t offset) {
    return static_cast<const uint32_t *>(tirvo_fp_dfa_at(dfa, offset));
}

// The slot lists must be ascending for the binary search to be right.
bool holds(const uint32_t *list, uint32_t n, uint32_t slot) {
    return std::binary_search(list, list + n, slot);
}

// Whether outcome `o` of class `cls` of a state with live slots `live` fits
// its target.
bool outcome_fits(const tirvo_fp_dfa *dfa, const tirvo_fp_counter *counters,
                  const tirvo_fp_cs_class *cls, const uint32_t *live, uint32_t num_live,
                  uint32_t index, const tirvo_fp_cs_outcome *o) {
    // A target without counting data has no live slots, so any slot that this outcome enters fails
    // against it.
    const tirvo_fp_cs_state *t = tirvo_fp_dfa_state_cs(dfa, static_cast<int32_t>(o->target));
    const uint32_t *tlive = t ? slots_at(dfa, t->live_offset) : nullptr;
    const uint32_t tn = t ? t->num_live : 0;
    const uint32_t *enter = slots_at(dfa, o->enter_offset);
    for (uint32_t i = 0; i < o->num_enter; ++i)
        if (!holds(tlive, tn, enter[i]))
            return false;
    const uint32_t *conds = slots_at(dfa, cls->conds_offset);
    // Every live slot of the target must be accounted for: entered by this outcome, still live in
    // the source when the class does not advance, or a condition of the class that survives. A
    // live target slot that is not among the class's conditions leaves survives false and fails.
    for (uint32_t i = 0; i < tn; ++i) {
        const uint32_t slot = tlive[i];
        if (holds(enter, o->num_enter, slot))
            continue;
        if (!cls->advance) {
            if (!holds(live, num_live, slot))
                return false;
            continue;
        }
        // A counted slot survives unless it fires with no other value left.
        bool survives = false;
        uint32_t bit = 0;
        for (uint32_t k = 0; k < cls->num_conds; ++k) {
            const uint8_t kind = counters[conds[k]].kind;
            if (conds[k] == slot) {
                const bool fires = (index >> bit) & 1;
                const bool more = kind == tirvo_counter_kind_bitmap && ((index >> (bit + 1)) & 1);
                survives = !fires || more;
            }
            bit += tirvo_cs_kind_bits(kind);
        }
        if (!survives)
            return false;
    }
    return true;
}

} // namespace

bool tirvo_load_counting_check(const tirvo_fp_dfa *dfa) {
    const auto *counters =
        static_cast<const tirvo_fp_counter *>(tirvo_fp_dfa_at(dfa, dfa->counters_offset));
    // States without counting data are skipped.
    for (int32_t s = 0; s < dfa->num_states; ++s) {
        const tirvo_fp_cs_state *cs = tirvo_fp_dfa_state_cs(dfa, s);
        if (!cs)
            continue;
        const uint32_t *live = slots_at(dfa, cs->live_offset);
        const auto *classes =
            static_cast<const tirvo_fp_cs_class *>(tirvo_fp_dfa_at(dfa, cs->classes_offset));
        for (uint32_t k = 0; k < cs->num_classes; ++k) {
            const tirvo_fp_cs_class *cls = &classes[k];
            const auto *outcomes = static_cast<const tirvo_fp_cs_outcome *>(
                tirvo_fp_dfa_at(dfa, cls->outcomes_offset));
            // Each class has 1 << num_bits outcomes, one per index. All of them must fit, and the
            // first misfit rejects the DFA.
            for (uint32_t i = 0; i < (1u << cls->num_bits); ++i)
                if (!outcome_fits(dfa, counters, cls, live, cs->num_live, i, &outcomes[i]))
                    return false;
        }
    }
    return true;
}
