// Run-time aids of loaded DFAs (see the header).
#include "store/tirvo_load_aids.h"

#include "base/tirvo_alloc.h"

#include <tirvo/tirvo_format.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// The exits of plain state `s`: the bytes whose target is not s. Returns
// false when there are more than TIRVO_ACCEL_MAX_EXITS.
template <class Entry>
bool exits_of(const Entry *table, uint32_t s, tirvo_accel_set *set) {
    // Row `s` holds TIRVO_NUM_BYTES entries of type `Entry`, which is 16 or 32 bits depending on
    // the DFA's width.
    const Entry *row = table + static_cast<size_t>(s) * TIRVO_NUM_BYTES;
    set->n = 0;
    for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b) {
        if (row[b] == s)
            continue;
        // A further exit beyond the limit rejects the state; `build` then drops the partly filled
        // set.
        if (set->n == TIRVO_ACCEL_MAX_EXITS)
            return false;
        set->bytes[set->n++] = static_cast<uint8_t>(b);
    }
    return true;
}

// Scans every plain state, keeps the exit set of each state that qualifies, and packs the sets and
// a per-state index into one block taken from the allocator.
template <class Entry>
tirvo_dfa_aids *build(const tirvo_fp_dfa *dfa) {
    const auto *table = static_cast<const Entry *>(dfa->table);
    const uint32_t plain = static_cast<uint32_t>(dfa->first_active_state);
    std::vector<tirvo_accel_set> sets;
    // One zero entry per plain state, so a state that is not accelerated reads 0.
    std::vector<uint16_t> accel_of(plain);
    // Stopping at 0xFFFF sets keeps `1 + index` within uint16_t; later states stay unaccelerated.
    for (uint32_t s = 0; s < plain && sets.size() < 0xFFFF; ++s) {
        tirvo_accel_set set{};
        if (!exits_of(table, s, &set))
            continue;
        sets.push_back(set);
        // The size is taken after the push, giving index plus one: the first accelerated state
        // gets 1.
        accel_of[s] = static_cast<uint16_t>(sets.size());
    }
    // With no accelerated state the DFA keeps null aids and the engine walks the table alone.
    if (sets.empty())
        return nullptr;
    // One block: the header, the sets, then the per-state indices.
    const size_t head = sizeof(tirvo_dfa_aids);
    const size_t sets_bytes = sets.size() * sizeof(tirvo_accel_set);
    const size_t index_bytes = accel_of.size() * sizeof(uint16_t);
    // A single block means one release in `tirvo_load_aids_free` frees the header, sets and
    // indices together.
    auto *block = static_cast<uint8_t *>(
        tirvo_obtain(tirvo_alloc_kind_state_data, head + sets_bytes + index_bytes));
    if (!block)
        return nullptr;
    auto *aids = reinterpret_cast<tirvo_dfa_aids *>(block);
    aids->num_plain = plain;
    aids->num_sets = static_cast<uint32_t>(sets.size());
    aids->sets = reinterpret_cast<tirvo_accel_set *>(block + head);
    aids->accel_of = reinterpret_cast<uint16_t *>(block + head + sets_bytes);
    std::memcpy(aids->sets, sets.data(), sets_bytes);
    std::memcpy(aids->accel_of, accel_of.data(), index_bytes);
    return aids;
}

} // namespace

void tirvo_load_aids_build(tirvo_fingerprint *fp) {
    for (int32_t i = 0; i < fp->num_dfas; ++i) {
        tirvo_fp_dfa *dfa = &fp->dfas[i];
        // Wide DFAs have 32-bit table entries, others 16-bit.
        dfa->aids = tirvo_fp_dfa_wide(dfa) ? build<uint32_t>(dfa) : build<uint16_t>(dfa);
    }
}

void tirvo_load_aids_free(tirvo_fingerprint *fp) {
    // Checking `fp->dfas` lets this run on a fingerprint whose DFA array was never set. Null aids
    // are handed to the release as they are.
    for (int32_t i = 0; fp->dfas && i < fp->num_dfas; ++i) {
        tirvo_release(tirvo_alloc_kind_state_data, fp->dfas[i].aids);
        fp->dfas[i].aids = nullptr;
    }
}
