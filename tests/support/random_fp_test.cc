// The shared random cases and their reference: feeding plans that cover an
// input exactly in every mode, the reference's answers on small fingerprints
// worked out by hand, and fingerprints that are the same for the same seed.
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A set piece written as `text`.
random_piece set(const char *text, uint8_t members, int min = 1, int max = 1) {
    random_piece p = chars(members, min, max);
    p.set_text = text;
    return p;
}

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
    std::string input;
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
    // .*a.{2,3}b(?[v0=1]): the b at 3 and at 4 end a gap of 2 and 3 after the
    // first a; the later a start gaps of their own, too short for the b at 6.
    {"GapCountsFromEveryStart", {{{chars(any, 0, -1), chars(a), chars(any, 2, 3), chars(b),
                                   marker(0)}}}, "abbbbab", {{4, 0}, {5, 0}}},
    // .*a.{2,3}b(?[v0=1]): the a inside the first gap is counted too.
    {"StartInsideAGap", {{{chars(any, 0, -1), chars(a), chars(any, 2, 3), chars(b), marker(0)}}},
     "aaab", {{4, 0}}},
    // .*a[bc]{50}d(?[v0=1]): the second a ends the first count; fifty b
    // after it and the d make the match.
    {"LongGapEndedByASymbolOutsideItsSet",
     {{{chars(any, 0, -1), chars(a), chars(b | c, 50, 50), chars(8), marker(0)}}},
     "a" + std::string(20, 'b') + "a" + std::string(50, 'b') + "d", {{73, 0}}},
    // .*ab{0,40}c(?[v0=1]): forty b fit between a and c, forty-one do not.
    {"LongGapUpToItsBound",
     {{{chars(any, 0, -1), chars(a), chars(b, 0, 40), chars(c), marker(0)}}},
     "a" + std::string(40, 'b') + "c", {{42, 0}}},
    {"LongGapBeyondItsBound",
     {{{chars(any, 0, -1), chars(a), chars(b, 0, 40), chars(c), marker(0)}}},
     "a" + std::string(41, 'b') + "c", {}},
};
// clang-format on

class Reference : public testing::TestWithParam<reference_case> {};

TEST_P(Reference, ReportsTheMarkersReachedAtEveryPosition) {
    const reference_case &rc = GetParam();
    const reference_nfa ref = reference_of_tree(rc.regex);
    EXPECT_EQ(reference_reports(ref, rc.input), rc.reports);
    EXPECT_EQ(reference_markers(ref, rc.input).size(), rc.input.size() + 1);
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

namespace {

// Gap fingerprints are fixed by seed and shape, keep to their size limits,
// and write what their gaps say: each gap a bounded or unbounded repetition
// within the shape's bounds, after a piece whose symbols it holds or shares
// none of; special symbols appear in the text only when the shape allows
// them, and then the fingerprint says so.
TEST(RandomGapFingerprints, DrawTheCountedGapsTheyDescribe) {
    struct shape_case {
        int min_bound, max_bound;
        std::size_t max_states;
        bool specials;
    };
    for (const shape_case sc : {shape_case{2, 6, 2000, false}, shape_case{2, 6, 2000, true},
                                shape_case{20, 300, 0, false}}) {
        SCOPED_TRACE(sc.max_bound);
        const random_shape shape =
            random_gap_shape(sc.min_bound, sc.max_bound, sc.max_states, sc.specials);
        random_fp_generator one(7, shape), two(7, shape);
        int overlapping = 0, disjoint = 0, unbounded = 0, special = 0, second_gaps = 0;
        for (int i = 0; i < 60; ++i) {
            const random_fingerprint f = one.next();
            EXPECT_EQ(f.text, two.next().text);
            const reference_nfa ref = reference_of(f);
            EXPECT_LE(ref.nodes.size(), shape.gaps.max_nfa_states) << f.text;
            if (sc.max_states != 0) {
                EXPECT_LE(reference_dfa_states(ref, sc.max_states), sc.max_states) << f.text;
            }
            ASSERT_FALSE(f.gaps.empty()) << f.text;
            second_gaps += f.gaps.size() > f.regex.branches.size();
            for (const random_gap &g : f.gaps) {
                ASSERT_FALSE(g.before.empty());
                const uint8_t p = g.before.back();
                overlapping += (g.counted & p) == p;
                uint8_t all = 0;
                for (uint8_t s : g.before)
                    all |= s;
                disjoint += (g.counted & all) == 0;
                unbounded += g.max < 0;
                EXPECT_LE(g.min, sc.max_bound) << f.text;
                if (g.max >= 0) {
                    EXPECT_GE(g.max, sc.min_bound) << f.text;
                    EXPECT_LE(g.max, sc.max_bound) << f.text;
                    EXPECT_LE(g.min, g.max) << f.text;
                }
            }
            EXPECT_EQ(f.specials, f.text.find('\\') != std::string::npos) << f.text;
            special += f.specials;
        }
        EXPECT_GT(overlapping, 15);
        EXPECT_GT(disjoint, 5);
        EXPECT_GT(unbounded, 5);
        EXPECT_GT(second_gaps, 5);
        if (sc.specials) {
            EXPECT_GT(special, 15);
        } else {
            EXPECT_EQ(special, 0);
        }
    }
}

// The longest run of symbols of `set` in `w` over "abcd".
int longest_run(const std::string &w, uint8_t set) {
    int best = 0, run = 0;
    for (char ch : w) {
        run = (set >> (ch - 'a')) & 1 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Gapped inputs keep to the alphabet and the length, and for most bounded
// gaps some input runs the counted set past its bound.
TEST(RandomGapInputs, RunPastTheBounds) {
    random_fp_generator fps(11, random_gap_shape(20, 60, 0, false));
    random_input_generator inputs(12);
    int bounded = 0, overrun = 0;
    for (int i = 0; i < 40; ++i) {
        const random_fingerprint f = fps.next();
        const std::vector<std::string> ws = inputs.next_gapped(f, 6, 400);
        ASSERT_EQ(ws.size(), 6u);
        for (const std::string &w : ws) {
            EXPECT_LE(w.size(), 400u);
            EXPECT_EQ(w.find_first_not_of("abcd"), std::string::npos) << w;
        }
        for (const random_gap &g : f.gaps) {
            if (g.max < 0)
                continue;
            ++bounded;
            for (const std::string &w : ws) {
                if (longest_run(w, g.counted) > g.max) {
                    ++overrun;
                    break;
                }
            }
        }
    }
    EXPECT_GT(overrun, bounded / 2) << overrun << " of " << bounded;
}

} // namespace

namespace {

// Branch markers: the marker that ends a branch of the whole expression is
// written as "(?I{K})" before it; a group's markers and a marker that does
// not end its branch stay situation markers.
TEST(RandomRegexText, WritesBranchMarkersBeforeTheirBranches) {
    const random_regex r = {{
        {set("a", a), set("b", b, 0, -1), marker(3)},
        {set(".", any, 0, -1), group({{{set("c", c)}, {set("a", a), marker(9)}}}, 1, 1),
         set("[^a]", 14, 0, 4), marker(4)},
        {marker(5), set("b", b)},
    }};
    EXPECT_EQ(random_regex_text(r, random_marker::branch),
              "(?I{3})ab*|(?I{4}).*(c|a(?[sid(9)]))[^a]{0,4}|(?[sid(5)])b");
}

// What one branch of a drawn rule set is.
struct branch_kinds {
    bool searching = false;   // starts with ".*"
    bool dot_middle = false;  // ".*" after a piece that is not ".*"
    bool bounded = false;     // a set repeated a bounded number of times
    bool alternation = false; // a group
};

branch_kinds kinds_of(const std::vector<random_piece> &branch) {
    branch_kinds k;
    for (std::size_t i = 0; i < branch.size(); ++i) {
        const random_piece &p = branch[i];
        const bool star =
            p.kind == random_piece_kind::chars && p.set == any && p.min == 0 && p.max < 0;
        k.searching |= star && i == 0;
        k.dot_middle |= star && i > 0;
        k.bounded |= p.kind == random_piece_kind::chars && p.max > 1;
        k.alternation |= p.kind == random_piece_kind::group;
    }
    return k;
}

// Rule sets are fixed by seed and shape, keep to their branch counts and
// size, end every branch in its own situation numbered from 1 (written as
// "(?I{K})" and nowhere else), never match the empty text, and over a few
// dozen draws hold every kind of branch.
TEST(RandomRuleSets, DrawBranchesOfEveryKindEachWithItsSituation) {
    const random_shape shape = random_rule_set_shape(3, 9, 3000);
    random_fp_generator one(27, shape), two(27, shape);
    int anchored = 0, searching = 0, dot_middle = 0, bounded = 0, alternation = 0, hit = 0;
    random_input_generator inputs(28);
    for (int i = 0; i < 40; ++i) {
        const random_fingerprint f = one.next();
        EXPECT_EQ(f.text, two.next().text);
        const std::size_t n = f.regex.branches.size();
        EXPECT_GE(n, 3u) << f.text;
        EXPECT_LE(n, 9u) << f.text;
        EXPECT_EQ(f.first_marker, 1);
        EXPECT_EQ(f.num_markers, static_cast<int>(n));
        EXPECT_EQ(f.text.find("(?["), std::string::npos) << f.text;
        for (std::size_t k = 0; k < n; ++k) {
            const std::vector<random_piece> &b = f.regex.branches[k];
            ASSERT_EQ(b.back().kind, random_piece_kind::marker) << f.text;
            EXPECT_EQ(b.back().marker, static_cast<int>(k + 1)) << f.text;
            EXPECT_NE(f.text.find("(?I{" + std::to_string(k + 1) + "})"), std::string::npos)
                << f.text;
            const branch_kinds bk = kinds_of(b);
            anchored += !bk.searching;
            searching += bk.searching;
            dot_middle += bk.dot_middle;
            bounded += bk.bounded;
            alternation += bk.alternation;
        }
        const reference_nfa ref = reference_of(f);
        EXPECT_LE(reference_dfa_states(ref, 3000), 3000u) << f.text;
        EXPECT_TRUE(reference_markers(ref, "")[0].empty()) << f.text;
        for (const std::string &w : inputs.next(f, 5, 20))
            hit += !reference_reports(ref, w).empty();
    }
    EXPECT_GT(anchored, 30);
    EXPECT_GT(searching, 60);
    EXPECT_GT(dot_middle, 20);
    EXPECT_GT(bounded, 20);
    EXPECT_GT(alternation, 20);
    // Random inputs over the alphabet hit most sets.
    EXPECT_GT(hit, 100);
}

} // namespace
