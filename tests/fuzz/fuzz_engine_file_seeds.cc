// Writes the seed corpus of fuzz_engine_file into the folder given as the
// only argument (made, with its parents, when missing): the uncompressed
// records of every seed fingerprint compiled, and of the loader tests'
// hand-built sample file.
#include "tests/fuzz/fuzz_engine_support.h"
#include "tests/runtime/loader/fp_test_file.h"
#include "tests/support/temp_file.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    std::string dir;
    if (const int status = seed_folder_of(argc, argv, &dir))
        return status;
    for (const seed_fingerprint &seed : seed_fingerprints()) {
        std::string records;
        if (!fuzz_compile_seed(seed, &records) || !fuzz_write_seed(dir, seed.name, records))
            return 1;
    }
    return fuzz_write_seed(dir, "sample", fp_test_records(fp_test_sample_file())) ? 0 : 1;
}
