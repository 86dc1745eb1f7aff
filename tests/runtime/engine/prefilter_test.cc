// The literal prefilter's parts on their own: the windows the loader derives
// for compiled fingerprints (worked out by hand from the automaton of an
// unanchored search), and the window filter on every path the processor
// has against the scalar one. The walk itself is checked by the engine
// tests with the prefilter forced on and off (prefilter_property_test and
// the match_*_prefilter_test copies).
#include "runtime/engine/tirvo_eng_prefilter.h"
#include "runtime/engine/tirvo_eng_walk.h"
#include "runtime/loader/tirvo_load_aids.h"
#include "runtime/loader/tirvo_load_prefilter.h"
#include "tests/runtime/engine/stream_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The windows of the main DFA of `text`: "k: w1 w2 ..." in byte order, or
// "k: N windows" for more than 8, or "none".
std::string windows_of(const std::string &text) {
    fp_engine e(text);
    if (!e.ready())
        return "error: " + e.error;
    std::vector<uint32_t> words(TIRVO_PREFILTER_MAX_WINDOWS);
    tirvo_prefilter_windows w{};
    w.words = words.data();
    tirvo_prefilter_derive(&e.files[0]->dfas[0], &w);
    if (w.width == 0)
        return "none";
    std::string out = std::to_string(w.width) + ":";
    if (w.count > 8)
        return out + " " + std::to_string(w.count) + " windows";
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < w.count; ++i) {
        std::string t;
        for (int b = 0; b < w.width; ++b)
            t += static_cast<char>(words[i] >> (8 * b));
        texts.push_back(t);
    }
    std::sort(texts.begin(), texts.end());
    for (const std::string &t : texts)
        out += " " + t;
    return out;
}

TEST(Prefilter, LoaderDerivesTheWindowsThatLeaveTheLoop) {
    const struct {
        const char *text;
        const char *windows;
    } cases[] = {
        // Four-byte prefixes of the words; "abab" joins the walk a byte
        // later (both end after "ab").
        {"(?I{1}).*abcd|(?I{2}).*abxy", "4: abcd abxy"},
        // A word of three bytes reaches its report at the third: windows of 3.
        {"(?I{1}).*abc", "3: abc"},
        {"(?I{1}).*abcdef|(?I{2}).*abcxyz|(?I{3}).*bcd", "3: abc bcd"},
        {"(?I{1}).*ab|(?I{2}).*cd", "2: ab cd"},
        // The walk after "abc" never joins the one a byte later: every
        // fourth byte.
        {"(?I{1}).*abc.*def", "4: 256 windows"},
        // 16^4 windows of 4 are too many; 16^3 of 3 are not.
        {"(?I{1}).*[a-p][a-p][a-p][a-p]z", "3: 4096 windows"},
        // An exit straight into a report: windows of one byte, no prefilter.
        {"(?I{1}).*a|(?I{2}).*bcd", "none"},
        // Anchored: the initial state loops on no byte.
        {"(?I{1})abcd", "none"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(windows_of(c.text), c.windows) << c.text;
}

// A prefilter made from `windows` of `width` bytes.
struct made_prefilter {
    std::vector<uint32_t> words;
    std::vector<uint64_t> bits;
    tirvo_prefilter pf{};

    made_prefilter(const std::vector<std::string> &windows, int width) {
        for (const std::string &w : windows) {
            uint32_t word = 0;
            for (int b = 0; b < width; ++b)
                word |= static_cast<uint32_t>(static_cast<uint8_t>(w[b])) << (8 * b);
            words.push_back(word);
        }
        tirvo_prefilter_windows list{0, width, 1, static_cast<uint32_t>(words.size()),
                                     words.data()};
        bits.resize(tirvo_prefilter_bitmap_bytes(list.count) / 8);
        tirvo_prefilter_make(&pf, &list, bits.data());
    }
};

// Random text over "abcd" and spaces with the windows planted now and then.
std::string planted_text(std::mt19937 &rng, const std::vector<std::string> &windows, size_t n) {
    std::string s;
    while (s.size() < n) {
        if (rng() % 23 == 0)
            s += windows[rng() % windows.size()];
        else
            s += "abcd "[rng() % 5];
    }
    s.resize(n);
    return s;
}

// Every path the processor has finds the first candidate the scalar filter
// finds, for blocks of 0 to 100 bytes at every start; the block ends where
// its allocation does, so a read beyond it shows under AddressSanitizer.
// The scalar filter misses no planted window.
TEST(Prefilter, EveryFilterPathFindsTheScalarOnesCandidate) {
    const struct {
        std::vector<std::string> windows;
        int width;
    } sets[] = {
        {{"abcd", "dcba", "bbbb"}, 4},
        {{"abc", "cab"}, 3},
        {{"ab", "ba", "dd"}, 2},
    };
    const tirvo_eng_prefilter_fn scalar = tirvo_eng_prefilter_of(tirvo_eng_simd_scalar);
    ASSERT_NE(scalar, nullptr);
    std::mt19937 rng(7);
    for (const auto &set : sets) {
        const made_prefilter m(set.windows, set.width);
        for (int round = 0; round < 20; ++round) {
            const size_t n = static_cast<size_t>(rng() % 101);
            const std::string text = planted_text(rng, set.windows, n);
            const auto block = std::make_unique<uint8_t[]>(n);
            std::memcpy(block.get(), text.data(), n);
            const uint8_t *end = block.get() + n;
            for (size_t start = 0; start <= n; ++start) {
                const uint8_t *p = block.get() + start;
                const uint8_t *want = scalar(&m.pf, p, end);
                const uint8_t *last = n - start >= 3 ? end - 3 : p;
                ASSERT_TRUE(want >= p && want <= last) << text << " from " << start;
                // Positions with 4 bytes to read are tested; the others
                // are left to the walk.
                const size_t at = text.find(set.windows[0], start);
                if (at != std::string::npos && at + 4 <= n) {
                    EXPECT_LE(want - block.get(), static_cast<ptrdiff_t>(at))
                        << text << " from " << start;
                }
                for (tirvo_eng_simd s :
                     {tirvo_eng_simd_sse2, tirvo_eng_simd_avx2, tirvo_eng_simd_avx512}) {
                    const tirvo_eng_prefilter_fn f = tirvo_eng_prefilter_of(s);
                    if (f) {
                        ASSERT_EQ(f(&m.pf, p, end) - block.get(), want - block.get())
                            << tirvo_eng_simd_name(s) << ", " << text << " from " << start;
                    }
                }
            }
        }
    }
}

// The prefiltered walk, over the 256-wide and over the compact table, stops
// where the bare walk stops, in the same state,
// over blocks cut at random out of text dense in the words and their
// prefixes; each walk goes on from where the other stopped (as the engine
// does after a stop), now and then from the looping state or another plain
// one (as after a new block). Reports alone would not show a walk that
// resumes later than it should: the state it keeps at a cut would differ
// for a few bytes.
TEST(Prefilter, WalkStopsWhereTheBareWalkStopsInTheSameState) {
    const struct {
        const char *text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"(?I{1}).*abcd|(?I{2}).*abxy|(?I{3}).*bcab|(?I{4}).*cabcabc",
         {"abcd", "abxy", "bcab", "cabcabc", "ab", "abc", "cab", "bca", "xx", "y"}},
        {"(?I{1}).*abc.*def", {"abc", "def", "ab", "de", "q", "cab"}},
        {"(?I{1}).*[a-p][a-p][a-p][a-p]z", {"abcd", "z", "qq", "pz", " "}},
    };
    std::mt19937 rng(31);
    int compact = 0;
    for (const auto &c : cases) {
        fp_engine e(c.text);
        ASSERT_TRUE(e.ready()) << e.error;
        const tirvo_fp_dfa &dfa = e.files[0]->dfas[0];
        ASSERT_TRUE(dfa.aids && dfa.aids->prefilter) << c.text;
        ASSERT_FALSE(tirvo_fp_dfa_wide(&dfa));
        const auto *table = static_cast<const uint16_t *>(dfa.table);
        const auto first_active = static_cast<uint32_t>(dfa.first_active_state);
        const tirvo_prefilter *pf = dfa.aids->prefilter;
        compact += dfa.aids->compact != nullptr;
        const auto bare = [table, first_active](uint32_t *s, const uint8_t *p, const uint8_t *end) {
            return tirvo_eng_dfa_scan(table, first_active, s, p, end);
        };
        for (int round = 0; round < 30; ++round) {
            std::string text;
            while (text.size() < 2000)
                text += rng() % 3 ? c.pieces[rng() % c.pieces.size()]
                                  : std::string(1, "abcdxyz "[rng() % 8]);
            const auto *data = reinterpret_cast<const uint8_t *>(text.data());
            const uint8_t *pa = data, *pb = data, *pc = data;
            uint32_t sa = pf->state, sb = sa, sc = sa;
            while (pb != data + text.size()) {
                const uint8_t *end = std::min(data + text.size(), pb + 1 + rng() % 300);
                pa = tirvo_eng_dfa_scan_prefilter(table, first_active, pf, &sa, pa, end, bare);
                pb = tirvo_eng_dfa_scan(table, first_active, &sb, pb, end);
                ASSERT_EQ(pa - data, pb - data) << c.text << " round " << round;
                ASSERT_EQ(sa, sb) << c.text << " round " << round << " at " << (pb - data);
                if (dfa.aids->compact) {
                    // The same walk over the compact table.
                    pc = tirvo_eng_dfa_scan_prefilter_compact(dfa.aids, first_active, &sc, pc, end,
                                                              bare);
                    ASSERT_EQ(pc - data, pb - data) << c.text << " compact, round " << round;
                    ASSERT_EQ(sc, sb) << c.text << " compact, round " << round;
                }
                if (rng() % 4 == 0)
                    sb = rng() % 2 ? pf->state : static_cast<uint32_t>(rng() % first_active);
                sa = sc = sb;
                pc = pb;
            }
        }
    }
    EXPECT_GT(compact, 0);
}

} // namespace
