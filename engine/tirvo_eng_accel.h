// Accelerated walk of the DFA main loop.
//
// The loader lists, per DFA, the plain states that loop back to themselves
// on all but a few byte values (store/tirvo_load_aids.h). While the walk is
// in such a state, bytes other than the exits change nothing, so the walk
// searches for the next exit byte sixteen bytes at a time (SSE2, the x86-64
// baseline; a plain byte loop elsewhere) and takes the ordinary transitions
// from there. The state and the read pointer come out exactly as the
// byte-by-byte walk leaves them.
//
// The accelerated walk tests the state's entry once per round of four bytes,
// one small load; it is chosen per DFA, only for DFAs that have at least one
// accelerated state, so the others keep the bare loop.
//
// A switch (tirvo_eng_dfa_set_path) forces the bare loop for every DFA or
// the accelerated one wherever aids exist, so that the tests can run every
// path over the same cases.
#ifndef TIRVO_ENGINE_TIRVO_ENG_ACCEL_H
#define TIRVO_ENGINE_TIRVO_ENG_ACCEL_H

#include "store/tirvo_load_aids.h"

#include <cstddef>
#include <cstdint>

// Which walk the main loop takes.
enum tirvo_eng_dfa_path : uint8_t {
    tirvo_eng_dfa_path_auto = 0,  // the fastest the DFA's aids allow
    tirvo_eng_dfa_path_plain = 1, // the bare table walk, aids ignored
    tirvo_eng_dfa_path_accel = 2, // the accelerated walk wherever a DFA has aids
};

// The path in force for every DFA of the process; auto at start.
extern tirvo_eng_dfa_path tirvo_eng_dfa_path_setting;

// Sets the path for every DFA walked from now on. Meant for tests and
// benchmarks; set it while no stream is being fed.
void tirvo_eng_dfa_set_path(tirvo_eng_dfa_path path);

// The aids the main loop should use for `dfa` under the current path; null
// for the bare walk.
inline const tirvo_dfa_aids *tirvo_eng_dfa_aids(const tirvo_fp_dfa *dfa) {
    return tirvo_eng_dfa_path_setting == tirvo_eng_dfa_path_plain ? nullptr : dfa->aids;
}

// Skips bytes from `p` on that are not exits of `set`: returns r with no
// exit in [p, r) and either r at an exit or r fewer than 16 bytes before
// `end` (the caller walks the rest byte by byte).
const uint8_t *tirvo_eng_accel_skip(const tirvo_accel_set *set, const uint8_t *p,
                                    const uint8_t *end);

// As tirvo_eng_dfa_scan, for a DFA with aids: while the state has an exit
// set, the bytes up to its next exit are skipped.
template <class Entry>
inline const uint8_t *tirvo_eng_dfa_scan_accel(const Entry *table, uint32_t first_active,
                                               const tirvo_dfa_aids *aids, uint32_t *state,
                                               const uint8_t *p, const uint8_t *end) {
    uint32_t s = *state;
    const uint16_t *accel_of = aids->accel_of;
    while (end - p >= 4) {
        // The walk stops at the first active state, so only the state it
        // starts in may be active (one the engine examined already); active
        // states have no entry.
        if (const uint16_t a = s < first_active ? accel_of[s] : 0) {
            p = tirvo_eng_accel_skip(&aids->sets[a - 1], p, end);
            if (end - p < 4)
                break;
        }
        s = table[static_cast<size_t>(s) * 256 + p[0]];
        if (s >= first_active) {
            p += 1;
            goto done;
        }
        s = table[static_cast<size_t>(s) * 256 + p[1]];
        if (s >= first_active) {
            p += 2;
            goto done;
        }
        s = table[static_cast<size_t>(s) * 256 + p[2]];
        if (s >= first_active) {
            p += 3;
            goto done;
        }
        s = table[static_cast<size_t>(s) * 256 + p[3]];
        p += 4;
        if (s >= first_active)
            goto done;
    }
    while (p != end) {
        s = table[static_cast<size_t>(s) * 256 + *p++];
        if (s >= first_active)
            break;
    }
done:
    *state = s;
    return p;
}

#endif
