/*
 * Computes the memory figure of a load from the counts in tirvo_load_extent. It also sorts each
 * DFA's states as narrow or wide and decides whether a state's ids fit in its record, which adds
 * to overflow_ids.
 */
#include "runtime/loader/tirvo_load_extent.h"

#include <tirvo/tirvo_inspect.h>

namespace {

// Bytes of a state record and of one block of count information.
constexpr uint64_t STATE_RECORD_SIZE = sizeof(tirvo_fp_state);
constexpr uint64_t COUNT_SIZE = sizeof(tirvo_fp_count);

// Bytes of one transition-table row: an entry for every byte value.
constexpr uint64_t NARROW_ROW = TIRVO_NUM_BYTES * sizeof(uint16_t);
constexpr uint64_t WIDE_ROW = TIRVO_NUM_BYTES * sizeof(uint32_t);

} // namespace

bool tirvo_load_extent_add_dfa(tirvo_load_extent *e, int32_t num_states) {
    // Only num_states is set on the zeroed DFA, so the width tirvo_fp_dfa_wide gives here follows
    // from the state count alone.
    tirvo_fp_dfa dfa{};
    dfa.num_states = num_states;
    const bool wide = tirvo_fp_dfa_wide(&dfa) != 0;
    (wide ? e->wide_states : e->narrow_states) += static_cast<uint64_t>(num_states);
    return wide;
}

uint32_t tirvo_load_state_record_used(bool low_level, bool wide) {
    return low_level ? 12 : wide ? 28 : 20;
}

// For a 32-byte record, a narrow state keeps 2 ids (20 + 8 = 28 < 32), while 3 go to overflow (32
// is not below 32). A wide state of a non-low-level DFA overflows with even 1 id (28 + 4 = 32).
bool tirvo_load_ids_in_record(bool low_level, bool wide, uint32_t num_ids) {
    return tirvo_load_state_record_used(low_level, wide) + uint64_t{4} * num_ids <
           STATE_RECORD_SIZE;
}

// A narrow state costs 512 bytes of row plus its record, and a wide one 1024 plus its record. Each
// overflow id costs 4 bytes.
uint64_t tirvo_load_memory_bytes(const tirvo_load_extent *e) {
    return sizeof(tirvo_fingerprint) + sizeof(tirvo_fp_variable) * e->variables +
           sizeof(tirvo_fp_bycp) * e->programs + sizeof(int32_t) * e->situations +
           sizeof(tirvo_fp_dfa) * e->dfas + e->name_bytes + e->code_bytes +
           sizeof(tirvo_fp_reloc) * e->relocs +
           (NARROW_ROW + STATE_RECORD_SIZE) * e->narrow_states +
           (WIDE_ROW + STATE_RECORD_SIZE) * e->wide_states + 4 * e->overflow_ids +
           COUNT_SIZE * e->counts + e->counting_bytes;
}
