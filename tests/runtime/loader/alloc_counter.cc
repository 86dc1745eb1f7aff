/*
 * Installs and removes the counting allocation hooks for all 24 kinds by handing
 * tirvo_set_allocators one obtain and release pair per kind, in kind order.
 */
#include "tests/runtime/loader/alloc_counter.h"

#include <cstdlib>

// The one shared record that every counting_obtain<K> and counting_release<K> instance updates.
alloc_counter counter;

// Each kind gets its own template instance, so a release can be checked against the kind that
// obtained the block.
#define PAIR(k) counting_obtain<k>, counting_release<k>

void install_counting_allocators() {
    // Resetting first keeps counts, live blocks and fail_at from an earlier test out of this one.
    counter = alloc_counter{};
    tirvo_set_allocators(PAIR(0), PAIR(1), PAIR(2), PAIR(3), PAIR(4), PAIR(5), PAIR(6), PAIR(7),
                         PAIR(8), PAIR(9), PAIR(10), PAIR(11), PAIR(12), PAIR(13), PAIR(14),
                         PAIR(15), PAIR(16), PAIR(17), PAIR(18), PAIR(19), PAIR(20), PAIR(21),
                         PAIR(22), PAIR(23));
}

#undef PAIR

void set_allocator_pairs(std::initializer_list<alloc_pair> pairs) {
    // Kinds not named in pairs stay null; the header says those get malloc and free.
    tirvo_obtain_fn o[tirvo_alloc_kind_count] = {};
    tirvo_release_fn r[tirvo_alloc_kind_count] = {};
    for (const alloc_pair &p : pairs) {
        // If a kind is listed twice, the later pair wins.
        o[p.kind] = p.obtain;
        r[p.kind] = p.release;
    }
#define PAIR(k) o[k], r[k]
    tirvo_set_allocators(PAIR(0), PAIR(1), PAIR(2), PAIR(3), PAIR(4), PAIR(5), PAIR(6), PAIR(7),
                         PAIR(8), PAIR(9), PAIR(10), PAIR(11), PAIR(12), PAIR(13), PAIR(14),
                         PAIR(15), PAIR(16), PAIR(17), PAIR(18), PAIR(19), PAIR(20), PAIR(21),
                         PAIR(22), PAIR(23));
#undef PAIR
}

void restore_default_allocators() {
    // An empty list leaves every slot null, so every kind goes back to the defaults.
    set_allocator_pairs({});
}
