// The automaton builder against a reference that lives only here: random
// first-generation fingerprints of plain regular expressions (characters,
// brackets, `.`, groups, alternatives and every repetition) are compiled
// by vornac_compile, and the stored DFA is run from state 0 over random
// inputs. At every position the branches the reached state lists must be
// exactly those whose expression matches the input read so far, as the
// reference computes it directly on the expression; a cannot-match state
// must not be followed by any match. In one fingerprint in four the first
// branch also gets a count expression with a body of several pieces, whose
// sub-DFA is run the same way from the initial state its instruction names.
//
// The reference works on sets of positions: a node maps the positions it
// may start at to those it may end at, repetitions by repeated union up to
// a fixed point. It shares nothing with the builder (no NFA, no subsets).
#include "vornac/vornac_build.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using positions = uint64_t; // bit i: position i of the input (inputs are short)
using symbols = std::bitset<258>;

struct node {
    enum kind_t { set, concat, alt, star, plus, opt, range } kind;
    symbols members;        // set
    std::vector<node> kids; // concat, alt: the parts; repetitions: one
    unsigned min = 0;       // range
    unsigned max = 0;       // range; 0: none
};

positions step(const node &n, const std::vector<int> &input, positions from);

positions closure_of(const node &kid, const std::vector<int> &input, positions from) {
    positions all = from;
    for (;;) {
        const positions next = all | step(kid, input, all);
        if (next == all)
            return all;
        all = next;
    }
}

positions step(const node &n, const std::vector<int> &input, positions from) {
    switch (n.kind) {
    case node::set: {
        positions out = 0;
        for (size_t p = 0; p < input.size(); ++p)
            if ((from >> p & 1) && n.members.test(static_cast<size_t>(input[p])))
                out |= positions{1} << (p + 1);
        return out;
    }
    case node::concat:
        for (const node &k : n.kids)
            from = step(k, input, from);
        return from;
    case node::alt: {
        positions out = 0;
        for (const node &k : n.kids)
            out |= step(k, input, from);
        return out;
    }
    case node::star:
        return closure_of(n.kids[0], input, from);
    case node::plus:
        return closure_of(n.kids[0], input, step(n.kids[0], input, from));
    case node::opt:
        return from | step(n.kids[0], input, from);
    case node::range: {
        for (unsigned i = 0; i < n.min; ++i)
            from = step(n.kids[0], input, from);
        if (n.max == 0)
            return closure_of(n.kids[0], input, from);
        for (unsigned i = n.min; i < n.max; ++i)
            from |= step(n.kids[0], input, from);
        return from;
    }
    }
    return 0;
}

// Random expressions over a, b, c, with their text.
struct generator {
    std::mt19937 rng;

    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }

    node atom_set(std::string *text) {
        node n{node::set, {}, {}, 0, 0};
        switch (below(7)) {
        case 0:
            *text += ".";
            n.members.set();
            break;
        case 1:
            *text += "[ab]";
            n.members.set('a').set('b');
            break;
        case 2:
            *text += "[^a]";
            for (int s = 0; s < 256; ++s)
                n.members.set(static_cast<size_t>(s), s != 'a');
            break;
        case 3:
            *text += "[b-c]";
            n.members.set('b').set('c');
            break;
        case 4:
            *text += "\\x62";
            n.members.set('b');
            break;
        default: {
            const char c = static_cast<char>('a' + below(3));
            *text += c;
            n.members.set(static_cast<size_t>(c));
        }
        }
        return n;
    }

    node alternatives(std::string *text, int depth, unsigned most) {
        node n{node::alt, {}, {}, 0, 0};
        const unsigned count = 1 + below(most);
        for (unsigned i = 0; i < count; ++i) {
            if (i > 0)
                *text += "|";
            n.kids.push_back(sequence(text, depth, 3));
        }
        return n;
    }

    node piece(std::string *text, int depth) {
        node atom;
        if (depth < 2 && below(4) == 0) {
            *text += "(";
            atom = alternatives(text, depth + 1, 2);
            *text += ")";
        } else {
            atom = atom_set(text);
        }
        node n{node::star, {}, {atom}, 0, 0};
        switch (below(9)) {
        case 0:
            *text += "*";
            return n;
        case 1:
            *text += "+";
            n.kind = node::plus;
            return n;
        case 2:
            *text += "?";
            n.kind = node::opt;
            return n;
        case 3: {
            n.kind = node::range;
            n.min = below(3);
            n.max = n.min + below(3);
            if (n.max == 0)
                n.max = 1;
            text->append("{").append(std::to_string(n.min));
            if (n.min != n.max)
                text->append(",").append(std::to_string(n.max));
            text->append("}");
            return n;
        }
        case 4:
            n.kind = node::range;
            n.min = below(3);
            text->append("{").append(std::to_string(n.min)).append(",}");
            return n;
        default:
            return atom;
        }
    }

    node sequence(std::string *text, int depth, unsigned most) {
        node n{node::concat, {}, {}, 0, 0};
        const unsigned count = 1 + below(most);
        for (unsigned i = 0; i < count; ++i)
            n.kids.push_back(piece(text, depth));
        return n;
    }

    std::vector<int> input() {
        std::vector<int> in(below(11));
        for (int &s : in) {
            const unsigned pick = below(8);
            s = pick < 3 ? 'a' : pick < 5 ? 'b' : pick < 7 ? 'c' : 'x';
        }
        if (below(4) == 0)
            in.push_back(257); // the end of data, last as in a stream
        return in;
    }
};

// Runs `dfa` from `start` over `input`: at every position the listed
// branches must be those of `expected(position)`.
template <typename Expected>
void check_run(const vornac_dfa &dfa, uint16_t start, const std::vector<int> &input,
               Expected expected, const std::string &text) {
    uint16_t state = start;
    bool dead = false;
    for (size_t pos = 0;; ++pos) {
        ASSERT_LT(state, dfa.states.size());
        const vornac_dfa_state &s = dfa.states[state];
        const std::vector<uint16_t> want = expected(pos);
        ASSERT_EQ(std::vector<uint16_t>(s.branches), want)
            << "fingerprint " << text << " position " << pos << " of " << input.size();
        if (dead) {
            ASSERT_TRUE(want.empty()) << "match after a cannot-match state: " << text;
        }
        dead = dead || s.cannot_match;
        if (pos == input.size())
            break;
        state = s.next[static_cast<size_t>(input[pos])];
    }
}

void run_seed(uint32_t seed, int cases) {
    generator gen{std::mt19937(seed)};
    for (int c = 0; c < cases; ++c) {
        std::string text;
        std::vector<node> branches;
        node countexp_body{node::concat, {}, {}, 0, 0};
        const bool with_countexp = gen.below(4) == 0;
        const unsigned count = 1 + gen.below(3);
        for (unsigned b = 0; b < count; ++b) {
            if (b > 0)
                text += "|";
            branches.push_back(gen.sequence(&text, 0, 3));
            if (b == 0 && with_countexp) {
                text += "(?>";
                countexp_body = gen.sequence(&text, 0, 3);
                countexp_body.kids.push_back(gen.piece(&text, 0)); // two pieces at least
                text += ")";
            }
        }
        const std::unique_ptr<vornac_dfa> dfa =
            vornac_compile(text.data(), text.size(), 0, 0, nullptr, 0, {false, nullptr});
        ASSERT_NE(dfa, nullptr) << text;
        ASSERT_EQ(dfa->branches.size(), count) << text;
        uint16_t sub_start = 0;
        if (with_countexp) {
            const uint32_t first = dfa->branches[0].info.cexp_index;
            ASSERT_LT(first, dfa->cexps.size()) << text;
            const vornac_cexp_insn &insn = dfa->cexps[first];
            ASSERT_EQ(insn.min, VORNAC_CEXP_CONTROL) << text;
            ASSERT_EQ(insn.max_minus_1, VORNAC_CEXP_SUB_DFA) << text;
            sub_start = static_cast<uint16_t>((insn.set[2] << 8) | insn.set[3]);
        }
        for (int i = 0; i < 30; ++i) {
            const std::vector<int> input = gen.input();
            std::vector<positions> ends;
            for (const node &b : branches)
                ends.push_back(step(b, input, 1));
            ASSERT_NO_FATAL_FAILURE(check_run(
                *dfa, 0, input,
                [&](size_t pos) {
                    std::vector<uint16_t> want;
                    for (size_t b = 0; b < ends.size(); ++b)
                        if (ends[b] >> pos & 1)
                            want.push_back(static_cast<uint16_t>(b));
                    return want;
                },
                text));
            if (!with_countexp)
                continue;
            const positions body_ends = step(countexp_body, input, 1);
            ASSERT_NO_FATAL_FAILURE(check_run(
                *dfa, sub_start, input,
                [&](size_t pos) {
                    return body_ends >> pos & 1 ? std::vector<uint16_t>{0}
                                                : std::vector<uint16_t>{};
                },
                text));
        }
    }
}

TEST(VornacBuildProperty, MatchesTheReference) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        ASSERT_NO_FATAL_FAILURE(run_seed(seed, 1000));
    }
}

} // namespace
