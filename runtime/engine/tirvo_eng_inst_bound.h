/* Per-thread instance-count tables.
 *
 * Every thread that feeds data owns one table (thread-local storage) with a
 * byte per (half, kind, file, program): the number of live instances of a
 * DFA or a byte-code program, which the instance bounds of the file are
 * checked against. Only the first 8 files of a matchable and the first 2048
 * programs or DFAs of a file are tracked; the rest are never counted and
 * never refused. The counters mean something only during one feeding call:
 * the matcher counts its live contexts in at the start of a call and zeroes
 * them at its end, so between calls every counter is 0.
 *
 * The table also keeps the thread's largest number of parallel contexts and
 * the file that reached it. All tables hang in one process-wide chain, so
 * that tirvo_eng_reset_max_parallel reaches every thread; the chain is
 * changed only while no engine call runs, as the host interface requires.
 * The threshold of the "new maximum" event is process-wide and written
 * during feeding calls of any thread, so it is atomic.
 *
 * A thread without a table (set-up not called, or its allocation failed)
 * must not feed data: tirvo_eng_thread_ready tells, and the operations here
 * do nothing there rather than touch a missing table.
 *
 * Host-facing functions are declared in tirvo/tirvo.h.
 */
#ifndef TIRVO_ENGINE_TIRVO_ENG_INST_BOUND_H
#define TIRVO_ENGINE_TIRVO_ENG_INST_BOUND_H

#include <tirvo/tirvo_inspect.h>

#include <cstdint>

/* Tracked files per matchable and tracked programs or DFAs per file. */
#define TIRVO_INST_BOUND_FILES 8
#define TIRVO_INST_BOUND_PROGS 2048

/* Number of counters: two halves (the matchable being fed, any other) of
 * two kinds (byte code, DFA) of 8 files of 2048 programs or DFAs. */
#define TIRVO_INST_BOUND_COUNTERS 65536

/* The table of one thread. */
struct tirvo_inst_bound_table {
    uint8_t counters[TIRVO_INST_BOUND_COUNTERS]; /* live instances per (half, kind, file, prog) */
    int32_t cur_matchable;                       /* index of the matchable being fed, or -1 */
    int32_t max_parallel;                        /* largest parallel count seen; 1 after set-up */
    const char *max_parallel_name;               /* file of the context that set it, or null */
    tirvo_inst_bound_table *next;                /* next table of the process-wide chain */
    int64_t stream_offset;                       /* stream offset of the current block (trace) */
};

/* The calling thread's table, or null when it has none. */
tirvo_inst_bound_table *tirvo_eng_thread_table(void);

/* The counter of a context of kind `ctx_type` (0 byte code, 1 DFA) for
 * program or DFA `prog_ix` of file `file_ix` in matchable `matchable_ix`, in
 * the calling thread's table; null when such a context is untracked or the
 * thread has no table. */
uint8_t *tirvo_eng_inst_counter(int ctx_type, int file_ix, int prog_ix, int matchable_ix);

/* Sets the matchable being fed (-1 for none). Nothing without a table. */
void tirvo_eng_set_cur_matchable(int32_t matchable_ix);

/* Records that `parallel` contexts now run, the newest of them from the
 * file named `file_name`: raises the thread's maximum (and its name) when
 * exceeded, and returns 1 when this also exceeds the process-wide report
 * threshold, which then takes the new maximum, so that the caller reports
 * TIRVO_EVENT_NEW_MAX_PARALLEL exactly once per new maximum. Returns 0
 * otherwise and without a table. */
int tirvo_eng_note_parallel(int32_t parallel, const char *file_name);

/* The process-wide report threshold (1 initially and after a reset). */
int32_t tirvo_eng_report_threshold(void);

#endif
