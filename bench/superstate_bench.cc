// Benchmark of the superstate construction.
//
// Compiles fingerprints that stress the construction (wide state sets, many
// counters, long bounded repetitions, many branches, realistic protocol
// fingerprints) up to their superstates, each in a child process of its own
// so that the peak memory of one case does not hide in another's, and
// prints per case the superstates made, the wall time of the superstate
// stage (and of the pipeline up to it), the child's processor time, superstates
// per second of the stage and the child's peak resident memory (both from
// wait4). The processor time is the steadier figure on a busy machine.
//
// The bounded-gap cases (`.*A.{0,100}B` and its kin, with and without
// counting sets) go on to the end of the compile: the child writes the file,
// loads it and reports its DFAs' loaded bytes (tables, state records,
// counting-set records) and the file's size; their total time and peak
// memory are those of the whole compile.
//
// The rule-set cases (`ruleset-N`, bench/ruleset.h) compile one fingerprint
// of N branches shaped like service-banner regex sets, whole. For every case
// the table also gives the peak memory and the processor time per
// superstate made ("B/state", "us/state"), which compare the construction's
// memory and work per new superstate across changes.
//
// Usage: superstate_bench [-r repeats] [name-substring...]
// With names, only the cases whose name contains one of them run. Each case
// runs `repeats` times (default 3) and the fastest run is printed.
#include "bench/ruleset.h"
#include "compiler/tirvo_compile_ctx.h"
#include "compiler/tirvo_pipeline.h"
#include "runtime/loader/tirvo_charset.h"

#include <tirvo/tirvo_inspect.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct bench_case {
    std::string name;
    std::string fingerprint;
    void (*setup)(tirvo_compile_ctx *);
    bool whole = false; // the whole compile: the file is written and loaded
};

// What a child reports through its pipe.
struct bench_result {
    int status;          // the compile's error code
    uint64_t states;     // superstates of all entries
    double dfa_ms;       // wall time of the superstate stage
    double total_ms;     // wall time of the pipeline up to the superstates (whole: to the end)
    uint64_t dfa_bytes;  // whole: the loaded bytes of the file's DFAs
    uint64_t file_bytes; // whole: the file's size
};

// One branch ".*word(?I{n})" per word: an unanchored search for many
// literals, each reporting its own situation.
std::string literal_branches(int n) {
    std::string fp;
    uint32_t x = 12345;
    for (int i = 0; i < n; ++i) {
        if (i)
            fp += "|";
        fp += ".*(?I{" + std::to_string(i + 1) + "})";
        const int len = 6 + static_cast<int>(x % 7);
        for (int k = 0; k < len; ++k) {
            x = x * 1103515245u + 12345u;
            fp += static_cast<char>('a' + (x >> 16) % 26);
        }
    }
    return fp;
}

// A literal of `n` pseudo-random lower-case letters that sets a variable:
// one long chain of NFA states, one superstate per position.
std::string long_literal(int n) {
    std::string fp;
    uint32_t x = 4321;
    for (int k = 0; k < n; ++k) {
        x = x * 1103515245u + 12345u;
        fp += static_cast<char>('a' + (x >> 16) % 26);
    }
    return fp + "(?[v=1])";
}

// `n` branches built by `branch` from two pseudo-random words of 3 to 5
// letters and the branch's number.
std::string word_pairs(int n,
                       std::string (*branch)(const std::string &, const std::string &, int)) {
    std::string fp;
    uint32_t x = 777;
    auto word = [&x] {
        std::string w;
        x = x * 1103515245u + 12345u;
        const int len = 3 + static_cast<int>((x >> 16) % 3);
        for (int k = 0; k < len; ++k) {
            x = x * 1103515245u + 12345u;
            w += static_cast<char>('a' + (x >> 16) % 26);
        }
        return w;
    };
    for (int i = 0; i < n; ++i) {
        if (i)
            fp += "|";
        const std::string a = word();
        fp += branch(a, word(), i + 1);
    }
    return fp;
}

// `.*A[^\n]{1,30}B`: two words with a bounded gap between them.
std::string gap_branch(const std::string &a, const std::string &b, int i) {
    return ".*" + a + "[^\\n]{1,30}" + b + "(?I{" + std::to_string(i) + "})";
}

// `.*A.*B`: two words in this order, anything between them.
std::string dot_branch(const std::string &a, const std::string &b, int i) {
    return ".*" + a + ".*" + b + "(?I{" + std::to_string(i) + "})";
}

// A group repeated `n` times is expanded into 2n NFA states.
std::string repeated_group(int n) {
    return "(ab){" + std::to_string(n) + "}(?[v=1])";
}

std::vector<bench_case> cases() {
    std::vector<bench_case> list = {
        {"dot-a-dot12", ".*a.{12}(?[v=1])", nullptr},
        {"dot-a-dot16", ".*a.{16}(?[v=1])", nullptr},
        {"dot-a-dot16-expanded", ".*a.{16}(?[v=1])", tirvo_compile_set_no_count_extension},
        {"x100000", "x{100000}(?[x=1])", nullptr},
        {"x100000-no-count-superstates", "x{100000}(?[x=1])",
         tirvo_compile_set_no_count_superstates},
        {"dot-x2000-counters", ".*x{2000}(?[v=1])", nullptr},
        {"literals-1000", literal_branches(1000), nullptr},
        {"literals-3000", literal_branches(3000), nullptr},
        {"literal-64k", long_literal(64 * 1024), nullptr},
        {"literal-1m", long_literal(1024 * 1024), nullptr},
        {"ab-50000", repeated_group(50000), nullptr},
        {"ab-500000", repeated_group(500000), nullptr},
        {"nested-bounded-classes",
         ".*(a[bc]{2,5}d){1,3}[^x]{3,8}[0-9]{2,4}(?[v=1])|.*q[a-f]{1,6}z{2,3}(?[w=1])", nullptr},
        {"tls-client-hello",
         "\\x16\\x03[\\x00-\\x03].{2}\\x01.{3}\\x03[\\x00-\\x03].{32}(?[hello=1])"
         "(.{0,200}\\x00\\x00.{2}.{2}\\x00.{2}(?[sni=1])[a-z0-9.\\-]{1,64})?",
         nullptr},
        {"http-request",
         "(?i)(GET|POST|HEAD|PUT) /[^ \\r\\n]{0,400} HTTP/1\\.[01]\\r\\n(?[req=1])"
         "([^\\r\\n]{0,200}\\r\\n){0,30}"
         "(Host: [^\\r\\n]{1,100}\\r\\n(?[host=1])|User-Agent: [^\\r\\n]{0,300}\\r\\n(?[ua=1]))",
         nullptr},
        {"dns-query",
         ".{2}[\\x00\\x01][\\x00-\\x20]\\x00\\x01\\x00\\x00.{4}"
         "([\\x01-\\x3f][a-z]{1,63}){1,8}\\x00\\x00[\\x01\\x0f\\x10\\x1c](?[dns=1])",
         nullptr},
        {"sql-keywords",
         "(?i).*(union[ \\t]+(all[ \\t]+)?select|select[^;]*from|insert[ \\t]+into|"
         "drop[ \\t]+table|or[ \\t]+1=1|;[ \\t]*shutdown)(?[sqli=1])",
         nullptr},
        // Counters started at every position of an unanchored search: the
        // automaton explodes and the construction stops at its limit.
        {"explosion-guard", ".*select[^;]{1,80}from(?[sqli=1])", nullptr},
        // Fingerprints that cannot fit: each must stop within seconds at the
        // default limit and its memory bound.
        {"explode-dot-x-dot64-y", ".*X.{64}Y(?[v=1])", nullptr},
        {"explode-a-not-b-1000-c", ".*a[^b]{1000}c(?[v=1])", nullptr},
        {"explode-wide-class-dot21",
         ".*[!%')+/02468:<>@BDFHJLNPRTVXZ`bdfhjlnprtvxz|~].{21}(?[v=1])", nullptr},
        {"explode-100-gaps", word_pairs(100, gap_branch), nullptr},
        {"explode-50-dot-pairs", word_pairs(50, dot_branch), nullptr},
        // Bounded gaps after an unanchored start: a handful of superstates
        // with counting sets; without them the superstates multiply by the
        // counter values (and, but for the smallest, stop at the limit).
        {"gap-X-dot16-Y", ".*X.{16}Y(?I{1})", nullptr, true},
        {"gap-X-dot16-Y-no-counting-sets", ".*X.{16}Y(?I{1})", tirvo_compile_set_no_counting_sets,
         true},
        {"gap-A-dot0-100-B", ".*A.{0,100}B(?I{1})", nullptr, true},
        {"gap-A-dot0-100-B-no-counting-sets", ".*A.{0,100}B(?I{1})",
         tirvo_compile_set_no_counting_sets, true},
        {"gap-A-dot50-100-B", ".*A.{50,100}B(?I{1})", nullptr, true},
        {"gap-A-dot50-100-B-no-counting-sets", ".*A.{50,100}B(?I{1})",
         tirvo_compile_set_no_counting_sets, true},
        {"gap-X-dot1000-Y", ".*X.{1000}Y(?I{1})", nullptr, true},
        {"gap-X-dot1000-Y-no-counting-sets", ".*X.{1000}Y(?I{1})",
         tirvo_compile_set_no_counting_sets, true},
    };
    // Rule sets shaped like service-banner regex sets (bench/ruleset.h), a
    // branch per rule: the whole compile, file written and loaded.
    for (const int n : ruleset_sizes)
        list.push_back(
            {"ruleset-" + std::to_string(n), ruleset_fingerprint(ruleset_make(n)), nullptr, true});
    return list;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Limits far above the defaults, for files that a host would have to load
// with raised limits.
constexpr tirvo_load_limits raised_limits = {uint64_t{16} << 30, uint64_t{1} << 26,
                                             uint64_t{16} << 30};

// The loaded size of the file's DFAs and the file's size; status -2 when
// the file does not load, -3 when it loads only with raised limits.
void measure_file(const char *path, bench_result *r) {
    struct stat st {};
    if (stat(path, &st) == 0)
        r->file_bytes = static_cast<uint64_t>(st.st_size);
    tirvo_fingerprint *fp = nullptr;
    int rc = tirvo_load_fingerprint_file(path, &fp);
    if (rc == tirvo_load_error_limit) {
        tirvo_load_set_limits(&raised_limits);
        rc = tirvo_load_fingerprint_file(path, &fp);
        tirvo_load_set_limits(nullptr);
        if (rc == 0)
            r->status = -3;
    }
    if (rc != 0) {
        r->status = -2;
        return;
    }
    for (int32_t i = 0; i < fp->num_dfas; ++i)
        r->dfa_bytes += fp->dfas[i].data_size;
    tirvo_free_fingerprint(fp);
}

// Runs one case in this process.
bench_result run_case(const bench_case &c) {
    bench_result r{};
    tirvo_charset_init_predefined();
    tirvo_compile_ctx ctx;
    tirvo_compile_ctx_init(&ctx);
    FILE *f = std::tmpfile();
    if (!f || std::fwrite(c.fingerprint.data(), c.fingerprint.size(), 1, f) != 1) {
        r.status = -1;
        return r;
    }
    std::rewind(f);
    tirvo_compile_set_input(&ctx, f, "bench");
    tirvo_compile_set_quiet(&ctx);
    // Only a whole run writes the file; otherwise the run ends before it and
    // the name only completes the options as the program requires them.
    char path[] = "/tmp/superstate_bench_XXXXXX";
    if (c.whole) {
        const int fd = mkstemp(path);
        if (fd < 0) {
            r.status = -1;
            return r;
        }
        close(fd);
    }
    tirvo_compile_set_dfa_file_name(&ctx, c.whole ? path : "/dev/null");
    if (c.setup)
        c.setup(&ctx);
    const auto t0 = std::chrono::steady_clock::now();
    if (tirvo_pipeline_run(&ctx, tirvo_pipeline_stage_nfa) == 0) {
        const auto t1 = std::chrono::steady_clock::now();
        tirvo_pipeline_resume(&ctx, tirvo_pipeline_stage_superstates,
                              tirvo_pipeline_stage_superstates);
        r.dfa_ms = ms_since(t1);
        if (c.whole)
            tirvo_pipeline_resume(&ctx, tirvo_pipeline_stage_store, tirvo_pipeline_stage_last);
    }
    r.total_ms = ms_since(t0);
    r.status = ctx.error;
    r.states = static_cast<uint64_t>(ctx.num_superstates);
    tirvo_compile_cleanup(&ctx);
    if (c.whole && r.status == 0)
        measure_file(path, &r);
    if (c.whole)
        std::remove(path);
    return r;
}

// Runs one case in a child; `peak_kb` gets the child's peak resident size,
// `cpu_ms` its user and system time.
bool run_child(const bench_case &c, bench_result *out, long *peak_kb, double *cpu_ms) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // The child must not print the parent's buffered lines again.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(fds[0]);
        // The table shows the error code; the compile's own messages would
        // only break its lines.
        if (!std::freopen("/dev/null", "w", stderr))
            _exit(1);
        const bench_result r = run_case(c);
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    const ssize_t n = read(fds[0], out, sizeof *out);
    close(fds[0]);
    int wstatus = 0;
    struct rusage ru {};
    if (wait4(pid, &wstatus, 0, &ru) != pid)
        return false;
    *peak_kb = ru.ru_maxrss;
    *cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
              (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    return n == static_cast<ssize_t>(sizeof *out) && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
}

bool selected(const std::string &name, const std::vector<std::string> &filters) {
    if (filters.empty())
        return true;
    for (const std::string &f : filters)
        if (name.find(f) != std::string::npos)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    int repeats = 3;
    std::vector<std::string> filters;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++i]));
        else
            filters.push_back(argv[i]);
    }
    std::printf("%-34s %9s %9s %9s %9s %11s %8s %8s %8s %11s %9s\n", "case", "states", "dfa ms",
                "total ms", "cpu ms", "states/s", "peak MB", "B/state", "us/state", "DFA bytes",
                "file");
    for (const bench_case &c : cases()) {
        if (!selected(c.name, filters))
            continue;
        bench_result best{};
        long peak = 0;
        double best_cpu = 0;
        bool ok = true;
        for (int k = 0; k < repeats && ok; ++k) {
            bench_result r{};
            long kb = 0;
            double cpu = 0;
            ok = run_child(c, &r, &kb, &cpu);
            if (ok && (k == 0 || r.dfa_ms < best.dfa_ms))
                best = r;
            if (ok && (k == 0 || cpu < best_cpu))
                best_cpu = cpu;
            peak = std::max(peak, kb);
        }
        if (!ok) {
            std::printf("%-34s failed to run\n", c.name.c_str());
            continue;
        }
        const double rate = best.dfa_ms > 0 ? best.states / (best.dfa_ms / 1000.0) : 0;
        // Memory and processor time per superstate made (at a stop, per
        // superstate made before it).
        const double per = best.states ? static_cast<double>(best.states) : 1.0;
        std::printf("%-34s %9" PRIu64 " %9.1f %9.1f %9.1f %11.0f %8.1f %8.0f %8.1f", c.name.c_str(),
                    best.states, best.dfa_ms, best.total_ms, best_cpu, rate, peak / 1024.0,
                    peak * 1024.0 / per, best_cpu * 1000.0 / per);
        if (c.whole && (best.status == 0 || best.status == -3))
            std::printf(" %11" PRIu64 " %9" PRIu64, best.dfa_bytes, best.file_bytes);
        else
            std::printf(" %11s %9s", "-", "-");
        if (best.status == 2)
            std::printf("  (error 2: too large, refused)");
        else if (best.status == -2)
            std::printf("  (the file does not load)");
        else if (best.status == -3)
            std::printf("  (loads only with raised load limits)");
        else if (best.status != 0)
            std::printf("  (error %d)", best.status);
        std::printf("\n");
    }
    return 0;
}
