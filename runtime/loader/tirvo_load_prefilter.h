// The literal prefilter of a DFA: the short byte strings ("windows") that
// can take the walk out of a looping state S for good, derived from the
// transition table when a file is loaded, and the hashed bitmap that the
// engine's window filter (runtime/engine/tirvo_eng_prefilter.h) tests every
// input position against.
//
// Which state. S is the DFA's initial state when it is plain (below
// first_active_state), loops on itself for at least half the byte values
// and the DFA has no counting sets: the start of an unanchored search for a
// set of words. Its exits can be many (a hundred lower-case words leave it
// on 26 bytes), too many for the stop-byte search to skip anything. Other
// states are left to the walks they have: deriving windows for every
// looping state would multiply the loader's work for states that a walk
// spends little time in. DFAs with counting sets are left to the walks
// they have: their counting states are active like any other, so the proof
// below holds for them too, but no case needs the prefilter there and the
// counting walks (which skip with the usual walk's aids) have been checked
// against the usual walks only.
//
// Windows. Write A_i for the walk that starts in S at input position i
// (A_i(i) = S; A_i(x) is its state after the bytes i to x - 1). The window
// w of k bytes at position i is NOT a candidate when
//   (a) A_i stays in plain states at i + 1, ..., i + k, and
//   (b) A_i(i + k) = A_{i + 1}(i + k): the walk started one byte later
//       has joined it by the window's end.
// Active states are those at or above first_active_state: programs to start
// (reports, variables), count and counting states, cannot-match; plain
// states do nothing but their table row. Special symbols and gaps take
// their transitions outside the byte walk, so the filter never meets them;
// after one the walk goes on from the state they left, as after any cut.
// Both conditions depend on the k bytes alone, so the candidates form a
// set of k-byte strings. The loader finds them by walking both A_i and A_{i + 1} over
// every string at once, depth first: a branch ends as soon as the two
// states are equal (every extension satisfies (b); (a) beyond that point
// is the next window's business), and a string that reaches k bytes
// unjoined is a candidate. A branch that reaches an active state before k
// bytes would make every extension a candidate; the derivation then starts
// again with a shorter k (and gives up below 2, where the stop-byte search
// is the tool). Too many candidates (or too much work) also shortens k.
//
// Exactness. Let the true walk equal A_p from p + 1 on (it is in S at p,
// or a byte took it where it takes S), and let no window at p, ..., j - 1
// be a candidate. By (b) A_i equals A_{i + 1} from i + k on, so the true
// walk equals A_m from m - 1 + k on for every m from p to j. A position x
// between p + 1 and j + k - 2 lies within k bytes after m = max(p, x - k +
// 1), where the true walk is A_m, which (a) keeps plain: the true walk
// meets no active state there. And with r = max(p, j - k + 1) the true walk
// is A_r from j on, while A_r is plain from r + 1 to j by (a). So the
// engine walks the table from S at r: it passes only plain states up to j
// and from j on it is the true walk, state for state. It never stops where
// the byte-by-byte walk does not stop and stops wherever that walk stops.
// The last 3 positions of a block (the filter reads 4-byte words) count as
// candidates, so a cut between blocks only makes the walk read those bytes
// itself; the state kept at the cut is the true one.
//
// Filter tables. The candidates are hashed into a bitmap of 2^B bits (B
// from 10 to 18, about 128 bits per candidate): the window's bytes, read as
// a little-endian word masked to k bytes, times an odd constant, top B
// bits. A second bitmap of the same size holds a second hash (another
// constant); a position is a candidate when both bits are set. The vector
// filter tests the first hash of every position, and the second only where
// the first is set (about one position in a hundred for a thousand words),
// so the second cuts the false candidates to almost none for the price of a
// scalar test now and then. A set bit means "maybe a candidate": the walk
// verifies by walking, so a collision costs time, never a wrong answer.
// Rejected: the nibble masks of the stop-byte search over two to four
// bytes with buckets (a hundred lower-case words in 8 buckets leave a
// bucket a dozen letters at each offset, and the AND of four such tables
// passes about a quarter of all positions, a thousand words nearly all of
// them), and an exact table of 2-byte windows (a thousand words use most
// pairs of lower-case letters; 4-byte windows are what makes such a set
// rare in text).
//
// The bitmap lives in the DFA's aids block and counts as the aids do
// (tirvo_alloc_kind_state_data).
#ifndef TIRVO_STORE_TIRVO_LOAD_PREFILTER_H
#define TIRVO_STORE_TIRVO_LOAD_PREFILTER_H

#include <tirvo/tirvo_inspect.h>

#include <cstddef>
#include <cstdint>

// Longest window: the filter reads each position as one 4-byte word.
constexpr int TIRVO_PREFILTER_MAX_WIDTH = 4;

// Most candidate windows of one state; more fall back to shorter windows.
constexpr uint32_t TIRVO_PREFILTER_MAX_WINDOWS = 8192;

// The multipliers of the two window hashes.
constexpr uint32_t TIRVO_PREFILTER_HASH = 0x9E3779B1u;
constexpr uint32_t TIRVO_PREFILTER_HASH2 = 0x85EBCA77u;

// The filter tables of one state.
struct tirvo_prefilter {
    uint32_t state;       // S, the looping plain state
    uint8_t width;        // k, bytes of a window: 2 to TIRVO_PREFILTER_MAX_WIDTH
    uint8_t shift;        // 32 - B: a window's hash is (word * TIRVO_PREFILTER_HASH) >> shift
    uint16_t exits;       // bytes that lead S elsewhere, 1 to 256
    uint32_t mask;        // the low k bytes of a 4-byte word
    uint32_t num_windows; // candidate windows hashed into `bits`
    uint64_t *bits;       // two bitmaps of 2^(32 - shift) bits each: bit h of the first set
                          // when a candidate's first hash is h, of the second for its second
};

// The first hash of the window whose bytes, read little-endian, are `word`.
inline uint32_t tirvo_prefilter_hash(const tirvo_prefilter *pf, uint32_t word) {
    return ((word & pf->mask) * TIRVO_PREFILTER_HASH) >> pf->shift;
}

// The second hash, as an index into both bitmaps (past the first).
inline uint32_t tirvo_prefilter_hash2(const tirvo_prefilter *pf, uint32_t word) {
    return (((word & pf->mask) * TIRVO_PREFILTER_HASH2) >> pf->shift) + (1u << (32 - pf->shift));
}

// Whether bit h of the bitmaps is set.
inline bool tirvo_prefilter_bit(const tirvo_prefilter *pf, uint32_t h) {
    return (pf->bits[h >> 6] >> (h & 63)) & 1;
}

// Whether the second hash of `word` lets it pass (its first did).
inline bool tirvo_prefilter_second(const tirvo_prefilter *pf, uint32_t word) {
    return tirvo_prefilter_bit(pf, tirvo_prefilter_hash2(pf, word));
}

// Whether some candidate window of `pf` may start with the 4 bytes `word`.
inline bool tirvo_prefilter_maybe(const tirvo_prefilter *pf, uint32_t word) {
    return tirvo_prefilter_bit(pf, tirvo_prefilter_hash(pf, word)) &&
           tirvo_prefilter_second(pf, word);
}

// The candidate windows of `dfa`'s looping state, before hashing.
struct tirvo_prefilter_windows {
    uint32_t state;  // S
    int width;       // k; 0 when the DFA gets no prefilter
    uint16_t exits;  // bytes that lead S elsewhere
    uint32_t count;  // windows in `words`
    uint32_t *words; // each window's bytes little-endian in the low k bytes; the caller's
                     // block of TIRVO_PREFILTER_MAX_WINDOWS entries
};

// Derives the candidate windows of `dfa` (whose table is in place) into
// `out->words`, a block of TIRVO_PREFILTER_MAX_WINDOWS entries that the
// caller owns. Sets out->width to 0 when the DFA gets no prefilter: no
// looping plain initial state, counting sets, an exit straight into an
// active state, or too many windows even of 2 bytes. Allocates nothing.
void tirvo_prefilter_derive(const tirvo_fp_dfa *dfa, tirvo_prefilter_windows *out);

// Bytes of the two bitmaps for `count` windows.
size_t tirvo_prefilter_bitmap_bytes(uint32_t count);

// Fills `pf` from the windows `w` with its bitmap at `bits`, a block of
// tirvo_prefilter_bitmap_bytes(w->count) bytes.
void tirvo_prefilter_make(tirvo_prefilter *pf, const tirvo_prefilter_windows *w, uint64_t *bits);

#endif
