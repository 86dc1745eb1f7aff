// Branch groups; the design is in the header.
#include "automata/tirvo_branch_groups.h"

#include "automata/tirvo_nfa_to_dfa.h"
#include "automata/tirvo_regex_to_nfa.h"
#include "automata/tirvo_superstate.h"
#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_parse_tree.h"
#include "runtime/loader/tirvo_charset.h"

#include <algorithm>
#include <bit>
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

uint32_t regex_weight(const tirvo_regex *r);

// The weight of one piece: 1 when it repeats a large class or a group over
// a range, plus what its group holds.
uint32_t piece_weight(const tirvo_piece &p) {
    const bool ranged = p.max > p.min;
    if (p.type == tirvo_atom_type_chars)
        return ranged && byte_count(p.atom.charset) >= large_class ? 1 : 0;
    return (ranged ? 1 : 0) + regex_weight(p.atom.regex);
}

// Whether `elem` is a leading `.*`: zero or more of a large class.
bool leading_search(const tirvo_branch_elem *elem) {
    return elem->type == tirvo_branch_elem_type_piece && elem->piece.min == 0 &&
           elem->piece.max == TIRVO_PIECE_INF && elem->piece.type == tirvo_atom_type_chars &&
           byte_count(elem->piece.atom.charset) >= large_class;
}

uint32_t branch_weight(const tirvo_branch *b, bool top) {
    uint32_t w = 0;
    bool first = true;
    dl_list_for_each(e, &b->branch_elems) {
        const auto *elem = dl_list_entry(e, tirvo_branch_elem, list);
        if (elem->type == tirvo_branch_elem_type_piece && !(top && first && leading_search(elem)))
            w += piece_weight(elem->piece);
        first = false;
    }
    return w;
}

uint32_t regex_weight(const tirvo_regex *r) {
    uint32_t w = 0;
    dl_list_for_each(b, &r->branches) {
        w += branch_weight(dl_list_entry(b, tirvo_branch, list), false);
    }
    return w;
}

// One branch of the main expression: its place in the text and its weight.
struct branch_ref {
    tirvo_branch *branch;
    uint32_t index;
    uint32_t weight;
};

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
    if (!entry || !tirvo_nfa_build_group(ctx, entry))
        return nullptr;
    if (!tirvo_dfa_try_entry(ctx, entry, budget) || ctx->error)
        return nullptr;
    return entry;
}

// The first partition: the branches that weigh nothing in one group, the
// others packed in text order up to TIRVO_DFA_GROUP_LOOPS.
std::deque<group> first_partition(const std::vector<branch_ref> &all) {
    group light;
    std::deque<group> out;
    group heavy;
    uint32_t heavy_weight = 0;
    for (const branch_ref &r : all) {
        if (r.weight == 0) {
            light.push_back(r);
            continue;
        }
        if (!heavy.empty() && heavy_weight + r.weight > TIRVO_DFA_GROUP_LOOPS) {
            out.push_back(std::move(heavy));
            heavy.clear();
            heavy_weight = 0;
        }
        heavy.push_back(r);
        heavy_weight += r.weight;
    }
    if (!heavy.empty())
        out.push_back(std::move(heavy));
    if (!light.empty())
        out.push_front(std::move(light));
    return out;
}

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
            built.emplace_back(g.front().index, entry);
            continue;
        }
        if (ctx->error)
            break;
        if (ctx->flags.progress)
            std::printf("a group of %zu branches passes %u superstates: halving it\n", g.size(),
                        budget);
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
    const bool fits = tirvo_dfa_try_entry(ctx, main, budget);
    if (fits || ctx->error)
        return;

    std::vector<branch_ref> all;
    all.reserve(num_branches);
    uint32_t index = 0;
    dl_list_for_each(pos, &main->regex->branches) {
        auto *b = dl_list_entry(pos, tirvo_branch, list);
        all.push_back({b, index++, branch_weight(b, true)});
    }
    if (ctx->flags.progress)
        std::printf("the %zu branches of the main expression pass %u superstates: splitting them "
                    "into groups\n",
                    num_branches, budget);
    std::vector<tirvo_regex_entry *> groups = build_groups(ctx, main, first_partition(all), budget);
    if (groups.empty())
        return;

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
