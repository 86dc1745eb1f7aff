// libFuzzer target of the engine over hostile files: the input is the
// uncompressed record stream of a fingerprint file, which the target
// compresses and loads (so that the fuzzer mutates records and fields, not
// deflate bits). Whatever the loader accepts is bound into an agent and fed
// a fixed stream: text the seed fingerprints react to, every byte value,
// digits and record-marking headers, in blocks of several sizes, with gaps
// and every special character; halfway through, the matcher is cloned and
// both go on. The engine must stay clear of assertions, sanitizer reports
// and hangs.
#include "tests/fuzz/fuzz_engine_support.h"
#include "tests/runtime/loader/fp_test_file.h"

#include <string>
#include <vector>

namespace {

// The fixed stream: the seed fingerprints' streams and every byte value.
std::vector<fuzz_step> fixed_plan() {
    std::string text;
    for (const seed_fingerprint &seed : seed_fingerprints())
        text.append(seed.stream, seed.stream_size);
    for (int c = 0; c < 256; ++c)
        text += static_cast<char>(c);
    text += "0123456789 0x7fffffff 4294967296 -12 \x80\x00\x00\x04GET /admin/ HTTP/1.0\r\n";
    std::vector<fuzz_step> plan;
    size_t at = 0;
    size_t n = 1;
    while (at < text.size()) {
        plan.push_back({fuzz_step::data, text.substr(at, n), 0});
        at += n;
        n = n * 3 % 97 + 1;
    }
    plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(plan.size() / 3),
                {fuzz_step::special, {}, 258});
    plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(plan.size() / 2),
                {fuzz_step::gap, {}, 3});
    plan.insert(plan.end() - 2, {fuzz_step::special, {}, 259});
    plan.insert(plan.end() - 1, {fuzz_step::special, {}, 256});
    return plan;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_engine_quiet();
    static const std::vector<fuzz_step> plan = fixed_plan();
    tirvo_fingerprint *fp =
        fuzz_load_bytes(fp_test_zlib(std::string(reinterpret_cast<const char *>(data), size)));
    if (!fp)
        return 0;
    {
        fuzz_bound bound(fp);
        fuzz_stream s(bound);
        if (s.ready) {
            const size_t half = plan.size() / 2;
            fuzz_feed(s, {plan.begin(), plan.begin() + static_cast<std::ptrdiff_t>(half)}, true);
            // The stream goes on in a clone of a clone; the source and the
            // first clone are torn down on the way.
            tirvo_matcher copy{};
            if (tirvo_matcher_clone(&copy, &s.m, bound.matchable) == 0) {
                tirvo_matcher_uninit(&s.m);
                tirvo_matcher_clone(&s.m, &copy, bound.matchable);
                tirvo_matcher_uninit(&copy);
            }
            fuzz_feed(s, {plan.begin() + static_cast<std::ptrdiff_t>(half), plan.end()}, false);
        }
    }
    tirvo_free_fingerprint(fp);
    return 0;
}
