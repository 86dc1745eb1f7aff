/* Engine contexts and the environment of a feeding call.
 *
 * Everything the engine runs is a context: a DFA context walks one DFA, a
 * byte-code context runs one byte-code program, and a normalizer strips
 * record-marking headers and feeds the rest to a list of contexts of its
 * own. One record layout serves the three kinds (ctx_type tells them
 * apart); what follows the record (its tail) depends on the kind: the
 * operand stack of a byte-code context, the inner list head of a normalizer,
 * the counting memory of a DFA context whose DFA has counting sets
 * (runtime/engine/tirvo_eng_counting.h), else nothing.
 *
 * The contexts of a stream live in one intrusive list (runtime/ground/dl_list), kept
 * sorted by tirvo_eng_ctx_earlier: position in the current block first, then
 * id. The first context of a list runs next. Every creator inserts by a
 * forward scan from a given node, and tirvo_eng_ctx_reschedule re-inserts by
 * a backward scan from the tail, so both touch only neighbouring nodes in the
 * usual case.
 *
 * A feeding call builds a tirvo_eng_env on its stack. Besides the call's
 * arguments it holds 32 immediate slots: byte-code contexts of programs that
 * read no stream data (the unlimited bound) end within the call that made
 * them, so they take a slot instead of the allocator when one is free.
 * Every other context comes from the eng_ctx allocation pair.
 *
 * Limits: at most 32 contexts run in parallel per environment (byte-code
 * contexts of unlimited programs are not counted); a start beyond that is
 * skipped and reported to the callback as TIRVO_EVENT_PARALLEL_LIMIT. Each
 * program and DFA may carry an instance bound, checked against the calling
 * thread's instance-count table (runtime/engine/tirvo_eng_inst_bound.h).
 *
 * The record is laid out for 64-bit machines: the one pointer (a byte-code
 * context's parent) shares the `state` union with the 32-bit DFA state, and the
 * narrow fields pack into 16 bytes, so a record is 40 bytes. `children` has
 * 21 bits: a DFA context can have at most two bursts of a state's programs
 * (65535 ids each) plus the bounded ones alive at once, far below its range.
 */
#ifndef TIRVO_ENGINE_TIRVO_ENG_CTX_H
#define TIRVO_ENGINE_TIRVO_ENG_CTX_H

#include <tirvo/tirvo_inspect.h>

#include "runtime/engine/tirvo_eng_resume.h"
#include "runtime/ground/dl_list.h"

#include <cstddef>
#include <cstdint>

struct tirvo_agent;
struct tirvo_matchable;

/* The kinds of contexts (2 bits; 3 is invalid). */
enum tirvo_byc_ctx_type : uint8_t {
    tirvo_byc_ctx_type_bycp = 0,      /* runs one byte-code program */
    tirvo_byc_ctx_type_dfa = 1,       /* walks one DFA */
    tirvo_byc_ctx_type_normalize = 2, /* record-marking normalizer */
};

/* The number of immediate slots of an environment, and the most stack cells
 * a context in a slot may have. */
#define TIRVO_IMMEDIATE_BYC_CTX_ALLOCATED_SLOTS 32
#define TIRVO_IMMEDIATE_BYC_CTX_CELLS 6

/* The hard limit: a start is refused while this many contexts run. */
#define TIRVO_ENG_MAX_PARALLEL 32

/* The largest value `children` holds. */
#define TIRVO_BYC_CTX_MAX_CHILDREN ((1u << 21) - 1)

/* One context. The tail follows the record (tirvo_byc_ctx_stack,
 * tirvo_byc_ctx_sub_list). */
struct tirvo_byc_ctx {
    dl_list links;             /* membership in exactly one ordered list */
    uint16_t pos;              /* position in the current block where it goes on */
    uint16_t id;               /* instance number; tie-break of the ordering */
    uint16_t prog_ix;          /* DFA index (DFA, normalizer) or program index (byte code) */
    uint8_t resume;            /* where it goes on when run next (a tirvo_eng_resume) */
    uint8_t file_ix;           /* index of the file within its matchable */
    uint32_t matchable_ix : 8; /* index of the matchable within the agent */
    uint32_t ctx_type : 2;     /* a tirvo_byc_ctx_type */
    uint32_t children : 21;    /* DFA: live byte-code contexts it started that point at it */
    uint32_t counting : 1;     /* DFA: counting memory follows the record (its first 4 bytes
                                  hold the tail's size) */
    /* How far the context has got in its current step. */
    union {
        uint32_t count; /* DFA: counter of a count state */
        struct {
            uint16_t pc;   /* offset of the next instruction in the relocated code */
            uint8_t sp;    /* occupied stack cells */
            uint8_t cells; /* stack capacity in cells */
        } byc;             /* byte code */
        uint32_t rm_bytes; /* normalizer: header bytes read so far */
    } progress;
    /* Where the context stands: its state, or whom it reports to. */
    union {
        uint32_t dfa_state;    /* DFA: current state */
        tirvo_byc_ctx *parent; /* byte code: the DFA context that started it, or null */
        uint32_t rm_word;      /* normalizer: header being read, then bytes left in the fragment */
    } state;
};

static_assert(sizeof(void *) != 8 || sizeof(tirvo_byc_ctx) == 40,
              "a context record is 40 bytes on a 64-bit machine");
static_assert(alignof(tirvo_byc_ctx) >= alignof(dl_list), "the tail may hold a list head");

/* The operand stack of a byte-code context (`cells` 32-bit cells, at least
 * two of storage). */
inline uint32_t *tirvo_byc_ctx_stack(tirvo_byc_ctx *ctx) {
    return reinterpret_cast<uint32_t *>(ctx + 1);
}

/* The inner list head of a normalizer. */
inline dl_list *tirvo_byc_ctx_sub_list(tirvo_byc_ctx *ctx) {
    return reinterpret_cast<dl_list *>(ctx + 1);
}

/* The context whose links are `node`. */
inline tirvo_byc_ctx *tirvo_byc_ctx_of(dl_list *node) {
    return dl_list_entry(node, tirvo_byc_ctx, links);
}

/* Bytes of a byte-code context of `cells` cells (at least two of storage). */
inline size_t tirvo_byc_ctx_byc_size(unsigned cells) {
    return sizeof(tirvo_byc_ctx) + 4 * static_cast<size_t>(cells < 2 ? 2 : cells);
}

/* Bytes of one immediate slot: a byte-code context of 6 cells. */
#define TIRVO_IMMEDIATE_SLOT_SIZE (sizeof(tirvo_byc_ctx) + 4 * TIRVO_IMMEDIATE_BYC_CTX_CELLS)

/* One immediate slot. */
struct tirvo_eng_slot {
    alignas(tirvo_byc_ctx) unsigned char bytes[TIRVO_IMMEDIATE_SLOT_SIZE]; /* the context */
};

struct tirvo_eng_env;

/* The feeding hooks a normalizer calls to run its own list (env->list, set
 * by the normalizer to its inner list) over the bytes `data`[0 .. length) or
 * over the special character `c`, every inner context starting at `base`,
 * the position of the data in the block. The matcher hands them down in the
 * environment, so that the normalizer needs nothing above the engine's
 * contexts. */
typedef void (*tirvo_eng_feed_fn)(tirvo_eng_env *env, const uint8_t *data, uint32_t length,
                                  uint32_t base);
typedef void (*tirvo_eng_feed_special_fn)(tirvo_eng_env *env, uint32_t c, uint32_t base);

/* The environment of one feeding call, built on the caller's stack. */
struct tirvo_eng_env {
    tirvo_agent *agent;           /* files and relocated code per matchable and file */
    dl_list *list;                /* the list being run */
    dl_list *top_list;            /* the matcher's own list (renumbering), or null: list */
    tirvo_eng_feed_fn feed_inner; /* runs a normalizer's list over bytes */
    tirvo_eng_feed_special_fn feed_inner_special; /* the same over a special character */
    tirvo_eng_callback callback;                  /* receives situation ids and the two events */
    void *user_data;                              /* first argument of callback */
    uint16_t next_id;                             /* id of the next context */
    int16_t parallel;                             /* parallel contexts counted (hard limit) */
    uint32_t slot_map;                            /* bit i set: slot i occupied */
    uint8_t *shared_frame;                        /* frame of the shared variables, or null */
    uint8_t *local_frame;       /* the matcher's frame of local variables, or null */
    const uint8_t *block_start; /* first byte of the block being fed (for $offset) */
    uint32_t block_end;         /* position just past the data env->list is fed, or
                                   UINT32_MAX while no data is (tirvo_eng_earlier_in_stream) */
    tirvo_eng_slot slots[TIRVO_IMMEDIATE_BYC_CTX_ALLOCATED_SLOTS]; /* immediate slots */
};

/* Gives every context of env->top_list (env->list when null) and of the
 * inner lists of its normalizers a new id from 0, in list order, and sets
 * next_id after them; positions stay, so the order holds. The creators call
 * it before next_id would reach 0xFFFF (the id the trace shows as "-") and
 * wrap, which would let a new context compare earlier than an older one at
 * the same position. */
void tirvo_eng_renumber_ids(tirvo_eng_env *env);

/* True when `a` goes before `b`: a lower position, or the same position and
 * a lower id. */
inline bool tirvo_eng_ctx_earlier(const tirvo_byc_ctx *a, const tirvo_byc_ctx *b) {
    return a->pos < b->pos || (a->pos == b->pos && a->id < b->id);
}

/* The first context of env->list (which must not be empty). For a byte-code
 * context stores the address of its next instruction in `*code` (relocated
 * code of its program plus pc); for a DFA context stores its DFA in `*dfa`;
 * either pointer may be null when not wanted. With debug on prints the
 * context's trace prefix and "scheduling in byc: %s: %s\n" or
 * "scheduling in dfa: %s: %s\n" (file name, position text). */
tirvo_byc_ctx *tirvo_eng_take_first(tirvo_eng_env *env, const uint8_t **code,
                                    const tirvo_fp_dfa **dfa);

/* True when `list` holds at least two contexts and the first one other than
 * `ctx` is earlier than `ctx`. */
bool tirvo_eng_earlier_waiting(const dl_list *list, const tirvo_byc_ctx *ctx);

/* The ordering test of the DFA walk and of the ordered instructions: true
 * when tirvo_eng_earlier_waiting(env->list, ctx) is, and also when `ctx`
 * stands at env->block_end (the end of the data) and a context with a lower
 * id waits beyond it inside a text parse (PARSE_DEC, PARSE_HEX, PARSE_OCT,
 * PARSE_INT). Such a parse may end at the block end without reading another
 * byte (the next byte is no digit), so in stream order it comes first; with
 * the whole stream in one block it would run first. The feeding loop turns
 * the resulting yield of a context that is still first into a wait, so that
 * it goes on in the next call, behind the parse. */
bool tirvo_eng_earlier_in_stream(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx);

/* Re-inserts `ctx` (a member of `list`) after the last context, searching
 * backwards from the tail, that is earlier than it; at the front when none
 * is. Nothing when the list has fewer than two contexts. */
void tirvo_eng_ctx_reschedule(dl_list *list, tirvo_byc_ctx *ctx);

/* Starts a DFA context for DFA `dfa_ix` of `file` (file `file_ix` of
 * matchable `matchable_ix`) at `pos` in its initial state, inserted into
 * `list` by a forward scan from the node after `start` (the list head or a
 * member). With `track` set a tracked context is counted in the thread's
 * table. A start refused by the hard limit calls the callback with
 * TIRVO_EVENT_PARALLEL_LIMIT and returns 0. Returns -1 when there is no
 * storage or `dfa_ix` names no DFA of the file; nothing is inserted then. */
int tirvo_eng_new_dfa_ctx(dl_list *list, uint16_t pos, int matchable_ix,
                          const tirvo_fingerprint *file, int file_ix, int dfa_ix, dl_list *start,
                          tirvo_eng_env *env, int track);

/* Starts a byte-code context for program `prog_ix` (`bycp`) of `file`,
 * started by the DFA context `parent` at its position, inserted by a forward
 * scan from the parent. A program with the unlimited bound takes a free
 * immediate slot when its stack fits; others are allocated. A start refused
 * by the hard limit returns 0. Returns -1 when there is no storage. */
int tirvo_eng_new_byc_ctx(dl_list *list, tirvo_byc_ctx *parent, int prog_ix,
                          const tirvo_fp_bycp *bycp, tirvo_eng_env *env,
                          const tirvo_fingerprint *file);

/* Starts the programs of the state the DFA context `ctx` stands in (of
 * `dfa`), in the state's order, skipping those refused by their instance
 * bound. When one cannot be allocated prints "could not allocate a new
 * byc_ctx\n" to the error stream and starts no more. */
void tirvo_eng_start_bycps(tirvo_eng_env *env, const tirvo_fp_dfa *dfa, tirvo_byc_ctx *ctx);

/* Starts a normalizer for DFA `dfa_ix` of the file of `starting` (the
 * running byte-code context) at its position, with an inner DFA context in
 * its own list, inserted into env->list by a forward scan from `starting`.
 * Returns 0 (also when the hard limit refused), or -1 without storage. */
int tirvo_eng_new_normalize_ctx(tirvo_eng_env *env, tirvo_byc_ctx *starting, int dfa_ix);

/* Ends `ctx` (tirvo_eng_ctx_end) and returns `r`. */
tirvo_eng_result tirvo_eng_ctx_end_with(tirvo_eng_env *env, tirvo_byc_ctx *ctx, tirvo_eng_result r);

/* Lets `ctx`, the first of env->list, wait for more data at `resume`: it
 * moves one position beyond the data it was given and is re-inserted.
 * Returns tirvo_eng_result_end_of_block. (The interpreter waits in its own
 * way, storing its pc as well.) */
tirvo_eng_result tirvo_eng_ctx_wait(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t resume);

/* Lets an earlier context of env->list run first: `ctx` stays where it is
 * with `resume` and is re-inserted. Returns tirvo_eng_result_yield. */
tirvo_eng_result tirvo_eng_ctx_yield(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t resume);

/* Ends `ctx` with its accounting (children of its parent, parallel count,
 * instance counter), unlinks it, orphans its children and releases it. A
 * normalizer's inner contexts end with it and leave the counts too. */
void tirvo_eng_ctx_end(tirvo_eng_env *env, tirvo_byc_ctx *ctx);

/* Releases `ctx`, already unlinked, without accounting: a normalizer first
 * unlinks and releases its inner contexts; a context in one of env's slots
 * frees the slot, any other goes back to the allocator. `env` may be null
 * for contexts that lie in no slot. With debug on prints the trace prefix
 * and "terminate\n". */
void tirvo_eng_ctx_release(tirvo_byc_ctx *ctx, tirvo_eng_env *env);

/* A copy of `ctx` from the allocator (never a slot), unlinked; a
 * normalizer's inner contexts are copied in order into the copy's list. A
 * byte-code copy keeps the old parent pointer. Null when storage runs out
 * (nothing is left allocated). */
tirvo_byc_ctx *tirvo_eng_ctx_clone(tirvo_byc_ctx *ctx);

/* Clears the parent of every byte-code context of env->list started by the
 * DFA context `d`, and d's children count. */
void tirvo_eng_orphan_children(tirvo_eng_env *env, tirvo_byc_ctx *d);

/* The value of $offset at the byte `current` of the block being fed: the
 * index in the stream of the last byte read, from the stream-offset word of
 * `matchable` in its frame; 0 at the very start of the stream, saturating at
 * 0xFFFFFFFF. Returns 0 and stores the value, or -1 when the frame that
 * holds the word is missing. The matchable must have an offset variable. */
int tirvo_eng_offset(const tirvo_eng_env *env, const tirvo_matchable *matchable,
                     const uint8_t *current, uint32_t *value);

/* Prints the trace prefix to the debug stream: "tirvo(%p:" with `list`
 * (null when addresses are not printed) or "tirvo(-:" for a null list;
 * "%u): " with `id`, or "-): " for 0xFFFF; then, when `flag` is not
 * negative, "@%I64d: " with the thread's stream offset plus `rel_pos`. */
void tirvo_eng_trace_prefix(const dl_list *list, unsigned id, int32_t rel_pos, int flag);

/* The trace prefix of `ctx` in `list` (its id and position, with offset). */
void tirvo_eng_ctx_trace_prefix(const dl_list *list, const tirvo_byc_ctx *ctx);

/* Room for a position text with its terminating zero. */
#define TIRVO_ENG_POSITION_TEXT_SIZE 48

/* Writes the position text of `loc` into `buf`: "%d-%d,%d-%d" with the
 * first line, last line, first column and last column, cut to 47
 * characters. Returns buf. */
const char *tirvo_eng_position_text(const tirvo_location *loc,
                                    char buf[TIRVO_ENG_POSITION_TEXT_SIZE]);

#endif
