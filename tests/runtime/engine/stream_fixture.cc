/*
 * Implements the stream fixture: fp_engine compiles each text to a file in its temporary
 * directory, loads the files and binds them into one matchable and one agent with a shared frame.
 * stream_run wraps one matcher and feeds it blocks, specials and gaps, recording each callback
 * with its stream offset. run_feeding drives a stream_run along a feeding plan, optionally cloning
 * it partway. wide_tables temporarily rewrites a loaded DFA into the 32-bit layout, and
 * captured_streams redirects the engine's output streams into temporary files.
 */
#include "tests/runtime/engine/stream_fixture.h"

#include "runtime/ground/dl_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The agent's callback, registered in bind() with null user data; it answers 1 to every call.
int keep_all(void *, uint32_t, int) {
    return 1;
}

// pos is relative to the block; block() advances run->offset only after the match call returns, so
// adding it gives the stream offset. pos is 16 bits wide, which is why blocks are kept below 65535
// bytes.
int record(void *user, uint32_t value, uint16_t pos) {
    auto *run = static_cast<stream_run *>(user);
    run->events.push_back({value, run->offset + pos});
    return 0;
}

// Flushes and rewinds to read everything written so far, then seeks back to the end so that later
// engine writes append. A null file gives "".
std::string read_all(FILE *f) {
    std::string out;
    if (!f)
        return out;
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fseek(f, 0, SEEK_END);
    return out;
}

} // namespace

void PrintTo(const seen &s, std::ostream *os) {
    *os << "{" << s.value << " @" << s.at << "}";
}

void sort_by_position(std::vector<seen> &v) {
    std::sort(v.begin(), v.end(), [](const seen &a, const seen &b) {
        // Ties at one position are ordered by value, so two equal sets compare equal as vectors
        // and duplicates end up adjacent for std::unique.
        return a.at != b.at ? a.at < b.at : a.value < b.value;
    });
}

std::vector<seen> reference_situations(const reference_nfa &ref, std::string_view in) {
    std::vector<seen> out;
    for (const reference_report &r : reference_reports(ref, in))
        out.push_back({static_cast<uint32_t>(r.marker), r.pos});
    return out;
}

// Example: {5@3, 5@3, 2@3, 1@9} with n = 4 keeps {2@3, 5@3}.
std::vector<seen> situations_up_to(std::vector<seen> all, size_t n) {
    std::erase_if(all, [n](const seen &s) { return s.at > n; });
    sort_by_position(all);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

std::pair<std::vector<seen>, std::vector<seen>>
run_feeding(const fp_engine &e, std::string_view input, feeding_mode mode, uint32_t seed) {
    const feeding_plan plan = plan_feeding(mode, input.size(), seed);
    stream_run run(e);
    std::unique_ptr<stream_run> copy;
    size_t at = 0;
    // Runs one step past the last block so that a clone_after equal to the block count clones
    // after all bytes are fed. The clone is taken before block b, so the copy is fed blocks b
    // onward.
    for (size_t b = 0; b <= plan.blocks.size(); ++b) {
        if (mode == feeding_mode::cloned && b == plan.clone_after)
            copy = run.clone();
        if (b == plan.blocks.size())
            break;
        const std::string_view piece = input.substr(at, plan.blocks[b]);
        run.block(piece);
        if (copy)
            copy->block(piece);
        at += plan.blocks[b];
    }
    // Both matchers receive the end symbol after their last block.
    run.special(257);
    if (!copy)
        return {run.situations(), {}};
    copy->special(257);
    return {run.situations(), copy->situations()};
}

fp_engine::fp_engine(const std::vector<std::string> &texts, fp_compile_setup setup) {
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string out = dir.file("fp" + std::to_string(i) + ".out");
        {
            // The inner scope ends the compile record before its output file is loaded. On failure
            // the constructor returns before bind(), leaving agent null; the files loaded so far
            // are still freed by the destructor.
            fp_compiled c(texts[i], out, setup);
            if (c.status != 0) {
                error =
                    "compile of text " + std::to_string(i) + " failed: " + std::to_string(c.status);
                return;
            }
        }
        tirvo_fingerprint *fp = nullptr;
        if (tirvo_load_fingerprint_file(out.c_str(), &fp) != 0) {
            error = "load failed";
            return;
        }
        files.push_back(fp);
    }
    bind();
}

fp_engine::fp_engine(std::vector<tirvo_fingerprint *> loaded) : files(std::move(loaded)) {
    bind();
}

// The order is fixed: matchable, then its files, then an agent over that one matchable, then the
// shared frame. A null shared frame is an error only when the agent reports a nonzero frame size.
void fp_engine::bind() {
    matchable = tirvo_matchable_new();
    if (!matchable) {
        error = "matchable failed";
        return;
    }
    for (tirvo_fingerprint *fp : files) {
        if (const int r = tirvo_matchable_add_file(matchable, fp); r != 0) {
            error = "add file failed: " + std::to_string(r);
            return;
        }
    }
    agent = tirvo_agent_new(1, &matchable, keep_all, nullptr);
    if (!agent) {
        error = "agent failed";
        return;
    }
    shared = tirvo_agent_new_shared_frame(agent);
    if (!shared && tirvo_agent_shared_frame_size(agent) > 0)
        error = "shared frame failed";
}

// The shared frame goes first; the agent takes the matchable with it, so the matchable is freed
// directly only when no agent was made. The files are freed last.
fp_engine::~fp_engine() {
    tirvo_agent_free_shared_frame(shared);
    if (agent)
        tirvo_agent_free(agent);
    else
        tirvo_matchable_free(matchable);
    for (tirvo_fingerprint *fp : files)
        tirvo_free_fingerprint(fp);
}

uint64_t fp_engine::shared_var(const char *name, int32_t size) const {
    uint64_t v = 0;
    tirvo_agent_get_var(shared, agent, name, size, &v);
    return v;
}

namespace {

// Bytes of the state block of `d`: the records and the overflow area (count
// and counting-set information, id lists), all that follows the table.
size_t used_state_bytes(const tirvo_fp_dfa *d) {
    // The transition table comes first: num_states × 256 entries of 16 bits. Three states take
    // 1536 bytes, and the rest is state data.
    return d->data_size - static_cast<size_t>(d->num_states) * 256 * sizeof(uint16_t);
}

} // namespace

// For each DFA that is not yet wide, saves its fields, widens every 16-bit transition into a
// 32-bit vector and rebuilds the state block with 32-bit special targets. The DFA is then pointed
// at the new buffers.
wide_tables::wide_tables(const fp_engine &e) {
    for (tirvo_fingerprint *fp : e.files) {
        for (int32_t i = 0; i < fp->num_dfas; ++i) {
            tirvo_fp_dfa *d = &fp->dfas[i];
            if (tirvo_fp_dfa_wide(d))
                continue;
            widened w{d, *d, {}, {}};
            const auto n = static_cast<size_t>(d->num_states);
            const auto *narrow = static_cast<const uint16_t *>(d->table);
            w.table.assign(narrow, narrow + n * 256);
            // The 32-bit special targets fill bytes 12 to 27 of a record, so
            // an id list kept inside its record moves behind the block.
            const size_t records = n * sizeof(tirvo_fp_state);
            // Rounded up to a multiple of 4 so that the moved id lists, 4 bytes per id, start
            // word-aligned: 14 used bytes become 16.
            const size_t used = (used_state_bytes(d) + 3) / 4 * 4;
            size_t moved = 0;
            for (size_t k = 0; k < n; ++k) {
                const tirvo_fp_state *st = tirvo_fp_dfa_state(d, static_cast<int32_t>(k));
                // An ids_offset below the size of the records means the list sits inside the
                // record area, where the widened specials will write.
                if (st->num_ids != 0 && st->ids_offset < records)
                    moved += st->num_ids;
            }
            // Size in 32-bit words: the rounded state data plus one word per moved id.
            w.block.assign(used / 4 + moved, 0);
            auto *b = reinterpret_cast<uint8_t *>(w.block.data());
            std::memcpy(b, d->states, used_state_bytes(d));
            size_t next = used;
            for (size_t k = 0; k < n; ++k) {
                const tirvo_fp_state *old = tirvo_fp_dfa_state(d, static_cast<int32_t>(k));
                auto *st = reinterpret_cast<tirvo_fp_state *>(b + k * sizeof(tirvo_fp_state));
                if (old->num_ids != 0 && old->ids_offset < records) {
                    std::memcpy(b + next, d->states + old->ids_offset, 4u * old->num_ids);
                    st->ids_offset = static_cast<uint32_t>(next);
                    next += 4u * old->num_ids;
                }
                // The targets are read into a local first because the 32-bit targets are written
                // over the same record bytes.
                uint16_t special[4];
                std::memcpy(special, old->u.special16, sizeof special);
                for (int c = 0; c < 4; ++c)
                    st->u.special32[c] = special[c];
            }
            // These point into w's vectors; moving w into dfas moves the vectors without
            // reallocating, so the pointers stay valid.
            d->table = w.table.data();
            d->states = b;
            d->num_states = TIRVO_FP_DFA_MAX_NARROW_STATES + 1;
            dfas.push_back(std::move(w));
        }
    }
}

// Puts the saved fields back, so that no DFA keeps pointing into this record's vectors once they
// are freed.
wide_tables::~wide_tables() {
    for (widened &w : dfas)
        *w.dfa = w.before;
}

stream_run::stream_run(const fp_engine &engine) : e(engine) {
    init_result = tirvo_matcher_init(&m, e.matchable);
}

stream_run::~stream_run() {
    tirvo_matcher_uninit(&m);
}

// The engine's stream offset is set before each call; offset advances only after the call, so
// record() sees the block's start.
void stream_run::block(std::string_view data) {
    tirvo_eng_set_stream_offset(static_cast<int64_t>(offset));
    tirvo_match_block(e.agent, e.shared, &m, nullptr,
                      reinterpret_cast<const uint8_t *>(data.data()), data.size(), record, this);
    offset += data.size();
}

// Cuts are absolute offsets into data. "abcdef" with cuts {2, 5} feeds "ab", "cde", then "f"; the
// last piece is fed even when it is empty.
void stream_run::blocks(std::string_view data, const std::vector<size_t> &cuts) {
    size_t from = 0;
    for (size_t cut : cuts) {
        block(data.substr(from, cut - from));
        from = cut;
    }
    block(data.substr(from));
}

void stream_run::bytes(std::string_view data) {
    for (size_t i = 0; i < data.size(); ++i)
        block(data.substr(i, 1));
}

// A special consumes no stream bytes, so offset stays.
void stream_run::special(uint32_t c) {
    tirvo_eng_set_stream_offset(static_cast<int64_t>(offset));
    tirvo_match_special(e.agent, e.shared, &m, nullptr, c, record, this);
}

// A gap moves the offset by n without feeding any bytes.
void stream_run::gap(uint64_t n) {
    tirvo_eng_set_stream_offset(static_cast<int64_t>(offset));
    tirvo_match_gap(e.agent, e.shared, &m, nullptr, n, record, this);
    offset += n;
}

// The new run's constructor already initialised a matcher; it is uninitialised before the clone is
// written over it. Copying events and offset lets the copy's positions continue from the
// original's.
std::unique_ptr<stream_run> stream_run::clone() const {
    auto copy = std::make_unique<stream_run>(e);
    tirvo_matcher_uninit(&copy->m);
    copy->init_result = tirvo_matcher_clone(&copy->m, &m, e.matchable);
    copy->events = events;
    copy->offset = offset;
    return copy;
}

std::vector<seen> stream_run::situations() const {
    std::vector<seen> out;
    for (const seen &s : events)
        if (s.value != TIRVO_EVENT_NEW_MAX_PARALLEL && s.value != TIRVO_EVENT_PARALLEL_LIMIT)
            out.push_back(s);
    return out;
}

size_t stream_run::contexts() const {
    // A list with no link yet counts as empty.
    return m.list.next ? dl_list_len(&m.list) : 0;
}

// tmpfile may return null, and read_all then gives an empty string.
captured_streams::captured_streams() : err(std::tmpfile()), dbg(std::tmpfile()) {
    tirvo_eng_set_error_stream(err);
    tirvo_eng_set_warning_stream(err);
    tirvo_eng_set_debug_stream(dbg);
}

captured_streams::~captured_streams() {
    // The streams are detached before their files are closed, so the engine never holds a closed
    // FILE.
    tirvo_eng_set_error_stream(nullptr);
    tirvo_eng_set_warning_stream(nullptr);
    tirvo_eng_set_debug_stream(nullptr);
    if (err)
        std::fclose(err);
    if (dbg)
        std::fclose(dbg);
}

std::string captured_streams::errors() const {
    return read_all(err);
}

std::string captured_streams::debug() const {
    return read_all(dbg);
}
