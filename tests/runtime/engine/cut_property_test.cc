// Matching does not depend on how a stream is cut: random fingerprints
// (bounded repetitions, classes, alternations, situations, variables,
// sub-expressions, record marking) over random inputs, fed whole, in random
// blocks, one byte at a time, through a clone made at a random point (the
// source torn down first) and with the tables widened to 32-bit entries,
// each followed by the end character, give the same situation callbacks at
// the same stream positions. The two events of parallel contexts are
// diagnostics and are left out. For fingerprints of plain regular
// expressions the situations also equal those of a reference simulation
// that lives here and knows nothing of the compiler.
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The input alphabet; sets are drawn over it.
constexpr char alphabet[] = "abc1x";
constexpr int alphabet_size = 5;

// A regular expression tree over the alphabet.
struct rx {
    enum kind_t { set, seq, alt, rep } kind = set;
    uint8_t members = 0; // set: bit i = alphabet[i]
    bool any = false;    // set: written "." (every byte)
    std::vector<rx> subs;
    int min = 1, max = 1; // rep: bounds; max -1 for no limit
};

std::string set_text(const rx &r) {
    if (r.any)
        return ".";
    std::string members;
    for (int i = 0; i < alphabet_size; ++i)
        if (r.members & (1u << i))
            members += alphabet[i];
    return members.size() == 1 ? members : "[" + members + "]";
}

std::string text_of(const rx &r) {
    switch (r.kind) {
    case rx::set:
        return set_text(r);
    case rx::seq: {
        std::string t;
        for (const rx &s : r.subs)
            t += text_of(s);
        return t;
    }
    case rx::alt: {
        std::string t = "(";
        for (size_t i = 0; i < r.subs.size(); ++i) {
            if (i)
                t += '|';
            t += text_of(r.subs[i]);
        }
        t += ')';
        return t;
    }
    case rx::rep: {
        const rx &s = r.subs[0];
        std::string t;
        if (s.kind == rx::set || s.kind == rx::alt) {
            t = text_of(s);
        } else {
            t = '(';
            t += text_of(s);
            t += ')';
        }
        if (r.max < 0 && r.min <= 1) {
            t += r.min == 0 ? '*' : '+';
            return t;
        }
        t += '{';
        t += std::to_string(r.min);
        t += ',';
        if (r.max >= 0)
            t += std::to_string(r.max);
        t += '}';
        return t;
    }
    }
    return "";
}

// The positions where `r` can end when it starts at any of `from`.
std::set<size_t> ends(const rx &r, const std::string &in, const std::set<size_t> &from) {
    std::set<size_t> out;
    switch (r.kind) {
    case rx::set:
        for (size_t p : from) {
            if (p >= in.size())
                continue;
            const char *at = std::strchr(alphabet, in[p]);
            const bool member = r.any || (at && (r.members >> (at - alphabet)) & 1);
            if (member)
                out.insert(p + 1);
        }
        return out;
    case rx::seq:
        out = from;
        for (const rx &s : r.subs)
            out = ends(s, in, out);
        return out;
    case rx::alt:
        for (const rx &s : r.subs)
            for (size_t p : ends(s, in, from))
                out.insert(p);
        return out;
    case rx::rep: {
        std::set<size_t> cur = from;
        if (r.min == 0)
            out = from;
        for (int i = 1; r.max < 0 || i <= r.max; ++i) {
            cur = ends(r.subs[0], in, cur);
            if (cur.empty())
                break;
            size_t before = out.size();
            if (i >= r.min)
                out.insert(cur.begin(), cur.end());
            if (r.max < 0 && i >= r.min && out.size() == before)
                break; // no new end: a fixpoint
        }
        return out;
    }
    }
    return out;
}

struct drawer {
    std::mt19937 rng;
    explicit drawer(uint32_t seed) : rng(seed) {}
    int below(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    rx draw_set() {
        rx r;
        r.kind = rx::set;
        if (below(8) == 0) {
            r.any = true;
            return r;
        }
        while (r.members == 0)
            r.members = static_cast<uint8_t>(below(1 << alphabet_size));
        if (below(3) != 0) // mostly single symbols
            r.members = static_cast<uint8_t>(1u << below(alphabet_size));
        return r;
    }

    rx draw(int depth) {
        rx r;
        r.kind = rx::seq;
        const int pieces = 1 + below(3);
        for (int i = 0; i < pieces; ++i) {
            rx piece = depth > 0 && below(4) == 0 ? draw_alt(depth - 1) : draw_set();
            if (below(3) == 0) {
                rx rep;
                rep.kind = rx::rep;
                rep.min = below(3);
                rep.max = below(4) == 0 ? -1 : rep.min + below(4);
                if (rep.max == 0)
                    rep.max = 1;
                rep.subs.push_back(piece);
                piece = rep;
            }
            r.subs.push_back(piece);
        }
        return r;
    }

    rx draw_alt(int depth) {
        rx r;
        r.kind = rx::alt;
        const int n = 2 + below(2);
        for (int i = 0; i < n; ++i)
            r.subs.push_back(draw(depth));
        return r;
    }

    // A regular expression that matches no empty text.
    rx draw_nonempty() {
        for (;;) {
            rx r = draw(1);
            if (ends(r, "", {0}).empty())
                return r;
        }
    }

    std::string input(int max_len) {
        std::string s(static_cast<size_t>(below(max_len + 1)), 'a');
        for (char &c : s)
            c = alphabet[below(alphabet_size)];
        return s;
    }
};

// One branch of a drawn fingerprint.
struct branch {
    int sid;
    bool search; // starts with ".*"
    rx regex;
};

// One drawn fingerprint: its text, and for plain ones the branches the
// reference checks.
struct drawn {
    std::string text;
    bool plain = true;
    bool record_marking = false;
    std::vector<branch> branches;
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
    for (int i = 0; i < n; ++i) {
        branch b{10 * (i + 1) + d.below(10), d.below(2) == 0, d.draw_nonempty()};
        std::string t = "(?I{" + std::to_string(b.sid) + "})" + (b.search ? ".*" : "");
        if (kind < 5) {
            t += text_of(b.regex);
        } else {
            // Variables, stream readers and sub-expressions, in the middle
            // of the branch and at its end.
            fp.plain = false;
            const std::string v = "$v" + std::to_string(i) + "@32";
            switch (d.below(4)) {
            case 0:
                t += text_of(b.regex) + "(?[" + v + " += 1])" + text_of(d.draw_nonempty()) +
                     "(?[sid(" + v + " + 1000)])";
                break;
            case 1:
                t += text_of(b.regex) + "(?[" + v + " = parse_dec(3)])" +
                     text_of(d.draw_nonempty()) + "(?[sid(" + v + " + 2000)])";
                break;
            case 2:
                t += text_of(b.regex) + "(?[regex(" + text_of(d.draw_nonempty()) + "(?[sid(), " +
                     v + " += 1]))])";
                break;
            default:
                t += text_of(b.regex) + "(?[" + v + " = $offset])" + text_of(d.draw_nonempty()) +
                     "(?[sid(" + v + ")])";
                break;
            }
        }
        if (i)
            fp.text += '|';
        fp.text += t;
        fp.branches.push_back(std::move(b));
    }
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

// What the reference expects of a plain fingerprint: situations by position,
// sorted within a position.
std::vector<seen> reference(const drawn &fp, const std::string &in) {
    std::vector<seen> out;
    for (const branch &b : fp.branches) {
        std::set<size_t> from;
        if (b.search)
            for (size_t p = 0; p <= in.size(); ++p)
                from.insert(p);
        else
            from.insert(0);
        for (size_t e : ends(b.regex, in, from))
            out.push_back({static_cast<uint32_t>(b.sid), e});
    }
    return out;
}

void sort_by_position(std::vector<seen> &v) {
    std::sort(v.begin(), v.end(), [](const seen &a, const seen &b) {
        return a.at != b.at ? a.at < b.at : a.value < b.value;
    });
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
                    std::vector<seen> got, want = reference(fp, in);
                    for (const seen &s : expected)
                        if (s.at <= in.size())
                            got.push_back(s);
                    sort_by_position(got);
                    sort_by_position(want);
                    EXPECT_EQ(got, want) << "reference, " << what;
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

// The situations of `r` at positions up to `n` (the end character may add
// some beyond) as a set, sorted as reference_reports sorts its markers. A
// repetition that the compiler writes out holds a marker more than once, and
// a state that reaches two copies starts both; the reference knows markers
// only.
std::vector<seen> within(const stream_run &r, size_t n) {
    std::vector<seen> out;
    for (const seen &s : r.situations())
        if (s.at <= n)
            out.push_back(s);
    sort_by_position(out);
    out.erase(std::unique(out.begin(), out.end()), out.end());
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
            std::vector<seen> want;
            for (const reference_report &r : reference_reports(ref, w))
                want.push_back({static_cast<uint32_t>(r.marker), r.pos});
            std::vector<seen> whole; // the callbacks of the first mode, in order
            for (feeding_mode mode : all_feeding_modes) {
                const feeding_plan plan = plan_feeding(mode, w.size(), ++plan_seed);
                stream_run run(e);
                std::unique_ptr<stream_run> copy;
                size_t at = 0;
                for (size_t b = 0; b <= plan.blocks.size(); ++b) {
                    if (mode == feeding_mode::cloned && b == plan.clone_after)
                        copy = run.clone();
                    if (b == plan.blocks.size())
                        break;
                    const std::string_view piece = std::string_view(w).substr(at, plan.blocks[b]);
                    run.block(piece);
                    if (copy)
                        copy->block(piece);
                    at += plan.blocks[b];
                }
                run.special(257);
                const std::string what = std::string(feeding_mode_name(mode)) + ", fingerprint " +
                                         rfp.text + "\ninput \"" + w + "\"";
                EXPECT_EQ(within(run, w.size()), want) << what;
                if (mode == feeding_mode::whole)
                    whole = run.situations();
                EXPECT_EQ(run.situations(), whole) << what;
                if (copy) {
                    copy->special(257);
                    EXPECT_EQ(copy->situations(), whole) << "the copy, " << what;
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
