// Speed of the DFA main loop, in MB/s.
//
// Each measurement is repeated until about `-s` seconds of processor time
// have passed (default 1) and taken as the fastest of three rounds:
// 1. the loop alone (tirvo_eng_dfa_scan) on a hand-made DFA of 256 plain
//    states with 16-bit entries (a 128 KB table, which fits in L2), whose
//    targets are pseudo-random so that every byte goes to another row: the
//    worst case, one dependent load from L2 per byte;
// 2. the same table with 32-bit entries (256 KB);
// 3. the whole engine: a fingerprint compiled in process that searches for
//    any of 150 words of 8 letters (about 1000 states, a 16-bit table of
//    about 500 KB, in L2), fed to a matcher in blocks of 65534 bytes of
//    random lower-case text in which the words are rare.
// The figures go into bench/scan_bench.md.
#include "automata/tirvo_charset.h"
#include "compiler/tirvo_compile_ctx.h"
#include "compiler/tirvo_pipeline.h"
#include "engine/tirvo_eng_dfa.h"

#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile uint32_t sink;

// Processor time of the process: the figures do not depend on how busy the
// machine is with other programs.
double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

uint32_t next_random(uint32_t *seed) {
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 8;
}

template <class Entry>
double measure(const std::vector<Entry> &table, uint32_t first_active,
               const std::vector<uint8_t> &data, double seconds) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        uint32_t state = 0;
        uint64_t bytes = 0;
        const double start = cpu_seconds();
        double elapsed = 0;
        do {
            for (int i = 0; i < 64; ++i) {
                const uint8_t *p = data.data();
                const uint8_t *end = p + data.size();
                while (p != end)
                    p = tirvo_eng_dfa_scan(table.data(), first_active, &state, p, end);
                bytes += data.size();
            }
            elapsed = cpu_seconds() - start;
        } while (elapsed < seconds / 3);
        const double rate = static_cast<double>(bytes) / elapsed / 1e6;
        if (rate > best)
            best = rate;
        // Keep the walk observable so that it is not optimised away.
        sink = sink + state;
    }
    return best;
}

template <class Entry>
std::vector<Entry> random_table(uint32_t states, uint32_t *seed) {
    std::vector<Entry> table(static_cast<size_t>(states) * 256);
    for (auto &e : table)
        e = static_cast<Entry>(next_random(seed) % states);
    return table;
}

int count_situations(void *user, uint32_t value, uint16_t) {
    if (value < 0x11500)
        ++*static_cast<uint64_t *>(user);
    return 0;
}

int keep_all(void *, uint32_t, int) {
    return 1;
}

// Compiles `text` into the file `path`; 0 on success.
int compile(const std::string &text, const char *path) {
    tirvo_charset_init_predefined();
    tirvo_compile_ctx ctx;
    tirvo_compile_ctx_init(&ctx);
    FILE *f = std::tmpfile();
    if (!f)
        return -1;
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    tirvo_compile_set_input(&ctx, f, "bench");
    tirvo_compile_set_quiet(&ctx);
    tirvo_compile_set_dfa_file_name(&ctx, path);
    const int status = tirvo_compile_run(&ctx);
    tirvo_compile_cleanup(&ctx);
    return status;
}

// The whole engine over a word search; prints one row of the table.
void measure_engine(double seconds, uint32_t *seed) {
    std::string text = "(?I{1}).*(";
    for (int w = 0; w < 150; ++w) {
        if (w)
            text += '|';
        for (int i = 0; i < 8; ++i)
            text += static_cast<char>('a' + next_random(seed) % 26);
    }
    text += ')';
    char path[] = "/tmp/scan_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return;
    close(fd);
    tirvo_fingerprint *fp = nullptr;
    if (compile(text, path) != 0 || tirvo_load_fingerprint_file(path, &fp) != 0) {
        std::remove(path);
        std::printf("| engine | compile or load failed | | |\n");
        return;
    }
    std::remove(path);
    tirvo_matchable *m = tirvo_matchable_new();
    tirvo_matchable_add_file(m, fp);
    tirvo_agent *agent = tirvo_agent_new(1, &m, keep_all, nullptr);
    void *shared = tirvo_agent_new_shared_frame(agent);
    tirvo_eng_thread_init();
    std::vector<uint8_t> data(65534);
    for (auto &b : data)
        b = static_cast<uint8_t>('a' + next_random(seed) % 26);
    tirvo_matcher matcher;
    tirvo_matcher_init(&matcher, m);
    double best = 0;
    uint64_t found = 0;
    for (int round = 0; round < 3; ++round) {
        uint64_t bytes = 0;
        const double start = cpu_seconds();
        double elapsed = 0;
        do {
            for (int i = 0; i < 16; ++i) {
                tirvo_match_block(agent, shared, &matcher, nullptr, data.data(), data.size(),
                                  count_situations, &found);
                bytes += data.size();
            }
            elapsed = cpu_seconds() - start;
        } while (elapsed < seconds / 3);
        const double rate = static_cast<double>(bytes) / elapsed / 1e6;
        if (rate > best)
            best = rate;
    }
    const tirvo_fp_dfa *dfa = &fp->dfas[0];
    std::printf("| engine, 150 words (%llu situations) | %d | %zu | %.0f |\n",
                static_cast<unsigned long long>(found), dfa->num_states,
                static_cast<size_t>(dfa->num_states) * (tirvo_fp_dfa_wide(dfa) ? 1024 : 512) /
                    1024,
                best);
    tirvo_matcher_uninit(&matcher);
    tirvo_eng_thread_uninit();
    tirvo_agent_free_shared_frame(shared);
    tirvo_agent_free(agent);
    tirvo_free_fingerprint(fp);
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 1.0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-s") == 0)
            seconds = std::atof(argv[i + 1]);
    uint32_t seed = 12345;
    std::vector<uint8_t> data(65534);
    for (auto &b : data)
        b = static_cast<uint8_t>(next_random(&seed));
    const uint32_t states = 256;
    const auto narrow = random_table<uint16_t>(states, &seed);
    const auto wide = random_table<uint32_t>(states, &seed);
    std::printf("| table | states | table KB | MB/s |\n|---|---:|---:|---:|\n");
    std::printf("| 16-bit | %u | %zu | %.0f |\n", states, narrow.size() * 2 / 1024,
                measure(narrow, states, data, seconds));
    std::printf("| 32-bit | %u | %zu | %.0f |\n", states, wide.size() * 4 / 1024,
                measure(wide, states, data, seconds));
    tirvo_eng_set_error_stream(stderr);
    tirvo_eng_set_warning_stream(stderr);
    tirvo_eng_set_debug_stream(stderr);
    measure_engine(seconds, &seed);
    return 0;
}
