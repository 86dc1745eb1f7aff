// tirvo_scan: a host of the run-time library over files and captures.
//
// It drives the library the way an inspection host does: the engine's
// streams, the thread set-up, the loaded files in one matchable, the agent
// (keeping every situation), one shared frame per scanning thread, and per
// stream a matcher fed block by block with its specials and gaps. It links
// only the run-time library (and libtins for captures).
//
// Streams come from the inputs in order (a reader thread for captures); with
// -j N, N threads take whole streams from a queue, so a stream's matcher is
// fed by one thread. Each stream's output lines are gathered while it is
// matched and written at once when it ends, so lines of two streams never
// interleave; with one thread the order is that of the inputs.
#include "scan/tirvo_scan_capture.h"
#include "scan/tirvo_scan_opts.h"
#include "scan/tirvo_scan_stream.h"

#include <tirvo/tirvo.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr char PROGRAM[] = "tirvo_scan";
constexpr char VERSION[] = "tirvo_scan 0.2\n";

// The event values the engine hands through the situation callback.
constexpr uint32_t EVENT_NEW_MAX_PARALLEL = 0x11500;
constexpr uint32_t EVENT_PARALLEL_LIMIT = 0x11501;

// The port $dport reads: the current stream's, per scanning thread.
thread_local uint32_t current_dport;

uint32_t dport_provider(void *) {
    return current_dport;
}

// Keeps every situation.
int keep_all(void *, uint32_t, int) {
    return 1;
}

// Appends `s` to `out` as the inside of a JSON string.
void json_escape(std::string &out, const std::string &s) {
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Totals over all streams, for --stats and the exit status.
struct totals {
    std::atomic<uint64_t> streams{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> situations{0};
    std::mutex max_lock;           // guards the two below
    int32_t max_parallel = 0;      // largest over the threads
    std::string max_parallel_name; // the file that set it
};

// Everything the scanning threads share.
struct scan_run {
    scan_run(const tirvo_scan_opts &o, tirvo_agent *a, tirvo_matchable *m)
        : opts(o), agent(a), matchable(m) {}
    const tirvo_scan_opts &opts;
    tirvo_agent *agent;
    tirvo_matchable *matchable;
    totals sums;
    std::mutex out_lock;   // one stream's lines at a time
    std::mutex queue_lock; // guards the queue and `done`
    std::condition_variable queue_cv;
    std::deque<tirvo_scan_stream> queue;
    bool done = false;               // no stream will be added
    std::atomic<bool> failed{false}; // a thread could not set up
};

// The state of the stream being matched, for the callback.
struct stream_state {
    const tirvo_scan_opts *opts;
    const std::string *name;
    uint64_t offset;     // stream bytes fed before the current call
    std::string lines;   // the stream's output
    uint64_t situations; // situations reported
};

int on_callback(void *user_data, uint32_t value, uint16_t pos) {
    auto *st = static_cast<stream_state *>(user_data);
    bool event = value == EVENT_NEW_MAX_PARALLEL || value == EVENT_PARALLEL_LIMIT;
    if (!event)
        ++st->situations;
    if (st->opts->quiet)
        return 0;
    uint64_t offset = st->offset + pos;
    char buf[64];
    if (st->opts->json) {
        st->lines += "{\"stream\":\"";
        json_escape(st->lines, *st->name);
        std::snprintf(buf, sizeof buf, "\",\"offset\":%" PRIu64 ",", offset);
        st->lines += buf;
        if (event)
            st->lines += value == EVENT_NEW_MAX_PARALLEL ? "\"event\":\"new-max-parallel\"}\n"
                                                         : "\"event\":\"parallel-limit\"}\n";
        else {
            std::snprintf(buf, sizeof buf, "\"situation\":%" PRIu32 "}\n", value);
            st->lines += buf;
        }
    } else {
        st->lines += *st->name;
        std::snprintf(buf, sizeof buf, ":%" PRIu64 ": ", offset);
        st->lines += buf;
        if (event)
            st->lines += value == EVENT_NEW_MAX_PARALLEL ? "event new-max-parallel\n"
                                                         : "event parallel-limit\n";
        else {
            std::snprintf(buf, sizeof buf, "situation %" PRIu32 "\n", value);
            st->lines += buf;
        }
    }
    return 0;
}

// Matches one stream with the thread's shared frame. Returns false when a
// matcher cannot be made (no memory).
bool scan_stream(scan_run &run, void *shared_frame, const tirvo_scan_stream &stream) {
    const tirvo_scan_opts &opts = run.opts;
    stream_state st{&opts, &stream.name, 0, std::string(), 0};
    current_dport = opts.pcap ? stream.dport : opts.dport;
    auto matcher = std::make_unique<tirvo_matcher>();
    if (tirvo_matcher_init(matcher.get(), run.matchable) != 0) {
        std::fprintf(stderr, "%s: %s: out of memory for a matcher\n", PROGRAM, stream.name.c_str());
        return false;
    }
    bool ok = true;
    uint64_t blocks = 0;
    uint64_t input = tirvo_scan_plan(stream, opts, [&](const tirvo_scan_step &step) {
        if (!ok)
            return;
        st.offset = step.offset;
        tirvo_eng_set_stream_offset(static_cast<int64_t>(step.offset));
        switch (step.kind) {
        case tirvo_scan_step_block:
            ++blocks;
            tirvo_match_block(run.agent, shared_frame, matcher.get(), nullptr, step.data,
                              static_cast<size_t>(step.len), on_callback, &st);
            break;
        case tirvo_scan_step_gap:
            tirvo_match_gap(run.agent, shared_frame, matcher.get(), nullptr, step.len, on_callback,
                            &st);
            break;
        case tirvo_scan_step_special:
            tirvo_match_special(run.agent, shared_frame, matcher.get(), nullptr, step.symbol,
                                on_callback, &st);
            break;
        case tirvo_scan_step_clone: {
            auto copy = std::make_unique<tirvo_matcher>();
            if (tirvo_matcher_clone(copy.get(), matcher.get(), run.matchable) != 0) {
                std::fprintf(stderr, "%s: %s: out of memory for a matcher clone\n", PROGRAM,
                             stream.name.c_str());
                ok = false;
                return;
            }
            tirvo_matcher_uninit(matcher.get());
            matcher = std::move(copy);
            break;
        }
        }
    });
    tirvo_matcher_uninit(matcher.get());
    for (const tirvo_scan_var &v : opts.prints) {
        uint64_t value = 0;
        char buf[64];
        if (tirvo_agent_get_var(shared_frame, run.agent, v.name.c_str(), v.size, &value) != 0) {
            std::fprintf(stderr, "%s: no shared variable $%s@%d\n", PROGRAM, v.name.c_str(),
                         v.size);
            continue;
        }
        st.lines += stream.name;
        std::snprintf(buf, sizeof buf, ": $%s@%d = %" PRIu64 "\n", v.name.c_str(), v.size, value);
        st.lines += buf;
    }
    run.sums.streams += 1;
    run.sums.bytes += input;
    run.sums.blocks += blocks;
    run.sums.situations += st.situations;
    if (!st.lines.empty()) {
        std::lock_guard<std::mutex> guard(run.out_lock);
        std::fwrite(st.lines.data(), 1, st.lines.size(), stdout);
        std::fflush(stdout);
    }
    return ok;
}

// Sets the --set variables in `frame`; false with a message when one is not
// a shared variable of the agent.
bool set_vars(scan_run &run, void *frame) {
    for (const tirvo_scan_var &v : run.opts.sets) {
        if (tirvo_agent_set_var(frame, run.agent, v.name.c_str(), v.size, v.value) != 0) {
            std::fprintf(stderr, "%s: no shared variable $%s@%d\n", PROGRAM, v.name.c_str(),
                         v.size);
            return false;
        }
    }
    return true;
}

// One scanning thread: set-up, then streams from the queue until it is done.
void scan_thread(scan_run &run) {
    if (tirvo_eng_thread_init() != 0) {
        std::fprintf(stderr, "%s: out of memory for a thread's tables\n", PROGRAM);
        run.failed = true;
        return;
    }
    void *frame = tirvo_agent_new_shared_frame(run.agent);
    if (frame == nullptr && tirvo_agent_shared_frame_size(run.agent) != 0) {
        std::fprintf(stderr, "%s: out of memory for a shared frame\n", PROGRAM);
        run.failed = true;
    } else if (!set_vars(run, frame)) {
        run.failed = true;
    } else {
        for (;;) {
            std::unique_lock<std::mutex> lock(run.queue_lock);
            run.queue_cv.wait(lock, [&] { return !run.queue.empty() || run.done || run.failed; });
            if (run.failed || run.queue.empty())
                break;
            tirvo_scan_stream stream = std::move(run.queue.front());
            run.queue.pop_front();
            lock.unlock();
            run.queue_cv.notify_all();
            if (!scan_stream(run, frame, stream)) {
                run.failed = true;
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(run.sums.max_lock);
        int32_t mp = tirvo_eng_max_parallel();
        if (mp > run.sums.max_parallel) {
            run.sums.max_parallel = mp;
            run.sums.max_parallel_name = tirvo_eng_max_parallel_name();
        }
    }
    if (frame != nullptr)
        tirvo_agent_free_shared_frame(frame);
    tirvo_eng_thread_uninit();
    run.queue_cv.notify_all();
}

// Puts a stream on the queue, waiting while the queue is long so that a big
// capture is not held in memory whole.
void enqueue(scan_run &run, tirvo_scan_stream &&stream) {
    std::unique_lock<std::mutex> lock(run.queue_lock);
    run.queue_cv.wait(lock, [&] { return run.queue.size() < 4 * run.opts.threads || run.failed; });
    run.queue.push_back(std::move(stream));
    lock.unlock();
    run.queue_cv.notify_all();
}

// Reads the file `path` ("-": the standard input) whole; false with a
// message.
bool read_file(const std::string &path, std::string *out) {
    FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", PROGRAM, path.c_str(),
                     std::strerror(errno));
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    bool bad = std::ferror(f) != 0;
    int err = errno;
    if (f != stdin)
        std::fclose(f);
    if (bad) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", PROGRAM, path.c_str(), std::strerror(err));
        return false;
    }
    return true;
}

// Feeds every input's streams to the queue; false when an input failed.
bool read_inputs(scan_run &run) {
    std::vector<std::string> inputs = run.opts.inputs;
    if (inputs.empty())
        inputs.emplace_back("-");
    for (const std::string &in : inputs) {
        if (run.failed)
            return true;
        if (run.opts.pcap) {
            std::string error;
            std::string path = in == "-" ? "/dev/stdin" : in;
            if (!tirvo_scan_read_capture(
                    path, in, [&](tirvo_scan_stream &&s) { enqueue(run, std::move(s)); }, &error)) {
                std::fprintf(stderr, "%s: cannot read capture %s: %s\n", PROGRAM, in.c_str(),
                             error.c_str());
                return false;
            }
            continue;
        }
        tirvo_scan_stream s{in, run.opts.dport, {}};
        s.chunks.push_back(tirvo_scan_chunk{std::string(), 0});
        if (!read_file(in, &s.chunks[0].data))
            return false;
        enqueue(run, std::move(s));
    }
    return true;
}

int usage_error(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n%s", PROGRAM, message.c_str(), TIRVO_SCAN_USAGE);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    tirvo_scan_opts opts;
    std::string error;
    if (!tirvo_scan_parse_opts(argc, argv, &opts, &error))
        return usage_error(error);
    if (opts.help) {
        std::fputs(TIRVO_SCAN_HELP, stdout);
        return 0;
    }
    if (opts.version) {
        std::fputs(VERSION, stdout);
        return 0;
    }

    tirvo_eng_set_error_stream(stderr);
    tirvo_eng_set_warning_stream(stderr);
    tirvo_eng_set_debug_stream(stderr);
    tirvo_eng_set_dport_provider(dport_provider, nullptr);
    if (opts.debug)
        tirvo_eng_debug_on(opts.debug > 1);
    if (tirvo_eng_thread_init() != 0) {
        std::fprintf(stderr, "%s: out of memory for the thread's tables\n", PROGRAM);
        return 2;
    }

    std::vector<tirvo_fingerprint *> files;
    int status = 2;
    tirvo_matchable *matchable = tirvo_matchable_new();
    tirvo_agent *agent = nullptr;
    auto cleanup = [&] {
        if (agent != nullptr)
            tirvo_agent_free(agent);
        else if (matchable != nullptr)
            tirvo_matchable_free(matchable);
        for (tirvo_fingerprint *fp : files)
            tirvo_free_fingerprint(fp);
        tirvo_eng_thread_uninit();
    };
    if (matchable == nullptr) {
        std::fprintf(stderr, "%s: out of memory for the matchable\n", PROGRAM);
        cleanup();
        return 2;
    }
    for (const std::string &path : opts.fingerprints) {
        // The loader names the file in its own message for everything but a
        // file that cannot be opened, which it leaves to the caller.
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "%s: cannot open fingerprint file %s: %s\n", PROGRAM, path.c_str(),
                         std::strerror(errno));
            cleanup();
            return 2;
        }
        tirvo_fingerprint *fp = nullptr;
        int rc = tirvo_load_fingerprint(f, &fp, path.c_str());
        std::fclose(f);
        if (rc != 0) {
            cleanup();
            return 2;
        }
        files.push_back(fp);
        if (tirvo_matchable_add_file(matchable, fp) != 0) {
            cleanup();
            return 2;
        }
    }
    if (opts.all_shared)
        tirvo_matchable_set_all_shared(matchable);
    agent = tirvo_agent_new(1, &matchable, keep_all, nullptr);
    if (agent == nullptr) {
        std::fprintf(stderr, "%s: cannot make the agent\n", PROGRAM);
        cleanup();
        return 2;
    }

    scan_run run(opts, agent, matchable);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < opts.threads; ++i)
        threads.emplace_back(scan_thread, std::ref(run));
    // On a terminal, a progress line once a second while the scan runs.
    std::mutex progress_lock;
    std::condition_variable progress_cv;
    bool scanning = true;
    std::thread progress;
    if (opts.stats && isatty(STDERR_FILENO)) {
        progress = std::thread([&] {
            std::unique_lock<std::mutex> lock(progress_lock);
            while (!progress_cv.wait_for(lock, std::chrono::seconds(1), [&] { return !scanning; }))
                std::fprintf(stderr, "\r%" PRIu64 " streams, %" PRIu64 " bytes scanned",
                             run.sums.streams.load(), run.sums.bytes.load());
            std::fprintf(stderr, "\r\033[K");
        });
    }
    bool inputs_ok = read_inputs(run);
    {
        std::lock_guard<std::mutex> guard(run.queue_lock);
        run.done = true;
    }
    run.queue_cv.notify_all();
    for (std::thread &t : threads)
        t.join();
    if (progress.joinable()) {
        {
            std::lock_guard<std::mutex> guard(progress_lock);
            scanning = false;
        }
        progress_cv.notify_all();
        progress.join();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (opts.stats) {
        double mb = static_cast<double>(run.sums.bytes.load()) / 1e6;
        std::fprintf(
            stderr,
            "streams: %" PRIu64 "\nbytes: %" PRIu64 "\nblocks: %" PRIu64
            "\nseconds: %.3f\nMB/s: %.1f\nsituations: %" PRIu64 "\nmax parallel: %d (%s)\n",
            run.sums.streams.load(), run.sums.bytes.load(), run.sums.blocks.load(), seconds,
            seconds > 0 ? mb / seconds : 0.0, run.sums.situations.load(), run.sums.max_parallel,
            run.sums.max_parallel_name.empty() ? "<unknown>" : run.sums.max_parallel_name.c_str());
    }
    if (!inputs_ok || run.failed)
        status = 2;
    else
        status = run.sums.situations.load() > 0 ? 0 : 1;
    cleanup();
    return status;
}
