// Writes the seed corpus of fuzz_engine_file into the folder given as the
// only argument (made, with its parents, when missing): the uncompressed
// records of every seed fingerprint compiled, and of the loader tests'
// hand-built sample file.
#include "tests/fuzz/fuzz_engine_support.h"
#include "tests/store/fp_test_file.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    for (const seed_fingerprint &seed : seed_fingerprints()) {
        std::string records;
        if (!fuzz_compile_seed(seed, &records) || !fuzz_write_seed(dir, seed.name, records))
            return 1;
    }
    return fuzz_write_seed(dir, "sample", fp_test_records(fp_test_sample_file())) ? 0 : 1;
}
