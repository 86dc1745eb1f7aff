// The stop-byte search on every path the processor has, against a plain
// loop over the set: sets of every size and form, every byte value, stops
// at every position of a vector and none, blocks of 0 to 130 bytes at
// unaligned starts. The block ends where its allocation ends (AddressSanitizer
// sees any read beyond it) and the bytes before it are stop bytes (a read
// before the start shows as a stop found too early).
#include "runtime/engine/tirvo_eng_search.h"
#include "runtime/loader/tirvo_load_aids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

// A stop set as a list of bytes, with the form the loader should choose.
struct set_case {
    const char *name;
    std::vector<uint8_t> bytes;
    tirvo_accel_form form;
};

// b, b + 0x11, b + 0x22, ...: every high nibble has its own low nibble, so
// each byte needs a bucket of its own.
std::vector<uint8_t> diagonal(int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<uint8_t>(i * 0x11));
    return v;
}

std::vector<uint8_t> range(int first, int last) {
    std::vector<uint8_t> v;
    for (int b = first; b <= last; ++b)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}

std::vector<uint8_t> all_but(std::vector<uint8_t> out) {
    std::vector<uint8_t> v;
    for (int b = 0; b < 256; ++b)
        if (std::find(out.begin(), out.end(), b) == out.end())
            v.push_back(static_cast<uint8_t>(b));
    return v;
}

std::vector<uint8_t> random_bytes(int n, uint32_t seed) {
    std::vector<uint8_t> v = {0x00, 0x80, 0xFF};
    std::mt19937 rng(seed);
    while (v.size() < static_cast<size_t>(n)) {
        const auto b = static_cast<uint8_t>(rng());
        if (std::find(v.begin(), v.end(), b) == v.end())
            v.push_back(b);
    }
    return v;
}

const std::vector<set_case> &set_cases() {
    static const std::vector<set_case> cases = {
        {"none", {}, tirvo_accel_form_nibbles},
        {"1: 0x00", {0x00}, tirvo_accel_form_byte},
        {"1: 0x80", {0x80}, tirvo_accel_form_byte},
        {"1: 0xFF", {0xFF}, tirvo_accel_form_byte},
        {"2: 0x00 0xFF", {0x00, 0xFF}, tirvo_accel_form_nibbles},
        {"3: CR LF 0x80", {'\r', '\n', 0x80}, tirvo_accel_form_nibbles},
        {"8 buckets", diagonal(8), tirvo_accel_form_nibbles},
        {"9 buckets", diagonal(9), tirvo_accel_form_bitmap},
        {"16: a-p", range('a', 'p'), tirvo_accel_form_nibbles},
        {"16 buckets", diagonal(16), tirvo_accel_form_bitmap},
        {"17",
         [] {
             auto v = diagonal(16);
             v.push_back(0x80);
             return v;
         }(),
         tirvo_accel_form_bitmap},
        {"9 columns",
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         tirvo_accel_form_nibbles},
        // Nine high nibbles with different low nibbles, but only four low
        // nibbles: buckets by low nibble.
        {"9 rows 4 columns",
         {0x00, 0x11, 0x22, 0x33, 0x40, 0x41, 0x50, 0x52, 0x60, 0x63, 0x71, 0x72, 0x81, 0x83},
         tirvo_accel_form_nibbles},
        {"100 random", random_bytes(100, 5), tirvo_accel_form_bitmap},
        {"255: all but A", all_but({'A'}), tirvo_accel_form_nibbles},
        {"255: all but 0x00", all_but({0x00}), tirvo_accel_form_nibbles},
        {"254: all but 0x80 0xFF", all_but({0x80, 0xFF}), tirvo_accel_form_nibbles},
    };
    return cases;
}

tirvo_accel_set make_set(const std::vector<uint8_t> &bytes) {
    uint64_t bits[4] = {};
    for (uint8_t b : bytes)
        bits[b >> 6] |= uint64_t{1} << (b & 63);
    tirvo_accel_set set;
    tirvo_accel_set_make(&set, bits);
    return set;
}

// A set placed 8 bytes past a 16-byte boundary, as a host's allocator may
// place the aids: the search must not count on aligned tables.
struct misaligned_set {
    alignas(16) unsigned char raw[sizeof(tirvo_accel_set) + 8];
    const tirvo_accel_set *set;
    explicit misaligned_set(const tirvo_accel_set &s) : set(new (raw + 8) tirvo_accel_set(s)) {}
};

// The paths this processor runs, each with its name.
std::vector<std::pair<std::string, tirvo_eng_search_fn>> paths() {
    std::vector<std::pair<std::string, tirvo_eng_search_fn>> v;
    for (auto s :
         {tirvo_eng_simd_scalar, tirvo_eng_simd_sse2, tirvo_eng_simd_avx2, tirvo_eng_simd_avx512})
        if (tirvo_eng_search_fn f = tirvo_eng_search_of(s))
            v.emplace_back(tirvo_eng_simd_name(s), f);
    return v;
}

// One stop set of the table; `in`, `quiet` and `stop` tell its bytes apart
// (no case stops on all 256, so there are always quiet bytes).
class Search : public testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        for (uint8_t b : c().bytes)
            in[b] = true;
        for (int b = 0; b < 256; ++b)
            (in[b] ? stop : quiet).push_back(static_cast<uint8_t>(b));
        ASSERT_FALSE(quiet.empty());
    }
    const set_case &c() const { return set_cases()[GetParam()]; }
    bool in[256] = {};          // per byte: in the set
    std::vector<uint8_t> quiet; // the bytes outside the set, ascending
    std::vector<uint8_t> stop;  // the bytes in it, ascending
};

TEST_P(Search, TheLoaderListsTheSetInItsForm) {
    const tirvo_accel_set set = make_set(c().bytes);
    EXPECT_EQ(set.n, c().bytes.size());
    EXPECT_EQ(set.form, c().form);
    const size_t listed = std::min<size_t>(c().bytes.size(), TIRVO_ACCEL_MAX_EXITS);
    EXPECT_EQ(std::vector<uint8_t>(set.bytes, set.bytes + listed),
              std::vector<uint8_t>(stop.begin(), stop.begin() + static_cast<long>(listed)));
}

// Every byte value alone in a stretch of bytes that do not stop: found
// exactly when it is in the set, on every path and in every vector width.
TEST_P(Search, EveryByteValueIsClassifiedAsTheSetSays) {
    const misaligned_set placed(make_set(c().bytes));
    const tirvo_accel_set &set = *placed.set;
    for (const auto &[name, search] : paths()) {
        for (size_t at : {0, 5, 16, 37, 63, 64, 100}) {
            for (int b = 0; b < 256; ++b) {
                std::vector<uint8_t> data(130, quiet[0]);
                data[at] = static_cast<uint8_t>(b);
                const uint8_t *r = search(&set, data.data(), data.data() + data.size());
                ASSERT_EQ(r - data.data(), in[b] ? static_cast<ptrdiff_t>(at) : 130)
                    << name << ": byte " << b << " at " << at;
            }
        }
    }
}

// Random blocks of quiet bytes (all quiet byte values, so that every lookup
// is exercised) with the first stop at each position or none, further stops
// behind it, at several misalignments.
TEST_P(Search, FindsTheFirstStopInBlocksOfEveryLength) {
    const misaligned_set placed(make_set(c().bytes));
    const tirvo_accel_set &set = *placed.set;
    std::mt19937 rng(static_cast<uint32_t>(GetParam()));
    for (const auto &[name, search] : paths()) {
        for (size_t offset : {0, 1, 7, 15, 33}) {
            for (size_t length = 0; length <= 130; ++length) {
                // first == length: no stop at all
                for (size_t first = 0; first <= length; ++first) {
                    if (stop.empty() && first != length)
                        continue;
                    // Exactly as long as the block and what lies before it.
                    auto buffer = std::make_unique<uint8_t[]>(offset + length);
                    uint8_t *block = buffer.get() + offset;
                    for (size_t i = 0; i < offset; ++i)
                        buffer[i] = stop.empty() ? quiet[0] : stop[rng() % stop.size()];
                    for (size_t i = 0; i < length; ++i)
                        block[i] = quiet[rng() % quiet.size()];
                    if (first < length) {
                        block[first] = stop[rng() % stop.size()];
                        for (size_t i = first + 1; i < length; ++i)
                            if (rng() % 8 == 0)
                                block[i] = stop[rng() % stop.size()];
                    }
                    const uint8_t *r = search(&set, block, block + length);
                    ASSERT_EQ(r - block, static_cast<ptrdiff_t>(first))
                        << name << ": length " << length << " offset " << offset;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, Search, testing::Range<size_t>(0, set_cases().size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             std::string name;
                             for (char ch : std::string(set_cases()[info.param].name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Forcing a path: the one asked for when the processor has it, else the
// best it has; the search in force is then that path's.
TEST(SearchSetting, ForcingAPathFallsBackToTheBestThereIs) {
    for (auto s :
         {tirvo_eng_simd_scalar, tirvo_eng_simd_sse2, tirvo_eng_simd_avx2, tirvo_eng_simd_avx512}) {
        const tirvo_eng_simd got = tirvo_eng_set_simd(s);
        EXPECT_EQ(got, tirvo_eng_search_of(s) ? s : tirvo_eng_simd_best())
            << tirvo_eng_simd_name(s);
        EXPECT_EQ(tirvo_eng_simd_in_force(), got);
        EXPECT_EQ(tirvo_eng_search_in_force.load(), tirvo_eng_search_of(got));
    }
    EXPECT_EQ(tirvo_eng_set_simd(tirvo_eng_simd_auto), tirvo_eng_simd_best());
    EXPECT_NE(tirvo_eng_search_of(tirvo_eng_simd_scalar), nullptr);
    EXPECT_EQ(tirvo_eng_search_of(tirvo_eng_simd_auto), nullptr);
}

} // namespace
