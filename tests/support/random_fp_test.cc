// The shared random cases and their reference: feeding plans that cover an
// input exactly in every mode, the reference's answers on small fingerprints
// worked out by hand, and fingerprints that are the same for the same seed.
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

class FeedingPlan : public testing::TestWithParam<feeding_mode> {};

TEST_P(FeedingPlan, CoversTheInputWithNonEmptyBlocks) {
    const feeding_mode mode = GetParam();
    bool some_split = false;
    for (std::size_t length = 0; length <= 12; ++length) {
        for (uint32_t seed = 0; seed < 20; ++seed) {
            const feeding_plan p = plan_feeding(mode, length, seed);
            const std::size_t sum =
                std::accumulate(p.blocks.begin(), p.blocks.end(), std::size_t{0});
            ASSERT_EQ(sum, length) << length << " / " << seed;
            for (std::size_t b : p.blocks)
                ASSERT_GT(b, 0u) << length << " / " << seed;
            ASSERT_LE(p.clone_after, p.blocks.size());
            switch (mode) {
            case feeding_mode::whole:
                EXPECT_EQ(p.blocks.size(), length ? 1u : 0u);
                break;
            case feeding_mode::split:
                for (std::size_t b : p.blocks)
                    EXPECT_LE(b, 5u);
                some_split |= p.blocks.size() > 1 && p.blocks.size() < length;
                break;
            case feeding_mode::byte_at_a_time:
                EXPECT_EQ(p.blocks.size(), length);
                break;
            case feeding_mode::cloned:
                // The clone is made between two blocks whenever there are two.
                EXPECT_EQ(p.blocks.size(), length >= 2 ? 2u : length);
                EXPECT_EQ(p.clone_after, length >= 2 ? 1u : 0u);
                break;
            }
            if (mode != feeding_mode::cloned) {
                EXPECT_EQ(p.clone_after, p.blocks.size());
            }
        }
    }
    if (mode == feeding_mode::split) {
        EXPECT_TRUE(some_split);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FeedingPlan, testing::ValuesIn(all_feeding_modes),
                         [](const testing::TestParamInfo<feeding_mode> &i) {
                             return std::string(feeding_mode_name(i.param));
                         });

// Pieces of hand-made trees.
random_piece chars(uint8_t set, int min = 1, int max = 1) {
    random_piece p;
    p.set = set;
    p.min = min;
    p.max = max;
    return p;
}

// A marker piece.
constexpr auto marker = &random_marker_piece;

random_piece group(random_regex sub, int min, int max) {
    random_piece p;
    p.kind = random_piece_kind::group;
    p.sub = std::make_shared<random_regex>(std::move(sub));
    p.min = min;
    p.max = max;
    return p;
}

reference_nfa reference_of_tree(random_regex r) {
    random_fingerprint fp;
    fp.regex = std::move(r);
    fp.alphabet = "abcd";
    return reference_of(fp);
}

constexpr uint8_t a = 1, b = 2, c = 4, any = 15;

struct reference_case {
    const char *name;
    random_regex regex;
    const char *input;
    std::vector<reference_report> reports; // worked out by hand
};

// clang-format off
const reference_case reference_cases[] = {
    // a(?[v0=1])b*(?[v1=1])
    {"MarkersAfterTheirPrefix", {{{chars(a), marker(0), chars(b, 0, -1), marker(1)}}}, "abbc",
     {{1, 0}, {1, 1}, {2, 1}, {3, 1}}},
    // A marker at the start is reached before any symbol.
    {"MarkerAtTheStart", {{{marker(0), chars(a)}}}, "a", {{0, 0}}},
    // a|(?[v1=1]).{2}(?[v2=1]): alternatives; d stands for every other byte.
    {"Alternatives", {{{chars(a)}, {marker(1), chars(any, 2, 2), marker(2)}}}, "dd",
     {{0, 1}, {2, 2}}},
    // (ab){2,}(?[v0=1]): a repeated group, matched from the start only.
    {"RepeatedGroupFromTheStart",
     {{{group({{{chars(a), chars(b)}}}, 2, -1), marker(0)}}}, "ababab", {{4, 0}, {6, 0}}},
    {"NoSearchFurtherOn", {{{chars(a), chars(b), marker(0)}}}, "cab", {}},
    // [bc]{1,3}(?[v0=1]): counted sets written out.
    {"BoundedSet", {{{chars(b | c, 1, 3), marker(0)}}}, "bcbb", {{1, 0}, {2, 0}, {3, 0}}},
};
// clang-format on

class Reference : public testing::TestWithParam<reference_case> {};

TEST_P(Reference, ReportsTheMarkersReachedAtEveryPosition) {
    const reference_case &rc = GetParam();
    const reference_nfa ref = reference_of_tree(rc.regex);
    EXPECT_EQ(reference_reports(ref, rc.input), rc.reports);
    EXPECT_EQ(reference_markers(ref, rc.input).size(), std::string(rc.input).size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Trees, Reference, testing::ValuesIn(reference_cases),
                         [](const testing::TestParamInfo<reference_case> &i) {
                             return std::string(i.param.name);
                         });

// A tree over an alphabet of its own: ".*1x(?[sid(7)])" over "abc1x", where
// x, the last symbol, stands for every byte the others do not name. The
// search reaches the marker after every "1x" and, since z counts as x,
// after "1z" as well.
TEST(Reference, OwnAlphabetWithItsLastSymbolForEveryOtherByte) {
    random_fingerprint fp;
    fp.alphabet = "abc1x";
    fp.regex = {{{chars(31, 0, -1), chars(8), chars(16), marker(7)}}};
    const reference_nfa ref = reference_of(fp);
    EXPECT_EQ(reference_reports(ref, "a1x11z1"), (std::vector<reference_report>{{3, 7}, {6, 7}}));
    EXPECT_EQ(reference_reports(ref, "x1"), (std::vector<reference_report>{}));
    // All five symbols are followed: the state sets are the start, the loop
    // after any symbol, after "1" and after "1x" (x is the fifth symbol).
    EXPECT_EQ(reference_dfa_states(ref, 100), 4u);
}

// Every form of bounds, groups and alternatives, written as a compiler
// reads them.
TEST(RandomRegexText, WritesBoundsGroupsAndMarkers) {
    auto set = [](const char *text, uint8_t members, int min = 1, int max = 1) {
        random_piece p = chars(members, min, max);
        p.set_text = text;
        return p;
    };
    const random_regex r = {{
        {set("a", a), set("[ab]", a | b, 0, 1), set(".", any, 0, -1), set("c", c, 1, -1)},
        {group({{{set("b", b)}, {set("a", a, 3, 3)}}}, 2, -1), set("b", b, 1, 4), marker(4)},
        {set("[^a]", 14, 2, 2), set("d", 8, 0, 3)},
    }};
    EXPECT_EQ(random_regex_text(r, random_marker::variable),
              "a[ab]?.*c+|(b|a{3}){2,}b{1,4}(?[v4=1])|[^a]{2}d{0,3}");
    EXPECT_EQ(random_regex_text(r, random_marker::situation),
              "a[ab]?.*c+|(b|a{3}){2,}b{1,4}(?[sid(4)])|[^a]{2}d{0,3}");
}

// The same seed gives the same fingerprints; situation markers are written
// as sid(K) and numbered from the shape's first marker.
TEST(RandomFingerprints, AreFixedBySeedAndShape) {
    random_shape shape;
    shape.markers = random_marker::situation;
    shape.first_marker = 7;
    random_fp_generator one(42, shape), two(42, shape);
    int with_markers = 0;
    for (int i = 0; i < 50; ++i) {
        const random_fingerprint f = one.next();
        EXPECT_EQ(f.text, two.next().text);
        EXPECT_EQ(f.text.find("(?[v"), std::string::npos) << f.text;
        for (int k = f.first_marker; k < f.first_marker + f.num_markers; ++k)
            EXPECT_NE(f.text.find("(?[sid(" + std::to_string(k) + ")])"), std::string::npos)
                << f.text << " lacks marker " << k;
        EXPECT_EQ(f.text.find("(?[sid(" + std::to_string(f.first_marker + f.num_markers) + ")])"),
                  std::string::npos)
            << f.text;
        EXPECT_LE(reference_dfa_states(reference_of(f), shape.max_states), shape.max_states);
        with_markers += f.num_markers > 0;
    }
    EXPECT_GT(with_markers, 25);
}

} // namespace
