// The prefiltered walk: while the DFA is in the looping state S of its
// literal prefilter (runtime/loader/tirvo_load_prefilter.h, which proves
// the skip exact), a window filter finds the next position where a
// candidate window may start, and the ordinary table walk resumes k - 1
// bytes before it, in S.
//
// The filter. Every position's 4 bytes, masked to the window's width, are
// hashed (a multiplication and a shift) and the bit of the hash is looked
// up in the prefilter's first bitmap; where it is set, the second hash is
// looked up in the second bitmap, one position at a time; the first
// position with both bits set is the candidate. Paths,
// chosen as the stop-byte search chooses (tirvo_eng_set_simd):
// - scalar: a position at a time; the reference;
// - sse2: has no gather and takes the scalar filter;
// - avx2: 8 positions a vector: a shuffle spreads the windows into 32-bit
//   lanes, a multiplication, a shift and a gather of the bitmap's words;
// - avx512 (AVX-512BW): the same 16 positions a vector.
// No path reads outside [p, end): the last 3 positions (which have no
// whole 4-byte word) are never tested; the filter reports the first of them
// as a candidate and the walk reads them itself.
//
// Back to S. After a candidate the walk goes on byte by byte and goes back
// to filtering as soon as it may: when the walk is in S, or when a byte b
// took it to the state S reaches on b (then the walk from there is the walk
// from S one byte earlier, which is what the filter assumes). In an
// unanchored set of words that is the first byte that continues no word.
// When that does not happen within TIRVO_PREFILTER_VERIFY bytes (the walk
// has moved on to another part of the automaton), the DFA's usual walk
// takes TIRVO_PREFILTER_STRETCH bytes before the next try, so that such a
// DFA costs little more than without the prefilter. The same happens when
// the filter finds a candidate within a few bytes several times in a row
// (data where candidates are everywhere, a rule set's banners for one).
//
// A process-wide setting (tirvo_eng_set_prefilter) forces the prefiltered
// walk on wherever a DFA has a prefilter, or off; by default it is taken
// only where the walk starts in the prefilter's state and that state is
// not accelerated (a state with few exits is better skipped by the
// stop-byte search).
#ifndef TIRVO_ENGINE_TIRVO_ENG_PREFILTER_H
#define TIRVO_ENGINE_TIRVO_ENG_PREFILTER_H

#include "runtime/engine/tirvo_eng_search.h"
#include "runtime/loader/tirvo_load_aids.h"
#include "runtime/loader/tirvo_load_prefilter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Whether DFAs with a prefilter take the prefiltered walk.
enum tirvo_eng_prefilter_use : uint8_t {
    tirvo_eng_prefilter_auto = 0, // where the walk starts in the prefilter's unaccelerated state
    tirvo_eng_prefilter_off = 1,  // never
    tirvo_eng_prefilter_on = 2,   // wherever a DFA has one
};

// The setting in force for every DFA of the process; auto at start.
extern tirvo_eng_prefilter_use tirvo_eng_prefilter_setting;

// Sets whether DFAs take the prefiltered walk from now on. Meant for tests
// and benchmarks; set it while no stream is being fed.
void tirvo_eng_set_prefilter(tirvo_eng_prefilter_use use);

// A filter function: the first position i of [p, end - 3) whose window may
// be a candidate of `pf`, else max(p, end - 3). Reads no byte outside
// [p, end).
using tirvo_eng_prefilter_fn = const uint8_t *(*)(const tirvo_prefilter *pf, const uint8_t *p,
                                                  const uint8_t *end);

// The filter of the search path in force (tirvo_eng_set_simd); until the
// first filter or setting, a function that chooses and then filters.
extern std::atomic<tirvo_eng_prefilter_fn> tirvo_eng_prefilter_in_force;

// The filter of one path (scalar for sse2, which has no gather); null for
// a path the processor cannot run and for auto. For the tests, which
// compare every path with the scalar one.
tirvo_eng_prefilter_fn tirvo_eng_prefilter_of(tirvo_eng_simd simd);

// Makes the filter follow the search path `simd` (never auto); called by
// tirvo_eng_set_simd.
void tirvo_eng_prefilter_follow(tirvo_eng_simd simd);

// Bytes walked one at a time after a candidate before the usual walk takes
// over; and how many bytes the usual walk then takes before the next try.
constexpr ptrdiff_t TIRVO_PREFILTER_VERIFY = 32;
constexpr ptrdiff_t TIRVO_PREFILTER_STRETCH = 1024;

// Candidates closer than TIRVO_PREFILTER_NEAR bytes to where the filter
// started, TIRVO_PREFILTER_DENSE times in a row, hand the next
// TIRVO_PREFILTER_STRETCH bytes to the usual walk: on data dense in
// candidates the filter only adds to the walk.
constexpr ptrdiff_t TIRVO_PREFILTER_NEAR = 16;
constexpr int TIRVO_PREFILTER_DENSE = 4;

// The prefiltered walk over any table: `next(s, b)` takes one transition,
// states are numbered as `next` numbers them (rows of the 256-wide table,
// or row offsets of the compact one), `loop` is the prefilter's state and
// the walk stops right after the first state at or above `limit`, or at
// `end`, exactly as the byte-by-byte walk does. `usual(&s, q, stop)` is the
// DFA's walk without the prefilter over [q, stop), on the same numbers and
// with the same contract. Returns the first byte not read and leaves the
// state reached in `*state`.
template <class Next, class Usual>
inline const uint8_t *tirvo_eng_prefilter_walk(Next next, uint32_t loop, uint32_t limit,
                                               const tirvo_prefilter *pf, uint32_t *state,
                                               const uint8_t *p, const uint8_t *end, Usual usual) {
    const ptrdiff_t back = pf->width - 1;
    uint32_t s = *state;
    // Going back to the filter at position x - 1 needs x - 1 >= `fresh`, a
    // position after the last candidate, so that every try gets further.
    const uint8_t *fresh = p;
    int dense = 0; // candidates near their filter's start in a row
    while (p != end) {
        bool hand_over = false;
        if (s == loop) {
            // In S at p (or the walk equals the one from S at p from p + 1
            // on): no candidate starts before j, and the walk from S at
            // j - k + 1 (or p) is the true walk from j on.
            const uint8_t *j =
                tirvo_eng_prefilter_in_force.load(std::memory_order_relaxed)(pf, p, end);
            dense = j - p < TIRVO_PREFILTER_NEAR ? dense + 1 : 0;
            hand_over = dense == TIRVO_PREFILTER_DENSE;
            if (j - p > back)
                p = j - back;
            fresh = j + 1;
        }
        const uint8_t *verify_end =
            end - fresh > TIRVO_PREFILTER_VERIFY ? fresh + TIRVO_PREFILTER_VERIFY : end;
        bool again = false;
        while (!hand_over && p < end) {
            const uint8_t b = *p++;
            const uint32_t t = next(s, b);
            if (t >= limit) {
                *state = t;
                return p;
            }
            if (t == loop) {
                s = t;
                again = true;
                break;
            }
            if (p - 1 >= fresh && t == next(loop, b)) {
                // The byte took the walk where it takes S: the walk is the
                // one from S one byte back.
                s = loop;
                --p;
                again = true;
                break;
            }
            s = t;
            if (p >= verify_end)
                break;
        }
        if (again || p == end)
            continue;
        const uint8_t *stop = end - p > TIRVO_PREFILTER_STRETCH ? p + TIRVO_PREFILTER_STRETCH : end;
        p = usual(&s, p, stop);
        if (s >= limit || p == end)
            break;
        fresh = p;
        dense = 0;
    }
    *state = s;
    return p;
}

// The prefiltered walk over the 256-wide table of Entry, with the contract
// of tirvo_eng_dfa_scan; `usual` as for tirvo_eng_prefilter_walk, on state
// numbers.
template <class Entry, class Usual>
inline const uint8_t *
tirvo_eng_dfa_scan_prefilter(const Entry *table, uint32_t first_active, const tirvo_prefilter *pf,
                             uint32_t *state, const uint8_t *p, const uint8_t *end, Usual usual) {
    return tirvo_eng_prefilter_walk(
        [table](uint32_t s, uint8_t b) -> uint32_t {
            return table[static_cast<size_t>(s) * 256 + b];
        },
        pf->state, first_active, pf, state, p, end, usual);
}

// The same over the compact table of `aids` (a smaller table: the bytes
// walked after a candidate meet fewer cache misses); `usual` works on
// state numbers.
template <class Usual>
inline const uint8_t *tirvo_eng_dfa_scan_prefilter_compact(const tirvo_dfa_aids *aids,
                                                           uint32_t first_active, uint32_t *state,
                                                           const uint8_t *p, const uint8_t *end,
                                                           Usual usual) {
    const uint32_t classes = aids->num_classes;
    const uint32_t *table = aids->compact;
    const uint8_t *class_of = aids->class_of;
    uint32_t o = *state * classes;
    p = tirvo_eng_prefilter_walk(
        [table, class_of](uint32_t r, uint8_t b) { return table[r + class_of[b]]; },
        aids->prefilter->state * classes, first_active * classes, aids->prefilter, &o, p, end,
        [classes, usual](uint32_t *r, const uint8_t *q, const uint8_t *stop) {
            uint32_t s = *r / classes;
            q = usual(&s, q, stop);
            *r = s * classes;
            return q;
        });
    *state = o / classes;
    return p;
}

#endif
