// The byte loops of the DFA main loop, shared by every walk (bare,
// accelerated, compact; tirvo_eng_accel.h chooses among them): a state kept
// in a register, one table load per byte, four bytes per round. They know
// nothing of contexts, so both the DFA execution and the faster walks build
// on them without depending on each other.
#ifndef TIRVO_ENGINE_TIRVO_ENG_WALK_H
#define TIRVO_ENGINE_TIRVO_ENG_WALK_H

#include <cstddef>
#include <cstdint>

// The byte loop that every walk of the main loop shares. From `*state`,
// `next(s, byte)` takes one transition; the walk stops right after the first
// state for which `stops(s)` holds, or at `end`. Four bytes per round while
// at least four remain; a round stops at the first stopping state, so no
// byte is read beyond it. `ahead(s, p)` runs at the start of every round and
// may move p forward over bytes that leave s where it is (the identity for
// walks that skip nothing). Returns the first byte not read and leaves the
// state reached in `*state`.
template <class State, class Next, class Stops, class Ahead>
inline const uint8_t *tirvo_eng_walk_bytes(State *state, const uint8_t *p, const uint8_t *end,
                                           Next next, Stops stops, Ahead ahead) {
    State s = *state;
    while (end - p >= 4) {
        p = ahead(s, p);
        if (end - p < 4)
            break;
        s = next(s, p[0]);
        if (stops(s)) {
            p += 1;
            goto done;
        }
        s = next(s, p[1]);
        if (stops(s)) {
            p += 2;
            goto done;
        }
        s = next(s, p[2]);
        if (stops(s)) {
            p += 3;
            goto done;
        }
        s = next(s, p[3]);
        p += 4;
        if (stops(s))
            goto done;
    }
    while (p != end) {
        s = next(s, *p++);
        if (stops(s))
            break;
    }
done:
    *state = s;
    return p;
}

// The `ahead` of walks that skip nothing.
struct tirvo_eng_no_skip {
    const uint8_t *operator()(uint32_t, const uint8_t *p) const { return p; }
};

// Runs the DFA from `*state` over the bytes from `p` up to `end` and stops
// right after the first target at or above `first_active`, or at `end`.
// Returns the first byte not read and leaves the state reached in `*state`.
// `table` is the DFA's transition table with entries of type Entry; `ahead`
// as in tirvo_eng_walk_bytes.
template <class Entry, class Ahead = tirvo_eng_no_skip>
inline const uint8_t *tirvo_eng_dfa_scan(const Entry *table, uint32_t first_active, uint32_t *state,
                                         const uint8_t *p, const uint8_t *end, Ahead ahead = {}) {
    return tirvo_eng_walk_bytes(
        state, p, end,
        [table](uint32_t s, uint8_t b) -> uint32_t {
            return table[static_cast<size_t>(s) * 256 + b];
        },
        [first_active](uint32_t s) { return s >= first_active; }, ahead);
}

#endif
