// Writes the seed corpus of fuzz_scan into the folder given as the only
// argument (made, with its parents, when missing). Per seed fingerprint its
// stream fed whole, cut into blocks of 1 to 7 bytes with the special
// characters 258 and 259 in between, and cut by a gap and the missing-data
// character; and the first seed fingerprint as a file of the input's own
// (its uncompressed records) with its stream.
#include "tests/fuzz/fuzz_engine_support.h"
#include "tests/support/temp_file.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<fuzz_step> cut_small(const std::string &stream) {
    std::vector<fuzz_step> plan;
    size_t n = 1;
    for (size_t at = 0; at < stream.size(); at += n, n = n % 7 + 1) {
        plan.push_back({fuzz_step::data, stream.substr(at, n), 0});
        if (plan.size() % 5 == 0)
            plan.push_back({fuzz_step::special, {}, 258u + plan.size() / 5 % 2});
    }
    return plan;
}

std::vector<fuzz_step> with_gap(const std::string &stream) {
    const size_t half = stream.size() / 2;
    return {{fuzz_step::data, stream.substr(0, half), 0},
            {fuzz_step::gap, {}, 2},
            {fuzz_step::data, stream.substr(half), 0},
            {fuzz_step::special, {}, 256},
            {fuzz_step::data, stream, 0}};
}

} // namespace

int main(int argc, char **argv) {
    std::string dir;
    if (const int status = seed_folder_of(argc, argv, &dir))
        return status;
    const std::vector<seed_fingerprint> &seeds = seed_fingerprints();
    for (size_t k = 0; k < seeds.size(); ++k) {
        const std::string stream(seeds[k].stream, seeds[k].stream_size);
        const std::string choice(1, static_cast<char>(k));
        const std::string name = seeds[k].name;
        if (!fuzz_write_seed(dir, name + "_whole",
                             choice + fuzz_encode_plan({{fuzz_step::data, stream, 0}})) ||
            !fuzz_write_seed(dir, name + "_cut", choice + fuzz_encode_plan(cut_small(stream))) ||
            !fuzz_write_seed(dir, name + "_gap", choice + fuzz_encode_plan(with_gap(stream))))
            return 1;
    }
    std::string records;
    if (!fuzz_compile_seed(seeds[0], &records))
        return 1;
    std::string own(1, '\xff');
    own += static_cast<char>(records.size() & 0xFF);
    own += static_cast<char>(records.size() >> 8 & 0xFF);
    own += records;
    own += fuzz_encode_plan(cut_small(std::string(seeds[0].stream, seeds[0].stream_size)));
    return fuzz_write_seed(dir, "own_file", own) ? 0 : 1;
}
