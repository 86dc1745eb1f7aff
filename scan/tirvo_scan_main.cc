// tirvo_scan: a host of the run-time library over files and captures.
//
// It drives the library the way an inspection host does: the engine's
// streams, the thread set-up, the loaded files in matchables of up to 8
// files each, the agent (keeping every situation), one shared frame per
// scanning thread, and per stream one matcher per matchable fed block by
// block with its specials and gaps. It links only the run-time library (and
// libpcap and libtins for captures).
//
// The inputs are read in order on the main thread, which hands every stream
// event (a stream opens, one of its chunks arrives, it closes) to the
// scanning thread that owns the stream: with -j N, stream k belongs to thread
// k mod N, so a stream's matchers are fed by one thread, in order. A chunk is
// fed when it arrives, so a TCP connection is matched while the capture is
// read and costs no more than its reorder window. Each stream's output lines
// are gathered while it is matched and written at once when it closes, so
// lines of two streams never interleave; with one thread the order is that
// in which the streams close.
#include "scan/tirvo_scan_capture.h"
#include "scan/tirvo_scan_match.h"
#include "scan/tirvo_scan_opts.h"
#include "scan/tirvo_scan_stream.h"

#include <tirvo/tirvo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr char PROGRAM[] = "tirvo_scan";
constexpr char VERSION[] = "tirvo_scan 0.2\n";

// Stream events queued per scanning thread before the reader waits.
constexpr size_t QUEUE_EVENTS = 64;

// Keeps every situation.
int keep_all(void *, uint32_t, int) {
    return 1;
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_length(std::string_view s) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(0);
    size_t n = c < 0x80                 ? 1
               : c >= 0xc2 && c <= 0xdf ? 2
               : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4
                                        : 0;
    if (n == 0 || n > s.size())
        return 0;
    for (size_t i = 1; i < n; ++i)
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    // overlong forms, surrogates and code points beyond U+10FFFF
    if ((c == 0xe0 && byte(1) < 0xa0) || (c == 0xed && byte(1) > 0x9f) ||
        (c == 0xf0 && byte(1) < 0x90) || (c == 0xf4 && byte(1) > 0x8f))
        return 0;
    return n;
}

// Appends `s` to `out` as the inside of a JSON string. Valid UTF-8 passes;
// every byte that is not part of a valid UTF-8 sequence is written as
// \u00XX of its value, so that any file name gives valid JSON.
void json_escape(std::string &out, const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = utf8_length(std::string_view(s).substr(i));
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || n == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(s, i, n);
            i += n;
            continue;
        }
        ++i;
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
    std::string max_parallel_name; // the file that set it, when above 1
};

// What happens to a stream.
enum stream_event_kind : uint8_t {
    stream_event_open,  // it begins: `name`, `dport`
    stream_event_chunk, // `chunk` arrives
    stream_event_close, // it ends
};

// One event for a scanning thread.
struct stream_event {
    stream_event_kind kind;
    uint64_t id;            // the stream, unique in the run
    std::string name;       // open: its name
    uint32_t dport;         // open: what $dport reads
    tirvo_scan_chunk chunk; // chunk: the bytes or the gap
};

// The events of one scanning thread.
struct event_queue {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<stream_event> events;
};

// Everything the scanning threads share.
struct scan_run {
    scan_run(const tirvo_scan_opts &o, tirvo_agent *a, std::vector<tirvo_matchable *> m)
        : opts(o), agent(a), matchables(std::move(m)), queues(o.threads) {}
    const tirvo_scan_opts &opts;
    tirvo_agent *agent;
    std::vector<tirvo_matchable *> matchables; // bound into `agent`
    totals sums;
    std::mutex out_lock; // one stream's lines at a time
    std::vector<event_queue> queues;
    std::atomic<bool> done{false};   // no event will be added
    std::atomic<bool> failed{false}; // a thread could not go on
};

// A stream being matched by one thread.
struct live_stream {
    std::string name;           // for output lines
    tirvo_scan_match match;     // its matchers, $dport and offset
    tirvo_scan_planner planner; // its cuts
    std::string lines;          // its output so far
    uint64_t situations = 0;    // situations reported
    uint64_t blocks = 0;        // data blocks fed
    bool ok = true;             // false once a clone failed
};

// The per-call data of the callback.
struct callback_data {
    const tirvo_scan_opts *opts;
    live_stream *stream;
};

void on_report(void *user_data, uint64_t offset, uint32_t value) {
    auto *cb = static_cast<callback_data *>(user_data);
    live_stream *st = cb->stream;
    bool event = value == TIRVO_EVENT_NEW_MAX_PARALLEL || value == TIRVO_EVENT_PARALLEL_LIMIT;
    if (!event)
        ++st->situations;
    if (cb->opts->quiet || (event && !cb->opts->events))
        return;
    char buf[64];
    const char *event_name =
        value == TIRVO_EVENT_NEW_MAX_PARALLEL ? "new-max-parallel" : "parallel-limit";
    if (cb->opts->json) {
        st->lines += "{\"stream\":\"";
        json_escape(st->lines, st->name);
        std::snprintf(buf, sizeof buf, "\",\"offset\":%" PRIu64 ",", offset);
        st->lines += buf;
        if (event)
            st->lines += std::string("\"event\":\"") + event_name + "\"}\n";
        else {
            std::snprintf(buf, sizeof buf, "\"situation\":%" PRIu32 "}\n", value);
            st->lines += buf;
        }
    } else {
        st->lines += st->name;
        std::snprintf(buf, sizeof buf, ":%" PRIu64 ": ", offset);
        st->lines += buf;
        if (event)
            st->lines += std::string("event ") + event_name + "\n";
        else {
            std::snprintf(buf, sizeof buf, "situation %" PRIu32 "\n", value);
            st->lines += buf;
        }
    }
}

// Feeds one step to every matcher of `st`; a failed clone ends the stream's
// matching with a message.
void feed_step(scan_run &run, void *shared_frame, live_stream &st, const tirvo_scan_step &step) {
    if (!st.ok)
        return;
    callback_data cb{&run.opts, &st};
    if (step.kind == tirvo_scan_step_block)
        ++st.blocks;
    st.ok = tirvo_scan_match_step(run.agent, shared_frame, run.matchables, &st.match, step,
                                  on_report, &cb);
    if (!st.ok)
        std::fprintf(stderr, "%s: %s: out of memory for a matcher clone\n", PROGRAM,
                     st.name.c_str());
}

// Begins a stream; false when a matcher cannot be made (no memory).
bool open_stream(scan_run &run, void *shared_frame, std::map<uint64_t, live_stream> &live,
                 stream_event &ev) {
    live_stream &st = live[ev.id];
    st.name = std::move(ev.name);
    st.match.dport = run.opts.pcap ? ev.dport : run.opts.dport;
    if (!tirvo_scan_match_open(&st.match, run.matchables)) {
        std::fprintf(stderr, "%s: %s: out of memory for a matcher\n", PROGRAM, st.name.c_str());
        return false;
    }
    live_stream *p = &st;
    tirvo_scan_plan_begin(&st.planner, run.opts, [&run, shared_frame, p](const tirvo_scan_step &s) {
        feed_step(run, shared_frame, *p, s);
    });
    return true;
}

// Ends a stream: the end of data, the variables asked for, its lines out.
bool close_stream(scan_run &run, void *shared_frame, live_stream &st) {
    uint64_t input = tirvo_scan_plan_end(&st.planner);
    st.match.matchers.clear();
    for (const tirvo_scan_var &v : run.opts.prints) {
        uint64_t value = 0;
        char buf[64];
        if (tirvo_agent_get_var(shared_frame, run.agent, v.name.c_str(), v.size, &value) != 0)
            continue; // check_vars has said so
        st.lines += st.name;
        std::snprintf(buf, sizeof buf, ": $%s@%d = %" PRIu64 "\n", v.name.c_str(), v.size, value);
        st.lines += buf;
    }
    run.sums.streams += 1;
    run.sums.bytes += input;
    run.sums.blocks += st.blocks;
    run.sums.situations += st.situations;
    if (!st.lines.empty()) {
        std::lock_guard<std::mutex> guard(run.out_lock);
        std::fwrite(st.lines.data(), 1, st.lines.size(), stdout);
        std::fflush(stdout);
    }
    return st.ok;
}

// Sets the --set variables in `frame` (check_vars made sure the agent has
// them); false with a message when one cannot be set.
bool set_vars(scan_run &run, void *frame) {
    for (const tirvo_scan_var &v : run.opts.sets) {
        if (tirvo_agent_set_var(frame, run.agent, v.name.c_str(), v.size, v.value) != 0) {
            std::fprintf(stderr, "%s: cannot set $%s@%d\n", PROGRAM, v.name.c_str(), v.size);
            return false;
        }
    }
    return true;
}

// Handles one event; false when the run cannot go on.
bool handle(scan_run &run, void *frame, std::map<uint64_t, live_stream> &live, stream_event &ev) {
    switch (ev.kind) {
    case stream_event_open:
        return open_stream(run, frame, live, ev);
    case stream_event_chunk: {
        auto it = live.find(ev.id);
        if (it != live.end())
            tirvo_scan_plan_chunk(&it->second.planner, ev.chunk);
        return true;
    }
    case stream_event_close: {
        auto it = live.find(ev.id);
        if (it == live.end())
            return true;
        bool ok = close_stream(run, frame, it->second);
        live.erase(it);
        return ok;
    }
    }
    return true;
}

// Takes the next event of `q`; false when the run is over.
bool next_event(scan_run &run, event_queue &q, stream_event *ev) {
    std::unique_lock<std::mutex> lock(q.lock);
    q.cv.wait(lock, [&] { return !q.events.empty() || run.done || run.failed; });
    if (run.failed || q.events.empty())
        return false;
    *ev = std::move(q.events.front());
    q.events.pop_front();
    lock.unlock();
    q.cv.notify_all();
    return true;
}

// Marks the run failed and wakes the reader and every scanning thread. Each
// queue's lock is taken before its waiters are woken: a waiter that found
// the run going on under the lock is then asleep, so the wake-up cannot fall
// between its check and its sleep.
void stop_run(scan_run &run) {
    run.failed = true;
    for (event_queue &q : run.queues) {
        { std::lock_guard<std::mutex> guard(q.lock); }
        q.cv.notify_all();
    }
}

// One scanning thread: set-up, then its events until the run is done.
void scan_thread(scan_run &run, size_t index) {
    event_queue &q = run.queues[index];
    if (tirvo_eng_thread_init() != 0) {
        std::fprintf(stderr, "%s: out of memory for a thread's tables\n", PROGRAM);
        stop_run(run);
    } else {
        void *frame = tirvo_agent_new_shared_frame(run.agent);
        if (frame == nullptr && tirvo_agent_shared_frame_size(run.agent) != 0) {
            std::fprintf(stderr, "%s: out of memory for a shared frame\n", PROGRAM);
            stop_run(run);
        } else if (!set_vars(run, frame)) {
            stop_run(run);
        } else {
            std::map<uint64_t, live_stream> live;
            stream_event ev;
            while (next_event(run, q, &ev)) {
                if (!handle(run, frame, live, ev)) {
                    stop_run(run);
                    break;
                }
            }
        }
        {
            std::lock_guard<std::mutex> guard(run.sums.max_lock);
            // Above 1 a context start set the thread's maximum, and the
            // engine names its file.
            int32_t mp = tirvo_eng_max_parallel();
            if (mp > run.sums.max_parallel) {
                run.sums.max_parallel = mp;
                run.sums.max_parallel_name = mp > 1 ? tirvo_eng_max_parallel_name() : "";
            }
        }
        if (frame != nullptr)
            tirvo_agent_free_shared_frame(frame);
        tirvo_eng_thread_uninit();
    }
}

// Hands an event to the thread that owns its stream, waiting while that
// thread's queue is full so that a big capture is not held in memory.
void post(scan_run &run, stream_event &&ev) {
    event_queue &q = run.queues[ev.id % run.queues.size()];
    std::unique_lock<std::mutex> lock(q.lock);
    q.cv.wait(lock, [&] { return q.events.size() < QUEUE_EVENTS || run.failed; });
    if (run.failed)
        return;
    q.events.push_back(std::move(ev));
    lock.unlock();
    q.cv.notify_all();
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

// Hands every input's streams to the scanning threads. An input that cannot
// be read (whole) is reported and the next one read; false when any could
// not.
bool read_inputs(scan_run &run) {
    std::vector<std::string> inputs = run.opts.inputs;
    if (inputs.empty())
        inputs.emplace_back("-");
    bool all_ok = true;
    uint64_t next_id = 0; // ids of the streams of the inputs before
    for (const std::string &in : inputs) {
        if (run.failed)
            return all_ok;
        if (run.opts.pcap) {
            uint64_t base = next_id;
            tirvo_scan_sink sink{
                [&](uint64_t id, const std::string &name, uint32_t dport) {
                    next_id = std::max(next_id, base + id + 1);
                    post(run, stream_event{stream_event_open, base + id, name, dport, {}});
                },
                [&](uint64_t id, tirvo_scan_chunk &&chunk) {
                    post(run, stream_event{stream_event_chunk, base + id, {}, 0, std::move(chunk)});
                },
                [&](uint64_t id) {
                    post(run, stream_event{stream_event_close, base + id, {}, 0, {}});
                }};
            std::string error;
            switch (tirvo_scan_read_capture(in, in, sink, &error, run.opts.shard)) {
            case tirvo_scan_capture_ok:
                break;
            case tirvo_scan_capture_unopened:
                std::fprintf(stderr, "%s: cannot read capture %s: %s\n", PROGRAM, in.c_str(),
                             error.c_str());
                all_ok = false;
                break;
            case tirvo_scan_capture_cut:
                std::fprintf(stderr,
                             "%s: capture %s ends early (%s); what was read before was scanned\n",
                             PROGRAM, in.c_str(), error.c_str());
                all_ok = false;
                break;
            }
            continue;
        }
        if (!run.opts.shard.takes(tirvo_scan_name_hash(in)))
            continue; // another shard's input: not even read
        tirvo_scan_chunk whole{std::string(), 0};
        if (!read_file(in, &whole.data)) {
            all_ok = false;
            continue;
        }
        uint64_t id = next_id++;
        post(run, stream_event{stream_event_open, id, in, run.opts.dport, {}});
        post(run, stream_event{stream_event_chunk, id, {}, 0, std::move(whole)});
        post(run, stream_event{stream_event_close, id, {}, 0, {}});
    }
    return all_ok;
}

int usage_error(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n%s", PROGRAM, message.c_str(), TIRVO_SCAN_USAGE);
    return 2;
}

// After the loader refused `path`: a hint when the file is something the
// loader does not take but tirvo_compile makes into what it takes.
void hint_for(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return;
    char head[512];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n >= 4 && std::memcmp(head, "ZkvM", 4) == 0) {
        std::fprintf(stderr,
                     "%s: hint: %s is an old-format DFA file, which this loader does not load; "
                     "compile its fingerprints with tirvo_compile\n",
                     PROGRAM, path.c_str());
        return;
    }
    bool compressed = n >= 2 && ((static_cast<unsigned char>(head[0]) == 0x1f &&
                                  static_cast<unsigned char>(head[1]) == 0x8b) ||
                                 static_cast<unsigned char>(head[0]) == 0x78);
    if (compressed || n == 0)
        return;
    size_t text = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(head[i]);
        text += c == '\n' || c == '\t' || c == '\r' || (c >= 0x20 && c != 0x7f);
    }
    if (text == n)
        std::fprintf(stderr,
                     "%s: hint: %s looks like a fingerprint text; compile it with tirvo_compile "
                     "first (tirvo_compile -f %s -s FILE.tfp)\n",
                     PROGRAM, path.c_str(), path.c_str());
}

// Loads the -F files; false after a message.
bool load_files(const tirvo_scan_opts &opts, std::vector<tirvo_fingerprint *> *files) {
    for (const std::string &path : opts.fingerprints) {
        // The loader names the file in its own message for everything but a
        // file that cannot be opened, which it leaves to the caller.
        std::FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "%s: cannot open fingerprint file %s: %s\n", PROGRAM, path.c_str(),
                         std::strerror(errno));
            return false;
        }
        tirvo_fingerprint *fp = nullptr;
        int rc = tirvo_load_fingerprint(f, &fp, path.c_str());
        std::fclose(f);
        if (rc != 0) {
            hint_for(path);
            return false;
        }
        files->push_back(fp);
    }
    return true;
}

// Binds the files into matchables (tirvo_scan_make_matchables); false after
// a message.
bool make_matchables(const tirvo_scan_opts &opts, const std::vector<tirvo_fingerprint *> &files,
                     std::vector<tirvo_matchable *> *matchables) {
    std::string error;
    if (tirvo_scan_make_matchables(files, opts.fingerprints, opts.all_shared, matchables, &error))
        return true;
    std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
    return false;
}

// The file of `files` (loaded from `paths`) that has a local variable `v`,
// or null.
const char *local_owner(const std::vector<tirvo_fingerprint *> &files,
                        const std::vector<std::string> &paths, const tirvo_scan_var &v) {
    for (size_t i = 0; i < files.size(); ++i)
        if (tirvo_file_has_variable(files[i], v.name.c_str(), v.size, 0))
            return paths[i].c_str();
    return nullptr;
}

// Says, once before any stream, which --set and --print-var names the agent
// has no shared variable for; for a name that is a local variable of a file,
// that these options reach only shared variables. A --set name that is
// missing ends the run (false); a --print-var name that is missing is
// dropped from `opts` and the run goes on.
bool check_vars(tirvo_scan_opts &opts, const tirvo_agent *agent,
                const std::vector<tirvo_fingerprint *> &files) {
    auto missing = [&](const tirvo_scan_var &v, const char *option) {
        if (tirvo_agent_var_pos(agent, v.name.c_str(), v.size) >= 0)
            return false;
        const char *owner = local_owner(files, opts.fingerprints, v);
        if (owner == nullptr)
            std::fprintf(stderr, "%s: no shared variable $%s@%d\n", PROGRAM, v.name.c_str(),
                         v.size);
        else
            std::fprintf(stderr,
                         "%s: no shared variable $%s@%d: %s@%d is a local variable of %s, and "
                         "%s reaches only shared variables ($NAME in a fingerprint)\n",
                         PROGRAM, v.name.c_str(), v.size, v.name.c_str(), v.size, owner, option);
        return true;
    };
    bool ok = true;
    for (const tirvo_scan_var &v : opts.sets)
        ok = !missing(v, "--set") && ok;
    std::erase_if(opts.prints, [&](const tirvo_scan_var &v) { return missing(v, "--print-var"); });
    return ok;
}

void print_stats(scan_run &run, double seconds) {
    double mb = static_cast<double>(run.sums.bytes.load()) / 1e6;
    // Compared by count, not by name: a file may be called anything.
    std::string who =
        run.sums.max_parallel > 1 ? run.sums.max_parallel_name : "no file started a second context";
    std::fprintf(stderr,
                 "streams: %" PRIu64 "\nbytes: %" PRIu64 "\nblocks: %" PRIu64
                 "\nseconds: %.3f\nMB/s: %.1f\nsituations: %" PRIu64 "\nmax parallel: %d (%s)\n",
                 run.sums.streams.load(), run.sums.bytes.load(), run.sums.blocks.load(), seconds,
                 seconds > 0 ? mb / seconds : 0.0, run.sums.situations.load(),
                 run.sums.max_parallel, who.c_str());
}

// Scans every input with `agent`; the exit status.
int scan_all(const tirvo_scan_opts &opts, tirvo_agent *agent,
             const std::vector<tirvo_matchable *> &matchables) {
    scan_run run(opts, agent, matchables);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < opts.threads; ++i)
        threads.emplace_back(scan_thread, std::ref(run), i);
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
    for (event_queue &q : run.queues) {
        std::lock_guard<std::mutex> guard(q.lock);
        run.done = true;
    }
    for (event_queue &q : run.queues)
        q.cv.notify_all();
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
    if (opts.stats)
        print_stats(run, seconds);
    if (!inputs_ok || run.failed)
        return 2;
    return run.sums.situations.load() > 0 ? 0 : 1;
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
    tirvo_eng_set_dport_provider(tirvo_scan_dport_provider, nullptr);
    tirvo_load_limits limits{opts.max_inflated_bytes, opts.max_total_states, opts.max_memory_bytes};
    tirvo_load_set_limits(&limits);
    if (opts.debug)
        tirvo_eng_debug_on(opts.debug > 1);
    if (tirvo_eng_thread_init() != 0) {
        std::fprintf(stderr, "%s: out of memory for the thread's tables\n", PROGRAM);
        return 2;
    }

    std::vector<tirvo_fingerprint *> files;
    std::vector<tirvo_matchable *> matchables;
    tirvo_agent *agent = nullptr;
    int status = 2;
    if (load_files(opts, &files) && make_matchables(opts, files, &matchables)) {
        agent = tirvo_agent_new(static_cast<int>(matchables.size()), matchables.data(), keep_all,
                                nullptr);
        if (agent == nullptr)
            std::fprintf(stderr, "%s: cannot make the agent\n", PROGRAM);
        else if (check_vars(opts, agent, files))
            status = scan_all(opts, agent, matchables);
    }
    if (agent != nullptr)
        tirvo_agent_free(agent);
    else
        for (tirvo_matchable *m : matchables)
            tirvo_matchable_free(m);
    for (tirvo_fingerprint *fp : files)
        tirvo_free_fingerprint(fp);
    tirvo_eng_thread_uninit();
    return status;
}
