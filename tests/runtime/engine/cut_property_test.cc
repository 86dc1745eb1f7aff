// Matching does not depend on how a stream is cut: random fingerprints
// (bounded repetitions, classes, alternations, situations, variables,
// sub-expressions, record marking) over random inputs, fed whole, in random
// blocks, one byte at a time, through a clone made at a random point (the
// source torn down first) and with the tables widened to 32-bit entries,
// each followed by the end character, give the same situation callbacks at
// the same stream positions. The two events of parallel contexts are
// diagnostics and are left out. For fingerprints of plain regular
// expressions the situations also equal those of the reference simulation
// (tests/support/reference_nfa), which knows nothing of the compiler: each
// branch is a tree over the alphabet ending in a marker numbered as the
// branch's situation.
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The input alphabet; sets are drawn over it. The reference counts a byte
// outside it as x, the last symbol; inputs keep to the alphabet.
constexpr char alphabet[] = "abc1x";
constexpr int alphabet_size = 5;
constexpr uint8_t every_symbol = (1u << alphabet_size) - 1;

// A sequence of pieces: one branch of a drawn expression.
using pieces = std::vector<random_piece>;

std::string text_of(const pieces &seq) {
    return random_regex_text(random_regex{{seq}}, random_marker::situation);
}

// The set of `members` as written: one symbol alone, several in brackets.
std::string set_text(uint8_t members) {
    std::string text;
    for (int i = 0; i < alphabet_size; ++i)
        if (members & (1u << i))
            text += alphabet[i];
    return text.size() == 1 ? text : "[" + text + "]";
}

// A tree over the alphabet with `branches`, its markers reporting situations.
random_fingerprint tree_of(std::vector<pieces> branches) {
    random_fingerprint fp;
    fp.alphabet = alphabet;
    fp.markers = random_marker::situation;
    fp.regex.branches = std::move(branches);
    return fp;
}

// Whether `seq` matches the empty text: the reference reaches a marker
// behind it before any symbol.
bool matches_empty(const pieces &seq) {
    pieces marked = seq;
    marked.push_back(random_marker_piece(0));
    return !reference_markers(reference_of(tree_of({marked})), "")[0].empty();
}

struct drawer {
    std::mt19937 rng;
    explicit drawer(uint32_t seed) : rng(seed) {}
    int below(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    random_piece draw_set() {
        random_piece p;
        if (below(8) == 0) {
            p.set = every_symbol;
            p.set_text = ".";
            return p;
        }
        while (p.set == 0)
            p.set = static_cast<uint8_t>(below(1 << alphabet_size));
        if (below(3) != 0) // mostly single symbols
            p.set = static_cast<uint8_t>(1u << below(alphabet_size));
        p.set_text = set_text(p.set);
        return p;
    }

    pieces draw(int depth) {
        pieces seq;
        const int n = 1 + below(3);
        for (int i = 0; i < n; ++i) {
            random_piece piece = depth > 0 && below(4) == 0 ? draw_alt(depth - 1) : draw_set();
            if (below(3) == 0) {
                piece.min = below(3);
                piece.max = below(4) == 0 ? -1 : piece.min + below(4);
                if (piece.max == 0)
                    piece.max = 1;
            }
            seq.push_back(std::move(piece));
        }
        return seq;
    }

    random_piece draw_alt(int depth) {
        random_piece p;
        p.kind = random_piece_kind::group;
        p.sub = std::make_shared<random_regex>();
        const int n = 2 + below(2);
        for (int i = 0; i < n; ++i)
            p.sub->branches.push_back(draw(depth));
        return p;
    }

    // A sequence that matches no empty text.
    pieces draw_nonempty() {
        for (;;) {
            pieces seq = draw(1);
            if (!matches_empty(seq))
                return seq;
        }
    }

    std::string input(int max_len) {
        std::string s(static_cast<size_t>(below(max_len + 1)), 'a');
        for (char &c : s)
            c = alphabet[below(alphabet_size)];
        return s;
    }
};

// One drawn fingerprint: its text, and for plain ones the tree the reference
// checks, each branch ending in a marker numbered as its situation.
struct drawn {
    std::string text;
    bool plain = true;
    bool record_marking = false;
    random_fingerprint tree;
};

drawn draw_fingerprint(drawer &d) {
    drawn fp;
    const int kind = d.below(10);
    const int n = 1 + d.below(3);
    if (kind == 9) { // record marking around a plain expression
        fp.plain = false;
        fp.record_marking = true;
        const int sid = 1 + d.below(50);
        fp.text = "(?I{" + std::to_string(sid) + "})(?[record_marking(" + (d.below(2) ? ".*" : "") +
                  text_of(d.draw_nonempty()) + "(?[sid()])" +
                  (d.below(2) ? "(?[$n@32 += 1, sid($n@32 + 500)])" : "") + ")])";
        return fp;
    }
    std::vector<pieces> branches;
    for (int i = 0; i < n; ++i) {
        const int sid = 10 * (i + 1) + d.below(10);
        const bool search = d.below(2) == 0; // starts with ".*"
        const pieces regex = d.draw_nonempty();
        std::string t = "(?I{" + std::to_string(sid) + "})" + (search ? ".*" : "");
        if (kind < 5) {
            t += text_of(regex);
        } else {
            // Variables, stream readers and sub-expressions, in the middle
            // of the branch and at its end.
            fp.plain = false;
            const std::string v = "$v" + std::to_string(i) + "@32";
            switch (d.below(4)) {
            case 0:
                t += text_of(regex) + "(?[" + v + " += 1])" + text_of(d.draw_nonempty()) +
                     "(?[sid(" + v + " + 1000)])";
                break;
            case 1:
                t += text_of(regex) + "(?[" + v + " = parse_dec(3)])" + text_of(d.draw_nonempty()) +
                     "(?[sid(" + v + " + 2000)])";
                break;
            case 2:
                t += text_of(regex) + "(?[regex(" + text_of(d.draw_nonempty()) + "(?[sid(), " + v +
                     " += 1]))])";
                break;
            default:
                t += text_of(regex) + "(?[" + v + " = $offset])" + text_of(d.draw_nonempty()) +
                     "(?[sid(" + v + ")])";
                break;
            }
        }
        if (i)
            fp.text += '|';
        fp.text += t;
        pieces branch;
        if (search) {
            random_piece any;
            any.set = every_symbol;
            any.min = 0;
            any.max = -1;
            branch.push_back(any);
        }
        branch.insert(branch.end(), regex.begin(), regex.end());
        branch.push_back(random_marker_piece(sid));
        branches.push_back(std::move(branch));
    }
    fp.tree = tree_of(std::move(branches));
    return fp;
}

// A record-marking stream: fragments of the drawn bodies, now and then a
// header split anywhere by the cuts, and rarely a zero header.
std::string framed(drawer &d, const std::string &body) {
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        const size_t n = std::min(body.size() - at, static_cast<size_t>(1 + d.below(6)));
        const uint32_t h = static_cast<uint32_t>(n) | (d.below(2) ? 0x80000000u : 0);
        out += {static_cast<char>(h >> 24), static_cast<char>(h >> 16), static_cast<char>(h >> 8),
                static_cast<char>(h)};
        out += body.substr(at, n);
        at += n;
    }
    if (d.below(10) == 0)
        out += std::string(4, '\0') + "ab";
    return out;
}

class CutProperty : public testing::Test {
  protected:
    captured_streams streams;
    void SetUp() override { ASSERT_EQ(tirvo_eng_thread_init(), 0); }
    void TearDown() override { tirvo_eng_thread_uninit(); }
};

void clear_shared(const fp_engine &e) {
    if (e.shared)
        std::memset(e.shared, 0, static_cast<size_t>(tirvo_agent_shared_frame_size(e.agent)));
}

// Random cuts of a stream of `n` bytes into blocks of 1 to 7 bytes.
std::vector<size_t> random_cuts(drawer &d, size_t n) {
    std::vector<size_t> cuts;
    for (size_t at = 1 + static_cast<size_t>(d.below(7)); at < n;
         at += 1 + static_cast<size_t>(d.below(7)))
        cuts.push_back(at);
    return cuts;
}

TEST_F(CutProperty, EveryFeedingGivesTheSameSituations) {
    int cases = 0, checked_by_reference = 0;
    for (uint32_t seed : {1u, 2u, 3u}) {
        drawer d(seed);
        for (int f = 0; f < 70; ++f) {
            const drawn fp = draw_fingerprint(d);
            fp_engine e(fp.text);
            ASSERT_TRUE(e.ready()) << e.error << "\n" << fp.text;
            const reference_nfa ref = reference_of(fp.tree);
            for (int k = 0; k < 12; ++k) {
                std::string in = d.input(24);
                if (fp.record_marking)
                    in = framed(d, in);
                const std::string what = "fingerprint " + fp.text + "\ninput \"" + in + "\"";

                clear_shared(e);
                stream_run whole(e);
                whole.block(in);
                whole.special(257);
                const std::vector<seen> expected = whole.situations();

                clear_shared(e);
                const std::vector<size_t> cuts = random_cuts(d, in.size());
                stream_run split(e);
                split.blocks(in, cuts);
                split.special(257);
                EXPECT_EQ(split.situations(), expected) << "split, " << what;

                clear_shared(e);
                stream_run bytes(e);
                bytes.bytes(in);
                bytes.special(257);
                EXPECT_EQ(bytes.situations(), expected) << "byte at a time, " << what;

                clear_shared(e);
                const size_t at = static_cast<size_t>(d.below(static_cast<int>(in.size()) + 1));
                auto source = std::make_unique<stream_run>(e);
                source->blocks(in.substr(0, at), random_cuts(d, at));
                std::unique_ptr<stream_run> copy = source->clone();
                source.reset();
                copy->blocks(in.substr(at), random_cuts(d, in.size() - at));
                copy->special(257);
                EXPECT_EQ(copy->situations(), expected) << "cloned at " << at << ", " << what;

                {
                    // The same automata with 32-bit tables, cut as above.
                    wide_tables wide(e);
                    clear_shared(e);
                    stream_run widened(e);
                    widened.blocks(in, cuts);
                    widened.special(257);
                    EXPECT_EQ(widened.situations(), expected) << "32-bit tables, " << what;
                }

                if (fp.plain) {
                    // The reference knows bytes only; the end character after
                    // them may match "." as well.
                    std::vector<seen> got;
                    for (const seen &s : expected)
                        if (s.at <= in.size())
                            got.push_back(s);
                    sort_by_position(got);
                    EXPECT_EQ(got, reference_situations(ref, in)) << "reference, " << what;
                    ++checked_by_reference;
                }
                ++cases;
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
    EXPECT_EQ(streams.errors(), "");
    EXPECT_GT(checked_by_reference, cases / 3);
}

// The shared cases of the differential tests whose markers report
// situations: fed in every mode (and, cloned, through both the source and
// its copy), a matcher reports at every stream position exactly the markers
// that the reference automaton reaches there.
std::vector<size_t> situation_cases() {
    std::vector<size_t> out;
    for (size_t i = 0; i < random_cases().size(); ++i)
        if (random_cases()[i].shape.markers == random_marker::situation)
            out.push_back(i);
    return out;
}

class MarkersAgainstReference : public CutProperty, public testing::WithParamInterface<size_t> {};

TEST_P(MarkersAgainstReference, EveryFeedingReportsWhatTheReferenceReaches) {
    const random_case &rc = random_cases()[GetParam()];
    random_fp_generator fps(rc.fp_seed, rc.shape);
    random_input_generator inputs(rc.input_seed);
    uint32_t plan_seed = rc.input_seed;
    for (int n = 0; n < rc.fingerprints; ++n) {
        const random_fingerprint rfp = fps.next();
        const reference_nfa ref = reference_of(rfp);
        fp_engine e(rfp.text);
        ASSERT_TRUE(e.ready()) << e.error << "\n" << rfp.text;
        for (const std::string &w : inputs.next(rfp, rc.inputs, rc.max_input_len)) {
            const std::vector<seen> want = reference_situations(ref, w);
            std::vector<seen> whole; // the callbacks of the first mode, in order
            for (feeding_mode mode : all_feeding_modes) {
                const auto [run, copy] = run_feeding(e, w, mode, ++plan_seed);
                const std::string what = std::string(feeding_mode_name(mode)) + ", fingerprint " +
                                         rfp.text + "\ninput \"" + w + "\"";
                EXPECT_EQ(situations_up_to(run, w.size()), want) << what;
                if (mode == feeding_mode::whole)
                    whole = run;
                EXPECT_EQ(run, whole) << what;
                if (mode == feeding_mode::cloned) {
                    EXPECT_EQ(copy, whole) << "the copy, " << what;
                }
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
    EXPECT_EQ(streams.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(SupportCases, MarkersAgainstReference,
                         testing::ValuesIn(situation_cases()));

} // namespace
