/*
 * Matches one stream against every matchable of an agent. tirvo_scan_make_matchables groups
 * fingerprint files into matchables, tirvo_scan_match_open gives a stream one matcher per
 * matchable, and tirvo_scan_match_step feeds each step to all of them through feed_matcher. With
 * one matcher, reports go straight to the caller through report_now. With several, hold_report
 * collects them and the step sorts them by position before passing them on. Each step first stores
 * the stream's port in a thread-local variable that tirvo_scan_dport_provider returns, so the
 * provider reads the port of whichever stream this thread is feeding.
 */
#include "scan/tirvo_scan_match.h"

#include <algorithm>
#include <utility>

namespace {

// For the same reason as the files per matchable, the files of a matchable
// start at most 16 automata together (a file whose branches were split
// starts up to 16 on its own).
constexpr int MAX_START_AUTOMATA = TIRVO_FP_MAX_START_DFAS;

// The port $dport reads: the current stream's, per feeding thread.
thread_local uint32_t current_dport;

// The report callback and its data, for the engine's callback.
struct report_target {
    const tirvo_scan_match *match;
    tirvo_scan_report_fn report;
    void *data;
};

// Adds the engine's position to the bytes fed before the step, so with offset 100 and pos 5 the
// caller sees 105. Always returns 0 to the engine.
int report_now(void *user_data, uint32_t value, uint16_t pos) {
    auto *t = static_cast<report_target *>(user_data);
    t->report(t->data, t->match->offset + pos, value);
    return 0;
}

// Holds what one matcher of several reports during a step.
int hold_report(void *user_data, uint32_t value, uint16_t pos) {
    // Positions are kept with their values so the step can sort them once every matcher has run.
    static_cast<std::vector<std::pair<uint16_t, uint32_t>> *>(user_data)->emplace_back(pos, value);
    return 0;
}

// Feeds one step to matcher `i` of `match`, reporting to `callback`. False
// when a clone fails.
bool feed_matcher(tirvo_agent *agent, void *shared_frame,
                  const std::vector<tirvo_matchable *> &matchables, tirvo_scan_match *match,
                  size_t i, const tirvo_scan_step &step, tirvo_eng_callback callback, void *data) {
    tirvo_matcher *m = &match->matchers[i]->m;
    switch (step.kind) {
    case tirvo_scan_step_block:
        tirvo_match_block(agent, shared_frame, m, nullptr, step.data, static_cast<size_t>(step.len),
                          callback, data);
        break;
    case tirvo_scan_step_gap:
        tirvo_match_gap(agent, shared_frame, m, nullptr, step.len, callback, data);
        break;
    case tirvo_scan_step_special:
        tirvo_match_special(agent, shared_frame, m, nullptr, step.symbol, callback, data);
        break;
    // The clone replaces the matcher only after it succeeds; on failure the original stays in
    // place. Assigning the new box destroys the old one, and its destructor uninitialises the old
    // matcher.
    case tirvo_scan_step_clone: {
        auto copy = std::make_unique<tirvo_scan_matcher_box>();
        if (tirvo_matcher_clone(&copy->m, m, matchables[i]) != 0)
            return false;
        match->matchers[i] = std::move(copy);
        break;
    }
    }
    return true;
}

} // namespace

bool tirvo_scan_make_matchables(const std::vector<tirvo_fingerprint *> &files,
                                const std::vector<std::string> &names, bool all_shared,
                                std::vector<tirvo_matchable *> *matchables, std::string *error) {
    size_t in_matchable = 0; // files of the last matchable
    int starts = 0;          // their start automata
    for (size_t i = 0; i < files.size(); ++i) {
        const int file_starts = tirvo_file_num_start_dfas(files[i]);
        // A new matchable starts for the first file, after a full matchable of files, or when this
        // file's start automata would pass the limit. With a limit of 16, files with 10 and 10
        // starts land in two matchables because 20 > 16. A file that alone passes the limit still
        // gets a matchable and is added to it.
        if (in_matchable == TIRVO_SCAN_FILES_PER_MATCHABLE || in_matchable == 0 ||
            starts + file_starts > MAX_START_AUTOMATA) {
            in_matchable = 0;
            starts = 0;
            tirvo_matchable *m = tirvo_matchable_new();
            if (m == nullptr) {
                *error = "out of memory for a matchable";
                return false;
            }
            if (all_shared)
                tirvo_matchable_set_all_shared(m);
            matchables->push_back(m);
        }
        ++in_matchable;
        starts += file_starts;
        tirvo_matchable *m = matchables->back();
        int before = tirvo_matchable_num_files(m);
        // The count check catches an add that reports success without taking the file.
        if (tirvo_matchable_add_file(m, files[i]) != 0 ||
            tirvo_matchable_num_files(m) != before + 1) {
            *error = "cannot add fingerprint file " + names[i] + " to a matchable";
            return false;
        }
    }
    return true;
}

bool tirvo_scan_match_open(tirvo_scan_match *match,
                           const std::vector<tirvo_matchable *> &matchables) {
    // Clearing first destroys the old boxes, which uninitialises their matchers; dport keeps
    // whatever it held.
    match->matchers.clear();
    match->offset = 0;
    for (tirvo_matchable *m : matchables) {
        auto matcher = std::make_unique<tirvo_scan_matcher_box>();
        if (tirvo_matcher_init(&matcher->m, m) != 0) {
            match->matchers.clear();
            return false;
        }
        match->matchers.push_back(std::move(matcher));
    }
    return true;
}

bool tirvo_scan_match_clone(tirvo_scan_match *copy, const tirvo_scan_match &source,
                            const std::vector<tirvo_matchable *> &matchables) {
    copy->matchers.clear();
    copy->dport = source.dport;
    copy->offset = source.offset;
    for (size_t i = 0; i < source.matchers.size(); ++i) {
        auto matcher = std::make_unique<tirvo_scan_matcher_box>();
        // matchables[i] must be the matchable of the source's matcher i, so matchables needs at
        // least as many entries as source has matchers.
        if (tirvo_matcher_clone(&matcher->m, &source.matchers[i]->m, matchables[i]) != 0) {
            copy->matchers.clear();
            return false;
        }
        copy->matchers.push_back(std::move(matcher));
    }
    return true;
}

bool tirvo_scan_match_step(tirvo_agent *agent, void *shared_frame,
                           const std::vector<tirvo_matchable *> &matchables,
                           tirvo_scan_match *match, const tirvo_scan_step &step,
                           tirvo_scan_report_fn report, void *data) {
    // The offset is stored before feeding because report_now and the sorted delivery below add it
    // to every position.
    match->offset = step.offset;
    current_dport = match->dport;
    tirvo_eng_set_stream_offset(static_cast<int64_t>(step.offset));
    // A single matcher's reports are already in position order, so they go out directly with no
    // buffering.
    if (match->matchers.size() == 1) {
        report_target target{match, report, data};
        return feed_matcher(agent, shared_frame, matchables, match, 0, step, report_now, &target);
    }
    bool ok = true;
    std::vector<std::pair<uint16_t, uint32_t>> held;
    // Stops at the first failed clone, so later matchers are not fed this step; reports already
    // held are still delivered.
    for (size_t i = 0; i < match->matchers.size() && ok; ++i)
        ok = feed_matcher(agent, shared_frame, matchables, match, i, step, hold_report, &held);
    // Stable, so ties keep matchable order. If matchable 0 reports pos 7 and matchable 1 reports
    // pos 3 and 7, delivery is 3 (1), 7 (0), 7 (1).
    std::stable_sort(held.begin(), held.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[pos, value] : held)
        report(data, match->offset + pos, value);
    return ok;
}

// Ignores its argument. Before any step on a thread it returns 0, the initial value of a
// thread_local.
uint32_t tirvo_scan_dport_provider(void *) {
    return current_dport;
}
