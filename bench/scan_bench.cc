// Scan speed of the whole engine, beside a bare table walk and beside the
// peer streaming matcher.
//
// Every case is a fingerprint generated with a fixed seed and compiled in
// this process, and data generated with a fixed seed; the rule-set cases
// (241 and 2,048 branches, bench/ruleset.h) are one fingerprint of a branch
// per rule, over banner lines in which about 3 % of the rules match. Each case runs in two
// shapes: one stream of 64 MiB fed in 16 KiB blocks, and 1,000 streams fed
// round robin in 1,460-byte blocks (each stream's data is generated on its
// own, so protocol streams begin at a protocol boundary). For each case and
// shape it measures, as the median of 5 runs with the minimum and maximum:
// - tirvo: tirvo_matcher_init, tirvo_match_block for every block,
//   tirvo_matcher_uninit, through the public interface;
// - the floor: a bare walk of the case's own main transition table (for the
//   record-marking case the one its normalizer feeds) over the same data and
//   in the same block order, one dependent load per byte and
//   nothing else; the ratio tirvo / floor says how close the engine's main
//   loop comes to the table's own speed;
// - the peer, when built with it: the same patterns in the peer's streaming
//   mode, one stream per tirvo stream; the matches per pattern id are
//   compared with tirvo's situations per id.
// Rates are bytes of data per second of processor time of the process, so
// that other load on the machine changes them less than wall time would.
// Memory per stream counts what the engine obtained for matcher contexts and
// local frames (through the allocation hooks) plus the matcher record.
//
// Options: --max-seconds N bounds the whole run, but for the compiles
// (about 3 s): each case and shape gets its share of the time left, makes
// less data when its share is short and drops later runs of a measurement
// (the table says so), and cases not begun in time are skipped;
// --mib N sets the single stream's size (default 64), --case NAME runs the
// cases whose name starts with NAME, --path forces one walk of the main
// loop (plain: the 256-wide table alone; accel; compact) wherever the
// loader's aids allow it, --simd forces one path of the stop-byte search
// (scalar, sse2, avx2, avx512; a path the processor lacks falls back to the
// best it has, and the bench says so), --prefilter on|off forces the
// literal prefilter's walk wherever a DFA has one, or never (by default it
// is taken where the walk starts in an unaccelerated state that has one),
// --no-counting-sets compiles as tirvo_compile's
// option of that name does (a case whose superstates then pass the
// compiler's limit is reported as failed and skipped).
#include "bench/ruleset.h"
#include "compiler/tirvo_compile_ctx.h"
#include "compiler/tirvo_pipeline.h"
#include "runtime/engine/tirvo_eng_accel.h"
#include "runtime/engine/tirvo_eng_search.h"
#include "runtime/loader/tirvo_charset.h"

#include <tirvo/tirvo_inspect.h>

#ifdef TIRVO_BENCH_PEER
#include <hs.h>
#endif

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RUNS = 5;
constexpr uint32_t NUM_STREAMS = 1000;
constexpr size_t MULTI_BLOCK = 1460;
constexpr size_t SINGLE_BLOCK = 16384;
constexpr uint32_t MAX_ID = 8192;

// ---- time ----

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double deadline = 0; // wall time after which measurements keep one run

// ---- engine memory, counted through the allocation hooks ----

size_t live_ctx_bytes = 0;

void *counted_obtain(size_t size) {
    auto *p = static_cast<unsigned char *>(std::malloc(size + 16));
    if (!p)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    live_ctx_bytes += size;
    return p + 16;
}

void counted_release(void *block) {
    if (!block)
        return;
    auto *p = static_cast<unsigned char *>(block) - 16;
    size_t size;
    std::memcpy(&size, p, sizeof size);
    live_ctx_bytes -= size;
    std::free(p);
}

void count_matcher_memory() {
    tirvo_set_allocators(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, counted_obtain, counted_release,
                         counted_obtain, counted_release, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
}

// ---- cases ----

struct pattern {
    std::string regex; // the peer's syntax
    unsigned id;       // the situation id tirvo reports for it
    unsigned flags;    // the peer's flags: 1 = the dot matches every byte, 2 = caseless
};

struct bench_case {
    std::string name;
    std::string fingerprint;
    std::vector<pattern> peer;
    // Appends `n` bytes of one stream's data drawn from `rng`.
    void (*generate)(std::mt19937 &rng, size_t n, const bench_case &c, std::vector<uint8_t> *out);
    std::vector<std::string> words; // the literals, for the literal cases
    uint8_t start = 0, end = 0;     // the gap cases: the bytes that open and close a gap
    uint32_t start_every = 0;       // about one start byte in this many bytes
    uint32_t end_every = 0;         // about one end byte in this many bytes
    int floor_dfa = 0;              // the DFA that reads every byte: the main one, or the one a
                                    // normalizer feeds
    std::shared_ptr<const ruleset> rules; // the rule-set cases: the set
};

char lower(std::mt19937 &rng) {
    const uint32_t r = rng() % 27;
    return r == 26 ? ' ' : static_cast<char>('a' + r);
}

void append(std::vector<uint8_t> *out, const std::string &s) {
    out->insert(out->end(), s.begin(), s.end());
}

// Lower-case text with a word of the set about every 4,096 bytes.
void gen_literals(std::mt19937 &rng, size_t n, const bench_case &c, std::vector<uint8_t> *out) {
    const size_t end = out->size() + n;
    while (out->size() < end) {
        if (rng() % 4096 == 0)
            append(out, c.words[rng() % c.words.size()]);
        else
            out->push_back(static_cast<uint8_t>(lower(rng)));
    }
    out->resize(end);
}

// Lower-case text with X about every 200 bytes and Y about every 20.
void gen_x16y(std::mt19937 &rng, size_t n, const bench_case &, std::vector<uint8_t> *out) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rng() % 1000;
        out->push_back(static_cast<uint8_t>(r < 5 ? 'X' : r < 55 ? 'Y' : lower(rng)));
    }
}

// Lower-case text with the case's start byte about every `start_every`
// bytes and its end byte about every `end_every` bytes.
void gen_gap(std::mt19937 &rng, size_t n, const bench_case &c, std::vector<uint8_t> *out) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(lower(rng));
        if (rng() % c.start_every == 0)
            b = c.start;
        else if (rng() % c.end_every == 0)
            b = c.end;
        out->push_back(b);
    }
}

// Lower-case text; the ten A's (A to J) each about once in 40 MB, the ten
// B's (0 to 9) each about once in 640 KB.
void gen_ab(std::mt19937 &rng, size_t n, const bench_case &, std::vector<uint8_t> *out) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rng() % (1u << 22);
        uint8_t b;
        if (r < 1)
            b = static_cast<uint8_t>('A' + rng() % 10);
        else if (r < 64)
            b = static_cast<uint8_t>('0' + rng() % 10);
        else
            b = static_cast<uint8_t>(lower(rng));
        out->push_back(b);
    }
}

// Lines of text ending in CR LF, mostly 20 to 200 bytes, one in ten up to 600.
void gen_lines(std::mt19937 &rng, size_t n, const bench_case &, std::vector<uint8_t> *out) {
    const size_t end = out->size() + n;
    while (out->size() < end) {
        const size_t len = rng() % 10 == 0 ? 200 + rng() % 400 : 20 + rng() % 180;
        for (size_t i = 0; i < len; ++i)
            out->push_back(static_cast<uint8_t>(lower(rng)));
        append(out, "\r\n");
    }
    out->resize(end);
}

// HTTP/1.1 requests on a kept-alive connection: GET, POST (with a body) or
// HEAD, one in 20 for /admin/, 3 to 40 header lines.
void gen_http(std::mt19937 &rng, size_t n, const bench_case &, std::vector<uint8_t> *out) {
    static const char *const names[] = {"Host",          "User-Agent",      "Accept",
                                        "Cookie",        "Accept-Language", "Referer",
                                        "Cache-Control", "X-Trace"};
    const size_t end = out->size() + n;
    while (out->size() < end) {
        const uint32_t m = rng() % 10;
        const char *method = m < 7 ? "GET" : m < 9 ? "POST" : "HEAD";
        std::string path = rng() % 20 == 0 ? "/admin/" : "/static/";
        for (uint32_t i = 0, k = 4 + rng() % 30; i < k; ++i)
            path += static_cast<char>('a' + rng() % 26);
        std::string req = std::string(method) + " " + path + " HTTP/1." +
                          static_cast<char>('0' + rng() % 2) + "\r\n";
        const uint32_t headers = 3 + rng() % 38;
        const size_t body = m >= 7 && m < 9 ? 50 + rng() % 500 : 0;
        for (uint32_t h = 0; h < headers; ++h) {
            req += names[rng() % 8];
            req += ": ";
            for (uint32_t i = 0, k = 5 + rng() % 60; i < k; ++i)
                req += static_cast<char>(' ' + 1 + rng() % 94);
            req += "\r\n";
        }
        if (body)
            req += "Content-Length: " + std::to_string(body) + "\r\n";
        req += "\r\n";
        for (size_t i = 0; i < body; ++i)
            req += lower(rng);
        append(out, req);
    }
    out->resize(end);
}

// A record-marking stream: fragments of 40 to 1,500 bytes of random bytes
// behind their 4-byte headers; one fragment in 8 carries the command
// CA FE 00 01 with a 4-byte length.
void gen_rm(std::mt19937 &rng, size_t n, const bench_case &, std::vector<uint8_t> *out) {
    const size_t end = out->size() + n;
    while (out->size() < end) {
        const uint32_t len = 40 + rng() % 1461;
        const uint32_t header = len | (rng() % 2 ? 0x80000000u : 0);
        for (int i = 3; i >= 0; --i)
            out->push_back(static_cast<uint8_t>(header >> (8 * i)));
        const size_t start = out->size();
        for (uint32_t i = 0; i < len; ++i)
            out->push_back(static_cast<uint8_t>(rng()));
        if (rng() % 8 == 0) {
            const size_t at = start + rng() % (len - 8);
            const uint8_t cmd[8] = {0xCA,
                                    0xFE,
                                    0x00,
                                    0x01,
                                    0,
                                    0,
                                    static_cast<uint8_t>(rng()),
                                    static_cast<uint8_t>(rng())};
            std::memcpy(out->data() + at, cmd, 8);
        }
    }
    out->resize(end);
}

// A stream of the case's rule set: banner lines with the witnesses of its
// hit rules among them (bench/ruleset.h).
void gen_ruleset(std::mt19937 &rng, size_t n, const bench_case &c, std::vector<uint8_t> *out) {
    ruleset_stream(*c.rules, rng, n, out);
}

// A rule set of `branches` rules shaped like service-banner regex sets.
bench_case rule_set(int branches) {
    bench_case c;
    c.name = "rule set " + std::to_string(branches);
    c.generate = gen_ruleset;
    c.rules = std::make_shared<const ruleset>(ruleset_make(branches));
    c.fingerprint = ruleset_fingerprint(*c.rules);
    for (const ruleset_rule &r : c.rules->rules)
        c.peer.push_back({r.peer, r.id, 1u | (r.caseless ? 2u : 0u)});
    return c;
}

bench_case literals(int count, uint32_t seed) {
    bench_case c;
    c.name = std::to_string(count) + " literals";
    c.generate = gen_literals;
    std::mt19937 rng(seed);
    std::set<std::string> seen;
    while (static_cast<int>(c.words.size()) < count) {
        std::string w;
        for (uint32_t i = 0, k = 6 + rng() % 5; i < k; ++i)
            w += static_cast<char>('a' + rng() % 26);
        if (seen.insert(w).second)
            c.words.push_back(w);
    }
    for (int i = 0; i < count; ++i) {
        if (i)
            c.fingerprint += '|';
        c.fingerprint += "(?I{" + std::to_string(i + 1) + "}).*" + c.words[i];
        c.peer.push_back({c.words[i], static_cast<unsigned>(i + 1), 0});
    }
    return c;
}

std::vector<bench_case> make_cases() {
    std::vector<bench_case> cases;
    cases.push_back(literals(100, 1));
    cases.push_back(literals(1000, 2));
    {
        bench_case c;
        c.name = "HTTP requests";
        c.generate = gen_http;
        c.fingerprint = "(?I{1001}).*\\nGET\\ /admin/[^\\ \\r\\n]*\\ HTTP/1\\.[01]\\r\\n"
                        "|.*\\n(GET|POST|HEAD)\\ [^\\r\\n]*\\r\\n(?[lines@8 = 0, "
                        "regex(([^\\r\\n]+\\r\\n(?[lines@8 += 1])){33}(?[sid(1002)]))])";
        c.peer = {{"\\nGET /admin/[^ \\r\\n]* HTTP/1\\.[01]\\r\\n", 1001, 0},
                  {"\\n(GET|POST|HEAD) [^\\r\\n]*\\r\\n([^\\r\\n]+\\r\\n){33}", 1002, 0}};
        cases.push_back(c);
    }
    {
        bench_case c;
        c.name = "record marking";
        c.generate = gen_rm;
        c.fingerprint = "(?[record_marking(.*\\xca\\xfe\\x00\\x01(?[$n@32 = parse_be(32), "
                        "sid(2001)]))])";
        c.peer = {{"\\xca\\xfe\\x00\\x01.{4}", 2001, 1}};
        c.floor_dfa = 1;
        cases.push_back(c);
    }
    {
        bench_case c;
        c.name = "X.{16}Y";
        c.generate = gen_x16y;
        c.fingerprint = "(?I{3001}).*X.{16}Y";
        c.peer = {{"X.{16}Y", 3001, 1}};
        cases.push_back(c);
    }
    {
        bench_case c;
        c.name = ".*A.*B x10";
        c.generate = gen_ab;
        for (int k = 0; k < 10; ++k) {
            const std::string a(1, static_cast<char>('A' + k));
            const std::string b(1, static_cast<char>('0' + k));
            if (k)
                c.fingerprint += '|';
            c.fingerprint += "(?I{" + std::to_string(4001 + k) + "}).*" + a + ".*" + b;
            c.peer.push_back({a + ".*" + b, static_cast<unsigned>(4001 + k), 1});
        }
        cases.push_back(c);
    }
    {
        bench_case c;
        c.name = "count: line > 300";
        c.generate = gen_lines;
        c.fingerprint = "(?I{5001}).*\\n[^\\r\\n]{300}";
        c.peer = {{"\\n[^\\r\\n]{300}", 5001, 0}};
        cases.push_back(c);
    }
    // A bounded gap after an unanchored start, the start byte rare (about one
    // in 4 KB: the gap is mostly closed) and dense (about one in 10 bytes:
    // starts overlap all the time); the end byte about one in 50.
    struct gap_shape {
        const char *gap;  // the pattern between the start and the end byte
        char start, end;  // the bytes around it
        unsigned base_id; // the situation id of the rare case; the dense one's is one more
    };
    static const gap_shape gaps[] = {
        {".{0,100}", 'A', 'B', 6001}, {".{50,100}", 'A', 'B', 6011}, {".{1000}", 'X', 'Y', 6021}};
    for (const gap_shape &g : gaps)
        for (const uint32_t every : {4096u, 10u}) {
            bench_case c;
            const std::string pattern = std::string(1, g.start) + g.gap + g.end;
            const unsigned id = g.base_id + (every == 10);
            c.name = ".*" + pattern + (every == 10 ? ", dense " : ", rare ") + g.start;
            c.generate = gen_gap;
            c.fingerprint = "(?I{" + std::to_string(id) + "}).*" + pattern;
            c.peer = {{pattern, id, 1}};
            c.start = static_cast<uint8_t>(g.start);
            c.end = static_cast<uint8_t>(g.end);
            c.start_every = every;
            c.end_every = 50;
            cases.push_back(c);
        }
    // Rule sets: a branch per rule, a few percent of them matching.
    cases.push_back(rule_set(241));
    cases.push_back(rule_set(2048));
    return cases;
}

// ---- measuring ----

struct figures {
    std::vector<double> rates; // MB/s of each run
    std::string text() const {
        if (rates.empty())
            return "-";
        std::vector<double> r = rates;
        std::sort(r.begin(), r.end());
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.0f (%.0f-%.0f)%s", r[r.size() / 2], r.front(), r.back(),
                      r.size() < RUNS ? "*" : "");
        return buf;
    }
    double median() const {
        std::vector<double> r = rates;
        std::sort(r.begin(), r.end());
        return r.empty() ? 0 : r[r.size() / 2];
    }
};

// Runs `once` (which returns the bytes it scanned) up to RUNS times; fewer
// when the run's deadline is near.
template <class F>
figures measure(F once) {
    figures f;
    for (int run = 0; run < RUNS; ++run) {
        const double w0 = wall_seconds();
        const double c0 = cpu_seconds();
        const size_t bytes = once();
        const double c1 = cpu_seconds();
        f.rates.push_back(static_cast<double>(bytes) / (c1 - c0) / 1e6);
        if (wall_seconds() + (wall_seconds() - w0) > deadline)
            break;
    }
    return f;
}

// The data of one shape: the streams and the block length they are fed in.
struct shape {
    const char *name;
    std::vector<std::vector<uint8_t>> streams;
    size_t block;
    size_t total() const {
        size_t t = 0;
        for (const auto &s : streams)
            t += s.size();
        return t;
    }
};

// Calls `feed`(stream, data, length) for every block in round-robin order.
template <class F>
void round_robin(const shape &sh, F feed) {
    size_t longest = 0;
    for (const auto &s : sh.streams)
        longest = std::max(longest, s.size());
    for (size_t at = 0; at < longest; at += sh.block)
        for (size_t k = 0; k < sh.streams.size(); ++k) {
            const auto &s = sh.streams[k];
            if (at < s.size())
                feed(k, s.data() + at, std::min(sh.block, s.size() - at));
        }
}

struct tirvo_side {
    tirvo_fingerprint *fp = nullptr;
    tirvo_matchable *matchable = nullptr;
    tirvo_agent *agent = nullptr;
    void *shared = nullptr;
    double compile_ms = 0;
};

struct counts {
    std::vector<uint64_t> per_id = std::vector<uint64_t>(MAX_ID);
    uint64_t total = 0;
};

int count_situation(void *user, uint32_t value, uint16_t) {
    if (value < 0x11500) {
        auto *c = static_cast<counts *>(user);
        ++c->per_id[value % MAX_ID];
        ++c->total;
    }
    return 0;
}

int keep_all(void *, uint32_t, int) {
    return 1;
}

// Compiles `text` and loads it; false with a message on failure.
bool build_tirvo(const bench_case &c, bool no_counting_sets, tirvo_side *t) {
    char path[] = "/tmp/scan_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    const double c0 = cpu_seconds();
    tirvo_compile_ctx ctx;
    tirvo_compile_ctx_init(&ctx);
    FILE *f = std::tmpfile();
    int status = -1;
    if (f) {
        std::fwrite(c.fingerprint.data(), 1, c.fingerprint.size(), f);
        std::rewind(f);
        tirvo_compile_set_input(&ctx, f, "bench");
        tirvo_compile_set_quiet(&ctx);
        tirvo_compile_set_dfa_file_name(&ctx, path);
        if (no_counting_sets)
            tirvo_compile_set_no_counting_sets(&ctx);
        status = tirvo_compile_run(&ctx);
    }
    tirvo_compile_cleanup(&ctx);
    t->compile_ms = (cpu_seconds() - c0) * 1e3;
    if (status != 0 || tirvo_load_fingerprint_file(path, &t->fp) != 0) {
        std::remove(path);
        std::fprintf(stderr, "scan_bench: %s: compile or load failed\n", c.name.c_str());
        return false;
    }
    std::remove(path);
    t->matchable = tirvo_matchable_new();
    tirvo_matchable_add_file(t->matchable, t->fp);
    t->agent = tirvo_agent_new(1, &t->matchable, keep_all, nullptr);
    t->shared = tirvo_agent_new_shared_frame(t->agent);
    return t->agent != nullptr;
}

void free_tirvo(tirvo_side *t) {
    tirvo_agent_free_shared_frame(t->shared);
    tirvo_agent_free(t->agent);
    tirvo_free_fingerprint(t->fp);
}

// The transition tables of all DFAs; when some DFA has counting sets, their
// whole loaded data (tables, state records, counting-set records) beside it.
std::string table_bytes(const tirvo_fingerprint *fp) {
    size_t b = 0, data = 0;
    bool counting = false;
    for (int i = 0; i < fp->num_dfas; ++i) {
        b += static_cast<size_t>(fp->dfas[i].num_states) * 256 *
             (tirvo_fp_dfa_wide(&fp->dfas[i]) ? 4 : 2);
        data += fp->dfas[i].data_size;
        counting = counting || fp->dfas[i].num_counters;
    }
    return std::to_string(b) + (counting ? " (DFA data " + std::to_string(data) + ")" : "");
}

// One run of the engine over a shape; `bytes_per_stream` gets the memory of
// a matcher at the end of the data.
size_t run_tirvo(const tirvo_side &t, const shape &sh, counts *found, double *bytes_per_stream) {
    std::vector<tirvo_matcher> matchers(sh.streams.size());
    const size_t before = live_ctx_bytes;
    for (auto &m : matchers)
        tirvo_matcher_init(&m, t.matchable);
    round_robin(sh, [&](size_t k, const uint8_t *p, size_t n) {
        tirvo_match_block(t.agent, t.shared, &matchers[k], nullptr, p, static_cast<uint32_t>(n),
                          count_situation, found);
    });
    *bytes_per_stream =
        static_cast<double>(live_ctx_bytes - before) / static_cast<double>(matchers.size()) +
        sizeof(tirvo_matcher);
    for (auto &m : matchers)
        tirvo_matcher_uninit(&m);
    return sh.total();
}

volatile uint32_t sink;

template <class Entry>
size_t walk_floor(const tirvo_fp_dfa *dfa, const shape &sh, uint64_t *active) {
    const Entry *table = static_cast<const Entry *>(dfa->table);
    const uint32_t first_active = static_cast<uint32_t>(dfa->first_active_state);
    std::vector<uint32_t> state(sh.streams.size(), static_cast<uint32_t>(dfa->initial_state));
    uint64_t hits = 0;
    round_robin(sh, [&](size_t k, const uint8_t *p, size_t n) {
        uint32_t s = state[k];
        if (active) {
            for (size_t i = 0; i < n; ++i) {
                s = table[static_cast<size_t>(s) * 256 + p[i]];
                hits += s >= first_active;
            }
        } else {
            for (size_t i = 0; i < n; ++i)
                s = table[static_cast<size_t>(s) * 256 + p[i]];
        }
        state[k] = s;
    });
    uint32_t all = 0;
    for (uint32_t s : state)
        all += s;
    sink = sink + all;
    if (active)
        *active = hits;
    return sh.total();
}

size_t run_floor(const tirvo_fp_dfa *dfa, const shape &sh, uint64_t *active) {
    return tirvo_fp_dfa_wide(dfa) ? walk_floor<uint32_t>(dfa, sh, active)
                                  : walk_floor<uint16_t>(dfa, sh, active);
}

#ifdef TIRVO_BENCH_PEER
struct peer_side {
    hs_database_t *db = nullptr;
    hs_scratch_t *scratch = nullptr;
    size_t stream_bytes = 0;
    size_t db_bytes = 0;
    double compile_ms = 0;
};

bool build_peer(const bench_case &c, peer_side *p) {
    std::vector<const char *> exprs;
    std::vector<unsigned> flags, ids;
    for (const auto &pt : c.peer) {
        exprs.push_back(pt.regex.c_str());
        flags.push_back((pt.flags & 1 ? HS_FLAG_DOTALL : 0) |
                        (pt.flags & 2 ? HS_FLAG_CASELESS : 0));
        ids.push_back(pt.id);
    }
    hs_compile_error_t *err = nullptr;
    const double c0 = cpu_seconds();
    if (hs_compile_multi(exprs.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(exprs.size()), HS_MODE_STREAM, nullptr, &p->db,
                         &err) != HS_SUCCESS) {
        std::fprintf(stderr, "scan_bench: %s: the peer cannot compile it: %s\n", c.name.c_str(),
                     err ? err->message : "?");
        hs_free_compile_error(err);
        return false;
    }
    p->compile_ms = (cpu_seconds() - c0) * 1e3;
    hs_stream_size(p->db, &p->stream_bytes);
    hs_database_size(p->db, &p->db_bytes);
    return hs_alloc_scratch(p->db, &p->scratch) == HS_SUCCESS;
}

int peer_match(unsigned id, unsigned long long, unsigned long long, unsigned, void *user) {
    auto *c = static_cast<counts *>(user);
    ++c->per_id[id % MAX_ID];
    ++c->total;
    return 0;
}

size_t run_peer(const peer_side &p, const shape &sh, counts *found) {
    std::vector<hs_stream_t *> streams(sh.streams.size());
    for (auto &s : streams)
        hs_open_stream(p.db, 0, &s);
    round_robin(sh, [&](size_t k, const uint8_t *d, size_t n) {
        hs_scan_stream(streams[k], reinterpret_cast<const char *>(d), static_cast<unsigned>(n), 0,
                       p.scratch, peer_match, found);
    });
    for (auto &s : streams)
        hs_close_stream(s, p.scratch, peer_match, found);
    return sh.total();
}
#endif

shape make_shape(const bench_case &c, bool single, size_t single_bytes) {
    shape sh;
    std::mt19937 rng(single ? 7 : 8);
    if (single) {
        sh.name = "1 x 16 KiB";
        sh.block = SINGLE_BLOCK;
        sh.streams.resize(1);
        sh.streams[0].reserve(single_bytes + 64);
        c.generate(rng, single_bytes, c, &sh.streams[0]);
    } else {
        sh.name = "1000 x 1460";
        sh.block = MULTI_BLOCK;
        sh.streams.resize(NUM_STREAMS);
        // As many bytes as the single stream, in whole blocks per stream.
        const size_t per =
            (single_bytes / NUM_STREAMS + MULTI_BLOCK - 1) / MULTI_BLOCK * MULTI_BLOCK;
        for (auto &s : sh.streams) {
            s.reserve(per + 64);
            c.generate(rng, per, c, &s);
        }
    }
    return sh;
}

struct summary_row {
    std::string name;
    int num_dfas, states;
    std::string table;
    double compile_ms, peer_compile_ms;
    size_t peer_db;
    std::string same;
};

// The search path of that name, or auto for none.
tirvo_eng_simd simd_named(const std::string &name) {
    for (auto s :
         {tirvo_eng_simd_scalar, tirvo_eng_simd_sse2, tirvo_eng_simd_avx2, tirvo_eng_simd_avx512})
        if (name == tirvo_eng_simd_name(s))
            return s;
    return tirvo_eng_simd_auto;
}

} // namespace

int main(int argc, char **argv) {
    double max_seconds = 1e9;
    size_t mib = 64;
    std::string only;
    bool no_counting_sets = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-seconds") == 0 && i + 1 < argc)
            max_seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc)
            mib = static_cast<size_t>(std::atol(argv[++i]));
        else if (std::strcmp(argv[i], "--case") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--no-counting-sets") == 0)
            no_counting_sets = true;
        else if (std::strcmp(argv[i], "--path") == 0 && i + 1 < argc) {
            const std::string path = argv[++i];
            tirvo_eng_dfa_set_path(path == "plain"     ? tirvo_eng_dfa_path_plain
                                   : path == "accel"   ? tirvo_eng_dfa_path_accel
                                   : path == "compact" ? tirvo_eng_dfa_path_compact
                                                       : tirvo_eng_dfa_path_auto);
        } else if (std::strcmp(argv[i], "--prefilter") == 0 && i + 1 < argc &&
                   (std::strcmp(argv[i + 1], "on") == 0 || std::strcmp(argv[i + 1], "off") == 0)) {
            tirvo_eng_set_prefilter(std::strcmp(argv[++i], "on") == 0 ? tirvo_eng_prefilter_on
                                                                      : tirvo_eng_prefilter_off);
        } else if (std::strcmp(argv[i], "--simd") == 0 && i + 1 < argc &&
                   simd_named(argv[i + 1]) != tirvo_eng_simd_auto) {
            const std::string simd = argv[++i];
            const tirvo_eng_simd asked = simd_named(simd);
            const tirvo_eng_simd got = tirvo_eng_set_simd(asked);
            if (got != asked)
                std::fprintf(stderr, "scan_bench: no %s search here, using %s\n", simd.c_str(),
                             tirvo_eng_simd_name(got));
        } else {
            std::fprintf(stderr, "usage: scan_bench [--max-seconds N] [--mib N] [--case NAME] "
                                 "[--path plain|accel|compact] [--simd scalar|sse2|avx2|avx512] "
                                 "[--prefilter on|off] [--no-counting-sets]\n");
            return 2;
        }
    }
    const double start = wall_seconds();
    count_matcher_memory();
    tirvo_charset_init_predefined();
    tirvo_eng_set_error_stream(stderr);
    tirvo_eng_set_warning_stream(stderr);
    tirvo_eng_thread_init();
    // A rule set of thousands of branches makes a file beyond the loader's
    // default limits; a host that runs it raises them, and so does the
    // bench (the limits guard against hostile files, not against speed).
    const tirvo_load_limits raised = {uint64_t{16} << 30, uint64_t{1} << 26, uint64_t{16} << 30};
    tirvo_load_set_limits(&raised);

    std::vector<bench_case> cases = make_cases();
    std::erase_if(cases, [&](const bench_case &c) { return c.name.rfind(only, 0) != 0; });
#ifdef TIRVO_BENCH_PEER
    const bool have_peer = true;
#else
    const bool have_peer = false;
#endif
    std::printf("| case | shape | plain | tirvo MB/s | floor MB/s | floor ratio | peer MB/s | "
                "peer ratio | bytes/stream | situations |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    std::vector<summary_row> summary;
    const size_t slots = cases.size() * 2;
    size_t slot = 0;
    bool shrunk = false;
    for (const auto &c : cases) {
        if (wall_seconds() > start + max_seconds) {
            std::printf("| %s | - | - | skipped: --max-seconds reached | | | | | | |\n",
                        c.name.c_str());
            slot += 2;
            continue;
        }
        tirvo_side t;
        if (!build_tirvo(c, no_counting_sets, &t)) {
            slot += 2;
            continue;
        }
        summary_row row{c.name,
                        t.fp->num_dfas,
                        t.fp->dfas[c.floor_dfa].num_states,
                        table_bytes(t.fp),
                        t.compile_ms,
                        0,
                        0,
                        "-"};
#ifdef TIRVO_BENCH_PEER
        peer_side p;
        const bool peer_ok = build_peer(c, &p);
        row.peer_compile_ms = p.compile_ms;
        row.peer_db = p.db_bytes;
        if (peer_ok)
            row.same = "";
#endif
        std::string plain = "no";
        for (bool single : {true, false}) {
            // The data's share of the time left: making it and one run of
            // each of the three measurements go at about 30 MB/s together.
            const double share =
                (start + max_seconds - wall_seconds()) / static_cast<double>(slots - slot);
            const size_t affordable = static_cast<size_t>(std::max(share, 0.05) * 30e6);
            const size_t data_bytes = std::min(mib << 20, affordable);
            shrunk = shrunk || data_bytes < (mib << 20);
            const shape sh = make_shape(c, single, data_bytes);
            const double now = wall_seconds();
            deadline = now + (start + max_seconds - now) / static_cast<double>(slots - slot);
            ++slot;
            counts found;
            double per_stream = 0;
            figures ft = measure([&] {
                counts n;
                const size_t b = run_tirvo(t, sh, &n, &per_stream);
                found = n;
                return b;
            });
            uint64_t active = 0;
            const tirvo_fp_dfa *main_dfa = &t.fp->dfas[c.floor_dfa];
            run_floor(main_dfa, sh, &active);
            // Plain: one DFA that enters an active state only where it
            // reports a situation.
            if (single)
                plain = t.fp->num_dfas == 1 && active <= found.total ? "yes" : "no";
            figures ff = measure([&] { return run_floor(main_dfa, sh, nullptr); });
            std::string peer_rate = "-", peer_ratio = "-",
                        bytes = std::to_string(static_cast<int>(per_stream));
#ifdef TIRVO_BENCH_PEER
            if (peer_ok) {
                counts pf;
                figures fp = measure([&] {
                    counts n;
                    const size_t b = run_peer(p, sh, &n);
                    pf = n;
                    return b;
                });
                peer_rate = fp.text();
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.2f", ft.median() / fp.median());
                peer_ratio = buf;
                bytes += " (peer " + std::to_string(p.stream_bytes) + ")";
                const bool same = pf.per_id == found.per_id;
                if (!same)
                    peer_rate += " !";
                row.same += std::string(row.same.empty() ? "" : ", ") + sh.name + ": " +
                            (same ? "same" : "differ") + " (" + std::to_string(found.total) +
                            " / " + std::to_string(pf.total) + ")";
            }
#endif
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.2f", ft.median() / ff.median());
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %" PRIu64 " |\n",
                        c.name.c_str(), sh.name, plain.c_str(), ft.text().c_str(),
                        ff.text().c_str(), ratio, peer_rate.c_str(), peer_ratio.c_str(),
                        bytes.c_str(), found.total);
            std::fflush(stdout);
        }
#ifdef TIRVO_BENCH_PEER
        if (peer_ok) {
            hs_free_scratch(p.scratch);
            hs_free_database(p.db);
        }
#endif
        free_tirvo(&t);
        summary.push_back(row);
    }
    std::printf("\n| case | DFAs | main DFA states | table bytes | compile ms | peer database "
                "bytes | peer compile ms | matches tirvo / peer |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|\n");
    for (const auto &r : summary)
        std::printf("| %s | %d | %d | %s | %.0f | %s | %s | %s |\n", r.name.c_str(), r.num_dfas,
                    r.states, r.table.c_str(), r.compile_ms,
                    have_peer ? std::to_string(r.peer_db).c_str() : "-",
                    have_peer ? std::to_string(static_cast<int>(r.peer_compile_ms)).c_str() : "-",
                    r.same.c_str());
    std::printf("\nMB/s: median of the runs (min-max), processor time; * fewer than %d runs "
                "(--max-seconds); ! the peer's matches per id differ from tirvo's situations.\n",
                RUNS);
    if (shrunk)
        std::printf("Some cases ran on less than %zu MiB of data to stay within --max-seconds.\n",
                    mib);
    tirvo_eng_thread_uninit();
    return 0;
}
