/*
 * Cuts one stream into host steps through a planner: `tirvo_scan_plan_begin` once,
 * `tirvo_scan_plan_chunk` for each chunk in order, then `tirvo_scan_plan_end`. `feed_data` splits
 * a chunk's bytes into blocks sized by `next_block`, and after each block it emits any clone and
 * any inserts now reached. `input` counts only data bytes and decides where cuts fall. `offset`
 * also counts gap bytes and is stamped on every step by `emit`.
 */
#include "scan/tirvo_scan_stream.h"

#include <tirvo/tirvo.h>

#include <algorithm>
#include <random>

namespace {

using planner = tirvo_scan_planner;

// Each step carries the offset before it is fed; only blocks and gaps advance it, since specials
// and clones consume no stream bytes.
void emit(planner &p, tirvo_scan_step_kind kind, const uint8_t *data, uint64_t len,
          uint32_t symbol) {
    p.step(tirvo_scan_step{kind, data, len, symbol, p.offset});
    if (kind == tirvo_scan_step_block || kind == tirvo_scan_step_gap)
        p.offset += len;
}

// Feeds the inserts whose point has been reached.
void feed_inserts(planner &p, bool at_end) {
    // Every insert whose point is at or before `input` is fed, so several at one point come out
    // together in sorted order. With `at_end`, the ones past the end are flushed too.
    while (p.next_insert < p.inserts.size() &&
           (at_end || p.inserts[p.next_insert]->at <= p.input)) {
        const tirvo_scan_insert *ins = p.inserts[p.next_insert++];
        if (ins->is_gap)
            emit(p, tirvo_scan_step_gap, nullptr, ins->count, 0);
        else
            emit(p, tirvo_scan_step_special, nullptr, 0, ins->symbol);
    }
}

// The size of the next block starting at input byte `p.input` with `left`
// bytes of the chunk left.
uint64_t next_block(planner &p, uint64_t left) {
    // Each limit clamps the size in turn. With block size 65534, 100 bytes left, `input` 10, next
    // insert at 40 and `clone_every` 25: min gives 100, then 30, then 25 - 10 = 15. The size stays
    // at least 1, because inserts at or before `input` have already been fed.
    uint64_t size = p.opts->block_size;
    if (p.opts->random_blocks)
        size = std::uniform_int_distribution<uint64_t>(1, p.opts->block_size)(p.random);
    size = std::min(size, left);
    if (p.next_insert < p.inserts.size())
        size = std::min(size, p.inserts[p.next_insert]->at - p.input);
    if (p.opts->clone_every != 0)
        size = std::min(size, p.opts->clone_every - p.input % p.opts->clone_every);
    return size;
}

void feed_data(planner &p, const std::string &data) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data.data());
    uint64_t done = 0;
    while (done < data.size()) {
        uint64_t size = next_block(p, data.size() - done);
        emit(p, tirvo_scan_step_block, bytes + done, size, 0);
        done += size;
        p.input += size;
        // A block that ends exactly on a multiple is followed by the clone, and only then by the
        // inserts at that point.
        if (p.opts->clone_every != 0 && p.input % p.opts->clone_every == 0)
            emit(p, tirvo_scan_step_clone, nullptr, 0, 0);
        feed_inserts(p, false);
    }
}

} // namespace

void tirvo_scan_plan_begin(tirvo_scan_planner *p, const tirvo_scan_opts &opts,
                           std::function<void(const tirvo_scan_step &)> step) {
    p->opts = &opts;
    p->step = std::move(step);
    // Seeding here gives every stream the same block sizes for one seed.
    p->random = std::mt19937_64(opts.random_seed);
    p->input = 0;
    p->offset = 0;
    p->next_insert = 0;
    p->inserts.clear();
    for (const tirvo_scan_insert &ins : opts.inserts)
        p->inserts.push_back(&ins);
    // The stable sort keeps command-line order among inserts at the same point.
    std::stable_sort(
        p->inserts.begin(), p->inserts.end(),
        [](const tirvo_scan_insert *a, const tirvo_scan_insert *b) { return a->at < b->at; });
    // Inserts at point 0 are fed before any data.
    feed_inserts(*p, false);
}

void tirvo_scan_plan_chunk(tirvo_scan_planner *p, const tirvo_scan_chunk &chunk) {
    // A gap chunk advances `offset` but not `input`, so insert points and clone multiples are
    // measured across it as if it were absent.
    if (chunk.gap != 0)
        emit(*p, tirvo_scan_step_gap, nullptr, chunk.gap, 0);
    else
        feed_data(*p, chunk.data);
}

uint64_t tirvo_scan_plan_end(tirvo_scan_planner *p) {
    feed_inserts(*p, true);
    if (!p->opts->no_end)
        emit(*p, tirvo_scan_step_special, nullptr, 0, TIRVO_SYMBOL_END);
    return p->input;
}

uint64_t tirvo_scan_plan(const tirvo_scan_stream &stream, const tirvo_scan_opts &opts,
                         const std::function<void(const tirvo_scan_step &)> &step) {
    tirvo_scan_planner p;
    tirvo_scan_plan_begin(&p, opts, step);
    for (const tirvo_scan_chunk &chunk : stream.chunks)
        tirvo_scan_plan_chunk(&p, chunk);
    return tirvo_scan_plan_end(&p);
}
