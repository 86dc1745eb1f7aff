#include "runtime/engine/tirvo_match.h"

#include "runtime/engine/tirvo_agent.h"
#include "runtime/engine/tirvo_byc_exec.h"
#include "runtime/engine/tirvo_eng.h"
#include "runtime/engine/tirvo_eng_dfa.h"
#include "runtime/engine/tirvo_eng_inst_bound.h"
#include "runtime/ground/tirvo_alloc.h"
#include "runtime/ground/tirvo_assert.h"
#include "runtime/ground/tirvo_eng_settings.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The id the trace shows as "-".
constexpr unsigned no_id = 0xFFFF;

// The "block" of a special character: no bytes, so that $offset reads the
// stream offset word alone.
const uint8_t no_block = 0;

// The list address as traces show it.
const void *shown(const dl_list *list) {
    return tirvo_eng_settings.print_addresses ? static_cast<const void *>(list) : nullptr;
}

// A matcher record that was never initialised (zero-filled) counts as empty.
bool matcher_empty(const tirvo_matcher *m) {
    return m->list.next == nullptr || dl_list_empty(&m->list);
}

int64_t stream_offset() {
    const tirvo_inst_bound_table *t = tirvo_eng_thread_table();
    return t ? t->stream_offset : 0;
}

// The instance counter of `ctx`, or null when it is untracked.
uint8_t *counter_of(const tirvo_byc_ctx *ctx) {
    if (ctx->ctx_type > tirvo_byc_ctx_type_dfa)
        return nullptr;
    return tirvo_eng_inst_counter(ctx->ctx_type, ctx->file_ix, ctx->prog_ix, ctx->matchable_ix);
}

// Whether `c` counts toward the parallel limit: every context but a
// byte-code context of a program with the unlimited bound (one that waited
// behind a text parse, see defer).
bool counts_as_parallel(const tirvo_eng_env *env, const tirvo_byc_ctx *c) {
    if (c->ctx_type != tirvo_byc_ctx_type_bycp)
        return true;
    const tirvo_fingerprint *file = tirvo_agent_file(env->agent, c->matchable_ix, c->file_ix);
    return file->bycps[c->prog_ix].bound != -1;
}

// Start of a top-level call: every context of `list` and of the inner lists
// of its normalizers, in order, gets position 0 and the next id, counts as a
// parallel context (see counts_as_parallel) and is counted in the instance
// table.
void renumber_and_count(tirvo_eng_env *env, dl_list *list) {
    dl_list_for_each(n, list) {
        tirvo_byc_ctx *c = tirvo_byc_ctx_of(n);
        c->pos = 0;
        c->id = env->next_id++;
        if (counts_as_parallel(env, c))
            ++env->parallel;
        if (uint8_t *counter = counter_of(c))
            ++*counter;
        if (c->ctx_type == tirvo_byc_ctx_type_normalize)
            renumber_and_count(env, tirvo_byc_ctx_sub_list(c));
    }
}

// End of a top-level call: the counters of the contexts that remain go back
// to 0, so that between calls every counter is 0.
void clear_counters(dl_list *list) {
    dl_list_for_each(n, list) {
        tirvo_byc_ctx *c = tirvo_byc_ctx_of(n);
        if (uint8_t *counter = counter_of(c))
            *counter = 0;
        if (c->ctx_type == tirvo_byc_ctx_type_normalize)
            clear_counters(tirvo_byc_ctx_sub_list(c));
    }
}

void set_positions(dl_list *list, uint32_t base) {
    dl_list_for_each(n, list) tirvo_byc_ctx_of(n)->pos = static_cast<uint16_t>(base);
}

void check_order(const dl_list *list) {
    for (const dl_list *n = list->next; n != list && n->next != list; n = n->next)
        TIRVO_ASSERT_TEXT(tirvo_eng_ctx_earlier(tirvo_byc_ctx_of(const_cast<dl_list *>(n)),
                                                tirvo_byc_ctx_of(n->next)),
                          "tirvo_eng_ctx_earlier(ctx, next)");
}

// The frame word that counts the stream bytes before the current block, or
// null when the matchable of `list`'s first context has no offset variable or
// its frame was not given.
uint8_t *offset_word(const tirvo_eng_env *env, const tirvo_matchable *m) {
    if (!m || m->offset_position < 0)
        return nullptr;
    uint8_t *frame = m->all_shared ? env->shared_frame : env->local_frame;
    if (!frame)
        return nullptr;
    return frame + static_cast<size_t>(m->offset_position / 32) * 4;
}

// Adds `n` to the little-endian word at `w`, saturating at 0xFFFFFFFF.
void advance_offset(uint8_t *w, uint64_t n) {
    if (!w)
        return;
    const uint64_t v = static_cast<uint64_t>(w[0]) | static_cast<uint64_t>(w[1]) << 8 |
                       static_cast<uint64_t>(w[2]) << 16 | static_cast<uint64_t>(w[3]) << 24;
    const uint64_t sum = n > UINT32_MAX - v ? UINT32_MAX : v + n;
    for (int i = 0; i < 4; ++i)
        w[i] = static_cast<uint8_t>(sum >> (8 * i));
}

const tirvo_matchable *first_matchable(const tirvo_eng_env *env) {
    if (dl_list_empty(env->list))
        return nullptr;
    return tirvo_agent_matchable(env->agent, tirvo_byc_ctx_of(env->list->next)->matchable_ix);
}

// Whether `c` with id `id` is still a member of `list` (compares addresses
// only; the context may have been released).
bool in_list(const dl_list *list, const tirvo_byc_ctx *c, unsigned id) {
    for (const dl_list *n = list->next; n != list; n = n->next)
        if (n == &c->links)
            return c->id == id;
    return false;
}

// Reports the result `r` of running the context `id` (still alive when `r`
// is 3 or 4): fingerprinting errors on the error stream, and with debug on
// the result's text.
void report(const tirvo_eng_env *env, tirvo_byc_ctx *c, unsigned id, int r) {
    if (r > tirvo_eng_result_yield)
        if (FILE *f = tirvo_eng_settings.error_stream)
            std::fprintf(f, "fingerprinting error: %d\n", r);
    if (FILE *f = tirvo_eng_debug_out()) {
        // 3 and 4 leave the context in the list, except a normalizer or a
        // negative SKIP_STREAM that ended with 3: only a context still found
        // in the list shows its position.
        if ((r == tirvo_eng_result_end_of_block || r == tirvo_eng_result_yield) &&
            in_list(env->list, c, id))
            tirvo_eng_ctx_trace_prefix(env->list, c);
        else
            tirvo_eng_trace_prefix(env->list, id, 0, -1);
        std::fprintf(f, "%s\n", tirvo_eng_error_name(r));
    }
}

// The start of a feeding call on `list`: "tirvo(%p:0..%d): ============= ".
void trace_call_head(FILE *f, const dl_list *list) {
    std::fprintf(f, "tirvo(%p:0..%d): ============= ", shown(list),
                 static_cast<int>(dl_list_len(list)) - 1);
}

void dump_block(FILE *f, const dl_list *list, const uint8_t *data, uint32_t length) {
    trace_call_head(f, list);
    std::fprintf(f, "next block (%d bytes) @%" PRId64 ": \"", static_cast<int>(length),
                 stream_offset());
    for (uint32_t i = 0; i < length; ++i) {
        if (data[i] >= 0x21 && data[i] <= 0x7E)
            std::fputc(data[i], f);
        else
            std::fprintf(f, "\\x%02x", data[i]);
    }
    std::fputs("\"\n", f);
}

// Moves a byte-code context out of its immediate slot into storage of its
// own, so that it may outlive the call; null when there is none.
tirvo_byc_ctx *out_of_slot(tirvo_eng_env *env, tirvo_byc_ctx *c) {
    const auto base = reinterpret_cast<uintptr_t>(env->slots);
    const auto at = reinterpret_cast<uintptr_t>(c);
    if (at < base || at >= base + sizeof env->slots)
        return c;
    const size_t size = tirvo_byc_ctx_byc_size(c->progress.byc.cells);
    auto *moved = static_cast<tirvo_byc_ctx *>(tirvo_obtain(tirvo_alloc_kind_eng_ctx, size));
    if (!moved)
        return nullptr;
    std::memcpy(static_cast<void *>(moved), c, size);
    dl_list_link_between(&moved->links, c->links.prev, c->links.next);
    env->slot_map &= ~(UINT32_C(1) << ((at - base) / sizeof(tirvo_eng_slot)));
    return moved;
}

// A context that yielded to a text parse waiting beyond the block waits too,
// behind it, and goes on in the next call. A context in an immediate slot
// moves to storage of its own first; without storage the rule is dropped
// for the rest of the loop, and the context goes on now.
void defer(tirvo_eng_env *env, tirvo_byc_ctx *c) {
    tirvo_byc_ctx *d = out_of_slot(env, c);
    if (!d) {
        env->block_end = UINT32_MAX;
        return;
    }
    d->pos = static_cast<uint16_t>(d->pos + 1);
    tirvo_eng_ctx_reschedule(env->list, d);
}

// Whether `c` stands at the end of the data env->list is fed while a
// normalizer with a lower id waits just beyond it. That normalizer stands at
// the same stream position (it wants the byte there), and with the stream
// uncut it would take that byte before `c` runs, as the lower id says: its
// inner list may end and free an instance, or report, before `c` acts. So
// `c` goes on only in the next call, behind the normalizer.
bool behind_normalizer(const tirvo_eng_env *env, const tirvo_byc_ctx *c) {
    if (c->pos != env->block_end)
        return false;
    for (const dl_list *n = c->links.next; n != env->list; n = n->next) {
        const tirvo_byc_ctx *o = tirvo_byc_ctx_of(const_cast<dl_list *>(n));
        if (o->pos == env->block_end + 1 && o->id < c->id &&
            o->ctx_type == tirvo_byc_ctx_type_normalize)
            return true;
    }
    return false;
}

// Whether `c` stopped at a yield and has not taken the step it yielded
// before (a DFA's program start, an ordered instruction).
bool yield_pending(const tirvo_byc_ctx *c) {
    if (c->ctx_type == tirvo_byc_ctx_type_dfa)
        return tirvo_eng_resume_is_dfa_yield(c->resume);
    return c->ctx_type == tirvo_byc_ctx_type_bycp && tirvo_eng_resume_is_byc_yield(c->resume);
}

// Before a feeding loop: renumbering and counting (top-level) or moving the
// contexts to the base position.
void prepare(tirvo_eng_env *env, int top_level, uint32_t base) {
    if (top_level) {
        env->next_id = 0;
        renumber_and_count(env, env->list);
    } else {
        set_positions(env->list, base);
    }
}

// The feeding hooks of normalizers: their lists are fed like the matcher's,
// but not top-level.
void feed_inner(tirvo_eng_env *env, const uint8_t *data, uint32_t length, uint32_t base) {
    tirvo_match_feed(env, data, length, 0, base);
}

void feed_inner_special(tirvo_eng_env *env, uint32_t c, uint32_t base) {
    tirvo_match_feed_special(env, c, 0, base);
}

// The environment of a feeding call on `m`.
void build_env(tirvo_eng_env *env, tirvo_agent *agent, void *shared_frame, tirvo_matcher *m,
               tirvo_eng_callback callback, void *user_data) {
    std::memset(static_cast<void *>(env), 0, offsetof(tirvo_eng_env, slots));
    env->agent = agent;
    env->list = &m->list;
    env->top_list = &m->list;
    env->feed_inner = feed_inner;
    env->feed_inner_special = feed_inner_special;
    env->callback = callback;
    env->user_data = user_data;
    env->shared_frame = static_cast<uint8_t *>(shared_frame);
    env->local_frame = m->local_frame;
    env->slot_map = 0;
    env->block_end = UINT32_MAX;
    tirvo_eng_set_cur_matchable(
        dl_list_empty(&m->list)
            ? -1
            : static_cast<int32_t>(tirvo_byc_ctx_of(m->list.next)->matchable_ix));
}

// Whether a feeding call may run: a live matcher, an agent, and a thread
// with its instance-count table.
bool can_feed(const tirvo_agent *agent, const tirvo_matcher *m) {
    if (!m || !agent || matcher_empty(m))
        return false;
    if (!tirvo_eng_thread_ready()) {
        if (FILE *f = tirvo_eng_settings.error_stream)
            std::fputs("tirvo: feeding call on a thread without tirvo_eng_thread_init\n", f);
        return false;
    }
    return true;
}

void release_list(dl_list *list) {
    while (!dl_list_empty(list)) {
        dl_list *n = list->next;
        dl_list_remove(n);
        tirvo_eng_ctx_release(tirvo_byc_ctx_of(n), nullptr);
    }
}

// Copies the contexts of `from` in order to the end of `to`; false when
// storage runs out (what was copied stays in `to`).
bool clone_list(dl_list *to, dl_list *from) {
    dl_list_for_each(n, from) {
        tirvo_byc_ctx *copy = tirvo_eng_ctx_clone(tirvo_byc_ctx_of(n));
        if (!copy)
            return false;
        dl_list_append(to, &copy->links);
    }
    return true;
}

// The member of `list` at the index that `ctx` has in `from`, or null when
// `ctx` is not in `from`.
tirvo_byc_ctx *counterpart(dl_list *from, const tirvo_byc_ctx *ctx, dl_list *list) {
    dl_list *m = list->next;
    dl_list_for_each(n, from) {
        if (tirvo_byc_ctx_of(n) == ctx)
            return tirvo_byc_ctx_of(m);
        m = m->next;
    }
    return nullptr;
}

// Points every copied byte-code context of `copy` at the copy of its
// parent, list by list: a normalizer's inner list holds the parents of its
// own byte-code contexts.
void repoint_parents(dl_list *source, dl_list *copy) {
    dl_list *m = copy->next;
    dl_list_for_each(n, source) {
        tirvo_byc_ctx *c = tirvo_byc_ctx_of(m);
        if (c->ctx_type == tirvo_byc_ctx_type_bycp && c->state.parent) {
            c->state.parent = counterpart(source, c->state.parent, copy);
            TIRVO_ASSERT(c->state.parent != nullptr);
        } else if (c->ctx_type == tirvo_byc_ctx_type_normalize) {
            repoint_parents(tirvo_byc_ctx_sub_list(tirvo_byc_ctx_of(n)), tirvo_byc_ctx_sub_list(c));
        }
        m = m->next;
    }
}

// Feeds one piece of at most TIRVO_MATCH_MAX_BLOCK bytes as a top-level
// call.
void feed_piece(tirvo_agent *agent, void *shared_frame, tirvo_matcher *m, const uint8_t *data,
                uint32_t length, tirvo_eng_callback callback, void *user_data) {
    tirvo_eng_env env;
    build_env(&env, agent, shared_frame, m, callback, user_data);
    env.block_start = data;
    tirvo_match_feed(&env, data, length, 1, 0);
}

} // namespace

void tirvo_match_feed(tirvo_eng_env *env, const uint8_t *data, uint32_t length, int top_level,
                      uint32_t base) {
    if (dl_list_empty(env->list) || length == 0)
        return;
    if (FILE *f = tirvo_eng_debug_out())
        dump_block(f, env->list, data, length);
    prepare(env, top_level, base);
    const tirvo_matchable *matchable = first_matchable(env);
    const uint32_t outer_end = env->block_end;
    env->block_end = length + base;
    while (!dl_list_empty(env->list)) {
        tirvo_byc_ctx *c = tirvo_byc_ctx_of(env->list->next);
        if (c->pos > length + base)
            break;
        if (behind_normalizer(env, c)) {
            defer(env, c);
            continue;
        }
        const uint32_t skip = c->pos - base;
        const unsigned id = c->id;
        const int r = tirvo_eng_exec(env, data + skip, length - skip);
        report(env, c, id, r);
        // A context that yielded and is still first gave way to a text parse
        // waiting beyond the block (tirvo_eng_earlier_in_stream): it waits
        // too, behind the parse, and goes on in the next call.
        if (r == tirvo_eng_result_yield && env->list->next == &c->links)
            defer(env, c);
    }
    env->block_end = outer_end;
    if (top_level)
        clear_counters(env->list);
    check_order(env->list);
    if (top_level)
        advance_offset(offset_word(env, matchable), length);
}

void tirvo_match_feed_special(tirvo_eng_env *env, uint32_t c, int top_level, uint32_t base) {
    if (dl_list_empty(env->list))
        return;
    if (FILE *f = tirvo_eng_debug_out()) {
        trace_call_head(f, env->list);
        std::fprintf(f, "special @%" PRId64 ": ", stream_offset());
        switch (c) {
        case 256:
            std::fputs("\\m\n", f);
            break;
        case 257:
            std::fputs("\\z\n", f);
            break;
        case 258:
            std::fputs("\\M\n", f);
            break;
        case 259:
            std::fputs("\\@\n", f);
            break;
        default:
            std::fprintf(f, "WARNING: unknown special char: \\x%02x\n", c);
        }
    }
    prepare(env, top_level, base);
    const uint32_t outer_end = env->block_end;
    env->block_end = UINT32_MAX;
    while (!dl_list_empty(env->list)) {
        tirvo_byc_ctx *ctx = tirvo_byc_ctx_of(env->list->next);
        if (static_cast<uint32_t>(ctx->pos) >= base + 2)
            break;
        const unsigned id = ctx->id;
        // A context that waited behind a text parse may still hold the step
        // it yielded before; it takes that step first, with no bytes, and
        // meets the character when it is first again.
        const int r = yield_pending(ctx) ? tirvo_eng_exec(env, env->block_start, 0)
                                         : tirvo_eng_exec_special(env, static_cast<int>(c));
        report(env, ctx, id, r);
    }
    env->block_end = outer_end;
    if (top_level)
        clear_counters(env->list);
    check_order(env->list);
}

extern "C" {

int tirvo_match_default_callback(void *, uint32_t value, uint16_t) {
    if (value == TIRVO_EVENT_PARALLEL_LIMIT)
        if (FILE *f = tirvo_eng_settings.error_stream)
            std::fputs("Too many files in a matchable", f);
    return 0;
}

int tirvo_matcher_init(tirvo_matcher *matcher, tirvo_matchable *matchable) {
    dl_list_init(&matcher->list);
    matcher->local_frame = nullptr;
    if (!matchable || !matchable->agent)
        return -1;
    if (matchable->num_files == 0)
        return 0;
    if (matchable->local_frame_size > 0) {
        matcher->local_frame = static_cast<uint8_t *>(tirvo_obtain_zeroed(
            tirvo_alloc_kind_local_frame, static_cast<size_t>(matchable->local_frame_size)));
        if (!matcher->local_frame)
            return -1;
    }
    if (FILE *f = tirvo_eng_debug_out()) {
        tirvo_eng_trace_prefix(&matcher->list, no_id, 0, -1);
        std::fputs("matcher init\n", f);
    }
    // The set-up environment: no slot is free (no program runs here), and
    // events go to the default callback.
    tirvo_eng_env env;
    std::memset(static_cast<void *>(&env), 0, offsetof(tirvo_eng_env, slots));
    env.agent = matchable->agent;
    env.list = &matcher->list;
    env.top_list = &matcher->list;
    env.callback = tirvo_match_default_callback;
    env.local_frame = matcher->local_frame;
    env.slot_map = UINT32_MAX;
    env.block_end = UINT32_MAX;
    int j = 0;
    dl_list_for_each(n, &matchable->files) {
        const tirvo_fingerprint *file = dl_list_entry(n, tirvo_matchable_file, list)->file;
        // DFA 0, then the file's other start DFAs (its last ones), in order:
        // at one position their situations come in this order.
        const int32_t starts = file->num_start_dfas > 1 ? file->num_start_dfas : 1;
        for (int32_t k = 0; k < starts; ++k) {
            const int32_t dfa_ix = k == 0 ? 0 : file->num_dfas - starts + k;
            if (tirvo_eng_new_dfa_ctx(&matcher->list, 0, matchable->index, file, j, dfa_ix,
                                      matcher->list.prev, &env, 0) != 0) {
                tirvo_matcher_uninit(matcher);
                return -1;
            }
        }
        ++j;
    }
    return 0;
}

void tirvo_matcher_uninit(tirvo_matcher *matcher) {
    if (!matcher || matcher->list.next == nullptr) {
        if (matcher)
            matcher->local_frame = nullptr;
        return;
    }
    if (FILE *f = tirvo_eng_debug_out())
        if (!dl_list_empty(&matcher->list) || matcher->local_frame) {
            tirvo_eng_trace_prefix(&matcher->list, no_id, 0, -1);
            std::fputs("matcher uninit\n", f);
        }
    release_list(&matcher->list);
    tirvo_release(tirvo_alloc_kind_local_frame, matcher->local_frame);
    matcher->local_frame = nullptr;
}

int tirvo_matcher_reinit(tirvo_matcher *matcher, tirvo_matchable *matchable) {
    tirvo_matcher_uninit(matcher);
    return tirvo_matcher_init(matcher, matchable);
}

int tirvo_matcher_clone(tirvo_matcher *copy, const tirvo_matcher *source,
                        tirvo_matchable *matchable) {
    dl_list *from = const_cast<dl_list *>(&source->list);
    if (FILE *f = tirvo_eng_debug_out()) {
        tirvo_eng_trace_prefix(from, no_id, 0, -1);
        std::fputs("cloning matcher\n", f);
    }
    dl_list_init(&copy->list);
    copy->local_frame = nullptr;
    if (source->list.next == nullptr)
        return 0;
    if (!clone_list(&copy->list, from)) {
        tirvo_matcher_uninit(copy);
        return -1;
    }
    repoint_parents(from, &copy->list);
    if (source->local_frame && matchable && matchable->local_frame_size > 0) {
        const auto size = static_cast<size_t>(matchable->local_frame_size);
        copy->local_frame =
            static_cast<uint8_t *>(tirvo_obtain(tirvo_alloc_kind_local_frame, size));
        if (!copy->local_frame) {
            tirvo_matcher_uninit(copy);
            return -1;
        }
        std::memcpy(copy->local_frame, source->local_frame, size);
    }
    if (FILE *f = tirvo_eng_debug_out()) {
        tirvo_eng_trace_prefix(&copy->list, no_id, 0, -1);
        std::fprintf(f, "matcher cloned from %p\n",
                     tirvo_eng_settings.print_addresses ? static_cast<const void *>(source)
                                                        : nullptr);
    }
    return 0;
}

void tirvo_match_block(tirvo_agent *agent, void *shared_frame, tirvo_matcher *matcher,
                       void * /* caller_data: passed by hosts, never read */, const uint8_t *data,
                       size_t length, tirvo_eng_callback callback, void *user_data) {
    if (length == 0 || !data || !can_feed(agent, matcher))
        return;
    // Longer blocks go in pieces, each a call of its own, so that no
    // position overflows; the trace's stream offset follows the pieces.
    tirvo_inst_bound_table *t = tirvo_eng_thread_table();
    const int64_t offset0 = t->stream_offset;
    for (size_t done = 0; done < length;) {
        const auto n = static_cast<uint32_t>(
            length - done < TIRVO_MATCH_MAX_BLOCK ? length - done : TIRVO_MATCH_MAX_BLOCK);
        t->stream_offset = offset0 + static_cast<int64_t>(done);
        feed_piece(agent, shared_frame, matcher, data + done, n, callback, user_data);
        done += n;
    }
    t->stream_offset = offset0;
}

void tirvo_match_special(tirvo_agent *agent, void *shared_frame, tirvo_matcher *matcher,
                         void * /* caller_data: passed by hosts, never read */, uint32_t special,
                         tirvo_eng_callback callback, void *user_data) {
    if (!can_feed(agent, matcher))
        return;
    tirvo_eng_env env;
    build_env(&env, agent, shared_frame, matcher, callback, user_data);
    env.block_start = &no_block;
    tirvo_match_feed_special(&env, special, 1, 0);
}

void tirvo_match_gap(tirvo_agent *agent, void *shared_frame, tirvo_matcher *matcher,
                     void * /* caller_data: passed by hosts, never read */, uint64_t missing,
                     tirvo_eng_callback callback, void *user_data) {
    if (!can_feed(agent, matcher))
        return;
    tirvo_eng_env env;
    build_env(&env, agent, shared_frame, matcher, callback, user_data);
    env.block_start = &no_block;
    tirvo_match_feed_special(&env, 256, 1, 0);
    advance_offset(offset_word(&env, first_matchable(&env)), missing);
}

} // extern "C"
