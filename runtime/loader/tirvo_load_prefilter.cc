// The literal prefilter's windows and tables (see the header).
#include "runtime/loader/tirvo_load_prefilter.h"

#include <tirvo/tirvo_format.h>

#include <cstring>
#include <initializer_list>

namespace {

// Most branches the derivation follows for one width: a bound on the
// loader's time (each branch reads 256 pairs of transitions).
constexpr uint32_t MAX_BRANCHES = 2 * TIRVO_PREFILTER_MAX_WINDOWS;

// How a derivation for one width ended.
enum derive_end : uint8_t {
    derive_done = 0,      // every candidate listed
    derive_too_short = 1, // an active state before the window's end: try `short_at` bytes
    derive_too_many = 2,  // more windows or branches than allowed: try a shorter width
};

template <class Entry>
struct deriver {
    const Entry *table;    // the DFA's transition table
    uint32_t s;            // the looping state S
    uint32_t first_active; // states from here up are active
    int width;             // k
    uint32_t *words;       // the candidates found
    uint32_t count = 0;    // entries of words
    uint32_t branches = 0; // branches followed
    int short_at = 0;      // derive_too_short: the depth of the active state

    uint32_t next(uint32_t from, uint32_t b) const {
        return table[static_cast<size_t>(from) * TIRVO_NUM_BYTES + b];
    }

    // Follows every extension of the `depth` bytes `word` after which the
    // walk from S at the window's start is in `a` and the one from a byte
    // later in `c` (unused at depth 0, where it has not started).
    derive_end walk(int depth, uint32_t word, uint32_t a, uint32_t c) {
        if (++branches > MAX_BRANCHES)
            return derive_too_many;
        for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b) {
            const uint32_t a2 = next(a, b);
            const uint32_t c2 = depth == 0 ? s : next(c, b);
            if (a2 == c2)
                continue; // joined: no extension is a candidate
            const uint32_t w2 = word | b << (8 * depth);
            if (depth + 1 == width) {
                if (count == TIRVO_PREFILTER_MAX_WINDOWS)
                    return derive_too_many;
                words[count++] = w2;
                continue;
            }
            if (a2 >= first_active) {
                short_at = depth + 1;
                return derive_too_short;
            }
            if (const derive_end e = walk(depth + 1, w2, a2, c2); e != derive_done)
                return e;
        }
        return derive_done;
    }
};

template <class Entry>
void derive(const tirvo_fp_dfa *dfa, tirvo_prefilter_windows *out) {
    out->width = 0;
    out->count = 0;
    const auto *table = static_cast<const Entry *>(dfa->table);
    const auto s = static_cast<uint32_t>(dfa->initial_state);
    const auto first_active = static_cast<uint32_t>(dfa->first_active_state);
    if (dfa->num_counters != 0 || s >= first_active)
        return;
    int exits = 0;
    for (uint32_t b = 0; b < TIRVO_NUM_BYTES; ++b)
        exits += table[static_cast<size_t>(s) * TIRVO_NUM_BYTES + b] != s;
    if (exits == 0 || exits > TIRVO_NUM_BYTES / 2)
        return;
    int width = TIRVO_PREFILTER_MAX_WIDTH;
    while (width >= 2) {
        deriver<Entry> d{table, s, first_active, width, out->words};
        const derive_end e = d.walk(0, 0, s, s);
        if (e == derive_done) {
            out->state = s;
            out->width = width;
            out->exits = static_cast<uint16_t>(exits);
            out->count = d.count;
            return;
        }
        width = e == derive_too_short ? d.short_at : width - 1;
    }
}

} // namespace

void tirvo_prefilter_derive(const tirvo_fp_dfa *dfa, tirvo_prefilter_windows *out) {
    if (tirvo_fp_dfa_wide(dfa))
        derive<uint32_t>(dfa, out);
    else
        derive<uint16_t>(dfa, out);
}

namespace {

// log2 of the bitmap's bits for `count` windows: about 128 bits a window,
// 2^10 to 2^18 bits (128 bytes to 32 KiB).
int bitmap_log2(uint32_t count) {
    int b = 10;
    while (b < 18 && (uint64_t{1} << b) < uint64_t{count} * 128)
        ++b;
    return b;
}

} // namespace

size_t tirvo_prefilter_bitmap_bytes(uint32_t count) {
    return 2 * (size_t{1} << bitmap_log2(count)) / 8;
}

void tirvo_prefilter_make(tirvo_prefilter *pf, const tirvo_prefilter_windows *w, uint64_t *bits) {
    const int log2 = bitmap_log2(w->count);
    pf->state = w->state;
    pf->width = static_cast<uint8_t>(w->width);
    pf->shift = static_cast<uint8_t>(32 - log2);
    pf->exits = w->exits;
    pf->mask = w->width >= 4 ? 0xFFFFFFFFu : (uint32_t{1} << (8 * w->width)) - 1;
    pf->num_windows = w->count;
    pf->bits = bits;
    std::memset(bits, 0, tirvo_prefilter_bitmap_bytes(w->count));
    for (uint32_t i = 0; i < w->count; ++i) {
        for (const uint32_t h :
             {tirvo_prefilter_hash(pf, w->words[i]), tirvo_prefilter_hash2(pf, w->words[i])})
            bits[h >> 6] |= uint64_t{1} << (h & 63);
    }
}
