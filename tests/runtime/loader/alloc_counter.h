// Counting allocation hooks for tests of the loader and the engine: every
// obtain and release is counted per kind, blocks still alive are listed with
// their kind, a release through another kind's function is noticed, and the
// n-th obtain can be refused to drive every out-of-memory path.
#ifndef TIRVO_TESTS_STORE_ALLOC_COUNTER_H
#define TIRVO_TESTS_STORE_ALLOC_COUNTER_H

#include <tirvo/tirvo.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

// Counts obtains and releases per kind and can refuse the n-th obtain.
struct alloc_counter {
    int obtains[tirvo_alloc_kind_count] = {};
    int releases[tirvo_alloc_kind_count] = {};
    std::vector<std::pair<void *, int>> live; // block and kind
    int fail_at = 0;                          // refuse the obtain with this number (from 1)
    int total = 0;                            // obtains so far
    int wrong_kind = 0;                       // releases through another kind's function
};

// The counts of the counting hooks.
extern alloc_counter counter;

// The counting hooks of kind K.
template <int K>
void *counting_obtain(size_t size) {
    if (++counter.total == counter.fail_at)
        return nullptr;
    void *block = std::malloc(size ? size : 1);
    ++counter.obtains[K];
    counter.live.emplace_back(block, K);
    return block;
}

template <int K>
void counting_release(void *block) {
    ++counter.releases[K];
    for (auto it = counter.live.begin(); it != counter.live.end(); ++it)
        if (it->first == block) {
            counter.wrong_kind += it->second != K;
            counter.live.erase(it);
            break;
        }
    std::free(block);
}

// Resets `counter` and installs the counting hooks for all 24 kinds.
void install_counting_allocators();

// One kind's pair for set_allocator_pairs.
struct alloc_pair {
    tirvo_alloc_kind kind;
    tirvo_obtain_fn obtain;
    tirvo_release_fn release;
};

// Installs `pairs` and the default pair (malloc and free) for every other
// kind.
void set_allocator_pairs(std::initializer_list<alloc_pair> pairs);

// Puts the default hooks (malloc and free) back.
void restore_default_allocators();

#endif
