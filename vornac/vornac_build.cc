#include "vornac/vornac_build.h"

#include "vornac/vornac_parse.h"
#include "vornac/vornac_varexp.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <map>
#include <new>
#include <string>
#include <unordered_map>

namespace {

using symbol_set = std::bitset<VORNAC_DFA_SYMBOLS>;

constexpr uint32_t NFA_FIRST_CAPACITY = 100;
constexpr uint32_t NO_STATE = 0xffffffff;
constexpr int32_t NO_BRANCH = -1;

std::atomic<int> states_made{0};

// One consuming arc: every symbol of sets[set] leads to `target`.
struct nfa_arc {
    uint32_t set;
    uint32_t target;
};

struct nfa_state {
    std::vector<uint32_t> empty; // targets of the empty arcs
    std::vector<nfa_arc> arcs;   // the successor lists, per symbol set
    int32_t accepts = NO_BRANCH; // the branch whose match ends here, or NO_BRANCH
};

// A piece of NFA with one way in and one way out.
struct fragment {
    uint32_t start;
    uint32_t end;
};

struct nfa {
    std::vector<nfa_state> states;
    std::vector<symbol_set> sets;                       // every distinct arc set once
    std::unordered_map<symbol_set, uint32_t> set_index; // finds a set in `sets`
    bool failed = false;                                // the state limit was passed
};

// Makes a state, growing the array by doubling; NO_STATE (and `failed`)
// past the limit.
uint32_t add_state(nfa &n) {
    if (n.failed || n.states.size() >= VORNAC_NFA_MAX_STATES) {
        n.failed = true;
        return NO_STATE;
    }
    if (n.states.size() == n.states.capacity())
        n.states.reserve(n.states.empty() ? NFA_FIRST_CAPACITY : 2 * n.states.capacity());
    n.states.emplace_back();
    return static_cast<uint32_t>(n.states.size() - 1);
}

void add_empty(nfa &n, uint32_t from, uint32_t to) {
    if (!n.failed)
        n.states[from].empty.push_back(to);
}

bool make_pair(nfa &n, fragment *f) {
    f->start = add_state(n);
    f->end = add_state(n);
    return !n.failed;
}

bool build_branches(nfa &n, const vornac_branch *branches, fragment *out);

fragment build_set(nfa &n, const symbol_set &set) {
    fragment f{};
    if (!make_pair(n, &f))
        return f;
    if (set.any()) {
        const auto [it, added] = n.set_index.emplace(set, static_cast<uint32_t>(n.sets.size()));
        if (added)
            n.sets.push_back(set);
        n.states[f.start].arcs.push_back({it->second, f.end});
    }
    return f;
}

// The symbol set of a set atom (char, bracket or any).
symbol_set atom_set(const vornac_atom *atom) {
    symbol_set set;
    switch (atom->type) {
    case vornac_atom_type_char:
        set.set(atom->ch);
        break;
    case vornac_atom_type_any:
        set.set();
        break;
    case vornac_atom_type_bracket:
        for (int s = 0; s < VORNAC_DFA_SYMBOLS; ++s)
            if (atom->flags[s])
                set.set(static_cast<size_t>(s));
        break;
    case vornac_atom_type_subexp:
        break;
    }
    return set;
}

fragment build_atom(nfa &n, const vornac_atom *atom) {
    fragment f{};
    if (atom->type == vornac_atom_type_subexp)
        build_branches(n, atom->branches, &f);
    else
        f = build_set(n, atom_set(atom));
    return f;
}

// A fresh copy of the atom between two new states: `a*` with `loop` and
// `skip`, `a+` with `loop` only, `a?` with `skip` only.
fragment build_around(nfa &n, const vornac_atom *atom, bool loop, bool skip) {
    fragment f{};
    if (!make_pair(n, &f))
        return f;
    const fragment a = build_atom(n, atom);
    if (n.failed)
        return f;
    add_empty(n, f.start, a.start);
    add_empty(n, a.end, f.end);
    if (loop)
        add_empty(n, a.end, a.start);
    if (skip)
        add_empty(n, f.start, f.end);
    return f;
}

// `a{min,max}`: min copies, then a loop (no maximum) or max − min optional
// copies. Stops as soon as the state limit is passed.
fragment build_range(nfa &n, const vornac_atom *atom, uint32_t min, uint32_t max) {
    fragment f{};
    f.start = f.end = add_state(n);
    for (uint32_t i = 0; i < min && !n.failed; ++i) {
        const fragment a = build_atom(n, atom);
        add_empty(n, f.end, a.start);
        f.end = a.end;
    }
    if (max == 0) {
        const fragment a = build_around(n, atom, true, true);
        add_empty(n, f.end, a.start);
        f.end = a.end;
        return f;
    }
    for (uint32_t i = min; i < max && !n.failed; ++i) {
        const fragment a = build_around(n, atom, false, true);
        add_empty(n, f.end, a.start);
        f.end = a.end;
    }
    return f;
}

// A piece; a count expression inside a count expression's body is matched
// as a plain group of its body (its repetition counts instances, not text).
fragment build_piece(nfa &n, const vornac_piece *piece) {
    if (piece->is_countexp)
        return build_atom(n, piece->atom);
    switch (piece->type) {
    case vornac_piece_type_star:
        return build_around(n, piece->atom, true, true);
    case vornac_piece_type_plus:
        return build_around(n, piece->atom, true, false);
    case vornac_piece_type_optional:
        return build_around(n, piece->atom, false, true);
    case vornac_piece_type_range:
        return build_range(n, piece->atom, piece->min, piece->max);
    case vornac_piece_type_single:
        break;
    }
    return build_atom(n, piece->atom);
}

// The pieces from `first` up to (not including) `stop`, one after another.
fragment build_sequence(nfa &n, const vornac_piece *first, const vornac_piece *stop) {
    fragment f{};
    f.start = f.end = add_state(n);
    for (const vornac_piece *p = first; p != stop && !n.failed; p = p->next) {
        const fragment a = build_piece(n, p);
        add_empty(n, f.end, a.start);
        f.end = a.end;
    }
    return f;
}

// The alternatives of a branch list (none: the empty text).
bool build_branches(nfa &n, const vornac_branch *branches, fragment *out) {
    if (!make_pair(n, out))
        return false;
    if (!branches)
        add_empty(n, out->start, out->end);
    for (const vornac_branch *b = branches; b && !n.failed; b = b->next) {
        const fragment a = build_sequence(n, b->first, nullptr);
        add_empty(n, out->start, a.start);
        add_empty(n, a.end, out->end);
    }
    return !n.failed;
}

const vornac_piece *first_countexp(const vornac_branch *branch) {
    const vornac_piece *p = branch->first;
    while (p && !p->is_countexp)
        p = p->next;
    return p;
}

// The one branch of a count expression's body, or null when it is empty.
const vornac_branch *countexp_body(const vornac_piece *countexp) {
    return countexp->atom ? countexp->atom->branches : nullptr;
}

// Whether a count expression becomes one counting instruction: its body is
// one piece of one symbol set with a bound that fits; fills `insn`.
bool counting_insn(const vornac_piece *countexp, vornac_cexp_insn *insn) {
    const vornac_branch *body = countexp_body(countexp);
    if (!body || !body->first || body->first->next || body->first->is_countexp)
        return false;
    const vornac_piece *p = body->first;
    if (p->atom->type == vornac_atom_type_subexp)
        return false;
    uint32_t min = 1;
    uint32_t max = 1; // 0: none
    switch (p->type) {
    case vornac_piece_type_single:
        break;
    case vornac_piece_type_star:
        min = 0, max = 0;
        break;
    case vornac_piece_type_plus:
        max = 0;
        break;
    case vornac_piece_type_optional:
        min = 0;
        break;
    case vornac_piece_type_range:
        min = p->min, max = p->max;
        break;
    }
    if (min >= VORNAC_CEXP_CONTROL || max > 0xffff)
        return false;
    insn->min = static_cast<uint16_t>(min);
    insn->max_minus_1 = max == 0 ? VORNAC_CEXP_UNBOUNDED : static_cast<uint16_t>(max - 1);
    insn->set = {};
    const symbol_set set = atom_set(p->atom);
    for (int s = 0; s < VORNAC_DFA_SYMBOLS; ++s)
        if (set.test(static_cast<size_t>(s)))
            insn->set[s / 8] |= static_cast<uint8_t>(1u << (s % 8));
    return true;
}

// The maximum of simultaneous instances a count expression's repetition
// allows.
uint32_t instances_of(const vornac_piece *countexp) {
    switch (countexp->type) {
    case vornac_piece_type_single:
    case vornac_piece_type_optional:
        return 1;
    case vornac_piece_type_range:
        return countexp->max == 0 ? VORNAC_INSTANCES_CONTINUOUS : countexp->max;
    case vornac_piece_type_star:
    case vornac_piece_type_plus:
        break;
    }
    return VORNAC_INSTANCES_CONTINUOUS;
}

// Everything one compile keeps besides the NFA.
struct compile_state {
    nfa n;
    std::unique_ptr<vornac_variables> vars;
    vornac_dfa *dfa;
    std::vector<uint32_t> roots;   // NFA start of the main DFA, then of each sub-DFA
    std::vector<size_t> sub_insns; // the sub-DFA instruction of each root after the first
};

bool read_varexps(compile_state &c, const vornac_text *text, vornac_masks *masks) {
    for (; text; text = text->next) {
        vornac_varexp_error error{};
        if (vornac_varexp_read(c.vars.get(), text->chars, text->length, masks, &error) != 0)
            return false;
    }
    return true;
}

// Walks a count expression and those nested in it: the least instances and
// the precondition masks.
bool gather_countexp(compile_state &c, const vornac_piece *countexp, uint32_t *instances,
                     vornac_masks *pre, bool *has_pre) {
    *instances = std::min(*instances, instances_of(countexp));
    if (countexp->varexp) {
        *has_pre = true;
        if (!read_varexps(c, countexp->varexp, pre))
            return false;
    }
    const vornac_branch *body = countexp_body(countexp);
    for (const vornac_piece *p = body ? body->first : nullptr; p; p = p->next)
        if (p->is_countexp && !gather_countexp(c, p, instances, pre, has_pre))
            return false;
    return true;
}

// A sub-DFA root for a count expression's body, ending in branch `b`.
void add_sub_dfa(compile_state &c, const vornac_piece *countexp, int32_t b) {
    const vornac_branch *body = countexp_body(countexp);
    const fragment f = build_sequence(c.n, body ? body->first : nullptr, nullptr);
    const uint32_t accept = add_state(c.n);
    if (c.n.failed)
        return;
    add_empty(c.n, f.end, accept);
    c.n.states[accept].accepts = b;
    c.roots.push_back(f.start);
    vornac_cexp_insn insn{VORNAC_CEXP_CONTROL, VORNAC_CEXP_SUB_DFA, {}};
    c.sub_insns.push_back(c.dfa->cexps.size());
    c.dfa->cexps.push_back(insn);
}

// One top-level branch: its main body into the NFA from `start`, its count
// expressions into instructions and sub-DFAs, its record and masks.
bool build_top_branch(compile_state &c, const vornac_branch *branch, int32_t b, uint32_t start,
                      vornac_masks *masks, vornac_masks *pre) {
    vornac_dfa_branch &out = c.dfa->branches[static_cast<size_t>(b)];
    const vornac_piece *countexp = first_countexp(branch);
    const fragment f = build_sequence(c.n, branch->first, countexp);
    const uint32_t accept = add_state(c.n);
    if (c.n.failed)
        return false;
    add_empty(c.n, start, f.start);
    add_empty(c.n, f.end, accept);
    c.n.states[accept].accepts = b;

    vornac_masks_init(masks);
    vornac_masks_init(pre);
    if (!read_varexps(c, branch->varexp, masks))
        return false;
    c.dfa->has_varexp |= branch->varexp != nullptr;
    out.info = {VORNAC_NO_CEXP, 0, masks->offset_min, masks->offset_max, 0, 0xffffffff};
    c.dfa->has_offset |= masks->offset_min != 0 || masks->offset_max != 0xffffffff;
    if (!countexp)
        return true;

    uint32_t instances = VORNAC_INSTANCES_CONTINUOUS;
    bool has_pre = false;
    out.info.cexp_index = static_cast<uint32_t>(c.dfa->cexps.size());
    for (const vornac_piece *p = countexp; p; p = p->next) {
        if (!p->is_countexp)
            continue;
        if (!gather_countexp(c, p, &instances, pre, &has_pre))
            return false;
        vornac_cexp_insn insn{};
        if (counting_insn(p, &insn))
            c.dfa->cexps.push_back(insn);
        else
            add_sub_dfa(c, p, b);
        if (c.n.failed)
            return false;
    }
    vornac_cexp_insn end{VORNAC_CEXP_CONTROL, VORNAC_CEXP_END_OF_BRANCH, {}};
    end.set[0] = static_cast<uint8_t>(b >> 8);
    end.set[1] = static_cast<uint8_t>(b);
    c.dfa->cexps.push_back(end);
    out.info.max_instances = instances;
    out.info.pre_offset_min = pre->offset_min;
    out.info.pre_offset_max = pre->offset_max;
    c.dfa->has_precondition |= has_pre;
    return true;
}

// The NFA of the whole tree (the main start is root 0) with the branch
// records; false when a limit is passed or an expression does not read.
bool build_nfa(compile_state &c, const vornac_branch *branches, size_t sid_count,
               const uint32_t *sids) {
    const uint32_t start = add_state(c.n);
    c.roots.push_back(start);
    size_t count = 0;
    for (const vornac_branch *b = branches; b; b = b->next)
        ++count;
    c.dfa->branches.resize(count);
    // The masks are read first and cut to the compile's word count after.
    std::vector<vornac_masks> masks(count);
    std::vector<vornac_masks> pres(count);
    int32_t index = 0;
    for (const vornac_branch *b = branches; b; b = b->next, ++index) {
        const auto i = static_cast<size_t>(index);
        c.dfa->branches[i].sid = b->sid ? *b->sid : i < sid_count ? sids[i] : 0;
        if (!build_top_branch(c, b, index, start, &masks[i], &pres[i]))
            return false;
    }
    const auto words = static_cast<uint32_t>(vornac_mask_words(c.vars.get()));
    c.dfa->mask_words = words;
    for (size_t i = 0; i < count; ++i)
        for (int a = 0; a < 4; ++a) {
            c.dfa->branches[i].masks[a].assign(masks[i].words[a], masks[i].words[a] + words);
            c.dfa->branches[i].pre_masks[a].assign(pres[i].words[a], pres[i].words[a] + words);
        }
    return true;
}

// Subset construction over the NFA.
struct determinizer {
    const nfa &n;
    std::vector<bool> live;     // an accepting state is reachable from it
    std::vector<uint32_t> seen; // closure marks (generation numbers)
    uint32_t generation = 0;
    std::vector<std::vector<uint32_t>> sets; // the NFA set of each DFA state
    size_t entries = 0;                      // their sizes added up
    std::vector<int32_t> slots;              // the hash table: DFA state or -1
    std::vector<uint32_t> set_seen;          // arc-set marks (generation numbers)
    uint32_t set_generation = 0;
};

void mark_live(determinizer &d) {
    const size_t count = d.n.states.size();
    std::vector<std::vector<uint32_t>> reverse(count);
    for (size_t s = 0; s < count; ++s) {
        for (uint32_t t : d.n.states[s].empty)
            reverse[t].push_back(static_cast<uint32_t>(s));
        for (const nfa_arc &arc : d.n.states[s].arcs)
            reverse[arc.target].push_back(static_cast<uint32_t>(s));
    }
    d.live.assign(count, false);
    std::vector<uint32_t> stack;
    for (size_t s = 0; s < count; ++s)
        if (d.n.states[s].accepts != NO_BRANCH) {
            d.live[s] = true;
            stack.push_back(static_cast<uint32_t>(s));
        }
    while (!stack.empty()) {
        const uint32_t s = stack.back();
        stack.pop_back();
        for (uint32_t from : reverse[s])
            if (!d.live[from]) {
                d.live[from] = true;
                stack.push_back(from);
            }
    }
}

// The closure of `seeds` over empty arcs, kept to the live states that
// consume or accept, sorted.
std::vector<uint32_t> closure(determinizer &d, const std::vector<uint32_t> &seeds) {
    ++d.generation;
    std::vector<uint32_t> stack;
    std::vector<uint32_t> out;
    for (uint32_t s : seeds)
        if (d.live[s] && d.seen[s] != d.generation) {
            d.seen[s] = d.generation;
            stack.push_back(s);
        }
    while (!stack.empty()) {
        const uint32_t s = stack.back();
        stack.pop_back();
        const nfa_state &state = d.n.states[s];
        if (!state.arcs.empty() || state.accepts != NO_BRANCH)
            out.push_back(s);
        for (uint32_t t : state.empty)
            if (d.live[t] && d.seen[t] != d.generation) {
                d.seen[t] = d.generation;
                stack.push_back(t);
            }
    }
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t hash_set(const std::vector<uint32_t> &set) {
    uint32_t h = 2166136261u;
    for (uint32_t s : set) {
        h ^= s;
        h *= 16777619u;
    }
    return h;
}

// The DFA state of `set`, made (and queued) when new; -1 past a limit.
int32_t find_or_add(determinizer &d, vornac_dfa *dfa, std::vector<uint32_t> &&set) {
    uint32_t slot = hash_set(set) & (VORNAC_DFA_HASH_SLOTS - 1);
    while (d.slots[slot] >= 0) {
        if (d.sets[static_cast<size_t>(d.slots[slot])] == set)
            return d.slots[slot];
        slot = (slot + 1) & (VORNAC_DFA_HASH_SLOTS - 1);
    }
    if (d.sets.size() >= VORNAC_DFA_MAX_STATES || d.entries + set.size() > VORNAC_DFA_MAX_ENTRIES)
        return -1;
    d.entries += set.size();
    const auto id = static_cast<int32_t>(d.sets.size());
    d.slots[slot] = id;
    vornac_dfa_state state{};
    for (uint32_t s : set)
        if (d.n.states[s].accepts != NO_BRANCH)
            state.branches.push_back(static_cast<uint16_t>(d.n.states[s].accepts));
    std::sort(state.branches.begin(), state.branches.end());
    state.branches.erase(std::unique(state.branches.begin(), state.branches.end()),
                         state.branches.end());
    d.sets.push_back(std::move(set));
    dfa->states.push_back(std::move(state));
    states_made.store(static_cast<int>(d.sets.size()), std::memory_order_relaxed);
    return id;
}

// Fills the successors of DFA state `id`. The symbols are first split into
// classes that every arc set of the state treats alike (most states use a
// few sets), so each class needs one move and one closure.
bool expand(determinizer &d, vornac_dfa *dfa, size_t id) {
    std::vector<uint32_t> used;
    ++d.set_generation;
    for (uint32_t s : d.sets[id])
        for (const nfa_arc &arc : d.n.states[s].arcs)
            if (d.set_seen[arc.set] != d.set_generation) {
                d.set_seen[arc.set] = d.set_generation;
                used.push_back(arc.set);
            }
    std::map<std::string, int32_t> classes; // membership in `used` -> DFA state
    for (int sym = 0; sym < VORNAC_DFA_SYMBOLS; ++sym) {
        const auto symbol = static_cast<size_t>(sym);
        std::string member(used.size(), '0');
        for (size_t u = 0; u < used.size(); ++u)
            if (d.n.sets[used[u]].test(symbol))
                member[u] = '1';
        auto found = classes.find(member);
        if (found == classes.end()) {
            std::vector<uint32_t> seeds;
            for (uint32_t s : d.sets[id])
                for (const nfa_arc &arc : d.n.states[s].arcs)
                    if (d.n.sets[arc.set].test(symbol))
                        seeds.push_back(arc.target);
            const int32_t target = find_or_add(d, dfa, closure(d, seeds));
            if (target < 0)
                return false;
            found = classes.emplace(std::move(member), target).first;
        }
        dfa->states[id].next[symbol] = static_cast<uint16_t>(found->second);
    }
    return true;
}

bool determinize(compile_state &c) {
    determinizer d{c.n, {}, {}, 0, {}, 0, {}, {}, 0};
    mark_live(d);
    d.set_seen.assign(c.n.sets.size(), 0);
    d.seen.assign(c.n.states.size(), 0);
    d.slots.assign(VORNAC_DFA_HASH_SLOTS, -1);
    size_t done = 0;
    for (size_t r = 0; r < c.roots.size(); ++r) {
        const int32_t root = find_or_add(d, c.dfa, closure(d, {c.roots[r]}));
        if (root < 0)
            return false;
        if (r > 0) {
            vornac_cexp_insn &insn = c.dfa->cexps[c.sub_insns[r - 1]];
            insn.set[2] = static_cast<uint8_t>(root >> 8);
            insn.set[3] = static_cast<uint8_t>(root);
        }
        for (; done < d.sets.size(); ++done)
            if (!expand(d, c.dfa, done))
                return false;
    }
    for (size_t id = 0; id < d.sets.size(); ++id) {
        vornac_dfa_state &state = c.dfa->states[id];
        state.cannot_match = true;
        for (uint16_t next : state.next)
            if (!d.sets[next].empty())
                state.cannot_match = false;
    }
    return true;
}

// Frees a parse tree when the compile ends.
struct tree_owner {
    vornac_tree tree{};
    bool filled = false;
    ~tree_owner() {
        if (filled)
            vornac_tree_free(&tree);
    }
};

std::unique_ptr<vornac_dfa> compile_tree(const vornac_branch *branches, uint32_t id,
                                         size_t sid_count, const uint32_t *sids) {
    auto dfa = std::make_unique<vornac_dfa>();
    dfa->id = id;
    compile_state c;
    c.vars = std::make_unique<vornac_variables>();
    vornac_variables_init(c.vars.get());
    c.dfa = dfa.get();
    if (!build_nfa(c, branches, sid_count, sids) || c.n.failed)
        return nullptr;
    if (!determinize(c))
        return nullptr;
    return dfa;
}

} // namespace

std::unique_ptr<vornac_dfa> vornac_compile(const char *text, size_t length, uint32_t id,
                                           size_t sid_count, const uint32_t *sids, uint32_t flags,
                                           const vornac_compile_settings &settings) {
    (void)flags;
    states_made.store(0, std::memory_order_relaxed);
    tree_owner owner;
    if (vornac_parse_compile(text, length, settings.case_insensitive, settings.display, &owner.tree,
                             nullptr) != vornac_parse_ok)
        return nullptr;
    owner.filled = true;
    try {
        return compile_tree(owner.tree.branches, id, sid_count, sids);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int vornac_states_made() {
    return states_made.load(std::memory_order_relaxed);
}
