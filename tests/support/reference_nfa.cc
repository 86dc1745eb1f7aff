#include "tests/support/reference_nfa.h"

#include <utility>

namespace {

// Builds the automaton piece by piece; every part is a pair (entry, exit) of
// states joined to its neighbours by empty arcs.
struct builder {
    reference_nfa &ref;

    int add() {
        ref.nodes.emplace_back();
        return static_cast<int>(ref.nodes.size()) - 1;
    }
    reference_nfa::node &at(int n) { return ref.nodes[static_cast<std::size_t>(n)]; }
    void eps(int from, int to) { at(from).eps.push_back(to); }

    std::pair<int, int> regex(const random_regex &r) {
        const int b = add();
        const int e = add();
        for (const auto &branch : r.branches) {
            int cur = b;
            for (const random_piece &p : branch) {
                auto [pb, pe] = piece(p);
                eps(cur, pb);
                cur = pe;
            }
            eps(cur, e);
        }
        return {b, e};
    }

    std::pair<int, int> atom(const random_piece &p) {
        if (p.kind == random_piece_kind::group)
            return regex(*p.sub);
        const int b = add();
        const int e = add();
        if (p.kind == random_piece_kind::marker) {
            at(b).marker = p.marker;
            eps(b, e);
        } else {
            at(b).next = e;
            at(b).set = p.set;
        }
        return {b, e};
    }

    // The atom written out `min` times, then `max` - `min` optional copies or
    // a loop.
    std::pair<int, int> piece(const random_piece &p) {
        const int b = add();
        const int e = add();
        int cur = b;
        for (int i = 0; i < p.min; ++i) {
            auto [ab, ae] = atom(p);
            eps(cur, ab);
            cur = ae;
        }
        if (p.max < 0) {
            const int loop = add();
            auto [ab, ae] = atom(p);
            eps(cur, loop);
            eps(loop, ab);
            eps(ae, loop);
            eps(loop, e);
        } else {
            for (int i = p.min; i < p.max; ++i) {
                auto [ab, ae] = atom(p);
                eps(cur, ab);
                eps(cur, e);
                cur = ae;
            }
            eps(cur, e);
        }
        return {b, e};
    }
};

using state_set = std::vector<char>;

// Adds every state reachable over empty arcs.
void close(const reference_nfa &ref, state_set &in) {
    std::vector<int> stack;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (in[i])
            stack.push_back(static_cast<int>(i));
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        for (int t : ref.nodes[static_cast<std::size_t>(n)].eps) {
            if (!in[static_cast<std::size_t>(t)]) {
                in[static_cast<std::size_t>(t)] = 1;
                stack.push_back(t);
            }
        }
    }
}

state_set start(const reference_nfa &ref) {
    state_set s(ref.nodes.size(), 0);
    s[static_cast<std::size_t>(ref.begin)] = 1;
    close(ref, s);
    return s;
}

// The states after reading the symbol with bit `bit` from `cur`.
state_set step(const reference_nfa &ref, const state_set &cur, uint8_t bit) {
    state_set next(ref.nodes.size(), 0);
    for (std::size_t i = 0; i < ref.nodes.size(); ++i)
        if (cur[i] && (ref.nodes[i].set & bit))
            next[static_cast<std::size_t>(ref.nodes[i].next)] = 1;
    close(ref, next);
    return next;
}

std::set<int> markers(const reference_nfa &ref, const state_set &in) {
    std::set<int> m;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (in[i] && ref.nodes[i].marker >= 0)
            m.insert(ref.nodes[i].marker);
    return m;
}

// The bit of a byte: its place in the alphabet; any other byte is the last
// symbol, which stands for every byte the sets do not name.
uint8_t symbol_bit(const reference_nfa &ref, char ch) {
    const std::size_t i = ref.alphabet.find(ch);
    const std::size_t last = ref.alphabet.size() - 1;
    return static_cast<uint8_t>(1u << (i == std::string::npos ? last : i));
}

} // namespace

reference_nfa reference_of(const random_fingerprint &fp) {
    reference_nfa ref;
    ref.alphabet = fp.alphabet;
    builder b{ref};
    ref.begin = b.regex(fp.regex).first;
    return ref;
}

std::size_t reference_dfa_states(const reference_nfa &ref, std::size_t limit) {
    const state_set first = start(ref);
    std::set<state_set> seen{first};
    std::vector<state_set> todo{first};
    while (!todo.empty() && seen.size() <= limit) {
        const state_set cur = todo.back();
        todo.pop_back();
        for (std::size_t i = 0; i < ref.alphabet.size(); ++i) {
            state_set next = step(ref, cur, static_cast<uint8_t>(1u << i));
            if (seen.insert(next).second)
                todo.push_back(std::move(next));
        }
    }
    return seen.size();
}

std::vector<std::set<int>> reference_markers(const reference_nfa &ref, std::string_view input) {
    state_set cur = start(ref);
    std::vector<std::set<int>> out{markers(ref, cur)};
    for (char ch : input) {
        cur = step(ref, cur, symbol_bit(ref, ch));
        out.push_back(markers(ref, cur));
    }
    return out;
}

std::vector<reference_report> reference_reports(const reference_nfa &ref, std::string_view input) {
    std::vector<reference_report> reports;
    const std::vector<std::set<int>> at = reference_markers(ref, input);
    for (std::size_t pos = 0; pos < at.size(); ++pos)
        for (int m : at[pos])
            reports.push_back({pos, m});
    return reports;
}
