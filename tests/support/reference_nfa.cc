#include "tests/support/reference_nfa.h"

#include <algorithm>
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

// The states the automaton is in, closed over empty arcs: a list of states
// and a mark per state, so that a step costs the states that are active, not
// every state of a long written-out repetition.
struct state_set {
    const reference_nfa &ref;
    std::vector<int> list;      // the states, in the order they were reached
    std::vector<uint32_t> mark; // mark[i] == round when state i is in the set
    uint32_t round = 1;         // the current set's mark
    std::vector<int> stack;     // closure work

    explicit state_set(const reference_nfa &r) : ref(r), mark(r.nodes.size(), 0) {}

    // Adds `n` and every state reachable from it over empty arcs.
    void add(int n) {
        if (mark[static_cast<std::size_t>(n)] == round)
            return;
        mark[static_cast<std::size_t>(n)] = round;
        list.push_back(n);
        stack.push_back(n);
        while (!stack.empty()) {
            const int k = stack.back();
            stack.pop_back();
            for (int t : ref.nodes[static_cast<std::size_t>(k)].eps) {
                if (mark[static_cast<std::size_t>(t)] != round) {
                    mark[static_cast<std::size_t>(t)] = round;
                    list.push_back(t);
                    stack.push_back(t);
                }
            }
        }
    }

    // The start state and its closure.
    void start() {
        clear();
        add(ref.begin);
    }

    // The states after reading the symbol with bit `bit` from `from`.
    void step(const std::vector<int> &from, uint8_t bit) {
        clear();
        for (int i : from) {
            const reference_nfa::node &n = ref.nodes[static_cast<std::size_t>(i)];
            if (n.set & bit)
                add(n.next);
        }
    }

    void clear() {
        list.clear();
        ++round;
    }

    std::set<int> markers() const {
        std::set<int> m;
        for (int i : list)
            if (ref.nodes[static_cast<std::size_t>(i)].marker >= 0)
                m.insert(ref.nodes[static_cast<std::size_t>(i)].marker);
        return m;
    }
};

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
    // A set of states is named by its sorted list.
    state_set cur(ref);
    cur.start();
    std::vector<int> first = cur.list;
    std::sort(first.begin(), first.end());
    std::set<std::vector<int>> seen{first};
    std::vector<std::vector<int>> todo{first};
    while (!todo.empty() && seen.size() <= limit) {
        const std::vector<int> from = std::move(todo.back());
        todo.pop_back();
        for (std::size_t i = 0; i < ref.alphabet.size(); ++i) {
            cur.step(from, static_cast<uint8_t>(1u << i));
            std::vector<int> next = cur.list;
            std::sort(next.begin(), next.end());
            if (seen.insert(next).second)
                todo.push_back(std::move(next));
        }
    }
    return seen.size();
}

std::vector<std::set<int>> reference_markers(const reference_nfa &ref, std::string_view input) {
    state_set cur(ref);
    cur.start();
    std::vector<std::set<int>> out{cur.markers()};
    std::vector<int> from;
    for (char ch : input) {
        from.swap(cur.list);
        cur.step(from, symbol_bit(ref, ch));
        out.push_back(cur.markers());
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
