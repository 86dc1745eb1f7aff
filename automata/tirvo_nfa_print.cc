/*
 * Writes NFAs and superstate sets as Graphviz dot graphs, and prints NFAs, active-state records
 * and superstate listings to stdout. The graph writers send every write through one graph_out
 * record. It remembers the first failed write, reports it once with the file's name and makes
 * every later write a no-op; finish_graph then flushes the stream and turns the record into 0 or
 * -1. The stdout listings print directly and check nothing. DFA graphs merge the arcs to one
 * target into a single labelled edge and draw dashed edges for the counting-set outcomes that
 * differ from the plain arcs.
 */
#include "automata/tirvo_nfa_print.h"

#include "runtime/loader/tirvo_load_counting.h"

#include "automata/tirvo_nfa.h"
#include "automata/tirvo_superstate.h"
#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_dump.h"
#include "lang/tirvo_varexp.h"
#include "runtime/ground/tirvo_assert.h"
#include "runtime/loader/tirvo_bitv.h"
#include "runtime/loader/tirvo_charset.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// One graph being written: the stream and whether every write so far worked.
struct graph_out {
    tirvo_compile_ctx *ctx; // receives the error code
    FILE *f;                // the graph stream
    const char *name;       // the file's name, for the message of a failed write
    bool ok;                // no write has failed yet
};

// Records the first failed write: the message with the file's name and the
// current error number, then error 5. Later writes are skipped.
void write_failed(graph_out *out) {
    // errno is read before anything else because the fprintf of the message may change it.
    const int err = errno;
    std::fprintf(tirvo_compile_messages(), "could not write file: %s: %s\n", out->name,
                 std::strerror(err));
    out->ctx->error = TIRVO_COMPILE_ERR_OUTPUT;
    out->ok = false;
}

// A printf-style writer to the graph stream; once `ok` is false every call returns at once, so
// only the first failure gets a message. The format attribute lets the compiler check the
// arguments against `fmt`.
__attribute__((format(printf, 2, 3))) void put(graph_out *out, const char *fmt, ...) {
    if (!out->ok)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int rc = std::vfprintf(out->f, fmt, ap);
    va_end(ap);
    // A negative vfprintf result means an output error; a non-negative one does not prove the text
    // reached the file, since the stream buffers, which is why finish_graph checks again.
    if (rc < 0)
        write_failed(out);
}

// Writes `set` in display form for a double-quoted label. A failure here is
// reported like any other write: the stream is buffered, so which write
// meets a full disk is a matter of chance, and a failure without a message
// would leave the user with a bare status 5.
void put_set(graph_out *out, const tirvo_charset *set) {
    if (!out->ok)
        return;
    // The set is printed over symbols below the context's alphabet size; any nonzero result counts
    // as a failed write.
    if (tirvo_charset_print(out->f, set, 1, static_cast<uint32_t>(out->ctx->alphabet_size)) != 0)
        write_failed(out);
}

// Flushes the graph's stream: the writes may all have gone into its buffer,
// and only the flush reaches the file. Returns 0 or -1.
int finish_graph(graph_out *out) {
    // ferror also catches an error left in the stream's error indicator by a write whose own
    // result looked fine.
    if (out->ok && (std::fflush(out->f) != 0 || std::ferror(out->f)))
        write_failed(out);
    return out->ok ? 0 : -1;
}

// The shape carries two facts: a box marks a state that runs an expression, a doubled or 3D form
// marks an initial state, so an initial state with a varexp_entry gets box3d.
const char *shape(const nfa_state *s, bool initial) {
    if (s->varexp_entry)
        return initial ? "box3d" : "box";
    return initial ? "doublecircle" : "circle";
}

// Empty arcs get no label. A count state's character arcs are labelled keep_on or count_trans
// instead of a set, and it also gets a self-loop labelled with its count and set, such as "count
// 3:" followed by the set.
void put_arcs(graph_out *out, const nfa_state *s) {
    dl_list_for_each(pos, &s->empty_arcs) {
        put(out, "  %u -> %u;\n", s->id, dl_list_entry(pos, nsl, list)->nfa_state->id);
    }
    const bool count = s->type == tirvo_nfa_state_type_count;
    dl_list_for_each(pos, &s->next_states) {
        put(out, "  %u -> %u [ label = \"", s->id, dl_list_entry(pos, nsl, list)->nfa_state->id);
        if (count)
            put(out, "%s", s->flags.keep_on ? "keep_on" : "count_trans");
        else
            put_set(out, s->arc_label);
        put(out, "\" ];\n");
    }
    if (count) {
        put(out, "  %u -> %u [ label = \"count %u:", s->id, s->id, s->count);
        put_set(out, s->arc_label);
        put(out, "\" ];\n");
    }
}

} // namespace

int tirvo_nfa_write_graph(tirvo_compile_ctx *ctx, FILE *f, const char *name,
                          const struct nfa *nfa) {
    // The initial states as a set over the ids of the moment, which all lie
    // below `num_states` (the removal keeps the old ids and count).
    tirvo_bitv *initial = nullptr;
    // With zero states no vector is allocated; a failed allocation returns -1 before anything is
    // written to `f`.
    if (nfa->num_states > 0 && !(initial = tirvo_bitv_alloc(ctx, nfa->num_states)))
        return -1;
    dl_list_for_each(pos, &nfa->initial_state) {
        const uint32_t id = dl_list_entry(pos, nsl, list)->nfa_state->id;
        // An id at or beyond num_states would make tirvo_bitv_set write outside the vector.
        TIRVO_ASSERT(id < nfa->num_states);
        tirvo_bitv_set(initial, id);
    }

    graph_out out{ctx, f, name, true};
    put(&out, "digraph NFA {\n");
    put(&out, "  rankdir=LR;\n");
    // Every node is declared with its shape in a first pass and the arcs come in a second pass, so
    // each node's shape is set before any edge names it.
    dl_list_for_each(pos, &nfa->nfa_states) {
        const nfa_state *s = dl_list_entry(pos, nfa_state, list);
        TIRVO_ASSERT(s->id < nfa->num_states);
        put(&out, "  %u[ shape = %s ];\n", s->id, shape(s, tirvo_bitv_contains(initial, s->id)));
    }
    dl_list_for_each(pos, &nfa->nfa_states) {
        put_arcs(&out, dl_list_entry(pos, nfa_state, list));
    }
    put(&out, "}\n");
    // The result also covers a failure that only the flush reveals.
    return finish_graph(&out);
}

namespace {

// Listings show the symbols 0 to alphabet_size - 1.
uint32_t limit(const tirvo_compile_ctx *ctx) {
    return static_cast<uint32_t>(ctx->alphabet_size);
}

void print_set(const tirvo_compile_ctx *ctx, const tirvo_charset *set) {
    tirvo_charset_print(stdout, set, 0, limit(ctx));
}

void print_state(const tirvo_compile_ctx *ctx, const nfa_state *s) {
    char where[TIRVO_LOCATION_TEXT_SIZE];
    std::printf("  id: %d (%s)\n", static_cast<int>(s->id),
                tirvo_location_text(ctx, s->location, where));
    // Targets are listed only for a state with an arc_label.
    if (s->arc_label) {
        std::printf("    arc: ");
        print_set(ctx, s->arc_label);
        std::printf("\n");
        dl_list_for_each(pos, &s->next_states) {
            std::printf("      next_state: %d\n",
                        static_cast<int>(dl_list_entry(pos, nsl, list)->nfa_state->id));
        }
    }
    if (s->varexp_entry) {
        std::printf("    varexp: ");
        tirvo_dump_varexp(stdout, s->varexp_entry->varexp, 4, ctx);
    }
    std::printf("    eq_class_trans: ");
    print_set(ctx, s->eq_class_trans);
    std::printf("\n");
    if (s->type == tirvo_nfa_state_type_count)
        std::printf("    COUNT: %d (keep_on: %d)\n", static_cast<int>(s->count),
                    s->flags.keep_on ? 1 : 0);
}

// For each state and each symbol below the alphabet size, one line per mask that holds the state;
// a symbol can give up to three lines and a symbol in no mask gives none. The cost is num_states
// times alphabet_size lookups.
void print_masks(const tirvo_compile_ctx *ctx, const struct nfa *nfa) {
    std::printf("NFA transition masks:\n");
    char text[TIRVO_CHARSET_SYMBOL_TEXT_SIZE];
    for (uint32_t i = 0; i < nfa->num_states; ++i) {
        if (tirvo_bitv_contains(nfa->bound_charset_states, i))
            std::printf("  state %u is a bound charset state\n", i);
        for (uint32_t c = 0; c < limit(ctx); ++c) {
            const nfa_trans_mask &m = nfa->trans_masks[c];
            const bool kept = tirvo_bitv_contains(m.kept, i);
            const bool incremented = tirvo_bitv_contains(m.incremented, i);
            const bool looped = tirvo_bitv_contains(m.looped, i);
            if (!kept && !incremented && !looped)
                continue;
            tirvo_charset_format_symbol(text, c, 0);
            if (kept)
                std::printf("  state %u is kept with char %s\n", i, text);
            if (incremented)
                std::printf("  state %u is incremented with char %s\n", i, text);
            if (looped)
                std::printf("  state %u is looped through with char %s\n", i, text);
        }
    }
}

} // namespace

void tirvo_nfa_print(const tirvo_compile_ctx *ctx, const struct nfa *nfa) {
    std::printf("NFA: %d states (initial state:", static_cast<int>(nfa->num_states));
    dl_list_for_each(pos, &nfa->initial_state) {
        std::printf(" %d", static_cast<int>(dl_list_entry(pos, nsl, list)->nfa_state->id));
    }
    std::printf(")\n");
    dl_list_for_each(pos, &nfa->nfa_states) print_state(ctx, dl_list_entry(pos, nfa_state, list));
    print_masks(ctx, nfa);
}

// Walks words lo to hi - 1 of the active bitmap, stored from word `base` on. `v &= v - 1` clears
// the lowest set bit, so each set bit is visited once and its state id is w * 64 plus its index:
// word 2 holding 0b1010 gives states 129 and 131.
void tirvo_active_print(const struct nfa *nfa, const struct active *rec) {
    for (uint32_t w = rec->lo; w < rec->hi; ++w) {
        for (tirvo_bitv v = rec->active_states[w - rec->base]; v; v &= v - 1) {
            const uint32_t bit = w * 64 + static_cast<uint32_t>(std::countr_zero(v));
            TIRVO_ASSERT_TEXT(nfa->nfa_state_vect[bit]->type == tirvo_nfa_state_type_normal,
                              "nfa->nfa_state_vect[bit]->type == tirvo_nfa_state_type_normal");
            std::printf("  nfa state %u\n", bit);
        }
    }
    // Count states appear as assocs, never in the bitmap, as the two assertions require. An assoc
    // without counts is printed as a counting set; otherwise each counter is shown as pos minus
    // its start, so pos 100 with start 97 prints 3.
    for (uint32_t i = 0; i < rec->num_assocs; ++i) {
        const assoc &a = rec->assocs[i];
        TIRVO_ASSERT_TEXT(a.nfa_state->type == tirvo_nfa_state_type_count,
                          "assoc->nfa_state->type == tirvo_nfa_state_type_count");
        if (a.num_counts == 0) {
            std::printf("  nfa state %u counting set\n", a.nfa_state->id);
            continue;
        }
        std::printf("  nfa state %u counts:", a.nfa_state->id);
        for (uint32_t k = 0; k < a.num_counts; ++k)
            std::printf(" %u", rec->pos - rec->counts[a.first + k].start);
        std::printf("\n");
    }
}

namespace {

// Indexed by the kind stored in each cs_counter, in this order.
const char *const counter_kind_names[] = {"youngest", "oldest", "bitmap"};

// The kinds of the conditions of `c` into `kinds` (room for TIRVO_FP_MAX_CS_BITS).
void condition_kinds(const struct superstates *ss, const cs_class *c, uint8_t *kinds) {
    for (uint32_t i = 0; i < c->num_conds; ++i)
        kinds[i] = ss->counters[c->conds[i]].kind;
}

// The counting-set part of the listing of `s`: its live slots, then per
// class its symbols, whether they count, its conditions and its outcomes.
void print_counting(const tirvo_compile_ctx *ctx, const struct superstates *ss,
                    const superstate *s) {
    if (!s->num_live)
        return;
    std::printf("  live counters:");
    for (uint32_t i = 0; i < s->num_live; ++i)
        std::printf(" c%u", s->live[i]);
    std::printf("\n");
    dl_list_for_each(pos, &s->cs_classes) {
        const cs_class *c = dl_list_entry(pos, cs_class, list);
        uint8_t kinds[TIRVO_FP_MAX_CS_BITS];
        condition_kinds(ss, c, kinds);
        std::printf("  class ");
        print_set(ctx, &c->symbols);
        std::printf(c->advance ? " (counted)\n" : " (not counted)\n");
        // Each outcome index is one combination of condition bits; combinations that
        // tirvo_cs_index_feasible rejects for these slot kinds are skipped.
        for (uint32_t i = 0; i < c->num_outcomes; ++i) {
            if (!tirvo_cs_index_feasible(c->num_conds, kinds, i))
                continue;
            char cond[128];
            tirvo_cs_condition_text(cond, sizeof cond, c->num_conds, c->conds, kinds, i);
            std::printf("    if %s: state %u", cond, c->outcomes[i].target->id);
            for (uint32_t k = 0; k < c->outcomes[i].num_enter; ++k)
                std::printf("%s c%u", k ? "," : ", enter", c->outcomes[i].enter[k]);
            std::printf("\n");
        }
    }
}

} // namespace

// The counters come first so that the c numbers in each superstate's listing can be looked up;
// then each superstate shows its flags, varexps, count, counting-set classes and arcs.
void tirvo_superstates_print(const tirvo_compile_ctx *ctx, const struct superstates *ss) {
    std::printf("NFA superstates:\n");
    for (uint32_t k = 0; k < ss->num_counters; ++k)
        std::printf("counter c%u: nfa state %u, count %u, %s\n", k, ss->counters[k].state->id,
                    ss->counters[k].limit, counter_kind_names[ss->counters[k].kind]);
    dl_list_for_each(pos, &ss->superstate_list) {
        const superstate *s = dl_list_entry(pos, superstate, list);
        std::printf("superstate %u:\n", s->id);
        if (s->cannot_match)
            std::printf("  cannot_match\n");
        if (!s->matching_next_state_exists)
            std::printf("  !matching_next_state_exists\n");
        dl_list_for_each(v, &s->varexps) {
            std::printf("  varexp: ");
            tirvo_dump_varexp(
                stdout, dl_list_entry(v, superstate_varexp, list)->varexp_entry->varexp, 2, ctx);
        }
        if (s->count_charset) {
            std::printf("  COUNT: %u ", s->count);
            print_set(ctx, s->count_charset);
            std::printf("\n");
        }
        print_counting(ctx, ss, s);
        dl_list_for_each(a, &s->arcs) {
            const superstate_arc *arc = dl_list_entry(a, superstate_arc, list);
            // An arc covers symbols first to first + len - 1, printed inclusive: first 97 with len
            // 26 prints [97,122].
            std::printf("  [%d,%d]: state %u\n", static_cast<int>(arc->first),
                        static_cast<int>(arc->first + arc->len - 1), arc->target->id);
        }
    }
}

namespace {

// One edge per target of `s`: the arcs in order, each not yet written one
// gathering the ranges of all later arcs of `s` to the same target.
void put_edges(graph_out *out, const superstate *s, uint8_t *written) {
    // `written` holds one flag per arc of `s`, all cleared here; the caller sizes it for the
    // superstate with the most arcs.
    std::size_t n = 0;
    dl_list_for_each(a, &s->arcs) written[n++] = 0;
    std::size_t i = 0;
    dl_list_for_each(a, &s->arcs) {
        if (written[i++])
            continue;
        const superstate *target = dl_list_entry(a, superstate_arc, list)->target;
        tirvo_charset label{};
        std::size_t k = i - 1;
        // Scans from the current arc to the end of the list, adding the range of each unwritten
        // arc to the same target and marking it, so the outer loop skips it later: arcs to 4, 5, 4
        // give one edge to 4 with two ranges and one to 5. The work grows with the square of the
        // arc count.
        for (dl_list *b = a; b != &s->arcs; b = b->next, ++k) {
            const superstate_arc *arc = dl_list_entry(b, superstate_arc, list);
            if (written[k] || arc->target != target)
                continue;
            written[k] = 1;
            tirvo_charset_add_range(&label, arc->first, arc->first + arc->len - 1);
        }
        put(out, "  %u -> %u [ label = \"", s->id, target->id);
        put_set(out, &label);
        put(out, "\" ];\n");
    }
}

} // namespace

int tirvo_dfa_write_graph(tirvo_compile_ctx *ctx, FILE *f, const char *name,
                          const struct superstates *ss) {
    graph_out out{ctx, f, name, true};
    put(&out, "digraph DFA {\n");
    put(&out, "  rankdir=LR;\n");
    // The largest arc count sizes the one flag buffer that put_edges reuses for every superstate.
    std::size_t most_arcs = 0;
    dl_list_for_each(pos, &ss->superstate_list) {
        const superstate *s = dl_list_entry(pos, superstate, list);
        const char *shape = !dl_list_empty(&s->varexps) ? "box"
                            : s->id == 0                ? "doublecircle"
                                                        : "circle";
        // A dotted node marks a superstate that cannot match; superstate 0 gets the double circle
        // unless it runs expressions.
        put(&out, "  %u[shape = %s%s];\n", s->id, shape, s->cannot_match ? ", style = dotted" : "");
        const std::size_t arcs = dl_list_len(&s->arcs);
        most_arcs = arcs > most_arcs ? arcs : most_arcs;
    }
    dl_list_for_each(pos, &ss->superstate_list) {
        const superstate *s = dl_list_entry(pos, superstate, list);
        if (!s->count_charset)
            continue;
        put(&out, "  %u -> %u [ label = \"count %u:", s->id, s->id, s->count);
        put_set(&out, s->count_charset);
        put(&out, "\" ];\n");
    }
    // At least one byte is requested so that a set without arcs still gets a non-null buffer; the
    // unique_ptr frees it on every return.
    std::unique_ptr<uint8_t, decltype(&std::free)> written(
        static_cast<uint8_t *>(std::malloc(most_arcs ? most_arcs : 1)), &std::free);
    if (!written) {
        // The out-of-memory path returns -1 without writing the closing brace of the graph.
        tirvo_compile_out_of_memory(ctx);
        return -1;
    }
    dl_list_for_each(pos, &ss->superstate_list) {
        // After a failed write the remaining superstates are not walked.
        if (!out.ok)
            break;
        put_edges(&out, dl_list_entry(pos, superstate, list), written.get());
    }
    // The outcomes of counting-set classes where some slot ends or fires:
    // dashed edges labelled with the symbols and the condition.
    dl_list_for_each(pos, &ss->superstate_list) {
        const superstate *s = dl_list_entry(pos, superstate, list);
        dl_list_for_each(c, &s->cs_classes) {
            const cs_class *cls = dl_list_entry(c, cs_class, list);
            uint8_t kinds[TIRVO_FP_MAX_CS_BITS];
            condition_kinds(ss, cls, kinds);
            // The stay outcome is the one the table row holds and the plain edges already show, so
            // it gets no dashed edge.
            const uint32_t stay = tirvo_cs_stay_index(cls->num_conds, kinds);
            for (uint32_t i = 0; i < cls->num_outcomes && out.ok; ++i) {
                if (i == stay || !tirvo_cs_index_feasible(cls->num_conds, kinds, i))
                    continue;
                char cond[128];
                tirvo_cs_condition_text(cond, sizeof cond, cls->num_conds, cls->conds, kinds, i);
                put(&out, "  %u -> %u [ label = \"", s->id, cls->outcomes[i].target->id);
                put_set(&out, &cls->symbols);
                put(&out, " if %s\", style = dashed ];\n", cond);
            }
        }
    }
    put(&out, "}\n");
    return finish_graph(&out);
}
