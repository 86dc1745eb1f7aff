// _tirvo: the extension behind the Python package tirvo.
//
// It binds three libraries: the compile library (compile), the run-time
// library (load, Matchable, Agent, Frame, Matcher) and the scan library
// (scan_pcap, and the stream matching every Matcher uses, so that a Matcher
// reports what tirvo_scan prints). __init__.py wraps it: keyword checking,
// CompileError with its parsed positions, the generator of scan_pcap.
//
// Lifetimes are kept by shared pointers between plain C++ records, never by
// Python references, so that no record is freed while another needs it and
// no destructor needs the interpreter: a matcher holds its agent and frame,
// a frame its agent, an agent its files, a bound matchable its agent.
//
// Threads: every call that feeds the engine releases the GIL and first sets
// up the calling thread's engine tables (once per thread; released when the
// thread ends). A matcher's calls are serialised by the matcher's lock, and
// every feeding call holds the lock of the shared frame it feeds with, which
// is the engine's rule that no two calls at once use one frame: matchers
// that should run in parallel get frames of their own (Agent.new_frame).
// Situations are gathered while the GIL is released and handed to Python
// (as a list or to the callback) once the engine call is over, so a callback
// that raises cannot unwind through the engine.
#include "compiler/tirvo_compile_ctx.h"
#include "compiler/tirvo_pipeline.h"
#include "runtime/loader/tirvo_charset.h"
#include "scan/tirvo_scan_capture.h"
#include "scan/tirvo_scan_match.h"
#include "scan/tirvo_scan_opts.h"
#include "scan/tirvo_scan_shard.h"
#include "scan/tirvo_scan_stream.h"

#include <tirvo/tirvo.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// ---- Errors ----

// tirvo.Error: a call the library refused (a matcher used after end(), a
// matchable bound twice, a variable the agent does not have, ...).
struct tirvo_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// tirvo.LoadError: the loader refused a fingerprint file.
struct load_error : tirvo_error {
    using tirvo_error::tirvo_error;
};
// tirvo.CaptureError: a capture could not be read (whole).
struct capture_error : tirvo_error {
    using tirvo_error::tirvo_error;
};

// ---- Engine threads ----

// The calling thread's engine tables, set up on first use and released when
// the thread ends.
struct engine_thread {
    bool ready = false;
    ~engine_thread() {
        if (ready)
            tirvo_eng_thread_uninit();
    }
};
thread_local engine_thread this_thread;

// Sets up the calling thread for feeding; bad_alloc without storage.
void ensure_engine_thread() {
    if (this_thread.ready)
        return;
    if (tirvo_eng_thread_init() != 0)
        throw std::bad_alloc();
    this_thread.ready = true;
}

// Keeps every situation.
int keep_all(void *, uint32_t, int) {
    return 1;
}

bool is_event(uint32_t value) {
    return value == TIRVO_EVENT_NEW_MAX_PARALLEL || value == TIRVO_EVENT_PARALLEL_LIMIT;
}

// ---- Loaded files ----

struct fingerprint {
    tirvo_fingerprint *fp = nullptr;
    fingerprint() = default;
    fingerprint(const fingerprint &) = delete;
    fingerprint &operator=(const fingerprint &) = delete;
    ~fingerprint() { tirvo_free_fingerprint(fp); }
};
using fingerprint_ptr = std::shared_ptr<fingerprint>;

// Loads the open stream `f` (closed here) under `name`.
fingerprint_ptr load_stream(std::FILE *f, const std::string &name) {
    auto out = std::make_shared<fingerprint>();
    int rc;
    {
        py::gil_scoped_release unlocked;
        rc = tirvo_load_fingerprint(f, &out->fp, name.c_str());
        std::fclose(f);
    }
    if (rc != 0)
        throw load_error("cannot load fingerprint file " + name + ": " + std::to_string(rc) + " (" +
                         tirvo_load_error_text(rc) + ")");
    return out;
}

fingerprint_ptr load_path(const std::string &path, std::optional<std::string> name) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    return load_stream(f, name.value_or(path));
}

fingerprint_ptr load_bytes(const py::bytes &data, std::optional<std::string> name) {
    std::string_view view = data;
    // fmemopen refuses an empty buffer; the loader says what an empty file is.
    static char empty[1];
    std::FILE *f = view.empty() ? fmemopen(empty, 1, "rb")
                                : fmemopen(const_cast<char *>(view.data()), view.size(), "rb");
    if (f != nullptr && view.empty())
        std::fgetc(f); // at the end: an empty stream
    if (f == nullptr)
        throw std::bad_alloc();
    // The loader reads the buffer while the GIL is released; `data` is held
    // by the caller for the whole call and bytes never change.
    return load_stream(f, name.value_or("<bytes>"));
}

std::vector<int32_t> situations_of(const fingerprint &f) {
    std::vector<int32_t> out;
    tirvo_file_for_each_sid(
        f.fp,
        [](int32_t sid, void *data) {
            static_cast<std::vector<int32_t> *>(data)->push_back(sid);
            return 0;
        },
        &out);
    return out;
}

// ---- Matchables, agents, frames ----

struct agent;

struct matchable {
    tirvo_matchable *m = nullptr;
    std::vector<fingerprint_ptr> files; // its files, which must outlive it
    std::shared_ptr<agent> bound;       // the agent that owns `m` once bound
    matchable() = default;
    matchable(const matchable &) = delete;
    matchable &operator=(const matchable &) = delete;
    ~matchable() {
        if (!bound)
            tirvo_matchable_free(m);
    }
};
using matchable_ptr = std::shared_ptr<matchable>;

struct agent {
    tirvo_agent *a = nullptr;
    std::vector<tirvo_matchable *> matchables; // bound into `a`, by index
    std::vector<fingerprint_ptr> files;        // every file of every matchable
    agent() = default;
    agent(const agent &) = delete;
    agent &operator=(const agent &) = delete;
    ~agent() {
        if (a != nullptr)
            tirvo_agent_free(a);
        else
            for (tirvo_matchable *m : matchables)
                tirvo_matchable_free(m);
    }
};
using agent_ptr = std::shared_ptr<agent>;

struct frame {
    agent_ptr owner;
    void *f = nullptr;
    std::mutex lock; // held by every call that feeds with or reads this frame
    frame() = default;
    frame(const frame &) = delete;
    frame &operator=(const frame &) = delete;
    ~frame() { tirvo_agent_free_shared_frame(f); }
};
using frame_ptr = std::shared_ptr<frame>;

matchable_ptr make_matchable(const std::vector<fingerprint_ptr> &files, bool all_shared) {
    if (files.empty())
        throw py::value_error("a matchable needs at least one fingerprint file");
    if (files.size() > TIRVO_MATCHABLE_MAX_FILES)
        throw py::value_error("a matchable holds at most 32 fingerprint files");
    auto out = std::make_shared<matchable>();
    out->m = tirvo_matchable_new();
    if (out->m == nullptr)
        throw std::bad_alloc();
    if (all_shared)
        tirvo_matchable_set_all_shared(out->m);
    for (const fingerprint_ptr &f : files) {
        if (!f)
            throw py::type_error("a matchable takes Fingerprint objects");
        int before = tirvo_matchable_num_files(out->m);
        if (tirvo_matchable_add_file(out->m, f->fp) != 0 ||
            tirvo_matchable_num_files(out->m) != before + 1)
            throw tirvo_error(std::string("cannot add fingerprint file ") + tirvo_file_name(f->fp) +
                              " to the matchable (see the message on standard error)");
        out->files.push_back(f);
    }
    return out;
}

frame_ptr make_frame(const agent_ptr &a) {
    auto out = std::make_shared<frame>();
    out->owner = a;
    out->f = tirvo_agent_new_shared_frame(a->a);
    if (out->f == nullptr && tirvo_agent_shared_frame_size(a->a) != 0)
        throw std::bad_alloc();
    return out;
}

// Binds `records` into a new agent that keeps every situation; Error when
// the library refuses (the matchables then stay the caller's).
tirvo_agent *bind_agent(std::vector<tirvo_matchable *> &records) {
    tirvo_agent *a =
        tirvo_agent_new(static_cast<int>(records.size()), records.data(), keep_all, nullptr);
    if (a == nullptr)
        throw tirvo_error("cannot make the agent (see the message on standard error)");
    return a;
}

// An agent over matchables made by the caller.
agent_ptr agent_of_matchables(const std::vector<matchable_ptr> &ms) {
    if (ms.empty())
        throw py::value_error("an agent needs at least one matchable");
    std::vector<tirvo_matchable *> records;
    for (const matchable_ptr &m : ms) {
        if (!m)
            throw py::type_error("an agent takes Matchable objects");
        if (m->bound)
            throw tirvo_error("the matchable is bound to an agent already");
        if (std::find(records.begin(), records.end(), m->m) != records.end())
            throw tirvo_error("the same matchable is given twice");
        records.push_back(m->m);
    }
    auto out = std::make_shared<agent>();
    for (const matchable_ptr &m : ms)
        out->files.insert(out->files.end(), m->files.begin(), m->files.end());
    // The agent record frees the matchables only once they are bound: until
    // then they are the Matchable objects'.
    out->a = bind_agent(records);
    out->matchables = std::move(records);
    for (const matchable_ptr &m : ms)
        m->bound = out;
    return out;
}

// An agent over files grouped as tirvo_scan groups them.
agent_ptr agent_of_files(const std::vector<fingerprint_ptr> &files, bool all_shared) {
    if (files.empty())
        throw py::value_error("an agent needs at least one fingerprint file");
    auto out = std::make_shared<agent>();
    std::vector<tirvo_fingerprint *> fps;
    std::vector<std::string> names;
    for (const fingerprint_ptr &f : files) {
        if (!f)
            throw py::type_error("an agent takes Fingerprint objects");
        fps.push_back(f->fp);
        names.emplace_back(tirvo_file_name(f->fp));
    }
    out->files = files;
    std::string error;
    if (!tirvo_scan_make_matchables(fps, names, all_shared, &out->matchables, &error))
        throw tirvo_error(error);
    out->a = bind_agent(out->matchables);
    return out;
}

// Raises KeyError for a shared variable the agent does not have, saying so
// when the name is a local variable of one of its files.
[[noreturn]] void no_variable(const agent &a, const std::string &name, int32_t size) {
    std::string text = "no shared variable $" + name + "@" + std::to_string(size);
    for (const fingerprint_ptr &f : a.files)
        if (tirvo_file_has_variable(f->fp, name.c_str(), size, 0)) {
            text += ": it is a local variable of " + std::string(tirvo_file_name(f->fp)) +
                    ", which only each stream's matcher holds";
            break;
        }
    throw py::key_error(text);
}

void check_size(int32_t size) {
    if (size != 1 && size != 8 && size != 16 && size != 32 && size != 64)
        throw py::value_error("a variable has 1, 8, 16, 32 or 64 bits");
}

// Takes the frame's lock without holding the GIL while waiting: a feeding
// thread may hold it for a whole block.
std::unique_lock<std::mutex> lock_frame(frame &fr) {
    py::gil_scoped_release unlocked;
    return std::unique_lock<std::mutex>(fr.lock);
}

uint64_t frame_get(frame &fr, const std::string &name, int32_t size) {
    check_size(size);
    uint64_t value = 0;
    auto held = lock_frame(fr);
    if (tirvo_agent_get_var(fr.f, fr.owner->a, name.c_str(), size, &value) != 0)
        no_variable(*fr.owner, name, size);
    return value;
}

void frame_set(frame &fr, const std::string &name, int32_t size, uint64_t value) {
    check_size(size);
    if (size < 64 && value >> size != 0)
        throw py::value_error("the value does not fit " + std::to_string(size) + " bits");
    auto held = lock_frame(fr);
    if (tirvo_agent_set_var(fr.f, fr.owner->a, name.c_str(), size, value) != 0)
        no_variable(*fr.owner, name, size);
}

// ---- Matchers ----

using report_list = std::vector<std::pair<uint64_t, uint32_t>>;

// Where one call's reports go while the GIL is released.
struct report_sink {
    report_list *out;
    bool events; // keep the two engine events too
};

void gather(void *data, uint64_t offset, uint32_t value) {
    auto *sink = static_cast<report_sink *>(data);
    if (sink->events || !is_event(value))
        sink->out->emplace_back(offset, value);
}

struct matcher {
    agent_ptr owner;
    frame_ptr shared;                          // the shared frame it feeds with
    std::vector<tirvo_matchable *> matchables; // the matchables it matches, in order
    tirvo_scan_match match;                    // a matcher per matchable
    uint64_t fed = 0;                          // stream bytes fed, gaps included
    bool ended = false;                        // end() was called
    bool events = false;                       // report the engine events too
    py::object callback;                       // None: reports are returned
    std::mutex lock;                           // one call at a time
    matcher() = default;
    matcher(const matcher &) = delete;
    matcher &operator=(const matcher &) = delete;
};
using matcher_ptr = std::shared_ptr<matcher>;

// Hands a call's reports to Python: the list, or each to the callback (and
// None then).
py::object deliver(matcher &m, const report_list &reports) {
    if (m.callback.is_none())
        return py::cast(reports);
    for (const auto &[offset, value] : reports)
        m.callback(offset, value);
    return py::none();
}

// Runs `feed` (which makes the steps of one call) on `m` with the GIL
// released, the matcher's and the frame's locks held; then delivers.
template <typename Feed>
py::object run_call(matcher &m, Feed &&feed) {
    report_list reports;
    bool ok = true;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> call(m.lock);
        if (m.ended)
            throw tirvo_error("the matcher was used after end()");
        ensure_engine_thread();
        std::lock_guard<std::mutex> frame_held(m.shared->lock);
        report_sink sink{&reports, m.events};
        auto step = [&](const tirvo_scan_step &s) {
            ok = ok && tirvo_scan_match_step(m.owner->a, m.shared->f, m.matchables, &m.match, s,
                                             gather, &sink);
        };
        feed(step);
    }
    if (!ok)
        throw std::bad_alloc();
    return deliver(m, reports);
}

py::object matcher_feed(matcher &m, const py::buffer &data) {
    py::buffer_info info = data.request();
    if (info.ndim > 1 && info.strides.back() != info.itemsize)
        throw py::value_error("feed takes a contiguous buffer of bytes");
    const auto *bytes = static_cast<const uint8_t *>(info.ptr);
    const auto length = static_cast<uint64_t>(info.size * info.itemsize);
    return run_call(m, [&](auto &step) {
        // Blocks of at most 65534 bytes, as tirvo_scan cuts a file.
        for (uint64_t done = 0; done < length;) {
            uint64_t n = std::min<uint64_t>(length - done, TIRVO_SCAN_MAX_BLOCK);
            step(tirvo_scan_step{tirvo_scan_step_block, bytes + done, n, 0, m.fed});
            m.fed += n;
            done += n;
        }
    });
}

py::object matcher_gap(matcher &m, uint64_t missing) {
    return run_call(m, [&](auto &step) {
        step(tirvo_scan_step{tirvo_scan_step_gap, nullptr, missing, 0, m.fed});
        m.fed += missing;
    });
}

void check_symbol(uint32_t symbol) {
    if (symbol < TIRVO_SYMBOL_MISSING || symbol > TIRVO_SYMBOL_AT)
        throw py::value_error("a special symbol is 256 (MISSING), 257 (END), 258 (MARK) or "
                              "259 (AT)");
}

py::object matcher_special(matcher &m, uint32_t symbol) {
    check_symbol(symbol);
    return run_call(m, [&](auto &step) {
        step(tirvo_scan_step{tirvo_scan_step_special, nullptr, 0, symbol, m.fed});
    });
}

py::object matcher_end(matcher &m) {
    py::object out = run_call(m, [&](auto &step) {
        step(tirvo_scan_step{tirvo_scan_step_special, nullptr, 0, TIRVO_SYMBOL_END, m.fed});
        m.match.matchers.clear();
        m.ended = true;
    });
    return out;
}

void matcher_close(matcher &m) {
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> call(m.lock);
    m.match.matchers.clear();
    m.ended = true;
}

matcher_ptr make_matcher(const agent_ptr &a, const frame_ptr &fr,
                         std::vector<tirvo_matchable *> matchables, uint32_t dport, bool events,
                         py::object callback) {
    if (fr->owner != a)
        throw tirvo_error("the frame belongs to another agent");
    auto out = std::make_shared<matcher>();
    out->owner = a;
    out->shared = fr;
    out->matchables = std::move(matchables);
    out->events = events;
    out->callback = std::move(callback);
    out->match.dport = dport;
    if (!tirvo_scan_match_open(&out->match, out->matchables))
        throw std::bad_alloc();
    return out;
}

matcher_ptr matcher_clone(matcher &m) {
    auto out = std::make_shared<matcher>();
    bool ok;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> call(m.lock);
        if (m.ended)
            throw tirvo_error("the matcher was used after end()");
        out->owner = m.owner;
        out->shared = m.shared;
        out->matchables = m.matchables;
        out->fed = m.fed;
        out->events = m.events;
        ok = tirvo_scan_match_clone(&out->match, m.match, m.matchables);
    }
    if (!ok)
        throw std::bad_alloc();
    out->callback = m.callback;
    return out;
}

// What Python holds as an Agent: the bound agent and its own shared frame
// (the frame holds the agent, so the agent cannot hold the frame).
struct agent_handle {
    agent_ptr core;
    frame_ptr own;
};

// Agent(items): Matchable objects, or fingerprints (Fingerprint objects,
// paths or bytes, loaded through tirvo.load) grouped as tirvo_scan groups
// them.
agent_handle make_agent(const py::iterable &items, bool all_shared) {
    std::vector<matchable_ptr> ms;
    std::vector<fingerprint_ptr> files;
    for (const py::handle &item : items) {
        if (py::isinstance<matchable>(item))
            ms.push_back(item.cast<matchable_ptr>());
        else if (py::isinstance<fingerprint>(item))
            files.push_back(item.cast<fingerprint_ptr>());
        else
            files.push_back(
                py::module_::import("tirvo").attr("load")(item).cast<fingerprint_ptr>());
    }
    if (!ms.empty() && !files.empty())
        throw py::type_error("an agent takes matchables or fingerprints, not both");
    if (!ms.empty() && all_shared)
        throw py::value_error("with matchables, all_shared is given to each Matchable");
    agent_handle h;
    h.core = ms.empty() ? agent_of_files(files, all_shared) : agent_of_matchables(ms);
    h.own = make_frame(h.core);
    return h;
}

// The index in `h` of the matchable `item` (an index or a Matchable).
size_t matchable_index(const agent_handle &h, const py::handle &item) {
    if (py::isinstance<matchable>(item)) {
        auto m = item.cast<matchable_ptr>();
        auto it = std::find(h.core->matchables.begin(), h.core->matchables.end(), m->m);
        if (m->bound != h.core || it == h.core->matchables.end())
            throw tirvo_error("the matchable is not bound to this agent");
        return static_cast<size_t>(it - h.core->matchables.begin());
    }
    auto i = item.cast<long long>();
    if (i < 0 || static_cast<size_t>(i) >= h.core->matchables.size())
        throw py::index_error("the agent has no matchable " + std::to_string(i));
    return static_cast<size_t>(i);
}

matcher_ptr agent_matcher(const agent_handle &h, const py::object &which,
                          std::optional<frame_ptr> fr, uint32_t dport, bool events,
                          py::object callback) {
    std::vector<tirvo_matchable *> ms;
    if (which.is_none())
        ms = h.core->matchables;
    else if (py::isinstance<matchable>(which) || py::isinstance<py::int_>(which))
        ms.push_back(h.core->matchables[matchable_index(h, which)]);
    else
        for (const py::handle &item : py::iter(which))
            ms.push_back(h.core->matchables[matchable_index(h, item)]);
    if (ms.empty())
        throw py::value_error("a matcher needs at least one matchable");
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
        throw py::type_error("the callback must be callable");
    return make_matcher(h.core, fr && *fr ? *fr : h.own, std::move(ms), dport, events,
                        std::move(callback));
}

// ---- Compiling ----

// Collects the compile library's messages of one compile on this thread:
// the library writes them to the calling thread's message stream, set here
// to a stream in memory for as long as the collector lives.
struct message_capture {
    char *buf = nullptr;
    size_t size = 0;
    std::FILE *sink = open_memstream(&buf, &size);
    message_capture() {
        if (sink == nullptr)
            throw std::bad_alloc();
        tirvo_compile_set_messages(sink);
    }
    message_capture(const message_capture &) = delete;
    message_capture &operator=(const message_capture &) = delete;
    // What was written so far.
    std::string text() {
        std::fflush(sink);
        return std::string(buf, size);
    }
    ~message_capture() {
        tirvo_compile_set_messages(nullptr);
        std::fclose(sink);
        std::free(buf);
    }
};

// One compile at a time: the compile library keeps state of its own between
// the phases of a compile that is not meant to be shared by two at once.
std::mutex compile_lock;

// Reads the file `path` whole; false when it cannot.
bool read_whole(const std::string &path, std::string *out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// Applies one keyword option of compile() to `ctx`; TypeError for a name
// compile() does not take.
void apply_option(tirvo_compile_ctx *ctx, const std::string &name, const py::handle &value) {
    using flag_setter = void (*)(tirvo_compile_ctx *);
    static const std::map<std::string, flag_setter> flags = {
        {"case_insensitive", tirvo_compile_set_case_insensitive},
        {"quiet", tirvo_compile_set_quiet},
        {"no_count_extension", tirvo_compile_set_no_count_extension},
        {"no_main_count_extension", tirvo_compile_set_no_main_count_extension},
        {"no_count_superstates", tirvo_compile_set_no_count_superstates},
        {"low_level_dfa", tirvo_compile_set_low_level_dfa},
        {"no_counting_sets", tirvo_compile_set_no_counting_sets},
        {"no_groups", tirvo_compile_set_no_groups},
    };
    if (auto it = flags.find(name); it != flags.end()) {
        if (value.cast<bool>())
            it->second(ctx);
        return;
    }
    auto number = [&](uint64_t most) {
        auto v = value.cast<long long>();
        if (v < 0 || static_cast<uint64_t>(v) > most)
            throw py::value_error(name + " is out of range");
        return static_cast<uint64_t>(v);
    };
    if (name == "file_id")
        tirvo_compile_set_file_id(ctx, static_cast<uint32_t>(number(UINT32_MAX)));
    else if (name == "max_superstates")
        tirvo_compile_set_max_superstates(ctx, static_cast<uint32_t>(number(UINT32_MAX)));
    else if (name == "group_budget")
        tirvo_compile_set_group_budget(ctx, static_cast<uint32_t>(number(UINT32_MAX)));
    else if (name == "max_inflated_bytes")
        ctx->checked_limits.max_inflated_bytes = number(INT64_MAX);
    else if (name == "max_states")
        ctx->checked_limits.max_total_states = number(INT64_MAX);
    else if (name == "max_memory_bytes")
        ctx->checked_limits.max_memory_bytes = number(INT64_MAX);
    else
        throw py::type_error("compile() got an unexpected keyword argument '" + name + "'");
}

// Compiles `text` (named `name` in messages) into the file `path`, or into
// a temporary file whose bytes are returned when `path` is None. Returns the
// compile's code, the bytes (None with a path or on failure) and the
// compiler's messages.
py::tuple compile_text(const py::bytes &text, const std::string &name,
                       std::optional<std::string> path, const py::dict &options) {
    std::string input = text;
    auto ctx = std::make_unique<tirvo_compile_ctx>();
    tirvo_compile_ctx_init(ctx.get());
    struct cleanup {
        tirvo_compile_ctx *ctx;
        ~cleanup() { tirvo_compile_cleanup(ctx); }
    } cleaned{ctx.get()};
    for (const auto &[key, value] : options)
        apply_option(ctx.get(), key.cast<std::string>(), value);

    std::string out_path;
    if (path) {
        out_path = *path;
    } else {
        const char *dir = std::getenv("TMPDIR");
        out_path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tirvo_py_XXXXXX";
        int fd = mkstemp(out_path.data());
        if (fd < 0) {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, out_path.c_str());
            throw py::error_already_set();
        }
        close(fd);
    }
    std::FILE *in = std::tmpfile();
    if (in == nullptr) {
        if (!path)
            unlink(out_path.c_str());
        throw std::bad_alloc();
    }
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    tirvo_compile_set_input(ctx.get(), in, name.c_str());
    tirvo_compile_set_dfa_file_name(ctx.get(), out_path.c_str());

    int code;
    std::string messages;
    std::string bytes;
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> one(compile_lock);
        message_capture capture;
        code = tirvo_compile_run(ctx.get());
        if (code == TIRVO_COMPILE_ERR_MEMORY && ctx->memory_exhausted)
            std::fprintf(tirvo_compile_messages(), "out of memory\n");
        messages = capture.text();
        if (!path) {
            if (code == 0 && !read_whole(out_path, &bytes))
                code = TIRVO_COMPILE_ERR_OUTPUT;
            unlink(out_path.c_str());
        }
    }
    py::object data = py::none();
    if (code == 0 && !path)
        data = py::bytes(bytes);
    return py::make_tuple(code, data, py::bytes(messages));
}

// ---- Captures ----

// A stream of a capture being matched.
struct capture_stream {
    std::string name;
    tirvo_scan_match match;
    tirvo_scan_planner planner;
    report_list reports;
    bool ok = true;
};

// Everything a capture run shares.
struct capture_run {
    agent_ptr owner;
    void *shared = nullptr;
    std::map<uint64_t, std::unique_ptr<capture_stream>> live;
    std::vector<std::tuple<std::string, uint64_t, uint32_t>> out;
    bool ok = true; // false when storage ran out
};

// The cuts of tirvo_scan without options: blocks of 65534 bytes, the end.
const tirvo_scan_opts &plain_cuts() {
    static const tirvo_scan_opts opts;
    return opts;
}

py::tuple scan_capture(const std::vector<fingerprint_ptr> &files, const std::string &path,
                       const std::string &name, std::optional<std::pair<int64_t, int64_t>> shard) {
    tirvo_scan_shard part;
    if (shard) {
        auto [k, n] = *shard;
        if (n < 1 || n > UINT32_MAX || k < 1 || k > n)
            throw py::value_error("shard is (k, n) with 1 <= k <= n < 2**32");
        part = {static_cast<uint32_t>(k), static_cast<uint32_t>(n)};
    }
    capture_run run;
    run.owner = agent_of_files(files, false);
    frame_ptr fr = make_frame(run.owner);
    run.shared = fr->f;
    std::string error;
    tirvo_scan_capture_result result;
    {
        py::gil_scoped_release unlocked;
        ensure_engine_thread();
        auto step_of = [&run](capture_stream *st) {
            return [&run, st](const tirvo_scan_step &s) {
                report_sink sink{&st->reports, false};
                st->ok =
                    st->ok && tirvo_scan_match_step(run.owner->a, run.shared, run.owner->matchables,
                                                    &st->match, s, gather, &sink);
            };
        };
        tirvo_scan_sink sink{
            [&](uint64_t id, const std::string &stream, uint32_t dport) {
                auto st = std::make_unique<capture_stream>();
                st->name = stream;
                st->match.dport = dport;
                run.ok = run.ok && tirvo_scan_match_open(&st->match, run.owner->matchables);
                tirvo_scan_plan_begin(&st->planner, plain_cuts(), step_of(st.get()));
                run.live[id] = std::move(st);
            },
            [&](uint64_t id, tirvo_scan_chunk &&chunk) {
                auto it = run.live.find(id);
                if (it != run.live.end())
                    tirvo_scan_plan_chunk(&it->second->planner, chunk);
            },
            [&](uint64_t id) {
                auto it = run.live.find(id);
                if (it == run.live.end())
                    return;
                capture_stream &st = *it->second;
                tirvo_scan_plan_end(&st.planner);
                run.ok = run.ok && st.ok;
                for (const auto &[offset, value] : st.reports)
                    run.out.emplace_back(st.name, offset, value);
                run.live.erase(it);
            }};
        result = tirvo_scan_read_capture(path, name, sink, &error, part);
    }
    if (!run.ok)
        throw std::bad_alloc();
    std::string message;
    if (result == tirvo_scan_capture_unopened)
        throw capture_error("cannot read capture " + name + ": " + error);
    if (result == tirvo_scan_capture_cut)
        message =
            "capture " + name + " ends early (" + error + "); what was read before was scanned";
    return py::make_tuple(run.out, message);
}

// ---- Docstrings ----

constexpr char MODULE_DOC[] = "The extension behind the package tirvo; import tirvo instead.";

constexpr char AGENT_DOC[] =
    "Matchables bound once: every variable laid out, every program relocated.\n"
    "\n"
    "Agent(matchables) takes Matchable objects (each bound to one agent only), or\n"
    "fingerprints (Fingerprint objects, paths or bytes), which it groups into\n"
    "matchables of up to 8 files as tirvo_scan does (all_shared=True makes their\n"
    "local variables shared). The agent has its own shared Frame, `frame`;\n"
    "new_frame() makes more. get and set read and write its shared variables.";

constexpr char AGENT_MATCHER_DOC[] =
    "A Matcher for a new stream. matchables: None (every matchable of the agent),\n"
    "an index, a Matchable, or a list of them. frame: the shared Frame to feed with\n"
    "(default: the agent's own). dport: what $dport reads. events: report the\n"
    "engine events EVENT_NEW_MAX_PARALLEL and EVENT_PARALLEL_LIMIT too. callback:\n"
    "called as callback(offset, situation) for every report instead of returning\n"
    "lists.";

constexpr char MATCHER_DOC[] =
    "The matching state of one stream: an engine matcher for each matchable it\n"
    "matches, fed in turn, with the reports of one call put in order of offset.\n"
    "\n"
    "feed, gap, special and end return the situations the call found as a list of\n"
    "(offset, situation) tuples, or pass each to the callback given to\n"
    "Agent.matcher (callback(offset, situation)) and return None. An offset counts\n"
    "the stream bytes (gaps included) up to and including the byte that completed\n"
    "the match.\n"
    "\n"
    "Threads: every call releases the GIL while the engine runs. Calls on one\n"
    "matcher from several threads are serialised by a lock (each call runs whole,\n"
    "in the order the threads take the lock); they never run at once. Every call\n"
    "also holds the lock of the shared frame the matcher feeds with, so matchers\n"
    "that share a frame take turns; give matchers their own frames\n"
    "(Agent.new_frame) to feed them in parallel. After end() or close() every\n"
    "call raises tirvo.Error.";

} // namespace

PYBIND11_MODULE(_tirvo, mod) {
    mod.doc() = MODULE_DOC;
    tirvo_eng_set_error_stream(stderr);
    tirvo_eng_set_warning_stream(stderr);
    tirvo_eng_set_debug_stream(stderr);
    tirvo_eng_set_dport_provider(tirvo_scan_dport_provider, nullptr);
    tirvo_charset_init_predefined();

    static py::exception<tirvo_error> error_type(mod, "Error");
    static py::exception<load_error> load_error_type(mod, "LoadError", error_type.ptr());
    static py::exception<capture_error> capture_error_type(mod, "CaptureError", error_type.ptr());
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const load_error &e) {
            load_error_type(e.what());
        } catch (const capture_error &e) {
            capture_error_type(e.what());
        } catch (const tirvo_error &e) {
            error_type(e.what());
        }
    });

    mod.attr("VERSION") = tirvo_version();
    mod.attr("SYMBOL_MISSING") = TIRVO_SYMBOL_MISSING;
    mod.attr("SYMBOL_END") = TIRVO_SYMBOL_END;
    mod.attr("SYMBOL_MARK") = TIRVO_SYMBOL_MARK;
    mod.attr("SYMBOL_AT") = TIRVO_SYMBOL_AT;
    mod.attr("EVENT_NEW_MAX_PARALLEL") = TIRVO_EVENT_NEW_MAX_PARALLEL;
    mod.attr("EVENT_PARALLEL_LIMIT") = TIRVO_EVENT_PARALLEL_LIMIT;

    py::class_<fingerprint, fingerprint_ptr>(mod, "Fingerprint",
                                             "A loaded fingerprint file (read-only; any number of "
                                             "threads may use it).")
        .def_property_readonly(
            "name", [](const fingerprint &f) { return std::string(tirvo_file_name(f.fp)); },
            "The name it was loaded under.")
        .def_property_readonly(
            "file_id",
            [](const fingerprint &f) { return static_cast<uint32_t>(tirvo_file_id(f.fp)); },
            "The file id given to compile (file_id=).")
        .def_property_readonly("situations", &situations_of, "Its situation ids, ascending.")
        .def_property_readonly(
            "start_automata", [](const fingerprint &f) { return tirvo_file_num_start_dfas(f.fp); },
            "The automata it starts at the stream start (1, or more for a split main "
            "expression).")
        .def(
            "has_variable",
            [](const fingerprint &f, const std::string &name, int32_t size, bool shared) {
                return tirvo_file_has_variable(f.fp, name.c_str(), size, shared ? 1 : 0) != 0;
            },
            py::arg("name"), py::arg("size"), py::arg("shared") = true,
            "True when the file has the variable name@size, shared ($name) or local.")
        .def("__repr__", [](const fingerprint &f) {
            return "<tirvo.Fingerprint " + std::string(tirvo_file_name(f.fp)) + ">";
        });

    mod.def("_load_path", &load_path, py::arg("path"), py::arg("name") = py::none());
    mod.def("_load_bytes", &load_bytes, py::arg("data"), py::arg("name") = py::none());

    py::class_<matchable, matchable_ptr>(
        mod, "Matchable",
        "Up to 32 fingerprint files matched together on one stream; bound into one Agent.")
        .def(py::init(&make_matchable), py::arg("files"), py::arg("all_shared") = false,
             "Makes a matchable of `files` (Fingerprint objects, in order). all_shared places "
             "the files' local variables in the agent's shared frame.")
        .def_property_readonly("files", [](const matchable &m) { return m.files; })
        .def_property_readonly(
            "bound", [](const matchable &m) { return bool(m.bound); },
            "True once an Agent owns it.");

    py::class_<frame, frame_ptr>(mod, "Frame",
                                 "A shared variable frame of an agent. get and set take the "
                                 "frame's lock, which every feeding call with it holds.")
        .def("get", &frame_get, py::arg("name"), py::arg("size"),
             "The value of the shared variable $name@size (KeyError when the agent has none).")
        .def("set", &frame_set, py::arg("name"), py::arg("size"), py::arg("value"),
             "Sets the shared variable $name@size (KeyError when the agent has none; "
             "ValueError when the value does not fit).");

    py::class_<agent_handle>(mod, "Agent", AGENT_DOC)
        .def(py::init(&make_agent), py::arg("matchables"), py::arg("all_shared") = false)
        .def_property_readonly(
            "frame", [](const agent_handle &h) { return h.own; },
            "The agent's shared Frame, which matchers feed with by default.")
        .def(
            "new_frame", [](const agent_handle &h) { return make_frame(h.core); },
            "A new zeroed shared Frame of this agent.")
        .def("matcher", &agent_matcher, py::arg("matchables") = py::none(),
             py::arg("frame") = py::none(), py::arg("dport") = 0, py::arg("events") = false,
             py::arg("callback") = py::none(), AGENT_MATCHER_DOC)
        .def(
            "get",
            [](const agent_handle &h, const std::string &name, int32_t size) {
                return frame_get(*h.own, name, size);
            },
            py::arg("name"), py::arg("size"), "agent.frame.get(name, size)")
        .def(
            "set",
            [](const agent_handle &h, const std::string &name, int32_t size, uint64_t value) {
                frame_set(*h.own, name, size, value);
            },
            py::arg("name"), py::arg("size"), py::arg("value"),
            "agent.frame.set(name, size, value)")
        .def_property_readonly("num_matchables",
                               [](const agent_handle &h) { return h.core->matchables.size(); })
        .def_property_readonly(
            "digest",
            [](const agent_handle &h) {
                return py::bytes(reinterpret_cast<const char *>(tirvo_agent_digest(h.core->a)), 20);
            })
        .def_property_readonly(
            "shared_frame_size",
            [](const agent_handle &h) { return tirvo_agent_shared_frame_size(h.core->a); })
        .def_property_readonly("files", [](const agent_handle &h) { return h.core->files; });

    py::class_<matcher, matcher_ptr>(mod, "Matcher", MATCHER_DOC)
        .def("feed", &matcher_feed, py::arg("data"),
             "Feeds the next bytes of the stream (any bytes-like object).")
        .def("gap", &matcher_gap, py::arg("missing"),
             "The stream lost `missing` bytes: feeds the missing-data symbol and counts them.")
        .def("special", &matcher_special, py::arg("symbol"),
             "Feeds a special symbol: SYMBOL_MISSING, SYMBOL_END, SYMBOL_MARK or SYMBOL_AT.")
        .def("end", &matcher_end,
             "Feeds the end of the stream and releases the engine's state; the matcher "
             "takes no more calls.")
        .def("close", &matcher_close,
             "Releases the engine's state without feeding the end; the matcher takes no more "
             "calls.")
        .def("clone", &matcher_clone,
             "An independent copy of the matcher (same agent, frame and callback): fed the "
             "same data, both report the same situations.")
        .def_property_readonly(
            "offset", [](const matcher &m) { return m.fed; },
            "Stream bytes fed so far, gaps included.")
        .def_property_readonly(
            "ended", [](const matcher &m) { return m.ended; }, "True after end() or close().")
        .def_property_readonly("frame", [](const matcher &m) { return m.shared; })
        .def_property(
            "dport", [](const matcher &m) { return m.match.dport; },
            [](matcher &m, uint32_t port) {
                py::gil_scoped_release unlocked;
                std::lock_guard<std::mutex> call(m.lock);
                m.match.dport = port;
            },
            "The destination port $dport reads while this matcher is fed.");

    mod.def("_compile", &compile_text);
    mod.def("_scan_pcap", &scan_capture);
}
