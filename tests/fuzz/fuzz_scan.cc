// libFuzzer target of stream matching: crashes and cut-dependence at once.
//
// The first input byte k chooses the fingerprint: below the number N of seed
// fingerprints (tests/fuzz/fuzz_engine_support.cc), the seed k, compiled once
// when the target starts; else the next two bytes (little-endian) give a
// length L and the next L bytes are the uncompressed records of a file of
// its own, which the target compresses and loads (the fuzzer mutates records,
// not deflate bits). The rest is a feeding plan (fuzz_decode_plan): data
// blocks, gaps and special characters.
//
// The plan is fed twice on fresh streams: cut as the plan cuts it, and with
// every run of consecutive data blocks joined into one call (gaps and
// special characters at the same offsets), each time followed by the end of
// data. The situations reported (with their stream offsets, in order) and the
// shared frames afterwards must be the same; a difference is printed and
// aborts.
#include "tests/fuzz/fuzz_engine_support.h"
#include "tests/runtime/loader/fp_test_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// A seed fingerprint, loaded and bound for the life of the process.
struct seed_file {
    tirvo_fingerprint *fp;
    std::unique_ptr<fuzz_bound> bound;

    seed_file(tirvo_fingerprint *file) : fp(file), bound(std::make_unique<fuzz_bound>(file)) {}
    seed_file(seed_file &&o) noexcept : fp(o.fp), bound(std::move(o.bound)) { o.fp = nullptr; }
    seed_file(const seed_file &) = delete;
    ~seed_file() {
        bound.reset();
        tirvo_free_fingerprint(fp);
    }
};

std::vector<seed_file> &seed_files() {
    static std::vector<seed_file> files;
    return files;
}

void print(const char *what, const std::vector<fuzz_seen> &seen) {
    std::fprintf(stderr, "%s:", what);
    for (const fuzz_seen &s : seen)
        std::fprintf(stderr, " %" PRIu32 "@%" PRIu64, s.value, s.at);
    std::fprintf(stderr, "\n");
}

void compare(const fuzz_bound &bound, const std::vector<fuzz_step> &plan) {
    fuzz_stream cut(bound);
    fuzz_stream whole(bound);
    if (!cut.ready || !whole.ready)
        return;
    fuzz_feed(cut, plan, false);
    fuzz_feed(whole, plan, true);
    // FUZZ_SCAN_PRINT=1 shows what an input reports, for reading findings.
    static const bool show = std::getenv("FUZZ_SCAN_PRINT") != nullptr;
    if (show)
        print("cut", cut.seen);
    if (cut.seen == whole.seen && cut.shared_bytes() == whole.shared_bytes())
        return;
    print("cut", cut.seen);
    print("whole", whole.seen);
    std::fprintf(stderr, "fuzz_scan: the situations depend on the cuts\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_engine_quiet();
    for (const seed_fingerprint &seed : seed_fingerprints()) {
        std::string records;
        tirvo_fingerprint *fp = nullptr;
        if (fuzz_compile_seed(seed, &records))
            fp = fuzz_load_bytes(fp_test_zlib(records));
        if (!fp) {
            std::fprintf(stderr, "fuzz_scan: seed fingerprint %s does not compile or load\n",
                         seed.name);
            std::abort();
        }
        seed_files().emplace_back(fp);
        if (!seed_files().back().bound->agent) {
            std::fprintf(stderr, "fuzz_scan: seed fingerprint %s does not bind\n", seed.name);
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const size_t choice = data[0];
    if (choice < seed_files().size()) {
        compare(*seed_files()[choice].bound, fuzz_decode_plan(in.substr(1)));
        return 0;
    }
    if (size < 3)
        return 0;
    const size_t length = std::min<size_t>(data[1] | size_t{data[2]} << 8, size - 3);
    tirvo_fingerprint *fp = fuzz_load_bytes(fp_test_zlib(std::string(in.substr(3, length))));
    if (!fp)
        return 0;
    {
        fuzz_bound bound(fp);
        if (bound.agent)
            compare(bound, fuzz_decode_plan(in.substr(3 + length)));
    }
    tirvo_free_fingerprint(fp);
    return 0;
}
