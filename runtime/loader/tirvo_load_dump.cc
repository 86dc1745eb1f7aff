/*
 * Writes a loaded DFA as a dot graph in four passes over the states: first every node with its
 * shape and ids, then a self-loop for each count state, then one solid edge per distinct target of
 * each state, then dashed edges for the outcomes of counting states in which some slot ends or
 * fires. The alphabet `n` is 256 symbols for a low-level DFA and TIRVO_MAX_ALPHABET_SIZE
 * otherwise. Every edge label is a symbol set printed through tirvo_charset_print.
 */
#include "runtime/loader/tirvo_load_dump.h"

#include "runtime/loader/tirvo_load_counting.h"

#include "runtime/loader/tirvo_charset.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Symbols below this take their target from the transition table; symbols from here up to `n` are
// special symbols, read with tirvo_fp_dfa_special_target.
constexpr uint32_t NUM_BYTES = 256;

// Writes the display form of `set` inside a double-quoted dot label.
void print_label(FILE *f, const tirvo_charset &set, uint32_t n) {
    tirvo_charset_print(f, &set, 1, n);
}

void print_node(FILE *f, const tirvo_fp_dfa *dfa, int32_t s) {
    const tirvo_fp_state *rec = tirvo_fp_dfa_state(dfa, s);
    const char *shape = s >= dfa->first_active_state ? "box"
                        : s == dfa->initial_state    ? "doublecircle"
                                                     : "circle";
    std::fprintf(f, "  %d[shape=%s%s];", s, shape,
                 rec->flags & tirvo_fp_state_flag_cannot_match ? ", style=dotted" : "");
    if (rec->num_ids > 0) {
        std::fprintf(f, "/* bycp_id_or_sid_cnt: %d id(s):", rec->num_ids);
        const uint32_t *ids = tirvo_fp_dfa_state_ids(dfa, s);
        for (uint16_t i = 0; i < rec->num_ids; ++i) {
            uint32_t id;
            // Copying with memcpy reads each id without assuming the id block is aligned for
            // uint32_t.
            std::memcpy(&id, ids + i, sizeof id);
            std::fprintf(f, " %d", static_cast<int32_t>(id));
        }
        std::fputs(" */", f);
    }
    std::fputc('\n', f);
}

void print_count(FILE *f, const tirvo_fp_dfa *dfa, int32_t s, uint32_t n) {
    const tirvo_fp_count *count = tirvo_fp_dfa_state_count(dfa, s);
    // Only count states get a loop.
    if (!count)
        return;
    tirvo_charset set{};
    for (uint32_t c = 0; c < TIRVO_MAX_ALPHABET_SIZE; ++c)
        if (tirvo_fp_count_contains(count, static_cast<int>(c)))
            tirvo_charset_add(&set, c);
    // The count is drawn as a self-loop whose label holds the count and the symbols it covers.
    std::fprintf(f, "  %d -> %d [ label = \"count %u:", s, s, count->count);
    print_label(f, set, n);
    std::fputs("\" ];\n", f);
}

// One edge per distinct target, in the order of the first symbol leading
// there, labelled with all symbols leading there.
void print_edges(FILE *f, const tirvo_fp_dfa *dfa, int32_t s, uint32_t n) {
    uint32_t targets[TIRVO_MAX_ALPHABET_SIZE];
    for (uint32_t c = 0; c < n; ++c)
        targets[c] = c < NUM_BYTES ? tirvo_fp_dfa_target(dfa, s, static_cast<int>(c))
                                   : tirvo_fp_dfa_special_target(dfa, s, static_cast<int>(c));
    bool done[TIRVO_MAX_ALPHABET_SIZE] = {};
    // Each pass starts at the first symbol not yet done, collects every later symbol with the same
    // target and marks it done. With a -> 5, b -> 3 and c -> 5 this gives an edge to 5 labelled a
    // and c, then an edge to 3 labelled b. When every target differs, the inner scans total about
    // n^2 / 2 steps.
    for (uint32_t c = 0; c < n; ++c) {
        if (done[c])
            continue;
        tirvo_charset set{};
        for (uint32_t d = c; d < n; ++d)
            if (!done[d] && targets[d] == targets[c]) {
                done[d] = true;
                tirvo_charset_add(&set, d);
            }
        std::fprintf(f, "  %u -> %u [ label = \"", static_cast<unsigned>(s),
                     static_cast<unsigned>(targets[c]));
        print_label(f, set, n);
        std::fputs("\" ];\n", f);
    }
}

// The outcomes of the classes of a counting state in which some slot ends
// or fires: dashed edges labelled with the symbols and the condition.
void print_counting(FILE *f, const tirvo_fp_dfa *dfa, int32_t s, uint32_t n) {
    const tirvo_fp_cs_state *cs = tirvo_fp_dfa_state_cs(dfa, s);
    if (!cs)
        return;
    const auto *counters =
        static_cast<const tirvo_fp_counter *>(tirvo_fp_dfa_at(dfa, dfa->counters_offset));
    const auto *classes =
        static_cast<const tirvo_fp_cs_class *>(tirvo_fp_dfa_at(dfa, cs->classes_offset));
    for (uint32_t k = 0; k < cs->num_classes; ++k) {
        const tirvo_fp_cs_class &cls = classes[k];
        const auto *conds = static_cast<const uint32_t *>(tirvo_fp_dfa_at(dfa, cls.conds_offset));
        const auto *outcomes =
            static_cast<const tirvo_fp_cs_outcome *>(tirvo_fp_dfa_at(dfa, cls.outcomes_offset));
        uint8_t kinds[TIRVO_FP_MAX_CS_BITS];
        // `kinds` has TIRVO_FP_MAX_CS_BITS entries. Each condition takes 1 or 2 bits, and the load
        // checks that a class has at most that many bits, so num_conds fits.
        for (uint32_t i = 0; i < cls.num_conds; ++i)
            kinds[i] = counters[conds[i]].kind;
        tirvo_charset set{};
        for (uint32_t c = 0; c < n; ++c)
            if (cs->class_of[c] == k)
                tirvo_charset_add(&set, c);
        // The stay outcome is skipped, and so are indices that no slot values produce (a bitmap
        // slot that does not fire with both bits 0). Only outcomes where some slot ends or fires
        // get an edge.
        const uint32_t stay = tirvo_cs_stay_index(cls.num_conds, kinds);
        for (uint32_t i = 0; i < (1u << cls.num_bits); ++i) {
            if (i == stay || !tirvo_cs_index_feasible(cls.num_conds, kinds, i))
                continue;
            // Condition text longer than 127 characters is cut to fit the buffer.
            char cond[128];
            tirvo_cs_condition_text(cond, sizeof cond, cls.num_conds, conds, kinds, i);
            std::fprintf(f, "  %d -> %u [ label = \"", s, outcomes[i].target);
            print_label(f, set, n);
            std::fprintf(f, " if %s\", style = dashed ];\n", cond);
        }
    }
}

} // namespace

extern "C" void tirvo_fp_dfa_print_graph(FILE *f, const tirvo_fingerprint *fp,
                                         const tirvo_fp_dfa *dfa) {
    // A low-level DFA has no special symbols, so its scans stop at the byte range.
    const uint32_t n = fp->low_level_dfa ? NUM_BYTES : TIRVO_MAX_ALPHABET_SIZE;
    std::fputs("digraph DFA {\n  rankdir=LR;\n", f);
    for (int32_t s = 0; s < dfa->num_states; ++s)
        print_node(f, dfa, s);
    for (int32_t s = 0; s < dfa->num_states; ++s)
        print_count(f, dfa, s, n);
    for (int32_t s = 0; s < dfa->num_states; ++s)
        print_edges(f, dfa, s, n);
    for (int32_t s = 0; s < dfa->num_states; ++s)
        print_counting(f, dfa, s, n);
    std::fputs("}\n", f);
}
