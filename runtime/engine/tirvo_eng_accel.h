// Faster walks of the DFA main loop: accelerated and compact.
//
// The loader lists, per DFA, the plain states that loop back to themselves
// on all but a few byte values (runtime/loader/tirvo_load_aids.h). While the walk is
// in such a state, bytes other than the exits change nothing, so the walk
// searches for the next exit byte with the widest vectors the processor has
// (runtime/engine/tirvo_eng_search.h) and takes the ordinary transitions
// from there. The state and the read pointer come out exactly as the
// byte-by-byte walk leaves them.
//
// The accelerated walk tests the state's entry once per round of four bytes,
// one small load; it is chosen per DFA, only for DFAs that have at least one
// accelerated state, so the others keep the bare loop.
//
// Compact walk. For a DFA whose bytes fall into few classes the loader also
// makes a table of states x classes (runtime/loader/tirvo_load_aids.h); the walk maps
// each byte to its class (a load that does not depend on the state) and
// adds it to the row offset held in the entry. It pays most where the
// 256-wide table no longer fits in the nearer caches (1.7 times on a 3.3 MB
// table), but bench/scan_bench.md found no table, from 1.5 KB up, on which
// the 256-wide walk was faster: the entry holds the row offset, so the chain
// of dependent loads has one addition and no shift. So there is no size
// line: the compact table is taken wherever the loader made one.
//
// The walk is chosen per DFA: the accelerated one when the walk starts in
// an accelerated state (an unanchored search for something rare), else the
// compact one, else the accelerated one when some state has exits, else
// the bare loop. A switch
// (tirvo_eng_dfa_set_path) forces one of them wherever the aids allow it,
// so that the tests run every path over the same cases.
#ifndef TIRVO_ENGINE_TIRVO_ENG_ACCEL_H
#define TIRVO_ENGINE_TIRVO_ENG_ACCEL_H

#include "runtime/engine/tirvo_eng_prefilter.h"
#include "runtime/engine/tirvo_eng_search.h"
#include "runtime/engine/tirvo_eng_walk.h"
#include "runtime/loader/tirvo_load_aids.h"
#include <tirvo/tirvo_inspect.h>

#include <cstddef>
#include <cstdint>

// Which walk the main loop takes.
enum tirvo_eng_dfa_path : uint8_t {
    tirvo_eng_dfa_path_auto = 0,    // the fastest the DFA's aids allow
    tirvo_eng_dfa_path_plain = 1,   // the bare table walk, aids ignored
    tirvo_eng_dfa_path_accel = 2,   // the accelerated walk wherever a DFA has exit sets
    tirvo_eng_dfa_path_compact = 3, // the compact walk wherever a DFA has a compact table
};

// The walk of one DFA.
enum tirvo_eng_walk : uint8_t {
    tirvo_eng_walk_bare = 0,      // the 256-wide table alone
    tirvo_eng_walk_accel = 1,     // 256-wide, skipping ahead in accelerated states
    tirvo_eng_walk_compact = 2,   // the compact table
    tirvo_eng_walk_prefilter = 3, // the window filter while in the prefilter's state, else the
                                  // DFA's usual walk (runtime/engine/tirvo_eng_prefilter.h)
};

// The largest 256-wide table for which the automatic choice takes the
// accelerated walk also when the walk does not start in an accelerated
// state: 512 states of 2-byte targets, half of the smaller second-level
// caches in use (512 KiB; this machine has 2 MiB per core).
constexpr uint64_t TIRVO_ENG_ACCEL_WIDE_TABLE_BYTES = 256 * 1024;

// The path in force for every DFA of the process; auto at start.
extern tirvo_eng_dfa_path tirvo_eng_dfa_path_setting;

// Sets the path for every DFA walked from now on. Meant for tests and
// benchmarks; set it while no stream is being fed.
void tirvo_eng_dfa_set_path(tirvo_eng_dfa_path path);

// The walk the main loop takes for `dfa` under the current path, the
// prefilter aside.
inline tirvo_eng_walk tirvo_eng_dfa_usual_walk_of(const tirvo_fp_dfa *dfa) {
    const tirvo_dfa_aids *a = dfa->aids;
    if (!a)
        return tirvo_eng_walk_bare;
    switch (tirvo_eng_dfa_path_setting) {
    case tirvo_eng_dfa_path_plain:
        return tirvo_eng_walk_bare;
    case tirvo_eng_dfa_path_accel:
        return a->num_sets ? tirvo_eng_walk_accel : tirvo_eng_walk_bare;
    case tirvo_eng_dfa_path_compact:
        return a->compact ? tirvo_eng_walk_compact : tirvo_eng_walk_bare;
    default: {
        // Accelerate where the walk starts in an accelerated state (the
        // unanchored search for something rare), and where the 256-wide
        // table is small enough to stay in the second-level cache: there the
        // skips over header lines, bodies and gaps come on top of a table
        // walk as fast as the compact one (HTTP requests: 2x). Else the
        // compact table, whose rows are a fraction of the wide ones for the
        // DFAs of many states (word sets, rule sets), which would miss the
        // cache on every byte.
        const auto start = static_cast<uint32_t>(dfa->initial_state);
        if (a->num_sets && start < a->num_states && a->accel_of[start])
            return tirvo_eng_walk_accel;
        if (a->num_sets && uint64_t{a->num_states} * 256 * (a->num_states <= 65536 ? 2 : 4) <=
                               TIRVO_ENG_ACCEL_WIDE_TABLE_BYTES)
            return tirvo_eng_walk_accel;
        if (a->compact)
            return tirvo_eng_walk_compact;
        return a->num_sets ? tirvo_eng_walk_accel : tirvo_eng_walk_bare;
    }
    }
}

// The walk the main loop takes for `dfa` under the current path and
// prefilter setting: the prefiltered walk where the setting forces it on and
// the DFA has a prefilter; by default where the walk starts in the
// prefilter's state and that state is not accelerated; else the usual walk.
inline tirvo_eng_walk tirvo_eng_dfa_walk_of(const tirvo_fp_dfa *dfa) {
    const tirvo_dfa_aids *a = dfa->aids;
    if (a && a->prefilter && tirvo_eng_prefilter_setting != tirvo_eng_prefilter_off) {
        if (tirvo_eng_prefilter_setting == tirvo_eng_prefilter_on)
            return tirvo_eng_walk_prefilter;
        const uint32_t s = a->prefilter->state;
        if (tirvo_eng_dfa_path_setting == tirvo_eng_dfa_path_auto &&
            s == static_cast<uint32_t>(dfa->initial_state) && !(a->num_sets && a->accel_of[s]))
            return tirvo_eng_walk_prefilter;
    }
    return tirvo_eng_dfa_usual_walk_of(dfa);
}

// As tirvo_eng_dfa_scan, for a DFA with aids: while the state has an exit
// set, the bytes up to its next exit are skipped.
template <class Entry>
inline const uint8_t *tirvo_eng_dfa_scan_accel(const Entry *table, uint32_t first_active,
                                               const tirvo_dfa_aids *aids, uint32_t *state,
                                               const uint8_t *p, const uint8_t *end) {
    const uint16_t *accel_of = aids->accel_of;
    return tirvo_eng_dfa_scan(table, first_active, state, p, end,
                              [first_active, accel_of, aids, end](uint32_t s, const uint8_t *q) {
                                  // The walk stops at the first active state, so only the state it
                                  // starts in may be active (one the engine examined already);
                                  // active states have no entry.
                                  if (const uint16_t a = s < first_active ? accel_of[s] : 0)
                                      return tirvo_eng_search(&aids->sets[a - 1], q, end);
                                  return q;
                              });
}

// As tirvo_eng_dfa_scan, over the compact table of `aids`.
inline const uint8_t *tirvo_eng_dfa_scan_compact(const tirvo_dfa_aids *aids, uint32_t first_active,
                                                 uint32_t *state, const uint8_t *p,
                                                 const uint8_t *end) {
    const uint32_t classes = aids->num_classes;
    const uint32_t *table = aids->compact;
    const uint8_t *class_of = aids->class_of;
    const uint32_t limit = first_active * classes;
    // The walk runs on row offsets (state x classes), as the table holds them.
    uint32_t o = *state * classes;
    p = tirvo_eng_walk_bytes(
        &o, p, end, [table, class_of](uint32_t r, uint8_t b) { return table[r + class_of[b]]; },
        [limit](uint32_t r) { return r >= limit; }, tirvo_eng_no_skip{});
    *state = o / classes;
    return p;
}

// The count loop of count state `s` (without programs) many bytes at a
// time: consumes the bytes from `p` on that the byte-by-byte loop would
// keep in the state (bytes of the counted set while `*count` + 1 stays
// below `limit`), adding them to `*count`, and returns the first byte that
// loop must decide on. Without a stop set for s it returns `p`.
inline const uint8_t *tirvo_eng_count_skip(const tirvo_dfa_aids *aids, uint32_t s, uint32_t limit,
                                           uint32_t *count, const uint8_t *p, const uint8_t *end) {
    if (!aids || !aids->accel_of || s >= aids->num_states || aids->accel_of[s] == 0 ||
        *count + 1 >= limit)
        return p;
    const size_t room = limit - 1 - *count;
    const uint8_t *stop = static_cast<size_t>(end - p) > room ? p + room : end;
    const uint8_t *r = tirvo_eng_search(&aids->sets[aids->accel_of[s] - 1], p, stop);
    *count += static_cast<uint32_t>(r - p);
    return r;
}

// The same for the quiet bytes of a counting state s: consumes from `p` on
// at most `room` bytes that its stop set lets pass (the quiet bytes) and
// returns the first byte the counting loop must look at. Without a stop set
// for s it returns `p`.
inline const uint8_t *tirvo_eng_quiet_skip(const tirvo_dfa_aids *aids, uint32_t s, uint32_t room,
                                           const uint8_t *p, const uint8_t *end) {
    if (!aids || !aids->accel_of || s >= aids->num_states || aids->accel_of[s] == 0)
        return p;
    const uint8_t *stop = static_cast<size_t>(end - p) > room ? p + room : end;
    return tirvo_eng_search(&aids->sets[aids->accel_of[s] - 1], p, stop);
}

// The walks without the prefilter: `walk` picks the table.
template <class Entry>
inline const uint8_t *tirvo_eng_dfa_usual_walk(tirvo_eng_walk walk, const Entry *table,
                                               uint32_t first_active, const tirvo_dfa_aids *aids,
                                               uint32_t *state, const uint8_t *p,
                                               const uint8_t *end) {
    switch (walk) {
    case tirvo_eng_walk_accel:
        return tirvo_eng_dfa_scan_accel(table, first_active, aids, state, p, end);
    case tirvo_eng_walk_compact:
        return tirvo_eng_dfa_scan_compact(aids, first_active, state, p, end);
    default:
        return tirvo_eng_dfa_scan(table, first_active, state, p, end);
    }
}

// The prefiltered walk, out of line so that the main loop's code for the
// other walks stays as small as it was: its call is once per walk, not per
// byte. Bytes after a candidate walk the compact table where the usual walk
// would take it.
template <class Entry>
__attribute__((noinline)) const uint8_t *
tirvo_eng_dfa_walk_prefiltered(tirvo_eng_walk usual, const Entry *table, uint32_t first_active,
                               const tirvo_dfa_aids *aids, uint32_t *state, const uint8_t *p,
                               const uint8_t *end) {
    const auto hand_over = [usual, table, first_active, aids](uint32_t *s, const uint8_t *q,
                                                              const uint8_t *stop) {
        return tirvo_eng_dfa_usual_walk(usual, table, first_active, aids, s, q, stop);
    };
    if (usual == tirvo_eng_walk_compact)
        return tirvo_eng_dfa_scan_prefilter_compact(aids, first_active, state, p, end, hand_over);
    return tirvo_eng_dfa_scan_prefilter(table, first_active, aids->prefilter, state, p, end,
                                        hand_over);
}

// The main loop's walk: `walk` (from tirvo_eng_dfa_walk_of) picks the
// table; `usual` (from tirvo_eng_dfa_usual_walk_of) is the walk that the
// prefiltered one hands over to.
template <class Entry>
inline const uint8_t *tirvo_eng_dfa_walk(tirvo_eng_walk walk, tirvo_eng_walk usual,
                                         const Entry *table, uint32_t first_active,
                                         const tirvo_dfa_aids *aids, uint32_t *state,
                                         const uint8_t *p, const uint8_t *end) {
    if (walk == tirvo_eng_walk_prefilter) [[unlikely]]
        return tirvo_eng_dfa_walk_prefiltered(usual, table, first_active, aids, state, p, end);
    return tirvo_eng_dfa_usual_walk(walk, table, first_active, aids, state, p, end);
}

#endif
