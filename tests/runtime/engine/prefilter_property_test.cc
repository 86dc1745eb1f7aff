// The prefiltered walk is exact: random sets of unanchored words over
// "abc" (x stands for every other byte) whose words share prefixes and
// contain one another, over inputs of 40 to 400 bytes dense in words,
// prefixes of words and stretches of x, with the prefilter forced on.
// - Over bytes, every feeding (whole, random blocks, one byte at a time,
//   cloned with both going on, 32-bit tables) reports what the reference
//   simulation reaches.
// - A clone taken at every position inside the first planted word, the
//   source torn down first, goes on as the whole stream does.
// - With special symbols and gaps fed right after a prefix of a word (in
//   the middle of a candidate), the prefilter on reports what it off does.
// The test program is built once per search path, so every filter path
// runs these cases.
#include "runtime/engine/tirvo_eng_prefilter.h"
#include "tests/runtime/engine/feeds.h"
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr char alphabet[] = "abcx";

// A set of words, each reporting its own situation, and the tree the
// reference reads.
struct word_set {
    std::vector<std::string> words;
    std::string text;
    random_fingerprint tree;
};

struct word_drawer {
    std::mt19937 rng;
    explicit word_drawer(uint32_t seed) : rng(seed) {}
    int below(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    // 2 to 7 words of 2 to 7 symbols of "abc"; half of them start with a
    // prefix of an earlier word, some are a part of one.
    word_set draw() {
        word_set set;
        const int n = 2 + below(6);
        while (static_cast<int>(set.words.size()) < n) {
            std::string w;
            if (!set.words.empty() && below(2) == 0) {
                const std::string &from =
                    set.words[static_cast<size_t>(below(static_cast<int>(set.words.size())))];
                const size_t at = below(3) == 0 ? static_cast<size_t>(below(2)) : 0;
                w = from.substr(at, 1 + static_cast<size_t>(below(static_cast<int>(from.size()))));
            }
            for (int k = 2 + below(6); static_cast<int>(w.size()) < k;)
                w += "abc"[below(3)];
            if (std::find(set.words.begin(), set.words.end(), w) == set.words.end())
                set.words.push_back(w);
        }
        std::vector<std::vector<random_piece>> branches;
        for (size_t i = 0; i < set.words.size(); ++i) {
            const int sid = 1 + static_cast<int>(i);
            if (i)
                set.text += '|';
            set.text += "(?I{" + std::to_string(sid) + "}).*" + set.words[i];
            std::vector<random_piece> branch;
            random_piece any;
            any.set = 0xF; // every symbol of "abcx"
            any.set_text = ".";
            any.min = 0;
            any.max = -1;
            branch.push_back(any);
            for (char c : set.words[i]) {
                random_piece p;
                p.set = static_cast<uint8_t>(1u << (c - 'a'));
                p.set_text = std::string(1, c);
                branch.push_back(p);
            }
            branch.push_back(random_marker_piece(sid));
            branches.push_back(std::move(branch));
        }
        set.tree.alphabet = alphabet;
        set.tree.markers = random_marker::situation;
        set.tree.regex.branches = std::move(branches);
        return set;
    }

    // Words, prefixes of words and runs of x and of single symbols; `marks`
    // gets the position right after every prefix (inside a candidate).
    std::string input(const word_set &set, std::vector<size_t> *marks) {
        std::string s;
        const size_t n = 40 + static_cast<size_t>(below(361));
        while (s.size() < n) {
            const std::string &w =
                set.words[static_cast<size_t>(below(static_cast<int>(set.words.size())))];
            switch (below(4)) {
            case 0:
                s += w;
                break;
            case 1:
                s += w.substr(0, 1 + static_cast<size_t>(below(static_cast<int>(w.size()))));
                marks->push_back(s.size());
                break;
            case 2:
                s += std::string(1 + static_cast<size_t>(below(40)), 'x');
                break;
            default:
                s += "abcx"[below(4)];
                break;
            }
        }
        return s;
    }
};

// Forces the prefilter for the time of a test and puts the setting back.
class PrefilterProperty : public FeedProperty {
  protected:
    tirvo_eng_prefilter_use before = tirvo_eng_prefilter_setting;
    void SetUp() override {
        FeedProperty::SetUp();
        tirvo_eng_set_prefilter(tirvo_eng_prefilter_on);
    }
    void TearDown() override {
        tirvo_eng_set_prefilter(before);
        FeedProperty::TearDown();
    }
};

TEST_F(PrefilterProperty, WordSetsReportWhatTheReferenceReaches) {
    int prefiltered = 0;
    for (uint32_t seed : {11u, 12u, 13u}) {
        word_drawer d(seed);
        for (int f = 0; f < 25; ++f) {
            const word_set set = d.draw();
            const fp_engine e(set.text);
            ASSERT_TRUE(e.ready()) << e.error << "\n" << set.text;
            prefiltered += e.files[0]->dfas[0].aids && e.files[0]->dfas[0].aids->prefilter;
            const reference_nfa ref = reference_of(set.tree);
            for (int k = 0; k < 6; ++k) {
                std::vector<size_t> marks;
                const std::string in = d.input(set, &marks);
                const std::string what = "fingerprint " + set.text + "\ninput \"" + in + "\"";
                const std::vector<seen> got = situations_every_way(
                    e, feed{{in}}, seed * 100 + static_cast<uint32_t>(k), what);
                EXPECT_EQ(situations_up_to(got, in.size()), reference_situations(ref, in)) << what;
                // A clone at every position of the first prefix planted.
                const size_t mark = marks.empty() ? in.size() / 2 : marks[0];
                for (size_t at = mark > 8 ? mark - 8 : 0; at <= mark && at <= in.size(); ++at) {
                    auto source = std::make_unique<stream_run>(e);
                    source->block(in.substr(0, at));
                    std::unique_ptr<stream_run> copy = source->clone();
                    source.reset();
                    copy->block(in.substr(at));
                    copy->special(257);
                    EXPECT_EQ(copy->situations(), got) << "cloned at " << at << ", " << what;
                }
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
    // Words of one symbol leave no window, but most sets have some.
    EXPECT_GT(prefiltered, 50);
}

TEST_F(PrefilterProperty, SpecialsAndGapsInACandidateReportAsWithoutThePrefilter) {
    word_drawer d(21);
    for (int f = 0; f < 40; ++f) {
        const word_set set = d.draw();
        // The words again with a special symbol inside, so that the symbols
        // take transitions too.
        const std::string text = set.text + "|(?I{90}).*" + set.words[0].substr(0, 1) + "\\m" +
                                 set.words[0].substr(1) + "|(?I{91}).*" + set.words[0] + "\\z";
        const fp_engine e(text);
        ASSERT_TRUE(e.ready()) << e.error << "\n" << text;
        for (int k = 0; k < 4; ++k) {
            std::vector<size_t> marks;
            const std::string in = d.input(set, &marks);
            feed f_in;
            size_t at = 0;
            for (size_t m : marks) {
                if (m > at)
                    f_in.push_back({in.substr(at, m - at)});
                switch (d.below(4)) {
                case 0:
                    f_in.push_back({"", 256, 1 + static_cast<uint64_t>(d.below(5))});
                    break;
                default:
                    f_in.push_back({"", 256 + static_cast<uint32_t>(d.below(4))});
                    break;
                }
                at = m;
            }
            if (at < in.size())
                f_in.push_back({in.substr(at)});
            const std::string what = "fingerprint " + text + "\nfeed \"" + feed_text(f_in) + "\"";
            const std::vector<seen> on = situations_every_way(e, f_in, 300u + k, "on, " + what);
            tirvo_eng_set_prefilter(tirvo_eng_prefilter_off);
            const std::vector<seen> off = situations_every_way(e, f_in, 300u + k, "off, " + what);
            tirvo_eng_set_prefilter(tirvo_eng_prefilter_on);
            EXPECT_EQ(on, off) << what;
            if (testing::Test::HasFailure())
                return;
        }
    }
}

} // namespace
