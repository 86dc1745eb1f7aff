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

std::string text_of(const random_piece &p, random_marker markers) {
    std::string s;
    switch (p.kind) {
    case random_piece_kind::marker:
        s = markers == random_marker::situation ? "(?[sid(" : "(?[v";
        s += std::to_string(p.marker);
        s += markers == random_marker::situation ? ")])" : "=1])";
        return s;
    case random_piece_kind::group:
        s = "(";
        s += random_regex_text(*p.sub, markers);
        s += ")";
        break;
    case random_piece_kind::chars:
        s = p.set_text;
        break;
    }
    s += bounds_text(p);
    return s;
}

} // namespace

random_piece random_marker_piece(int k) {
    random_piece p;
    p.kind = random_piece_kind::marker;
    p.marker = k;
    return p;
}

std::string random_regex_text(const random_regex &r, random_marker markers) {
    std::string s;
    for (std::size_t i = 0; i < r.branches.size(); ++i) {
        if (i)
            s += "|";
        for (const random_piece &p : r.branches[i])
            s += text_of(p, markers);
    }
    return s;
}

random_fp_generator::random_fp_generator(uint32_t seed, const random_shape &s)
    : rng(seed), shape(s) {}

random_fingerprint random_fp_generator::next() {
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
