/*
 * Creates, orders, counts and releases the engine contexts of a feeding call, and formats their
 * trace lines and the $offset value. Each creator obtains storage from an immediate slot or the
 * allocator, fills the common fields with a fresh id through init_ctx, and inserts the context by
 * a forward scan. Every creator except the one for unlimited byte-code programs first checks the
 * hard limit. Creators raise env->parallel and the thread's instance counters; tirvo_eng_ctx_end
 * lowers them again through uncount before it releases the context. The scheduler takes the first
 * context of the list, and wait and yield re-insert it by a backward scan from the tail.
 */
#include "runtime/engine/tirvo_eng_ctx.h"

#include "runtime/engine/tirvo_eng_counting.h"

#include "runtime/engine/tirvo_agent.h"
#include "runtime/engine/tirvo_eng_inst_bound.h"
#include "runtime/ground/tirvo_alloc.h"
#include "runtime/ground/tirvo_assert.h"
#include "runtime/ground/tirvo_eng_settings.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The program bound of programs that read no stream data.
constexpr int32_t unlimited_bound = -1;

// Bytes of a normalizer: the record and its inner list head.
constexpr size_t normalize_size = sizeof(tirvo_byc_ctx) + sizeof(dl_list);

// The id the trace shows as "-".
constexpr unsigned no_id = 0xFFFF;

// Looks the file up through the agent by the context's matchable and file indexes, so every
// context of a file shares one fingerprint.
const tirvo_fingerprint *ctx_file(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx) {
    return tirvo_agent_file(env->agent, ctx->matchable_ix, ctx->file_ix);
}

// Prints "<prefix><what>: <file name>: <position text>\n" after the trace
// prefix of (list, id, pos).
void trace_line(const dl_list *list, unsigned id, int32_t pos, const char *what,
                const tirvo_fingerprint *file, const tirvo_location *loc) {
    // Returns before any formatting when debug output is off, so callers may call it
    // unconditionally.
    FILE *f = tirvo_eng_debug_out();
    if (!f)
        return;
    char text[TIRVO_ENG_POSITION_TEXT_SIZE];
    tirvo_eng_trace_prefix(list, id, pos, 0);
    std::fprintf(f, "%s: %s: %s\n", what, file->file_name, tirvo_eng_position_text(loc, text));
}

// The hard limit: true when env already runs the most parallel contexts;
// the refusal is reported to the callback with the position.
bool hard_limit_refuses(tirvo_eng_env *env, uint16_t pos) {
    // env->parallel rises in count_start and falls in uncount; with 31 running a start is allowed,
    // with 32 it is refused and the callback, if any, gets the event.
    if (env->parallel < TIRVO_ENG_MAX_PARALLEL)
        return false;
    if (env->callback)
        env->callback(env->user_data, TIRVO_EVENT_PARALLEL_LIMIT, pos);
    return true;
}

// Counts a start of `ctx` (from `file`): one more parallel context, and a
// new maximum reported once.
void count_start(tirvo_eng_env *env, const tirvo_byc_ctx *ctx, const tirvo_fingerprint *file) {
    // The count rises even without a callback; tirvo_eng_note_parallel alone decides whether this
    // is a new maximum worth reporting.
    ++env->parallel;
    if (tirvo_eng_note_parallel(env->parallel, file->file_name) && env->callback)
        env->callback(env->user_data, TIRVO_EVENT_NEW_MAX_PARALLEL, ctx->pos);
}

// Inserts `ctx` before the first node after `start` that is the head of
// `list` or a context later than `ctx`.
void insert_forward(dl_list *list, dl_list *start, tirvo_byc_ctx *ctx) {
    // Skips every node not later than ctx. A new context holds the highest id, so it passes all
    // contexts at its own position: among positions 3, 5 and 5, a new context at 5 goes last.
    dl_list *n = start->next;
    while (n != list && !tirvo_eng_ctx_earlier(ctx, tirvo_byc_ctx_of(n)))
        n = n->next;
    dl_list_insert_before(n, &ctx->links);
}

// The instance counter of `ctx`, or null when it is untracked.
uint8_t *ctx_counter(const tirvo_byc_ctx *ctx) {
    // Counters are chosen by kind, file, program and matchable, so all contexts of one program
    // share one counter.
    return tirvo_eng_inst_counter(ctx->ctx_type, ctx->file_ix, ctx->prog_ix, ctx->matchable_ix);
}

// Clears the common fields of a new context.
void init_ctx(tirvo_byc_ctx *ctx, tirvo_eng_env *env, uint16_t pos, tirvo_byc_ctx_type type,
              int matchable_ix, int file_ix, int prog_ix, uint8_t resume) {
    // Zeroing also clears `counting`, `progress` and `state`, which the creators then set only
    // where their kind needs it.
    std::memset(ctx, 0, sizeof *ctx);
    dl_list_init(&ctx->links);
    ctx->pos = pos;
    // Renumbers before next_id would hand out 0xFFFF, so no context ever carries the id the trace
    // shows as "-"; afterwards next_id equals the number of contexts renumbered.
    if (env->next_id == no_id)
        tirvo_eng_renumber_ids(env);
    ctx->id = env->next_id++;
    ctx->resume = resume;
    ctx->file_ix = static_cast<uint8_t>(file_ix);
    ctx->matchable_ix = static_cast<uint32_t>(matchable_ix);
    ctx->ctx_type = type;
    ctx->children = 0;
    ctx->prog_ix = static_cast<uint16_t>(prog_ix);
}

// The slot of `env` that holds `ctx`, or -1 when it lies in none.
int slot_of(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx) {
    // Compares raw addresses with the range of env->slots. With 64-byte slots, a context at base +
    // 128 lies in slot 2; any allocated context falls outside and gives -1.
    const auto base = reinterpret_cast<uintptr_t>(env->slots);
    const auto p = reinterpret_cast<uintptr_t>(ctx);
    if (p < base || p >= base + sizeof env->slots)
        return -1;
    return static_cast<int>((p - base) / sizeof(tirvo_eng_slot));
}

// Bytes of storage of `ctx`, by its kind.
size_t ctx_size(const tirvo_byc_ctx *ctx) {
    // Gives the full storage size, tail included, which the clone copies in one piece.
    switch (ctx->ctx_type) {
    case tirvo_byc_ctx_type_bycp:
        return tirvo_byc_ctx_byc_size(ctx->progress.byc.cells);
    case tirvo_byc_ctx_type_dfa: {
        // A DFA context without counting sets has no tail; with them the tail's size sits in its
        // first 4 bytes, read with memcpy so alignment does not matter.
        uint32_t tail = 0;
        if (ctx->counting)
            std::memcpy(&tail, ctx + 1, sizeof tail);
        return sizeof(tirvo_byc_ctx) + tail;
    }
    case tirvo_byc_ctx_type_normalize:
        return normalize_size;
    default:
        TIRVO_ASSERT_TEXT(false, "ctx->ctx_type != 3");
    }
}

// Takes `ctx` out of the counts of its call: the parallel count (unless it
// is a byte-code context of an unlimited program) and its instance counter.
// A normalizer's inner contexts go with it, so they are taken out too:
// released uncounted, their counters would stay raised after the call (the
// matcher clears only the counters of the contexts that remain) and refuse
// later starts of their DFAs and programs.
void uncount(tirvo_eng_env *env, tirvo_byc_ctx *ctx) {
    // Mirrors the creators: only byte-code contexts of unlimited programs were left out of the
    // parallel count.
    if (ctx->ctx_type != tirvo_byc_ctx_type_bycp ||
        ctx_file(env, ctx)->bycps[ctx->prog_ix].bound != unlimited_bound)
        --env->parallel;
    if (uint8_t *counter = ctx_counter(ctx))
        --*counter;
    if (ctx->ctx_type == tirvo_byc_ctx_type_normalize) {
        dl_list_for_each(n, tirvo_byc_ctx_sub_list(ctx)) uncount(env, tirvo_byc_ctx_of(n));
    }
}

} // namespace

const char *tirvo_eng_position_text(const tirvo_location *loc,
                                    char buf[TIRVO_ENG_POSITION_TEXT_SIZE]) {
    // snprintf truncates to 47 characters and always terminates the buffer.
    std::snprintf(buf, TIRVO_ENG_POSITION_TEXT_SIZE, "%d-%d,%d-%d", loc->first_line, loc->last_line,
                  loc->first_column, loc->last_column);
    return buf;
}

void tirvo_eng_trace_prefix(const dl_list *list, unsigned id, int32_t rel_pos, int flag) {
    FILE *f = tirvo_eng_settings.debug_stream;
    if (!f)
        return;
    // With print_addresses off the list is printed as a null pointer rather than omitted, so the
    // prefix keeps its shape.
    if (list)
        std::fprintf(f, "tirvo(%p:",
                     tirvo_eng_settings.print_addresses ? static_cast<const void *>(list)
                                                        : nullptr);
    else
        std::fputs("tirvo(-:", f);
    if (id == no_id)
        std::fputs("-): ", f);
    else
        std::fprintf(f, "%u): ", id);
    // A negative flag leaves out the offset. The offset is the thread table's stream offset plus
    // rel_pos, with a base of 0 when the thread has no table.
    if (flag >= 0) {
        const tirvo_inst_bound_table *t = tirvo_eng_thread_table();
        const int64_t offset = (t ? t->stream_offset : 0) + static_cast<int64_t>(rel_pos);
        std::fprintf(f, "@%" PRId64 ": ", offset);
    }
}

void tirvo_eng_ctx_trace_prefix(const dl_list *list, const tirvo_byc_ctx *ctx) {
    tirvo_eng_trace_prefix(list, ctx->id, ctx->pos, 0);
}

tirvo_byc_ctx *tirvo_eng_take_first(tirvo_eng_env *env, const uint8_t **code,
                                    const tirvo_fp_dfa **dfa) {
    TIRVO_ASSERT(!dl_list_empty(env->list));
    tirvo_byc_ctx *ctx = tirvo_byc_ctx_of(env->list->next);
    // Both outputs are cleared first, so a normalizer comes back with neither set.
    if (code)
        *code = nullptr;
    if (dfa)
        *dfa = nullptr;
    const tirvo_fingerprint *file = ctx_file(env, ctx);
    if (ctx->ctx_type == tirvo_byc_ctx_type_bycp) {
        // pc is an offset into the relocated code of the program, so the resume address is the
        // code start plus pc.
        if (code)
            *code = tirvo_agent_code(env->agent, ctx->matchable_ix, ctx->file_ix, ctx->prog_ix) +
                    ctx->progress.byc.pc;
        trace_line(env->list, ctx->id, ctx->pos, "scheduling in byc", file,
                   &file->bycps[ctx->prog_ix].location);
    } else if (ctx->ctx_type == tirvo_byc_ctx_type_dfa) {
        if (dfa)
            *dfa = &file->dfas[ctx->prog_ix];
        trace_line(env->list, ctx->id, ctx->pos, "scheduling in dfa", file,
                   &file->dfas[ctx->prog_ix].location);
    }
    return ctx;
}

bool tirvo_eng_earlier_waiting(const dl_list *list, const tirvo_byc_ctx *ctx) {
    // With no contexts or only one there is nothing that could run before ctx.
    const dl_list *first = list->next;
    if (first == list || first->next == list)
        return false;
    // The list is sorted, so the first node other than ctx is the earliest rival; only one
    // comparison is needed.
    const dl_list *other = first == &ctx->links ? first->next : first;
    return tirvo_eng_ctx_earlier(tirvo_byc_ctx_of(const_cast<dl_list *>(other)), ctx);
}

bool tirvo_eng_earlier_in_stream(const tirvo_eng_env *env, const tirvo_byc_ctx *ctx) {
    if (tirvo_eng_earlier_waiting(env->list, ctx))
        return true;
    // The extra rule applies only to a context standing exactly at the end of the data.
    if (ctx->pos != env->block_end)
        return false;
    // The contexts after ctx stand at the block end or wait beyond it.
    for (const dl_list *n = ctx->links.next; n != env->list; n = n->next) {
        const tirvo_byc_ctx *c = tirvo_byc_ctx_of(const_cast<dl_list *>(n));
        // With block_end 100, a context ctx at 100 with id 9 defers to a byte-code context at 101
        // with id 4 that is inside a text parse.
        if (c->pos == env->block_end + 1 && c->id < ctx->id &&
            c->ctx_type == tirvo_byc_ctx_type_bycp && tirvo_eng_resume_is_byc_text_parse(c->resume))
            return true;
    }
    return false;
}

void tirvo_eng_ctx_reschedule(dl_list *list, tirvo_byc_ctx *ctx) {
    // With fewer than two contexts the position cannot change, so the remove and re-insert are
    // skipped.
    if (list->next == list || list->next->next == list)
        return;
    dl_list_remove(&ctx->links);
    dl_list *n = list->prev;
    // Scans from the tail for the first context earlier than ctx. When none is found n is the
    // head, and inserting after it puts ctx at the front.
    while (n != list && !tirvo_eng_ctx_earlier(tirvo_byc_ctx_of(n), ctx))
        n = n->prev;
    dl_list_insert_after(n, &ctx->links);
}

int tirvo_eng_new_dfa_ctx(dl_list *list, uint16_t pos, int matchable_ix,
                          const tirvo_fingerprint *file, int file_ix, int dfa_ix, dl_list *start,
                          tirvo_eng_env *env, int track) {
    // The index is checked before the limit, so a bad index gives -1 even when the limit would
    // refuse.
    if (dfa_ix < 0 || dfa_ix >= file->num_dfas)
        return -1;
    const tirvo_fp_dfa *dfa = &file->dfas[dfa_ix];
    if (hard_limit_refuses(env, pos)) {
        trace_line(list, no_id, pos, "parallel hard limit hit", file, &dfa->location);
        return 0;
    }
    // Zero for a DFA without counting sets; then the context is a bare record.
    const uint32_t tail = tirvo_eng_cs_tail_bytes(dfa);
    auto *ctx = static_cast<tirvo_byc_ctx *>(
        tirvo_obtain(tirvo_alloc_kind_eng_ctx, sizeof(tirvo_byc_ctx) + tail));
    if (!ctx)
        return -1;
    init_ctx(ctx, env, pos, tirvo_byc_ctx_type_dfa, matchable_ix, file_ix, dfa_ix,
             tirvo_fp_dfa_wide(dfa) ? tirvo_eng_resume_dfa32_examine
                                    : tirvo_eng_resume_dfa16_examine);
    // The tail is cleared, then its first 4 bytes record its own size; `counting` tells ctx_size
    // to read that size back.
    if (tail) {
        std::memset(ctx + 1, 0, tail);
        std::memcpy(ctx + 1, &tail, sizeof tail);
        ctx->counting = 1;
    }
    ctx->state.dfa_state = static_cast<uint32_t>(dfa->initial_state);
    insert_forward(list, start, ctx);
    uint8_t *counter = ctx_counter(ctx);
    // With track 0 the instance counter is left unchanged, but the context still counts toward the
    // parallel limit.
    if (track && counter)
        ++*counter;
    count_start(env, ctx, file);
    if (FILE *f = tirvo_eng_debug_out()) {
        char text[TIRVO_ENG_POSITION_TEXT_SIZE];
        tirvo_eng_ctx_trace_prefix(list, ctx);
        std::fprintf(f, "new dfa (matcher: %d, inst: %d): %s: %s\n", env->parallel,
                     counter ? *counter : 0, file->file_name,
                     tirvo_eng_position_text(&dfa->location, text));
    }
    return 0;
}

int tirvo_eng_new_byc_ctx(dl_list *list, tirvo_byc_ctx *parent, int prog_ix,
                          const tirvo_fp_bycp *bycp, tirvo_eng_env *env,
                          const tirvo_fingerprint *file) {
    // Unlimited programs end within the call, so they skip the hard limit and are never counted in
    // env->parallel.
    const bool unlimited = bycp->bound == unlimited_bound;
    if (!unlimited && hard_limit_refuses(env, parent->pos)) {
        if (FILE *f = tirvo_eng_debug_out()) {
            tirvo_eng_ctx_trace_prefix(list, parent);
            std::fputs("parallel hard limit hit!\n", f);
        }
        return 0;
    }
    // required_stack_size is in bytes, so 20 bytes give 5 cells; that fits a slot, which holds at
    // most 6.
    const unsigned cells = static_cast<unsigned>(bycp->required_stack_size) / 4;
    tirvo_byc_ctx *ctx;
    // slot_map equal to UINT32_MAX means all 32 slots are taken, so allocation is the fallback.
    if (unlimited && cells <= TIRVO_IMMEDIATE_BYC_CTX_CELLS && env->slot_map != UINT32_MAX) {
        // countr_one gives the lowest clear bit: with slot_map 0b0111 the context takes slot 3.
        const int slot = std::countr_one(env->slot_map);
        env->slot_map |= UINT32_C(1) << slot;
        ctx = reinterpret_cast<tirvo_byc_ctx *>(env->slots[slot].bytes);
    } else {
        ctx = static_cast<tirvo_byc_ctx *>(
            tirvo_obtain(tirvo_alloc_kind_eng_ctx, tirvo_byc_ctx_byc_size(cells)));
        if (!ctx)
            return -1;
    }
    // The child inherits the parent's position, matchable and file, so it starts where the DFA
    // matched.
    init_ctx(ctx, env, parent->pos, tirvo_byc_ctx_type_bycp, parent->matchable_ix, parent->file_ix,
             prog_ix, tirvo_eng_resume_byc_fetch);
    ctx->state.parent = parent;
    // `children` has 21 bits; the assertion keeps the increment from wrapping.
    TIRVO_ASSERT(parent->children < TIRVO_BYC_CTX_MAX_CHILDREN);
    ++parent->children;
    ctx->progress.byc.pc = 0;
    ctx->progress.byc.sp = 0;
    ctx->progress.byc.cells = static_cast<uint8_t>(cells);
    // The scan starts at the parent, so the child goes after it and after every earlier-numbered
    // context at the same position.
    insert_forward(list, &parent->links, ctx);
    uint8_t *counter = ctx_counter(ctx);
    // Byte-code contexts are always tracked; tirvo_eng_start_bycps has already checked the bound.
    if (counter)
        ++*counter;
    if (!unlimited)
        count_start(env, ctx, file);
    if (FILE *f = tirvo_eng_debug_out()) {
        char text[TIRVO_ENG_POSITION_TEXT_SIZE];
        tirvo_eng_ctx_trace_prefix(list, ctx);
        if (unlimited)
            std::fputs("new byc: ", f);
        else
            std::fprintf(f, "new byc (matcher: %d, inst: %d): ", env->parallel,
                         counter ? *counter : 0);
        std::fprintf(f, "%s: %s\n", file->file_name,
                     tirvo_eng_position_text(&bycp->location, text));
    }
    return 0;
}

void tirvo_eng_start_bycps(tirvo_eng_env *env, const tirvo_fp_dfa *dfa, tirvo_byc_ctx *ctx) {
    const tirvo_fingerprint *file = ctx_file(env, ctx);
    const auto state = static_cast<int32_t>(ctx->state.dfa_state);
    const uint16_t num_ids = tirvo_fp_dfa_state(dfa, state)->num_ids;
    const uint32_t *ids = tirvo_fp_dfa_state_ids(dfa, state);
    for (uint16_t k = 0; k < num_ids; ++k) {
        const auto prog_ix = static_cast<int>(ids[k]);
        const tirvo_fp_bycp *bycp = &file->bycps[prog_ix];
        const uint8_t *counter = tirvo_eng_inst_counter(tirvo_byc_ctx_type_bycp, ctx->file_ix,
                                                        prog_ix, ctx->matchable_ix);
        // The unlimited bound -1 converts to UINT32_MAX, so an 8-bit counter never refuses such a
        // program.
        if (counter && *counter >= static_cast<uint32_t>(bycp->bound)) {
            trace_line(env->list, ctx->id, ctx->pos, "could not start byc (instance limit hit)",
                       file, &bycp->location);
            continue;
        }
        // A start refused by the hard limit returns 0, so the loop goes on; only an allocation
        // failure (-1) stops it.
        if (tirvo_eng_new_byc_ctx(env->list, ctx, prog_ix, bycp, env, file) != 0) {
            if (FILE *f = tirvo_eng_settings.error_stream)
                std::fputs("could not allocate a new byc_ctx\n", f);
            return;
        }
    }
}

int tirvo_eng_new_normalize_ctx(tirvo_eng_env *env, tirvo_byc_ctx *starting, int dfa_ix) {
    const tirvo_fingerprint *file = ctx_file(env, starting);
    if (dfa_ix < 0 || dfa_ix >= file->num_dfas)
        return -1;
    if (hard_limit_refuses(env, starting->pos)) {
        trace_line(env->list, no_id, starting->pos, "parallel hard limit hit", file,
                   &file->dfas[dfa_ix].location);
        return 0;
    }
    auto *ctx =
        static_cast<tirvo_byc_ctx *>(tirvo_obtain(tirvo_alloc_kind_eng_ctx, normalize_size));
    if (!ctx)
        return -1;
    init_ctx(ctx, env, starting->pos, tirvo_byc_ctx_type_normalize, starting->matchable_ix,
             starting->file_ix, dfa_ix, tirvo_eng_resume_record_marking_header);
    ctx->state.rm_word = 0;
    ctx->progress.rm_bytes = 0;
    // The inner list head lives in the normalizer's tail and must be initialised before the inner
    // DFA context is inserted into it.
    dl_list *sub = tirvo_byc_ctx_sub_list(ctx);
    dl_list_init(sub);
    // The inner DFA starts at position 0 of the inner data, scanning from the inner head, and is
    // tracked.
    if (tirvo_eng_new_dfa_ctx(sub, 0, starting->matchable_ix, file, starting->file_ix, dfa_ix, sub,
                              env, 1) != 0) {
        // The normalizer is not yet counted or linked, so a plain release without uncount leaves
        // the counts as they were.
        tirvo_eng_ctx_release(ctx, env);
        return -1;
    }
    insert_forward(env->list, &starting->links, ctx);
    count_start(env, ctx, file);
    return 0;
}

void tirvo_eng_ctx_end(tirvo_eng_env *env, tirvo_byc_ctx *ctx) {
    // A byte-code context tells its parent that one child fewer points at it; an orphan has no
    // parent to tell.
    if (ctx->ctx_type == tirvo_byc_ctx_type_bycp) {
        if (tirvo_byc_ctx *parent = ctx->state.parent)
            --parent->children;
    }
    // Accounting comes first while the context and its inner list are intact; unlinking before the
    // orphan scan keeps that scan from visiting ctx itself.
    uncount(env, ctx);
    dl_list_remove(&ctx->links);
    // Live byte-code contexts still pointing at a released DFA context would hold a dangling
    // parent, so they are detached first.
    if (ctx->children > 0)
        tirvo_eng_orphan_children(env, ctx);
    tirvo_eng_ctx_release(ctx, env);
}

void tirvo_eng_orphan_children(tirvo_eng_env *env, tirvo_byc_ctx *d) {
    // Only env->list is scanned; the parent pointers inside a normalizer's inner list are left as
    // they are.
    dl_list_for_each(n, env->list) {
        tirvo_byc_ctx *c = tirvo_byc_ctx_of(n);
        if (c->ctx_type == tirvo_byc_ctx_type_bycp && c->state.parent == d)
            c->state.parent = nullptr;
    }
    d->children = 0;
}

void tirvo_eng_ctx_release(tirvo_byc_ctx *ctx, tirvo_eng_env *env) {
    if (FILE *f = tirvo_eng_debug_out()) {
        tirvo_eng_ctx_trace_prefix(env ? env->list : nullptr, ctx);
        std::fputs("terminate\n", f);
    }
    if (ctx->ctx_type == tirvo_byc_ctx_type_normalize) {
        dl_list *sub = tirvo_byc_ctx_sub_list(ctx);
        // Inner contexts are released here without accounting; tirvo_eng_ctx_end has already
        // uncounted them.
        while (!dl_list_empty(sub)) {
            dl_list *n = sub->next;
            dl_list_remove(n);
            tirvo_eng_ctx_release(tirvo_byc_ctx_of(n), env);
        }
    }
    // Without an environment no slot can be identified, so the context is always returned to the
    // allocator.
    const int slot = env ? slot_of(env, ctx) : -1;
    if (slot != -1) {
        TIRVO_ASSERT_TEXT(slot >= 0 && slot < TIRVO_IMMEDIATE_BYC_CTX_ALLOCATED_SLOTS,
                          "slot >= 0 && slot < TIRVO_IMMEDIATE_BYC_CTX_ALLOCATED_SLOTS");
        // Clearing the bit makes the slot available again to the next unlimited byte-code start.
        env->slot_map &= ~(UINT32_C(1) << slot);
    } else {
        tirvo_release(tirvo_alloc_kind_eng_ctx, ctx);
    }
}

tirvo_byc_ctx *tirvo_eng_ctx_clone(tirvo_byc_ctx *ctx) {
    // Copying by the full size keeps a byte-code stack or a DFA's counting tail intact; a copy of
    // a slot context still comes from the allocator.
    const size_t size = ctx_size(ctx);
    auto *copy = static_cast<tirvo_byc_ctx *>(tirvo_obtain(tirvo_alloc_kind_eng_ctx, size));
    if (!copy)
        return nullptr;
    std::memcpy(copy, ctx, size);
    // The copied links still point into the original list, so they are reset.
    dl_list_init(&copy->links);
    if (ctx->ctx_type != tirvo_byc_ctx_type_normalize)
        return copy;
    dl_list *to = tirvo_byc_ctx_sub_list(copy);
    // The copied inner head still points at the original's nodes; it is reset before the inner
    // copies are appended.
    dl_list_init(to);
    dl_list_for_each(n, tirvo_byc_ctx_sub_list(ctx)) {
        tirvo_byc_ctx *inner = tirvo_eng_ctx_clone(tirvo_byc_ctx_of(n));
        if (!inner) {
            // The partial copy and the inner copies made so far are all allocated, so a release
            // with a null env frees them.
            tirvo_eng_ctx_release(copy, nullptr);
            return nullptr;
        }
        dl_list_append(to, &inner->links);
    }
    return copy;
}

int tirvo_eng_offset(const tirvo_eng_env *env, const tirvo_matchable *matchable,
                     const uint8_t *current, uint32_t *value) {
    TIRVO_ASSERT(matchable->offset_position >= 0);
    const uint8_t *frame = matchable->all_shared ? env->shared_frame : env->local_frame;
    if (!frame)
        return -1;
    // offset_position is a bit index into the frame: position 70 lies in word 2, at bytes 8 to 11,
    // assembled little-endian.
    const uint8_t *word = frame + static_cast<size_t>(matchable->offset_position / 32) * 4;
    const uint32_t w = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                       static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    // The value is the stream index of the last byte read. At the block
    // start that is the last byte of the blocks before (W - 1), so that the
    // value does not depend on where the stream was cut; a saturated count
    // stays saturated.
    const auto read = static_cast<uint64_t>(current - env->block_start);
    // With w = 1000: read 0 gives 999 and read 5 gives 1004. With w = 0 and read 0 the value is 0;
    // w = UINT32_MAX stays saturated.
    uint64_t v;
    if (w == UINT32_MAX)
        v = UINT32_MAX;
    else if (read == 0)
        v = w > 0 ? w - 1 : 0;
    else
        v = static_cast<uint64_t>(w) + read - 1;
    *value = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    return 0;
}

namespace {

// Numbers depth-first, so a normalizer's inner contexts get the ids right after the normalizer
// itself.
void renumber_list(tirvo_eng_env *env, dl_list *list) {
    dl_list_for_each(n, list) {
        tirvo_byc_ctx *c = tirvo_byc_ctx_of(n);
        c->id = env->next_id++;
        if (c->ctx_type == tirvo_byc_ctx_type_normalize)
            renumber_list(env, tirvo_byc_ctx_sub_list(c));
    }
}

} // namespace

void tirvo_eng_renumber_ids(tirvo_eng_env *env) {
    env->next_id = 0;
    renumber_list(env, env->top_list ? env->top_list : env->list);
}

tirvo_eng_result tirvo_eng_ctx_end_with(tirvo_eng_env *env, tirvo_byc_ctx *ctx,
                                        tirvo_eng_result r) {
    tirvo_eng_ctx_end(env, ctx);
    return r;
}

tirvo_eng_result tirvo_eng_ctx_wait(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t resume) {
    ctx->resume = resume;
    // Moving one past the data puts the context behind everything still at the current position;
    // the 16-bit cast wraps at 65535.
    ctx->pos = static_cast<uint16_t>(ctx->pos + 1);
    tirvo_eng_ctx_reschedule(env->list, ctx);
    return tirvo_eng_result_end_of_block;
}

tirvo_eng_result tirvo_eng_ctx_yield(tirvo_eng_env *env, tirvo_byc_ctx *ctx, uint8_t resume) {
    ctx->resume = resume;
    // The position is unchanged, so the context is re-inserted after the earlier contexts at its
    // own position.
    tirvo_eng_ctx_reschedule(env->list, ctx);
    return tirvo_eng_result_yield;
}
