// Run-time aids of loaded DFAs (see the header).
#include "runtime/loader/tirvo_load_aids.h"

#include "runtime/ground/tirvo_alloc.h"

#include <tirvo/tirvo_format.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Makes `set` the stop set of the bytes b for which `stays(b)` is false.
// Returns false when there are more than TIRVO_ACCEL_MAX_EXITS.
template <class Stays>
bool bytes_leaving(tirvo_accel_set *set, Stays stays) {
    uint64_t bits[4] = {};
    int n = 0;
    for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b) {
        if (stays(b))
            continue;
        if (++n > TIRVO_ACCEL_MAX_EXITS)
            return false;
        bits[b >> 6] |= uint64_t{1} << (b & 63);
    }
    tirvo_accel_set_make(set, bits);
    return true;
}

bool has_byte(const uint64_t bits[4], uint32_t b) {
    return (bits[b >> 6] >> (b & 63)) & 1;
}

// The nibble tables of `bits` with buckets of rows: row r (a high nibble,
// or a low one when `swap`) holds the columns c with byte (r, c) in the
// set; rows holding the same columns share a bucket. Fills `rows` and
// `columns` (the tables indexed by row and by column nibble) and returns
// false when more than 8 buckets are needed.
bool nibble_buckets(const uint64_t bits[4], bool swap, uint8_t rows[16], uint8_t columns[16]) {
    uint16_t bucket_columns[8];
    int buckets = 0;
    std::memset(rows, 0, 16);
    std::memset(columns, 0, 16);
    for (uint32_t r = 0; r < 16; ++r) {
        uint16_t row = 0;
        for (uint32_t c = 0; c < 16; ++c)
            if (has_byte(bits, swap ? c << 4 | r : r << 4 | c))
                row = static_cast<uint16_t>(row | 1u << c);
        if (row == 0)
            continue;
        int k = 0;
        while (k < buckets && bucket_columns[k] != row)
            ++k;
        if (k == buckets) {
            if (buckets == 8)
                return false;
            bucket_columns[buckets++] = row;
            for (uint32_t c = 0; c < 16; ++c)
                if ((row >> c) & 1)
                    columns[c] = static_cast<uint8_t>(columns[c] | 1u << k);
        }
        rows[r] = static_cast<uint8_t>(rows[r] | 1u << k);
    }
    return true;
}

// The stop set of state `s` (0 for none): for a plain state its exits
// (bytes whose target is not s); for a count state without programs the
// bytes outside its counted set, which end the count loop; for a counting
// state without programs the bytes that are not quiet. False when the
// state has none or more than TIRVO_ACCEL_MAX_EXITS.
template <class Entry>
bool stop_set_of(const tirvo_fp_dfa *dfa, uint32_t s, tirvo_accel_set *set) {
    if (s < static_cast<uint32_t>(dfa->first_active_state)) {
        const Entry *row =
            static_cast<const Entry *>(dfa->table) + static_cast<size_t>(s) * TIRVO_NUM_BYTES;
        return bytes_leaving(set, [row, s](uint32_t b) { return row[b] == s; });
    }
    const tirvo_fp_state *st = tirvo_fp_dfa_state(dfa, static_cast<int32_t>(s));
    if (st->count_offset == 0 || st->num_ids != 0)
        return false;
    if (st->flags & tirvo_fp_state_flag_counting) {
        const auto *cs =
            reinterpret_cast<const tirvo_fp_cs_state *>(dfa->states + st->count_offset);
        return bytes_leaving(set, [cs](uint32_t b) { return (cs->quiet[b >> 3] >> (b & 7)) & 1; });
    }
    const auto *count = reinterpret_cast<const tirvo_fp_count *>(dfa->states + st->count_offset);
    return bytes_leaving(set, [count](uint32_t b) {
        return tirvo_fp_count_contains(count, static_cast<int>(b)) != 0;
    });
}

// The byte classes of the table: bytes whose columns are equal share one,
// numbered in the order of their first byte. Two passes over the rows, no
// copies: a hash of every column, then a check of every byte's column
// against its class's first byte (a hash collision gives up: returns 256,
// which no caller makes a compact table of). Returns the number of classes.
template <class Entry>
uint32_t byte_classes(const Entry *table, uint32_t states, uint8_t *class_of) {
    uint64_t hash[TIRVO_NUM_BYTES] = {};
    for (uint32_t s = 0; s < states; ++s) {
        const Entry *row = table + static_cast<size_t>(s) * TIRVO_NUM_BYTES;
        for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b)
            hash[b] = (hash[b] ^ row[b]) * 0x100000001B3u;
    }
    uint8_t first_of[TIRVO_NUM_BYTES]; // per class, its first byte
    uint32_t classes = 0;
    for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b) {
        uint32_t c = 0;
        while (c < classes && hash[first_of[c]] != hash[b])
            ++c;
        if (c == classes)
            first_of[classes++] = static_cast<uint8_t>(b);
        class_of[b] = static_cast<uint8_t>(c);
    }
    for (uint32_t s = 0; s < states; ++s) {
        const Entry *row = table + static_cast<size_t>(s) * TIRVO_NUM_BYTES;
        for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b)
            if (row[b] != row[first_of[class_of[b]]])
                return TIRVO_NUM_BYTES;
    }
    return classes;
}

// Makes the aids of `dfa` in `*out` (null when it needs none). Returns 0,
// or tirvo_load_error_memory when the block cannot be obtained.
// The candidate windows of `dfa` in `*w`, in a block of `*words` that the
// caller releases. Returns 0, or tirvo_load_error_memory.
int prefilter_windows(const tirvo_fp_dfa *dfa, tirvo_prefilter_windows *w, uint32_t **words) {
    *words = static_cast<uint32_t *>(
        tirvo_obtain(tirvo_alloc_kind_state_data, TIRVO_PREFILTER_MAX_WINDOWS * sizeof(uint32_t)));
    if (!*words)
        return tirvo_load_error_memory;
    w->words = *words;
    tirvo_prefilter_derive(dfa, w);
    return 0;
}

template <class Entry>
int build(const tirvo_fp_dfa *dfa, tirvo_dfa_aids **out) {
    *out = nullptr;
    const auto *table = static_cast<const Entry *>(dfa->table);
    const auto states = static_cast<uint32_t>(dfa->num_states);
    // Two passes over the states: count the stop sets, then, in the block,
    // note them.
    uint32_t num_sets = 0;
    tirvo_accel_set set;
    for (uint32_t s = 0; s < states && num_sets < 0xFFFF; ++s)
        num_sets += stop_set_of<Entry>(dfa, s, &set);
    uint8_t class_of[TIRVO_NUM_BYTES];
    uint32_t classes = byte_classes(table, states, class_of);
    // A compact table of 32-bit entries pays only with at most half as many
    // classes as a 16-bit row has entries (a quarter for 32-bit rows).
    if (classes > TIRVO_NUM_BYTES * sizeof(Entry) / sizeof(uint32_t) / 2)
        classes = 0;
    tirvo_prefilter_windows windows{};
    uint32_t *words = nullptr;
    if (const int err = prefilter_windows(dfa, &windows, &words))
        return err;
    if (num_sets == 0 && classes == 0 && windows.width == 0) {
        tirvo_release(tirvo_alloc_kind_state_data, words);
        return 0;
    }
    // One block: the header, the sets, the compact table, the per-state
    // indices, then the prefilter and its bitmap.
    const size_t head = sizeof(tirvo_dfa_aids);
    const size_t sets_bytes = num_sets * sizeof(tirvo_accel_set);
    const size_t compact_bytes = static_cast<size_t>(states) * classes * sizeof(uint32_t);
    const size_t index_bytes = num_sets == 0 ? 0 : states * sizeof(uint16_t);
    const size_t compact_at = (head + sets_bytes + 3) & ~size_t{3};
    const size_t prefilter_at = (compact_at + compact_bytes + index_bytes + 7) & ~size_t{7};
    const size_t prefilter_bytes =
        windows.width == 0 ? 0
                           : sizeof(tirvo_prefilter) + tirvo_prefilter_bitmap_bytes(windows.count);
    auto *block = static_cast<uint8_t *>(
        tirvo_obtain(tirvo_alloc_kind_state_data, prefilter_at + prefilter_bytes));
    if (!block) {
        tirvo_release(tirvo_alloc_kind_state_data, words);
        return tirvo_load_error_memory;
    }
    auto *aids = new (block) tirvo_dfa_aids{};
    aids->num_states = states;
    if (windows.width != 0) {
        aids->prefilter = new (block + prefilter_at) tirvo_prefilter{};
        tirvo_prefilter_make(
            aids->prefilter, &windows,
            reinterpret_cast<uint64_t *>(block + prefilter_at + sizeof(tirvo_prefilter)));
    }
    tirvo_release(tirvo_alloc_kind_state_data, words);
    if (num_sets != 0) {
        aids->sets = reinterpret_cast<tirvo_accel_set *>(block + head);
        aids->accel_of = reinterpret_cast<uint16_t *>(block + compact_at + compact_bytes);
        for (uint32_t s = 0; s < states; ++s) {
            aids->accel_of[s] = 0;
            if (aids->num_sets < num_sets &&
                stop_set_of<Entry>(dfa, s, &aids->sets[aids->num_sets]))
                aids->accel_of[s] = static_cast<uint16_t>(++aids->num_sets);
        }
    }
    if (classes != 0) {
        aids->num_classes = classes;
        std::memcpy(aids->class_of, class_of, sizeof class_of);
        aids->compact = reinterpret_cast<uint32_t *>(block + compact_at);
        for (uint32_t s = 0; s < states; ++s)
            for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b)
                aids->compact[static_cast<size_t>(s) * classes + class_of[b]] =
                    static_cast<uint32_t>(table[static_cast<size_t>(s) * TIRVO_NUM_BYTES + b]) *
                    classes;
    }
    *out = aids;
    return 0;
}

} // namespace

void tirvo_accel_set_make(tirvo_accel_set *set, const uint64_t bits[4]) {
    *set = tirvo_accel_set{};
    std::memcpy(set->bits, bits, sizeof set->bits);
    for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b) {
        if (!has_byte(bits, b))
            continue;
        if (set->n < TIRVO_ACCEL_MAX_EXITS)
            set->bytes[set->n] = static_cast<uint8_t>(b);
        ++set->n;
    }
    if (set->n == 1) {
        set->form = tirvo_accel_form_byte;
        return;
    }
    // Buckets by high nibble, else by low nibble; the lookup is the same.
    set->form = tirvo_accel_form_nibbles;
    if (nibble_buckets(bits, false, set->hi, set->lo) ||
        nibble_buckets(bits, true, set->lo, set->hi))
        return;
    set->form = tirvo_accel_form_bitmap;
    std::memset(set->lo, 0, sizeof set->lo); // what the failed tries left
    std::memset(set->hi, 0, sizeof set->hi);
    for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b)
        if (has_byte(bits, b)) {
            uint8_t *half = b < 0x80 ? set->lo : set->hi;
            half[b & 15] = static_cast<uint8_t>(half[b & 15] | 1u << ((b >> 4) & 7));
        }
}

int tirvo_load_aids_build(tirvo_fingerprint *fp) {
    for (int32_t i = 0; i < fp->num_dfas; ++i) {
        tirvo_fp_dfa *dfa = &fp->dfas[i];
        const int err = tirvo_fp_dfa_wide(dfa) ? build<uint32_t>(dfa, &dfa->aids)
                                               : build<uint16_t>(dfa, &dfa->aids);
        if (err)
            return err;
    }
    return 0;
}
void tirvo_load_aids_free(tirvo_fingerprint *fp) {
    for (int32_t i = 0; fp->dfas && i < fp->num_dfas; ++i) {
        tirvo_release(tirvo_alloc_kind_state_data, fp->dfas[i].aids);
        fp->dfas[i].aids = nullptr;
    }
}
