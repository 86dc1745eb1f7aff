/*
 * Keeps, for each thread, a table of instance counters and the largest parallel count that thread
 * has seen, and links every table into a process-wide chain so the maxima of all threads can be
 * reset together. A thread must call tirvo_eng_thread_init first; before that, and after
 * tirvo_eng_thread_uninit, the counter and parallel functions return null, zero or the fallback
 * name, or do nothing. tirvo_eng_note_parallel raises the thread's own maximum and the shared
 * report threshold.
 */
#include "runtime/engine/tirvo_eng_inst_bound.h"

#include "runtime/ground/tirvo_alloc.h"
#include "runtime/ground/tirvo_eng_settings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The calling thread's table.
thread_local tirvo_inst_bound_table *thread_table = nullptr;

// Head of the process-wide chain of tables, and the lock that guards the
// chain's links, so that threads may set themselves up and leave while
// others feed (a thread's own table is touched only by that thread).
tirvo_inst_bound_table *chain = nullptr;
std::mutex chain_lock;

// The largest maximum already reported through TIRVO_EVENT_NEW_MAX_PARALLEL.
std::atomic<int32_t> report_threshold{1};

} // namespace

tirvo_inst_bound_table *tirvo_eng_thread_table(void) {
    return thread_table;
}

uint8_t *tirvo_eng_inst_counter(int ctx_type, int file_ix, int prog_ix, int matchable_ix) {
    tirvo_inst_bound_table *t = thread_table;
    // ctx_type must be 0 or 1, and indices out of range give null rather than an address;
    // matchable_ix itself is not range-checked.
    if (!t || ctx_type < 0 || ctx_type > 1 || file_ix < 0 || file_ix >= TIRVO_INST_BOUND_FILES ||
        prog_ix < 0 || prog_ix >= TIRVO_INST_BOUND_PROGS)
        return nullptr;
    // The counters split into two halves: the first serves the current matchable, the second every
    // other matchable index.
    const int half = matchable_ix == t->cur_matchable ? 0 : TIRVO_INST_BOUND_COUNTERS / 2;
    const int kind_file = file_ix + TIRVO_INST_BOUND_FILES * ctx_type;
    // The index is prog_ix + PROGS * (file_ix + FILES * ctx_type) + half, so ctx_type 1, file 2,
    // program 5 lands at 5 + PROGS * (2 + FILES) in the chosen half.
    return &t->counters[prog_ix + TIRVO_INST_BOUND_PROGS * kind_file + half];
}

void tirvo_eng_set_cur_matchable(int32_t matchable_ix) {
    if (thread_table)
        thread_table->cur_matchable = matchable_ix;
}

int tirvo_eng_note_parallel(int32_t parallel, const char *file_name) {
    tirvo_inst_bound_table *t = thread_table;
    // A value equal to the thread's maximum is not new and returns 0.
    if (!t || parallel <= t->max_parallel)
        return 0;
    t->max_parallel = parallel;
    t->max_parallel_name = file_name;
    // Raise the threshold only while it is below: of several threads that
    // reach new maxima at once, each value is reported by one of them.
    int32_t seen = report_threshold.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads `seen`, so the loop stops once another thread has
    // stored a value at least as large.
    while (parallel > seen) {
        if (report_threshold.compare_exchange_weak(seen, parallel, std::memory_order_relaxed))
            return 1;
    }
    return 0;
}

int32_t tirvo_eng_report_threshold(void) {
    return report_threshold.load(std::memory_order_relaxed);
}

extern "C" {

int tirvo_eng_thread_init(void) {
    // A repeated init keeps the table, clears its counters only if one is nonzero, and succeeds.
    if (tirvo_inst_bound_table *t = thread_table) {
        for (uint8_t c : t->counters) {
            if (c != 0) {
                if (FILE *f = tirvo_eng_settings.error_stream)
                    std::fputs("Error: tirvo thread local inst_bound table not all zero! Fixing.\n",
                               f);
                std::memset(t->counters, 0, sizeof t->counters);
                break;
            }
        }
        return 0;
    }
    auto *t = static_cast<tirvo_inst_bound_table *>(
        tirvo_obtain_zeroed(tirvo_alloc_kind_inst_bound, sizeof(tirvo_inst_bound_table)));
    if (!t)
        return -1;
    // With -1 here, every matchable index other than -1 uses the second half until
    // tirvo_eng_set_cur_matchable is called.
    t->cur_matchable = -1;
    t->max_parallel = 1;
    t->max_parallel_name = nullptr;
    {
        std::lock_guard<std::mutex> hold(chain_lock);
        t->next = chain;
        chain = t;
    }
    thread_table = t;
    return 0;
}

void tirvo_eng_thread_uninit(void) {
    tirvo_inst_bound_table *t = thread_table;
    if (!t)
        return;
    {
        std::lock_guard<std::mutex> hold(chain_lock);
        // Walking the link pointers unlinks the head the same way as any later table.
        for (tirvo_inst_bound_table **link = &chain; *link; link = &(*link)->next) {
            if (*link == t) {
                *link = t->next;
                break;
            }
        }
    }
    // The table is freed only after it is unlinked, so a reset walking the chain never reaches it.
    tirvo_release(tirvo_alloc_kind_inst_bound, t);
    thread_table = nullptr;
}

int tirvo_eng_thread_ready(void) {
    return thread_table != nullptr;
}

void tirvo_eng_set_stream_offset(int64_t offset) {
    if (thread_table)
        thread_table->stream_offset = offset;
}

void tirvo_eng_reset_max_parallel(void) {
    std::lock_guard<std::mutex> hold(chain_lock);
    for (tirvo_inst_bound_table *t = chain; t; t = t->next)
        t->max_parallel = 1;
    report_threshold.store(1, std::memory_order_relaxed);
}

int32_t tirvo_eng_max_parallel(void) {
    return thread_table ? thread_table->max_parallel : 0;
}

const char *tirvo_eng_max_parallel_name(void) {
    const tirvo_inst_bound_table *t = thread_table;
    // The fallback name covers both a thread without a table and one with no maximum recorded.
    return t && t->max_parallel_name ? t->max_parallel_name : "<unknown>";
}

} // extern "C"
