// Branch groups; the design is in the header.
#include "automata/tirvo_branch_groups.h"

#include "automata/tirvo_nfa_to_dfa.h"
#include "automata/tirvo_regex_to_nfa.h"
#include "automata/tirvo_superstate.h"
#include "compiler/tirvo_compile_ctx.h"
#include "compiler/tirvo_pool.h"
#include "lang/tirvo_parse_tree.h"
#include "runtime/loader/tirvo_charset.h"

#include <tirvo/tirvo_format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

namespace {

// A repeated class of at least this many byte values keeps a branch
// searching while it repeats.
constexpr int large_class = 128;

int byte_count(const tirvo_charset *set) {
    int n = 0;
    for (int w = 0; w < 4; ++w)
        n += std::popcount(set->bits[w]);
    return n;
}

// What a branch costs an automaton it shares, read off its parse tree.
struct branch_cost {
    uint64_t symbols = 0;   // symbols its fixed parts consume (a literal's length)
    uint64_t ranges = 0;    // repetitions a bounded range of a large class may add
    uint32_t loops = 0;     // pieces that repeat a large class or a group over a range
    bool unbounded = false; // something large repeats without bound: it never dies
};

void add_regex(const tirvo_regex *r, bool top, branch_cost &c);

// Adds one piece. In a main branch (`top`) the pieces before the first
// unbounded repetition of a large class only add positions (the branch is
// anchored there and dies or goes on), and that repetition itself is always
// active from then on, as a leading `.*` is: what follows searches, and
// only the loops after it double a group. `searching` says whether that
// repetition was passed.
void add_piece(const tirvo_piece &p, bool top, bool &searching, branch_cost &c) {
    const bool ranged = p.max > p.min;
    const bool counts = !top || searching;
    if (p.type == tirvo_atom_type_regex) {
        branch_cost inner;
        add_regex(p.atom.regex, false, inner);
        c.symbols += inner.symbols * std::max<uint32_t>(p.min, 1);
        c.ranges += inner.ranges;
        if (counts)
            c.loops += inner.loops + (ranged ? 1 : 0);
        c.unbounded |= inner.unbounded || p.max == TIRVO_PIECE_INF;
        searching |= inner.unbounded || p.max == TIRVO_PIECE_INF;
        if (ranged && p.max != TIRVO_PIECE_INF)
            c.ranges += uint64_t{p.max - p.min} * std::max<uint64_t>(inner.symbols, 1);
        return;
    }
    const bool large = byte_count(p.atom.charset) >= large_class;
    c.symbols += p.min;
    if (!ranged || !large)
        return;
    if (p.max == TIRVO_PIECE_INF) {
        c.unbounded = true;
        searching = true;
    } else {
        c.ranges += p.max - p.min;
    }
    if (counts)
        ++c.loops;
}

void add_branch(const tirvo_branch *b, bool top, branch_cost &c) {
    bool searching = false;
    dl_list_for_each(e, &b->branch_elems) {
        const auto *elem = dl_list_entry(e, tirvo_branch_elem, list);
        if (elem->type == tirvo_branch_elem_type_piece)
            add_piece(elem->piece, top, searching, c);
    }
}

// The branches of a group add up: their longest is what a repetition of
// the group repeats.
void add_regex(const tirvo_regex *r, bool top, branch_cost &c) {
    uint64_t longest = 0;
    dl_list_for_each(b, &r->branches) {
        branch_cost one;
        add_branch(dl_list_entry(b, tirvo_branch, list), top, one);
        longest = std::max(longest, one.symbols);
        c.ranges += one.ranges;
        c.loops += one.loops;
        c.unbounded |= one.unbounded;
    }
    c.symbols += longest;
}

// How branches share an automaton. A branch that dies after a bounded
// number of bytes (anchored, no unbounded repetition) adds its positions,
// times the values of its bounded gaps; one that keeps searching without a
// loop of its own (an unanchored literal) adds its length; one with loops
// multiplies the whole group by two per loop.
enum class branch_kind : uint8_t { dies, searches, loops };

// One branch of the main expression: its place in the text and its cost.
struct branch_ref {
    tirvo_branch *branch;
    uint32_t index;
    branch_kind kind;
    uint64_t size;  // superstates it adds to a group of its kind
    uint32_t loops; // doublings it brings (kind loops)
};

branch_ref weigh(tirvo_branch *b, uint32_t index) {
    branch_cost c;
    add_branch(b, true, c);
    branch_ref r{b, index, branch_kind::dies, 0, 0};
    if (!c.unbounded) {
        r.size = (c.symbols + 1) * (c.ranges + 1);
    } else if (c.loops == 0) {
        r.kind = branch_kind::searches;
        r.size = c.symbols + c.ranges + 1;
    } else {
        r.kind = branch_kind::loops;
        r.size = c.symbols + c.ranges + 1;
        r.loops = c.loops;
    }
    return r;
}

// A group being tried: branches in text order.
using group = std::vector<branch_ref>;

// A fresh entry for `g`: a regex at the main expression's location that
// holds the group's branches (moved out of whatever regex held them).
tirvo_regex_entry *group_entry(tirvo_compile_ctx *ctx, const tirvo_regex_entry *main,
                               const group &g) {
    auto *entry = tirvo_compile_new<tirvo_regex_entry>(ctx);
    tirvo_regex *regex = entry ? tirvo_regex_new(ctx, &main->regex->location) : nullptr;
    if (!regex)
        return nullptr;
    for (const branch_ref &r : g) {
        dl_list_remove(&r.branch->list);
        dl_list_append(&regex->branches, &r.branch->list);
    }
    dl_list_init(&entry->list);
    entry->regex = regex;
    entry->main_group = true;
    return entry;
}

// Builds `g` within `budget` (0: the full limit); the built entry, or null
// when the group passed the budget or `error` is set.
tirvo_regex_entry *try_group(tirvo_compile_ctx *ctx, const tirvo_regex_entry *main, const group &g,
                             uint32_t budget) {
    tirvo_regex_entry *entry = group_entry(ctx, main, g);
    if (!entry)
        return nullptr;
    // What a construction that passes the budget made is given back: the
    // group's NFA and superstates (the entry and its regex, which hold the
    // branches, stay).
    const tirvo_pool_mark mark = tirvo_pool_get_mark(&ctx->pool);
    if (!tirvo_nfa_build_group(ctx, entry))
        return nullptr;
    if (tirvo_dfa_try_entry(ctx, entry, budget))
        return ctx->error ? nullptr : entry;
    entry->nfa = nullptr;
    tirvo_pool_rollback(&ctx->pool, mark);
    return nullptr;
}

// The estimated superstates of a group of one kind.
uint64_t estimate(branch_kind kind, uint64_t size, uint32_t loops) {
    if (kind != branch_kind::loops)
        return size;
    return loops >= 40 ? UINT64_MAX : size << loops;
}

// The estimated superstates of one automaton of all branches: the sizes of
// every kind add up, and every loop doubles the sum.
uint64_t whole_estimate(const std::vector<branch_ref> &all) {
    uint64_t size = 1;
    uint32_t loops = 0;
    for (const branch_ref &r : all) {
        size += r.size;
        loops += r.loops;
    }
    return estimate(branch_kind::loops, size, loops);
}

// Packs the branches of `all` that `take` accepts, in text order, into
// groups whose estimate (as of kind `as`) stays within `room`; appends them
// to `out`.
template <typename Take>
void pack(const std::vector<branch_ref> &all, Take take, branch_kind as, uint64_t room,
          std::deque<group> &out) {
    group g;
    uint64_t size = 0;
    uint32_t loops = 0;
    for (const branch_ref &r : all) {
        if (!take(r))
            continue;
        if (!g.empty() && estimate(as, size + r.size, loops + r.loops) > room) {
            out.push_back(std::move(g));
            g.clear();
            size = 0;
            loops = 0;
        }
        g.push_back(r);
        size += r.size;
        loops += r.loops;
    }
    if (!g.empty())
        out.push_back(std::move(g));
}

// The first partition: per kind, in text order, the branches packed while
// the estimate stays within the budget (the halving that follows measures;
// an estimate too low costs one more construction).
std::deque<group> first_partition(const std::vector<branch_ref> &all, uint32_t budget,
                                  bool in_order) {
    std::deque<group> out;
    // Branches that share variables keep their text order: runs of
    // consecutive branches, whatever their kinds, so that the programs of
    // one position run in the order one automaton runs them.
    if (in_order) {
        pack(
            all, [](const branch_ref &) { return true; }, branch_kind::loops, budget / 2, out);
        return out;
    }
    // Anchored branches that share a prefix multiply where their gaps
    // overlap, which their sizes do not show, and loops are estimated
    // roughly: both are packed to half the budget, so that few groups pass
    // it and have to be built again in halves.
    const uint64_t room[] = {budget / 2, budget, budget / 2};
    for (branch_kind kind : {branch_kind::dies, branch_kind::searches, branch_kind::loops})
        pack(
            all, [kind](const branch_ref &r) { return r.kind == kind; }, kind,
            room[static_cast<int>(kind)], out);
    return out;
}

// How --progress names the kinds of branches in a group.
constexpr const char *kind_text[] = {" that die", " that search", " with loops"};

// Builds every group of `pending`, halving those that pass the budget.
// Returns the built entries, or an empty list with `error` set.
std::vector<tirvo_regex_entry *> build_groups(tirvo_compile_ctx *ctx, tirvo_regex_entry *main,
                                              std::deque<group> pending, uint32_t budget) {
    std::vector<std::pair<uint32_t, tirvo_regex_entry *>> built; // first branch, entry
    while (!pending.empty() && !ctx->error) {
        group g = std::move(pending.front());
        pending.pop_front();
        tirvo_regex_entry *entry = try_group(ctx, main, g, g.size() > 1 ? budget : 0);
        if (entry) {
            if (ctx->flags.progress)
                std::printf("a group of %zu branches%s: %u superstates\n", g.size(),
                            kind_text[static_cast<int>(g.front().kind)],
                            entry->superstates->ss_cnt);
            built.emplace_back(g.front().index, entry);
            continue;
        }
        if (ctx->error)
            break;
        if (ctx->flags.progress)
            std::printf("a group of %zu branches%s passes %u superstates: halving it\n", g.size(),
                        kind_text[static_cast<int>(g.front().kind)], budget);
        const auto half = static_cast<std::ptrdiff_t>(g.size() / 2);
        pending.emplace_front(g.begin() + half, g.end());
        pending.emplace_front(g.begin(), g.begin() + half);
    }
    std::vector<tirvo_regex_entry *> out;
    if (ctx->error)
        return out;
    std::sort(built.begin(), built.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &b : built)
        out.push_back(b.second);
    return out;
}

} // namespace

void tirvo_dfa_build_main(tirvo_compile_ctx *ctx, tirvo_regex_entry *main) {
    ctx->num_start_entries = 1;
    const std::size_t num_branches = dl_list_len(&main->regex->branches);
    if (ctx->no_groups || ctx->flags.low_level_dfa || num_branches < 2) {
        tirvo_dfa_build_entry(ctx, main);
        return;
    }
    const uint32_t budget = ctx->group_budget ? ctx->group_budget : TIRVO_DFA_GROUP_BUDGET;
    std::vector<branch_ref> all;
    all.reserve(num_branches);
    uint32_t index = 0;
    dl_list_for_each(pos, &main->regex->branches) {
        auto *b = dl_list_entry(pos, tirvo_branch, list);
        all.push_back(weigh(b, index++));
    }
    // The whole expression is tried first, unless the estimate puts it far
    // beyond the budget (TIRVO_DFA_GROUP_HOPELESS times): a trial that
    // fails costs a construction of `budget` superstates over the whole NFA.
    if (whole_estimate(all) <= uint64_t{budget} * TIRVO_DFA_GROUP_HOPELESS) {
        struct nfa *const whole = main->nfa; // the trial may build it again
        const tirvo_pool_mark mark = tirvo_pool_get_mark(&ctx->pool);
        const bool fits = tirvo_dfa_try_entry(ctx, main, budget);
        if (fits || ctx->error)
            return;
        tirvo_pool_rollback(&ctx->pool, mark);
        main->nfa = whole;
    }
    if (ctx->flags.progress)
        std::printf("the %zu branches of the main expression pass %u superstates: splitting them "
                    "into groups\n",
                    num_branches, budget);
    // A stream runs at most 32 automata at once: a file may start half of
    // them, so that sub-expressions and the files beside it keep room. A
    // first partition beyond that is refused before anything is built (the
    // halving only adds groups).
    std::deque<group> first = first_partition(all, budget, ctx->num_variables > 0);
    std::vector<tirvo_regex_entry *> groups;
    if (first.size() <= TIRVO_FP_MAX_START_DFAS)
        groups = build_groups(ctx, main, first, budget);
    if (ctx->error)
        return;
    const std::size_t needed = groups.empty() ? first.size() : groups.size();
    if (needed > TIRVO_FP_MAX_START_DFAS) {
        tirvo_loc_message(ctx, &main->regex->location,
                          "the %zu branches need %s%zu automata, more than the %d that a file may "
                          "start at the stream start: raise --group-budget, or split the "
                          "branches into several fingerprint files\n",
                          num_branches, groups.empty() ? "at least " : "", needed,
                          TIRVO_FP_MAX_START_DFAS);
        ctx->error = TIRVO_COMPILE_ERR_MEMORY;
        return;
    }

    // The group of the first branch becomes the main entry; the others
    // follow every other entry.
    main->regex = groups[0]->regex;
    main->nfa = groups[0]->nfa;
    main->superstates = groups[0]->superstates;
    for (std::size_t i = 1; i < groups.size(); ++i) {
        groups[i]->id = ctx->num_regex_entries++;
        dl_list_append(&ctx->regex_entries, &groups[i]->list);
    }
    ctx->num_start_entries = static_cast<int>(groups.size());
}
