// Matching one stream with every matchable of an agent, as tirvo_scan does.
//
// A host that scans with several fingerprint files binds them into
// matchables of up to 8 files each and at most 16 start automata
// (tirvo_scan_make_matchables), and matches every stream with one matcher
// per matchable. A stream's feeding steps (tirvo_scan_stream.h) go to every
// matcher in turn; with several matchables the reports of one step are put
// in order of position (stable, so matchables in order at one position), as
// one matchable holding all files would report them. Each report carries its
// stream offset: the stream bytes fed before the step plus the position the
// engine gave.
//
// tirvo_scan and the Python module both match through this module, so that
// the same files and the same steps give the same reports in the same order.
// It uses only the host header. The destination port that $dport reads is
// the current stream's, kept per thread: a host sets the provider
// tirvo_scan_dport_provider once, and every step sets the port of the stream
// it feeds.
#ifndef TIRVO_SCAN_TIRVO_SCAN_MATCH_H
#define TIRVO_SCAN_TIRVO_SCAN_MATCH_H

#include "scan/tirvo_scan_stream.h"

#include <tirvo/tirvo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Files per matchable. The engine takes up to 32, but every file holds one
// context in each matcher from its start, and a matcher runs at most 32
// contexts: with 32 files a sub-expression or a counted program cannot
// start while every file's context lives (a detection lost with no word but
// an event), and instance limits hold only for a matchable's first 8 files.
// Matchables of 8 leave each matcher 24 contexts to start and keep every
// file's instance limits.
constexpr size_t TIRVO_SCAN_FILES_PER_MATCHABLE = 8;

// Binds `files` (whose names in messages are `names`, one per file) into new
// matchables of up to 8 files, in order, and of at most 16 start automata (a
// file whose branches were split starts several), each all-shared when
// `all_shared`, appended to `*matchables` (owned by the caller until bound).
// False with a message (no program name, no line end) in `*error`; the
// matchables made so far stay in `*matchables`.
bool tirvo_scan_make_matchables(const std::vector<tirvo_fingerprint *> &files,
                                const std::vector<std::string> &names, bool all_shared,
                                std::vector<tirvo_matchable *> *matchables, std::string *error);

// A matcher record that is torn down with its owner. It is never moved: the
// engine links its contexts to the record's list head.
struct tirvo_scan_matcher_box {
    tirvo_matcher m{}; // zero-filled: empty until initialised
    tirvo_scan_matcher_box() = default;
    tirvo_scan_matcher_box(const tirvo_scan_matcher_box &) = delete;
    tirvo_scan_matcher_box &operator=(const tirvo_scan_matcher_box &) = delete;
    ~tirvo_scan_matcher_box() { tirvo_matcher_uninit(&m); }
};

// The matching state of one stream: a matcher per matchable.
struct tirvo_scan_match {
    std::vector<std::unique_ptr<tirvo_scan_matcher_box>> matchers; // one per matchable, in order
    uint32_t dport = 0;  // what $dport reads while the stream is fed
    uint64_t offset = 0; // stream bytes (gaps included) fed before the current step
};

// Receives one report of a step: its stream offset and the situation id or
// event (TIRVO_EVENT_NEW_MAX_PARALLEL, TIRVO_EVENT_PARALLEL_LIMIT).
using tirvo_scan_report_fn = void (*)(void *data, uint64_t offset, uint32_t value);

// Makes `*match` (its matchers released first) a fresh stream with one live
// matcher per matchable of `matchables`, which are bound into an agent.
// False when a matcher cannot be made (no memory); `*match` then has none.
bool tirvo_scan_match_open(tirvo_scan_match *match,
                           const std::vector<tirvo_matchable *> &matchables);

// Makes `*copy` an independent copy of the live stream `source` (every
// matcher cloned, the port and offset copied). False when storage runs out;
// `*copy` then has no matchers.
bool tirvo_scan_match_clone(tirvo_scan_match *copy, const tirvo_scan_match &source,
                            const std::vector<tirvo_matchable *> &matchables);

// Feeds `step` to every matcher of `match` for `agent` with `shared_frame`,
// and hands every report to `report`(data, offset, value), in position order
// across the matchables. A clone step replaces each matcher by its clone.
// Sets the thread's $dport and the engine's stream offset first. False when
// a clone fails (no memory): the matchers cloned so far are replaced, the
// others keep going.
bool tirvo_scan_match_step(tirvo_agent *agent, void *shared_frame,
                           const std::vector<tirvo_matchable *> &matchables,
                           tirvo_scan_match *match, const tirvo_scan_step &step,
                           tirvo_scan_report_fn report, void *data);

// The $dport provider: the port of the stream the calling thread feeds.
uint32_t tirvo_scan_dport_provider(void *arg);

#endif
