// Speed of the DFA main loop, in MB/s.
//
// Two measurements over the same 64 KB of pseudo-random bytes, each repeated
// until about `-s` seconds have passed (default 1) and taken as the fastest
// of three rounds:
// 1. the loop alone (tirvo_eng_dfa_scan) on a hand-made DFA of 256 plain
//    states with 16-bit entries (a 128 KB table, which fits in L2), whose
//    targets are pseudo-random so that every byte goes to another row;
// 2. the same table with 32-bit entries (256 KB).
// The figures go into bench/scan_bench.md.
#include "engine/tirvo_eng_dfa.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

volatile uint32_t sink;

uint32_t next_random(uint32_t *seed) {
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 8;
}

template <class Entry>
double measure(const std::vector<Entry> &table, uint32_t first_active,
               const std::vector<uint8_t> &data, double seconds) {
    using clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        uint32_t state = 0;
        uint64_t bytes = 0;
        const auto start = clock::now();
        double elapsed = 0;
        do {
            for (int i = 0; i < 64; ++i) {
                const uint8_t *p = data.data();
                const uint8_t *end = p + data.size();
                while (p != end)
                    p = tirvo_eng_dfa_scan(table.data(), first_active, &state, p, end);
                bytes += data.size();
            }
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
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
    return 0;
}
