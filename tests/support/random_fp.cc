#include "tests/support/random_fp.h"

#include "tests/support/reference_nfa.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// The symbols of every fingerprint: d stands for every byte other than a, b, c.
constexpr const char *alphabet = "abcd";

struct set_choice {
    const char *text;
    uint8_t members;
};

// Members among a, b, c and, as bit 3, every other byte (such as d): '.'
// and "[^a]" hold those too.
constexpr set_choice sets[] = {{"a", 1},    {"b", 2},     {"c", 4},    {".", 15},
                               {"[ab]", 3}, {"[^a]", 14}, {"[bc]", 6}, {"[ac]", 5}};

// Bounds of a repeated group; groups are written out by the construction, so
// they stay small.
constexpr int group_bounds[][2] = {{1, 1}, {1, 1}, {0, 1}, {0, -1}, {1, -1},
                                   {2, 2}, {1, 2}, {0, 2}, {2, 3},  {2, -1}};

// One draw of a tree. The order of the draws is part of every case: changing
// it changes every fingerprint drawn from a seed.
struct drawing {
    std::mt19937 &rng;
    const random_shape &shape;
    int next_marker;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // Bounds that favour the count states of character sets.
    void bounds(random_piece &p) {
        switch (pick(12)) {
        case 0:
            p.min = 0, p.max = 1;
            break;
        case 1:
            p.min = 0, p.max = -1;
            break;
        case 2:
            p.min = 1, p.max = -1;
            break;
        case 3:
        case 4:
            p.min = 1 + pick(4), p.max = p.min;
            break;
        case 5:
        case 6:
            p.min = pick(4), p.max = std::max(p.min, 1) + pick(3);
            break;
        case 7:
            p.min = pick(4), p.max = -1;
            break;
        default:
            p.min = p.max = 1;
            break;
        }
    }

    random_piece piece(int depth) {
        random_piece p;
        const int r = pick(10);
        if (r < shape.marker_tenths) {
            return random_marker_piece(next_marker++);
        }
        if (r < shape.marker_tenths + shape.group_tenths && depth < shape.max_depth) {
            p.kind = random_piece_kind::group;
            p.sub = std::make_shared<random_regex>(regex(depth + 1, shape.max_group_branches));
            const auto &gb = group_bounds[pick(static_cast<int>(std::size(group_bounds)))];
            p.min = gb[0];
            p.max = gb[1];
            return p;
        }
        const set_choice &s = sets[pick(static_cast<int>(std::size(sets)))];
        p.set_text = s.text;
        p.set = s.members;
        bounds(p);
        return p;
    }

    random_regex regex(int depth, int max_branches) {
        random_regex r;
        const int n = 1 + pick(max_branches);
        for (int i = 0; i < n; ++i) {
            std::vector<random_piece> branch;
            const int len = 1 + pick(shape.max_pieces);
            for (int k = 0; k < len; ++k)
                branch.push_back(piece(depth));
            r.branches.push_back(std::move(branch));
        }
        return r;
    }
};

// Sets of gap branches: the general ones and three more that hold d, the
// symbol for every other byte, but not all of a, b and c.
constexpr set_choice gap_sets[] = {{"a", 1},     {"b", 2},     {"c", 4},     {".", 15},
                                   {"[ab]", 3},  {"[^a]", 14}, {"[bc]", 6},  {"[ac]", 5},
                                   {"[^c]", 11}, {"[^b]", 13}, {"[^ab]", 12}};

// Zero-width special symbols a gap text may put into P or Q.
constexpr const char *assertions[] = {"\\z", "\\M", "\\@"};

// Whether a special symbol can join the set written `text`: one symbol or a
// positive bracket ("." holds \m already; a negated bracket never holds a
// special symbol).
bool joinable(const std::string &text) {
    return text != "." && text.compare(0, 2, "[^") != 0;
}

// Adds the special symbol written `symbol` to the set written `text`.
void join(std::string &text, const char *symbol) {
    std::string out(1, '[');
    out.append(text[0] == '[' ? text.substr(1, text.size() - 2) : text);
    out.append(symbol);
    out.push_back(']');
    text = std::move(out);
}

// The index of "." in gap_sets.
constexpr std::size_t dot = 3;

// The piece of one set, once.
random_piece piece_of(const set_choice &c) {
    random_piece p;
    p.set = c.members;
    p.set_text = std::string(c.text);
    return p;
}

// One draw of a gap expression (random_gaps). Like `drawing`, the order of
// the draws is part of every case.
struct gap_drawing {
    std::mt19937 &rng;
    const random_shape &shape;
    int next_marker;
    std::vector<random_gap> gaps; // the gaps drawn so far
    bool specials = false;        // a special symbol was written

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int one_in) { return pick(one_in) == 0; }

    // A set piece, occurring once, drawn among the sets that `fits` accepts
    // (any set when none does).
    template <typename Fits>
    random_piece set(Fits fits) {
        std::vector<const set_choice *> fitting;
        for (const set_choice &c : gap_sets)
            if (fits(c.members))
                fitting.push_back(&c);
        if (fitting.empty())
            for (const set_choice &c : gap_sets)
                fitting.push_back(&c);
        return piece_of(*fitting[static_cast<std::size_t>(pick(static_cast<int>(fitting.size())))]);
    }
    random_piece any_set() {
        return set([](uint8_t) { return true; });
    }

    // With a special shape, now and then adds \m to the set of `p`.
    void maybe_missing(random_piece &p) {
        if (!shape.gaps.specials || !chance(3) || !joinable(p.set_text))
            return;
        join(p.set_text, "\\m");
        specials = true;
    }

    // With a special shape, now and then a zero-width special symbol: alone
    // (the text of a piece with an empty set) or joined to the set of the
    // last piece of `branch`.
    void maybe_assertion(std::vector<random_piece> &branch) {
        if (!shape.gaps.specials || !chance(4))
            return;
        const char *a = assertions[pick(static_cast<int>(std::size(assertions)))];
        random_piece &last = branch.back();
        if (chance(2) && joinable(last.set_text)) {
            join(last.set_text, a);
        } else {
            branch.push_back(piece_of({a, 0}));
        }
        specials = true;
    }

    int bound() {
        return shape.gaps.min_bound + pick(shape.gaps.max_bound - shape.gaps.min_bound + 1);
    }

    // S{m}, S{m,}, S{0,n} or S{m,n} with m < n.
    void gap_bounds(random_piece &s) {
        switch (pick(4)) {
        case 0:
            s.min = s.max = bound();
            break;
        case 1:
            s.min = bound(), s.max = -1;
            break;
        case 2:
            s.min = 0, s.max = bound();
            break;
        default:
            s.min = bound(), s.max = bound();
            if (s.min > s.max)
                std::swap(s.min, s.max);
            if (s.min == s.max)
                s.min = s.max - 1;
            break;
        }
    }

    // An unbounded piece: "X*" of a random set X when `any_x`, else ".*".
    random_piece star(bool any_x) {
        random_piece p = any_x ? any_set() : piece_of(gap_sets[dot]);
        p.min = 0, p.max = -1;
        return p;
    }

    // What comes before P: ".*", "Y.*", "YX*" or "X*".
    void lead(std::vector<random_piece> &branch) {
        const int r = pick(4);
        if (r == 1 || r == 2)
            branch.push_back(any_set());
        branch.push_back(star(r >= 2));
    }

    // P, S{..}, Q and a marker, with now and then a marker after P too.
    void gap(std::vector<random_piece> &branch) {
        random_gap g;
        uint8_t symbols = 0; // every symbol of P
        for (int n = 1 + pick(2); n > 0; --n) {
            random_piece p = any_set();
            symbols |= p.set;
            g.before.push_back(p.set);
            maybe_missing(p);
            branch.push_back(p);
        }
        maybe_assertion(branch);
        if (chance(4))
            branch.push_back(random_marker_piece(next_marker++));
        const uint8_t last = g.before.back();
        random_piece s = chance(2) ? set([last](uint8_t m) { return (m & last) == last; })
                                   : set([symbols](uint8_t m) { return (m & symbols) == 0; });
        gap_bounds(s);
        g.counted = s.set;
        g.min = s.min;
        g.max = s.max;
        maybe_missing(s);
        branch.push_back(s);
        random_piece q = any_set();
        g.after = q.set;
        maybe_missing(q);
        branch.push_back(q);
        maybe_assertion(branch);
        branch.push_back(random_marker_piece(next_marker++));
        gaps.push_back(std::move(g));
    }

    std::vector<random_piece> branch() {
        std::vector<random_piece> b;
        lead(b);
        gap(b);
        if (chance(4)) {
            // A second gap: after an unbounded piece or right after the first.
            if (chance(2))
                b.push_back(star(chance(2)));
            gap(b);
        }
        return b;
    }

    random_regex regex() {
        random_regex r;
        for (int n = chance(4) ? 2 : 1; n > 0; --n)
            r.branches.push_back(branch());
        return r;
    }
};

// One draw of a rule set (random_rules). Like `drawing`, the order of the
// draws is part of every case.
struct rule_drawing {
    std::mt19937 &rng;
    const random_shape &shape;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    bool chance(int one_in) { return pick(one_in) == 0; }

    // A set of a word: mostly a single symbol, now and then a set of `sets`.
    random_piece symbol() {
        static constexpr set_choice singles[] = {{"a", 1}, {"b", 2}, {"c", 4}};
        return piece_of(chance(4) ? sets[pick(static_cast<int>(std::size(sets)))]
                                  : singles[pick(static_cast<int>(std::size(singles)))]);
    }

    // One to `most` sets, each once.
    void word(std::vector<random_piece> &branch, int most) {
        for (int n = 1 + pick(most); n > 0; --n)
            branch.push_back(symbol());
    }

    random_piece star() {
        random_piece p = piece_of(sets[3]); // "."
        p.min = 0, p.max = -1;
        return p;
    }

    // S{m,n} (or S{n}, S{0,n}) of a set, n from 1 to the shape's bound.
    random_piece bounded() {
        random_piece p = piece_of(sets[pick(static_cast<int>(std::size(sets)))]);
        p.max = 1 + pick(shape.rules.max_bound);
        p.min = pick(3) == 0 ? p.max : pick(p.max + 1);
        return p;
    }

    // (W|W|W) of two or three words of one or two sets.
    random_piece alternation() {
        random_piece p;
        p.kind = random_piece_kind::group;
        p.sub = std::make_shared<random_regex>();
        for (int n = 2 + pick(2); n > 0; --n) {
            std::vector<random_piece> alt;
            word(alt, 2);
            p.sub->branches.push_back(std::move(alt));
        }
        return p;
    }

    // One rule: an optional ".*" start (anchored otherwise), then a word and
    // what its kind puts after it, and the marker K.
    std::vector<random_piece> branch(int k) {
        std::vector<random_piece> b;
        const int kind = pick(5);
        // A search starts with ".*"; anchored words are a third of the rest.
        if (kind == 1 || !chance(3))
            b.push_back(star());
        switch (kind) {
        case 0: // a word
        case 1: // the same, always searching
            word(b, 4);
            break;
        case 2: // ".*" in the middle
            word(b, 2);
            b.push_back(star());
            word(b, 2);
            break;
        case 3: // a bounded repetition between words
            word(b, 2);
            b.push_back(bounded());
            word(b, 1);
            break;
        default: // an alternation, then a word or a repeated set
            b.push_back(alternation());
            if (chance(2)) {
                word(b, 2);
            } else {
                b.push_back(symbol());
                b.back().max = -1;
            }
            break;
        }
        b.push_back(random_marker_piece(k));
        return b;
    }

    random_regex regex(int first) {
        random_regex r;
        const int n = shape.rules.min_branches +
                      pick(shape.rules.max_branches - shape.rules.min_branches + 1);
        for (int i = 0; i < n; ++i)
            r.branches.push_back(branch(first + i));
        return r;
    }
};

std::string bounds_text(const random_piece &p) {
    if (p.min == 1 && p.max == 1)
        return "";
    if (p.min == 0 && p.max == 1)
        return "?";
    if (p.min == 0 && p.max < 0)
        return "*";
    if (p.min == 1 && p.max < 0)
        return "+";
    std::string s = "{";
    s += std::to_string(p.min);
    if (p.max < 0 || p.max != p.min)
        s += ",";
    if (p.max > p.min)
        s += std::to_string(p.max);
    s += "}";
    return s;
}

std::string regex_text(const random_regex &r, random_marker markers, bool whole);

std::string text_of(const random_piece &p, random_marker markers) {
    std::string s;
    switch (p.kind) {
    case random_piece_kind::marker:
        s = markers == random_marker::variable ? "(?[v" : "(?[sid(";
        s += std::to_string(p.marker);
        s += markers == random_marker::variable ? "=1])" : ")])";
        return s;
    case random_piece_kind::group:
        s = "(";
        s += regex_text(*p.sub, markers, false);
        s += ")";
        break;
    case random_piece_kind::chars:
        s = p.set_text;
        break;
    }
    s += bounds_text(p);
    return s;
}

// The text of `r`; `whole` when it is the whole expression, whose branches
// may begin with their markers.
std::string regex_text(const random_regex &r, random_marker markers, bool whole) {
    std::string s;
    for (std::size_t i = 0; i < r.branches.size(); ++i) {
        if (i)
            s += "|";
        const std::vector<random_piece> &b = r.branches[i];
        std::size_t end = b.size();
        if (whole && markers == random_marker::branch && end &&
            b.back().kind == random_piece_kind::marker) {
            s += "(?I{" + std::to_string(b.back().marker) + "})";
            --end;
        }
        for (std::size_t k = 0; k < end; ++k)
            s += text_of(b[k], markers);
    }
    return s;
}

} // namespace

namespace {

// A shape whose markers are written as `markers` and numbered from 1.
random_shape numbered_from_one(random_marker markers, std::size_t max_states) {
    random_shape shape;
    shape.markers = markers;
    shape.first_marker = 1;
    shape.max_states = max_states;
    return shape;
}

} // namespace

random_shape random_gap_shape(int min_bound, int max_bound, std::size_t max_states, bool specials) {
    random_shape shape = numbered_from_one(random_marker::situation, max_states);
    shape.gaps.on = true;
    shape.gaps.min_bound = min_bound;
    shape.gaps.max_bound = max_bound;
    shape.gaps.specials = specials;
    return shape;
}

random_shape random_rule_set_shape(int min_branches, int max_branches, std::size_t max_states) {
    random_shape shape = numbered_from_one(random_marker::branch, max_states);
    shape.rules.on = true;
    shape.rules.min_branches = min_branches;
    shape.rules.max_branches = max_branches;
    return shape;
}

random_piece random_marker_piece(int k) {
    random_piece p;
    p.kind = random_piece_kind::marker;
    p.marker = k;
    return p;
}

std::string random_regex_text(const random_regex &r, random_marker markers) {
    return regex_text(r, markers, true);
}

random_fp_generator::random_fp_generator(uint32_t seed, const random_shape &s)
    : rng(seed), shape(s) {}

random_fingerprint random_fp_generator::next() {
    if (shape.gaps.on)
        return next_gapped();
    if (shape.rules.on)
        return next_rule_set();
    for (;;) {
        drawing d{rng, shape, shape.first_marker};
        random_fingerprint fp;
        fp.regex = d.regex(0, shape.max_branches);
        fp.markers = shape.markers;
        fp.first_marker = shape.first_marker;
        fp.num_markers = d.next_marker - shape.first_marker;
        fp.alphabet = alphabet;
        if (reference_dfa_states(reference_of(fp), shape.max_states) > shape.max_states)
            continue; // an exploding automaton: draw another expression
        fp.text = random_regex_text(fp.regex, fp.markers);
        return fp;
    }
}

namespace {

// The automaton that sizes a gap fingerprint. Special symbols are not in
// the tree, so for one whose text writes them, one more symbol stands for
// them all: every set written with one holds it, "." holds it (\m), and so
// does every unbounded piece, which a zero-width symbol leaves active. A
// piece of a zero-width symbol alone then waits for that symbol, as the
// compiled automaton does, instead of ending its branch; a count started
// only behind it can start at any set of positions, which is what makes
// the one-counter construction large.
reference_nfa sizing_reference(random_fingerprint fp) {
    if (!fp.specials)
        return reference_of(fp);
    const auto special = static_cast<uint8_t>(1u << fp.alphabet.size());
    fp.alphabet += '\x01';
    for (std::vector<random_piece> &branch : fp.regex.branches)
        for (random_piece &p : branch)
            if (p.kind == random_piece_kind::chars &&
                (p.set_text.find('\\') != std::string::npos || p.set_text == "." || p.max < 0))
                p.set |= special;
    return reference_of(fp);
}

} // namespace

random_fingerprint random_fp_generator::next_gapped() {
    for (;;) {
        gap_drawing d{rng, shape, shape.first_marker, {}, false};
        random_fingerprint fp;
        fp.regex = d.regex();
        fp.markers = shape.markers;
        fp.first_marker = shape.first_marker;
        fp.num_markers = d.next_marker - shape.first_marker;
        fp.alphabet = alphabet;
        fp.gaps = std::move(d.gaps);
        fp.specials = d.specials;
        const reference_nfa ref = sizing_reference(fp);
        if (ref.nodes.size() > shape.gaps.max_nfa_states)
            continue;
        if (shape.max_states != 0 && reference_dfa_states(ref, shape.max_states) > shape.max_states)
            continue;
        fp.text = random_regex_text(fp.regex, fp.markers);
        return fp;
    }
}

random_fingerprint random_fp_generator::next_rule_set() {
    for (;;) {
        rule_drawing d{rng, shape};
        random_fingerprint fp;
        fp.regex = d.regex(shape.first_marker);
        fp.markers = shape.markers;
        fp.first_marker = shape.first_marker;
        fp.num_markers = static_cast<int>(fp.regex.branches.size());
        fp.alphabet = alphabet;
        if (shape.max_states != 0 &&
            reference_dfa_states(reference_of(fp), shape.max_states) > shape.max_states)
            continue;
        fp.text = random_regex_text(fp.regex, fp.markers);
        return fp;
    }
}

random_input_generator::random_input_generator(uint32_t seed) : rng(seed) {}

std::vector<std::string> random_input_generator::next(const random_fingerprint &fp, int count,
                                                      int max_len) {
    const int symbols = static_cast<int>(fp.alphabet.size());
    std::vector<std::string> inputs;
    for (int k = 0; k < count; ++k) {
        std::string w;
        const int len = std::uniform_int_distribution<int>(0, max_len)(rng);
        for (int i = 0; i < len; ++i)
            w += fp.alphabet[static_cast<std::size_t>(
                std::uniform_int_distribution<int>(0, symbols - 1)(rng))];
        inputs.push_back(w);
    }
    return inputs;
}

namespace {

// Draws one gapped input (random_input_generator::next_gapped).
struct gapped_input {
    std::mt19937 &rng;
    const random_fingerprint &fp;
    std::string out;

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // A symbol of `set`, or of the whole alphabet when the set is empty.
    void symbol_of(uint8_t set) {
        std::string members;
        for (std::size_t i = 0; i < fp.alphabet.size(); ++i)
            if (set & (1u << i))
                members += fp.alphabet[i];
        if (members.empty())
            members = fp.alphabet;
        out += members[static_cast<std::size_t>(pick(static_cast<int>(members.size())))];
    }

    void start_of(const random_gap &g) {
        for (uint8_t s : g.before)
            symbol_of(s);
    }

    // How long a run of S: one short of m, m, n, one beyond n, far beyond
    // the bounds, or anything up to there.
    int run_length(const random_gap &g) {
        const int top = g.max < 0 ? g.min + 3 : g.max;
        switch (pick(6)) {
        case 0:
            return std::max(g.min - 1, 0);
        case 1:
            return g.min;
        case 2:
            return top;
        case 3:
            return top + 1;
        case 4:
            return top + 2 + pick(top + 1);
        default:
            return pick(top + 3);
        }
    }

    // P, a run of S in which P starts again every few symbols when S holds
    // P's symbols, and mostly Q after it.
    void gap_run(const random_gap &g) {
        start_of(g);
        const bool restarts = (g.counted & g.before.back()) != 0 && pick(2) == 0;
        const int every = 2 + pick(6);
        for (int i = 0, n = run_length(g); i < n; ++i) {
            if (restarts && i % every == every - 1)
                start_of(g);
            else
                symbol_of(g.counted);
        }
        if (pick(4) != 0)
            symbol_of(g.after);
    }

    void draw(std::size_t len) {
        while (out.size() < len) {
            const random_gap &g =
                fp.gaps[static_cast<std::size_t>(pick(static_cast<int>(fp.gaps.size())))];
            const int r = pick(10);
            if (r < 6)
                gap_run(g);
            else if (r < 8)
                symbol_of(static_cast<uint8_t>(~g.counted & ((1u << fp.alphabet.size()) - 1)));
            else
                symbol_of(0);
        }
        out.resize(len);
    }
};

} // namespace

std::vector<std::string> random_input_generator::next_gapped(const random_fingerprint &fp,
                                                             int count, int max_len) {
    if (fp.gaps.empty())
        return next(fp, count, max_len);
    std::vector<std::string> inputs;
    for (int k = 0; k < count; ++k) {
        gapped_input g{rng, fp, {}};
        g.draw(static_cast<std::size_t>(std::uniform_int_distribution<int>(0, max_len)(rng)));
        inputs.push_back(std::move(g.out));
    }
    return inputs;
}

const char *feeding_mode_name(feeding_mode mode) {
    switch (mode) {
    case feeding_mode::whole:
        return "whole";
    case feeding_mode::split:
        return "split";
    case feeding_mode::byte_at_a_time:
        return "byte_at_a_time";
    case feeding_mode::cloned:
        return "cloned";
    }
    return "?";
}

feeding_plan plan_feeding(feeding_mode mode, std::size_t length, uint32_t seed) {
    feeding_plan plan;
    std::mt19937 rng(seed);
    auto between = [&rng](std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
    };
    switch (mode) {
    case feeding_mode::whole:
        if (length)
            plan.blocks.push_back(length);
        break;
    case feeding_mode::split:
        for (std::size_t left = length; left;) {
            const std::size_t n = between(1, std::min<std::size_t>(left, 5));
            plan.blocks.push_back(n);
            left -= n;
        }
        break;
    case feeding_mode::byte_at_a_time:
        plan.blocks.assign(length, 1);
        break;
    case feeding_mode::cloned:
        if (length >= 2) {
            const std::size_t first = between(1, length - 1);
            plan.blocks = {first, length - first};
            plan.clone_after = 1;
        } else {
            plan.blocks.assign(length, 1);
            plan.clone_after = 0;
        }
        return plan;
    }
    plan.clone_after = plan.blocks.size();
    return plan;
}

namespace {

std::vector<random_case> make_cases() {
    std::vector<random_case> cases;
    // Variable markers: the batches the superstate construction was first
    // checked with.
    for (uint32_t batch = 0; batch < 12; ++batch)
        cases.push_back({0x5eed0000u + batch, 0x1a9u + batch, random_shape{}, 250, 24, 14});
    // Situation markers, numbered from 1: what a matcher reports to its host.
    random_shape situations;
    situations.markers = random_marker::situation;
    situations.first_marker = 1;
    for (uint32_t batch = 0; batch < 4; ++batch)
        cases.push_back({0x51d00000u + batch, 0x51du + batch, situations, 100, 24, 20});
    return cases;
}

} // namespace

const std::vector<random_case> &random_cases() {
    static const std::vector<random_case> cases = make_cases();
    return cases;
}
