// Differential test of the superstate construction against a reference that
// knows nothing of it.
//
// The random cases of tests/support (random_fp) give small fingerprints over
// the bytes a, b and c with markers at random places, and random inputs over
// a, b, c and d (which stands for every other byte). Each fingerprint is
// compiled in process up to its superstates, and every input is run through
// them the way the engine runs them (a count superstate counts its symbols in
// place and leaves through its ordinary arcs after `count` of them) and
// through the reference (reference_nfa), a Thompson automaton of the same
// expression with every repetition written out and no counters at all. At
// every input position the set of markers whose variable expressions the
// entered superstate runs must equal the set the reference reaches there.
// The same cases run with the count superstates off and with the count states
// off. Every seed is fixed; a failure prints the fingerprint and the input.
#include "tests/automata/dfa_compile.h"
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"

#include "byc/tirvo_variable.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Walking the superstates as the engine does.

// The markers whose expressions `s` runs: K of "(?[vK=1])" or "(?[sid(K)])".
std::set<int> markers(const superstate *s) {
    std::set<int> t;
    dl_list_for_each(pos, &s->varexps) {
        const tirvo_varexp *e = dl_list_entry(pos, superstate_varexp, list)->varexp_entry->varexp;
        if (e->oper == tirvo_varexp_sid)
            t.insert(static_cast<int>(e->arg[0]->value));
        else
            t.insert(std::stoi(std::string(e->arg[0]->variable->name).substr(1)));
    }
    return t;
}

struct walk_result {
    std::vector<std::set<int>> seen; // markers per position
    int dead_from = -1;              // first position in a cannot_match superstate (not counting)
};

walk_result walk(const superstates *ss, const std::string &input) {
    std::vector<uint32_t> symbols;
    for (char ch : input)
        symbols.push_back(static_cast<unsigned char>(ch));
    walk_result r;
    const std::vector<const superstate *> path = walk_superstates(ss, symbols);
    for (std::size_t i = 0; i < path.size(); ++i) {
        r.seen.push_back(markers(path[i]));
        if (r.dead_from < 0 && path[i]->cannot_match && !path[i]->count_charset)
            r.dead_from = static_cast<int>(i);
    }
    return r;
}

std::string describe(const std::set<int> &s) {
    std::string t = "{";
    for (int v : s) {
        t += ' ';
        t += std::to_string(v);
    }
    return t + " }";
}

// Checks the shape every finished DFA must have: arcs that cover the
// alphabet in ascending disjoint ranges, ids in list order, plain
// superstates first.
void check_shape(const superstates *ss, uint32_t alphabet, const std::string &fp) {
    uint32_t id = 0;
    for (const superstate *s : superstate_vector(ss)) {
        ASSERT_EQ(s->id, id++) << fp;
        uint32_t next = 0;
        dl_list_for_each(pos, &s->arcs) {
            const superstate_arc *arc = dl_list_entry(pos, superstate_arc, list);
            ASSERT_EQ(arc->first, next) << fp;
            next = arc->first + arc->len;
        }
        ASSERT_GE(next, alphabet) << fp;
        const bool plain = dl_list_empty(&s->varexps) && !s->cannot_match && !s->count_charset &&
                           !s->num_live;
        ASSERT_EQ(plain, s->id < ss->plain_cnt) << fp;
    }
    ASSERT_EQ(id, ss->ss_cnt) << fp;
}

struct config {
    const char *name;
    void (*setup)(tirvo_compile_ctx *);
};

const config configs[] = {
    {"default", nullptr},
    {"no-count-superstates", tirvo_compile_set_no_count_superstates},
    {"no-count-extension", tirvo_compile_set_no_count_extension},
    {"no-counting-sets", tirvo_compile_set_no_counting_sets},
};

class SuperstatesAgainstReference : public testing::TestWithParam<std::size_t> {};

TEST_P(SuperstatesAgainstReference, VariableExpressionsRunWhereTheRegexReachesThem) {
    const random_case &rc = random_cases()[GetParam()];
    random_fp_generator fps(rc.fp_seed, rc.shape);
    random_input_generator inputs(rc.input_seed);
    int count_superstates = 0;
    int counting_superstates = 0;
    for (int n = 0; n < rc.fingerprints; ++n) {
        const random_fingerprint rfp = fps.next();
        const std::string &fp = rfp.text;
        const reference_nfa ref = reference_of(rfp);
        const std::vector<std::string> words = inputs.next(rfp, rc.inputs, rc.max_input_len);
        if (std::getenv("DFA_TEST_TRACE"))
            std::fprintf(stderr, "%s\n", fp.c_str());
        for (const config &cfg : configs) {
            dfa_compile c(fp, cfg.setup);
            ASSERT_EQ(c.status, 0) << cfg.name << ": " << fp;
            const superstates *ss = c.main_superstates();
            ASSERT_NE(ss, nullptr);
            check_shape(ss, 260, fp);
            for (const superstate *s : superstate_vector(ss)) {
                count_superstates += s->count_charset != nullptr;
                counting_superstates += s->num_live != 0;
            }
            for (const std::string &w : words) {
                const auto expected = reference_markers(ref, w);
                const walk_result got = walk(ss, w);
                ASSERT_EQ(got.seen.size(), expected.size()) << cfg.name << ": " << fp << " / " << w;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_EQ(describe(got.seen[i]), describe(expected[i]))
                        << cfg.name << ": " << fp << " on \"" << w << "\" at " << i;
                    if (got.dead_from >= 0 && static_cast<int>(i) > got.dead_from) {
                        ASSERT_TRUE(expected[i].empty())
                            << cfg.name << ": cannot_match too early in " << fp << " on " << w;
                    }
                }
            }
        }
    }
    // The batch must exercise the count superstates and the counting sets,
    // or it proves little.
    EXPECT_GT(count_superstates, 0);
    EXPECT_GT(counting_superstates, 0);
}

INSTANTIATE_TEST_SUITE_P(Batches, SuperstatesAgainstReference,
                         testing::Range(std::size_t{0}, random_cases().size()));

} // namespace
