#include "automata/tirvo_nfa_to_dfa.h"
#include "automata/tirvo_branch_groups.h"

#include "automata/tirvo_nfa_print.h"
#include "automata/tirvo_regex_to_nfa.h"
#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "runtime/ground/tirvo_assert.h"
#include "runtime/loader/tirvo_load_counting.h"

#include <tirvo/tirvo_format.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// The module name that internal error messages carry.
constexpr const char MODULE_NAME[] = "tirvo_nfa_to_dfa";

// The finishing passes read a superstate's id, flags, expressions and
// parents: they lie together in its first cache line.
static_assert(offsetof(superstate, parents) + sizeof(qle_avl_tree) <= 64);

// First symbol above the consuming ones: 257, 258 and 259 are assertions.
constexpr uint32_t FIRST_ASSERTION = 257;

bool is_assertion(uint32_t c) {
    return c >= FIRST_ASSERTION;
}

// A heap array that grows on demand and is reused for every child; growth
// failure is reported, never thrown.
template <typename T>
struct scratch_array {
    T *data = nullptr;   // the elements
    std::size_t cap = 0; // room in elements

    scratch_array() = default;
    scratch_array(const scratch_array &) = delete;
    scratch_array &operator=(const scratch_array &) = delete;
    ~scratch_array() { std::free(data); }

    // Makes room for `n` elements, keeping the first `keep`; false when
    // memory is exhausted (the array is unchanged then).
    bool reserve(std::size_t n, std::size_t keep = 0) {
        if (n <= cap)
            return true;
        std::size_t want = cap * 2 > n ? cap * 2 : n;
        if (want < 16)
            want = 16;
        if (want > SIZE_MAX / sizeof(T))
            return false;
        T *p = static_cast<T *>(std::malloc(want * sizeof(T)));
        if (!p)
            return false;
        if (keep)
            std::memcpy(p, data, keep * sizeof(T));
        std::free(data);
        data = p;
        cap = want;
        return true;
    }
};

// A candidate record under construction: the record and its buffers.
struct record_buf {
    active rec{};                     // pos, counts and pointers into the buffers below
    scratch_array<tirvo_bitv> states; // the state set
    scratch_array<assoc> assocs;      // the assocs
    scratch_array<count_node> counts; // the counters

    // Points `rec` at the buffers (after any of them moved).
    void bind() {
        rec.active_states = states.data;
        rec.assocs = assocs.data;
        rec.counts = counts.data;
    }
};

// Everything the construction of one entry uses besides the superstates.
struct builder {
    tirvo_compile_ctx *ctx; // the compile
    struct nfa *nfa;        // the NFA of the entry
    superstates *ss;        // the superstates being built
    uint32_t num_states;    // states of the NFA
    uint32_t words;         // words of a state set (at least 1 allocated)
    uint32_t alphabet_size; // symbols to cut into classes
    bool trace;             // --show-superstates
    bool count_superstates; // the count-superstate shortcut is on
    // The targets of state t (all of its `next_states`, list order) are
    // tgt_ids[tgt_begin[t]] to tgt_ids[tgt_begin[t + 1] - 1].
    uint32_t *tgt_begin;
    uint32_t *tgt_ids;
    tirvo_bitv *varexp_states; // states with a variable expression
    // The distinct boundary sets of the NFA, and for each state the index of
    // its own: the cut of a superstate unites each distinct set once, from
    // one contiguous table, however many states share it.
    uint32_t *bnd_index;
    scratch_array<tirvo_charset> bnd_sets;
    scratch_array<uint32_t> bnd_stamp; // per distinct set: the cut that last added it
    uint32_t cut_stamp;                // number of the current cut

    scratch_array<uint32_t> ident; // the identity of the candidate record
    uint32_t ident_len;            // its length
    uint64_t ident_hash;           // its hash

    record_buf cand;                    // the candidate record of the current child
    record_buf merged;                  // assocs and counters after entering count states
    scratch_array<tirvo_bitv> entering; // entering count states of a lookup
    scratch_array<tirvo_bitv> spare;    // a second state set for the shortcut and the initial
    active entering_set{};              // `entering` as a set with its window
    active spare_set{};                 // `spare` as a set with its window
    scratch_array<uint32_t> worklist;   // the keep_on closure's stack

    // Verdict of the lo-independent tests of the count shortcut for
    // `shortcut_for` (the superstate being expanded): 1 may take, 0 declines.
    const superstate *shortcut_for;
    int shortcut_verdict;

    bool last_arc_joined; // the last arc of the superstate being expanded is a join of two

    // The initial-set shortcut. Step and lookup are linear in the state set,
    // so a superstate without counters whose states include every initial
    // state (every superstate of an unanchored search) has, on a symbol on
    // which none of its other states moves, exactly the initial superstate's
    // child on that symbol: found without a step, an identity or a lookup.
    // The other states are few, so the test costs a few words instead of the
    // whole state set; the superstates, their numbers and their arcs are the
    // same as without it.
    scratch_array<superstate *> initial_child; // per symbol: the initial superstate's child
    uint32_t num_symbols; // entries of initial_child: the classes may reach past the alphabet
                          // (a superstate without states is cut at 257 also in a 256-symbol one)
    bool initial_plain;   // the initial superstate has no counters
    bool beyond_initial;  // the superstate being expanded may take the shortcut
    scratch_array<uint32_t> extra_at; // the words in which its states pass the initial ones
    scratch_array<tirvo_bitv> extra;  // ... and those states
    uint32_t num_extra;               // their number

    // Counting sets (tirvo_counting_set.h).
    bool detect_sets;                  // a count state holding two counters stops this pass
    bool want_sets;                    // ... and it did: build again with counting sets
    bool csets;                        // this pass builds counting sets
    uint32_t *slot_of;                 // per NFA state: its counter slot (count states)
    scratch_array<uint32_t> enter_buf; // slots the current lookup entered, ascending
    uint32_t num_enter;                // their number
    bool watch_groups;              // groups of one set are written out: stop when superstates grow
    bool has_counts;                // the NFA has count states
    bool want_groups;               // ... they did: build again with those groups counted
    uint32_t budget;                // a trial: at most this many superstates, silently; 0 = none
    const char *cs_refused;         // why counting sets cannot hold this DFA, or null
    const nfa_state *cs_refused_at; // the count state that showed it, or null
};

void out_of_memory(tirvo_compile_ctx *ctx) {
    tirvo_compile_out_of_memory(ctx);
}

// A zero-filled state set of at least one word from the pool, so that an NFA
// without states still gets real blocks; null with `error` 2.
tirvo_bitv *alloc_set(builder &b) {
    return static_cast<tirvo_bitv *>(
        tirvo_compile_zalloc(b.ctx, sizeof(tirvo_bitv) * (b.words ? b.words : 1)));
}

// ---------------------------------------------------------------------------
// State sets with windows. A scratch set (`base` 0, a buffer of every word of
// the NFA) is zero outside [lo, hi); a held record has only those words.

// Word `w` of the state set of `r`.
tirvo_bitv set_word(const active &r, uint32_t w) {
    return w >= r.lo && w < r.hi ? r.active_states[w - r.base] : 0;
}

bool set_contains(const active &r, uint32_t id) {
    return ((set_word(r, id / 64) >> (id % 64)) & 1) != 0;
}

// Adds state `id` to the scratch set `r`, widening its window.
void set_add(active &r, uint32_t id) {
    const uint32_t w = id / 64;
    r.active_states[w] |= tirvo_bitv{1} << (id % 64);
    if (r.lo == r.hi) {
        r.lo = w;
        r.hi = w + 1;
    } else if (w < r.lo) {
        r.lo = w;
    } else if (w >= r.hi) {
        r.hi = w + 1;
    }
}

// Narrows the window of `r` to its lowest and highest non-zero words (0 and
// 0 for an empty set).
void set_trim(active &r) {
    while (r.lo < r.hi && r.active_states[r.lo - r.base] == 0)
        ++r.lo;
    while (r.hi > r.lo && r.active_states[r.hi - 1 - r.base] == 0)
        --r.hi;
    if (r.lo == r.hi)
        r.lo = r.hi = 0;
}

// Empties the scratch set `r`.
void set_clear(active &r) {
    if (r.hi > r.lo)
        std::memset(r.active_states + r.lo, 0, sizeof(tirvo_bitv) * (r.hi - r.lo));
    r.lo = r.hi = 0;
}

// True when `a` and `b` hold the same states.
bool set_equal(const active &a, const active &b) {
    const uint32_t lo = a.lo < b.lo ? a.lo : b.lo;
    const uint32_t hi = a.hi > b.hi ? a.hi : b.hi;
    for (uint32_t w = lo; w < hi; ++w)
        if (set_word(a, w) != set_word(b, w))
            return false;
    return true;
}

// Calls f(id) for every state of `r` in ascending order.
template <typename F>
void set_for_each(const active &r, F f) {
    for (uint32_t w = r.lo; w < r.hi; ++w)
        for (tirvo_bitv v = r.active_states[w - r.base]; v; v &= v - 1)
            f(w * 64 + static_cast<uint32_t>(std::countr_zero(v)));
}

void add_targets(const builder &b, active &r, uint32_t t) {
    for (uint32_t k = b.tgt_begin[t]; k < b.tgt_begin[t + 1]; ++k)
        set_add(r, b.tgt_ids[k]);
}

// ---------------------------------------------------------------------------
// Preparation: boundary sets, target arrays, masks.

// Fills every state's boundary set, the set of count states, the set of
// states with a variable expression and the target arrays.
bool prepare_states(builder &b) {
    struct nfa *nfa = b.nfa;
    b.tgt_begin = static_cast<uint32_t *>(
        tirvo_compile_zalloc(b.ctx, sizeof(uint32_t) * (std::size_t{b.num_states} + 1)));
    if (!b.tgt_begin)
        return false;
    std::size_t total = 0;
    dl_list_for_each(pos, &nfa->nfa_states) {
        nfa_state *s = dl_list_entry(pos, nfa_state, list);
        s->eq_class_trans = tirvo_compile_new<tirvo_charset>(b.ctx);
        if (!s->eq_class_trans)
            return false;
        tirvo_charset_boundaries(s->arc_label, s->eq_class_trans);
        b.tgt_begin[s->id] = static_cast<uint32_t>(total);
        total += dl_list_len(&s->next_states);
    }
    b.tgt_begin[b.num_states] = static_cast<uint32_t>(total);
    b.tgt_ids = static_cast<uint32_t *>(
        tirvo_compile_zalloc(b.ctx, sizeof(uint32_t) * (total ? total : 1)));
    nfa->bound_charset_states = alloc_set(b);
    b.varexp_states = alloc_set(b);
    if (!b.tgt_ids || !nfa->bound_charset_states || !b.varexp_states)
        return false;
    dl_list_for_each(pos, &nfa->nfa_states) {
        const nfa_state *s = dl_list_entry(pos, nfa_state, list);
        uint32_t k = b.tgt_begin[s->id];
        dl_list_for_each(t, &s->next_states) b.tgt_ids[k++] =
            dl_list_entry(t, nsl, list)->nfa_state->id;
        if (s->type == tirvo_nfa_state_type_count)
            tirvo_bitv_set(nfa->bound_charset_states, s->id);
        if (s->varexp_entry)
            tirvo_bitv_set(b.varexp_states, s->id);
    }
    return true;
}

// Numbers the distinct boundary sets and fills `bnd_index`, `bnd_sets` and
// `bnd_stamp`: an open-addressing table over the sets' words finds the equal
// ones.
bool prepare_boundaries(builder &b) {
    const uint32_t n = b.num_states ? b.num_states : 1;
    std::size_t slots = 16;
    while (slots < std::size_t{n} * 2)
        slots *= 2;
    scratch_array<uint32_t> table; // distinct set index + 1, or 0 for an empty slot
    b.bnd_index = static_cast<uint32_t *>(tirvo_compile_zalloc(b.ctx, sizeof(uint32_t) * n));
    if (!b.bnd_index)
        return false;
    if (!table.reserve(slots)) {
        out_of_memory(b.ctx);
        return false;
    }
    std::memset(table.data, 0, sizeof(uint32_t) * slots);
    uint32_t distinct = 0;
    for (uint32_t t = 0; t < b.num_states; ++t) {
        const tirvo_charset *set = b.nfa->nfa_state_vect[t]->eq_class_trans;
        uint64_t h = 0;
        for (std::size_t w = 0; w < TIRVO_CHARSET_WORDS; ++w)
            h = (h ^ set->bits[w]) * 0x9e3779b97f4a7c15u;
        std::size_t slot = (h >> 20) & (slots - 1);
        while (table.data[slot] != 0 &&
               tirvo_charset_compare(&b.bnd_sets.data[table.data[slot] - 1], set) != 0)
            slot = (slot + 1) & (slots - 1);
        if (table.data[slot] == 0) {
            if (!b.bnd_sets.reserve(std::size_t{distinct} + 1, distinct)) {
                out_of_memory(b.ctx);
                return false;
            }
            b.bnd_sets.data[distinct] = *set;
            table.data[slot] = ++distinct;
        }
        b.bnd_index[t] = table.data[slot] - 1;
    }
    if (!b.bnd_stamp.reserve(distinct ? distinct : 1)) {
        out_of_memory(b.ctx);
        return false;
    }
    std::memset(b.bnd_stamp.data, 0, sizeof(uint32_t) * (distinct ? distinct : 1));
    return true;
}

// How a normal state's targets move: bits of a target summary.
constexpr uint8_t TARGET_SELF = 1;  // the state itself
constexpr uint8_t TARGET_NEXT = 2;  // the next id, in the same 64-bit word
constexpr uint8_t TARGET_OTHER = 4; // anything else

uint8_t target_kinds(const builder &b, uint32_t t) {
    uint8_t kinds = 0;
    for (uint32_t k = b.tgt_begin[t]; k < b.tgt_begin[t + 1]; ++k) {
        const uint32_t u = b.tgt_ids[k];
        if (u == t)
            kinds |= TARGET_SELF;
        else if (u == t + 1 && u % 64 != 0)
            kinds |= TARGET_NEXT;
        else
            kinds |= TARGET_OTHER;
    }
    return kinds;
}

// Fills the three masks of symbol `c` for every normal state.
void fill_masks(const builder &b, const nfa_trans_mask &m, uint32_t c, const uint8_t *kinds) {
    for (uint32_t t = 0; t < b.num_states; ++t) {
        const nfa_state *s = b.nfa->nfa_state_vect[t];
        if (s->type == tirvo_nfa_state_type_count)
            continue;
        const bool in_set = s->arc_label && tirvo_bitv_contains(s->arc_label->bits, c);
        if (is_assertion(c) && !in_set) {
            tirvo_bitv_set(m.kept, t);
        } else if (in_set) {
            if (kinds[t] & TARGET_OTHER) {
                tirvo_bitv_set(m.looped, t);
            } else {
                if (kinds[t] & TARGET_SELF)
                    tirvo_bitv_set(m.kept, t);
                if (kinds[t] & TARGET_NEXT)
                    tirvo_bitv_set(m.incremented, t);
            }
        }
    }
}

// Builds the per-symbol masks. Symbols that lie in one class of the union of
// all boundary sets (with 256 and 257 always starting a class, so that every
// class is all consuming or all assertion symbols) are in or out of every
// state's set together, so their masks are equal: each such class gets one
// triple of masks, which every symbol of the class points to.
bool prepare_masks(builder &b) {
    tirvo_charset cuts{};
    dl_list_for_each(pos, &b.nfa->nfa_states)
        tirvo_charset_union(&cuts, dl_list_entry(pos, nfa_state, list)->eq_class_trans);
    tirvo_charset_add(&cuts, 0);
    tirvo_charset_add(&cuts, 256);
    tirvo_charset_add(&cuts, FIRST_ASSERTION);

    auto *kinds = static_cast<uint8_t *>(tirvo_compile_zalloc(b.ctx, b.num_states + 1));
    if (!kinds)
        return false;
    for (uint32_t t = 0; t < b.num_states; ++t)
        kinds[t] = target_kinds(b, t);

    nfa_trans_mask current{};
    for (uint32_t c = 0; c < b.alphabet_size; ++c) {
        if (tirvo_bitv_contains(cuts.bits, c)) {
            current.kept = alloc_set(b);
            current.incremented = alloc_set(b);
            current.looped = alloc_set(b);
            if (!current.kept || !current.incremented || !current.looped)
                return false;
            fill_masks(b, current, c, kinds);
        }
        b.nfa->trans_masks[c] = current;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Records: successor, closure, counters, identity.

// next := the successor of the normal states of `a` on symbol `c`, into the
// empty scratch set `next`: a word at a time from the masks over the window
// of `a`, then the targets of the looped states one by one (in a second
// pass, because they may lie in any word).
void superstate_step(const builder &b, const active &a, active &next, uint32_t c) {
    const nfa_trans_mask &m = b.nfa->trans_masks[c];
    tirvo_bitv looped_any = 0;
    for (uint32_t w = a.lo; w < a.hi; ++w) {
        const tirvo_bitv x = a.active_states[w - a.base];
        next.active_states[w] = (x & m.kept[w]) | ((x & m.incremented[w]) << 1);
        looped_any |= x & m.looped[w];
    }
    next.lo = a.lo;
    next.hi = a.hi;
    if (!looped_any)
        return;
    for (uint32_t w = a.lo; w < a.hi; ++w) {
        for (tirvo_bitv l = a.active_states[w - a.base] & m.looped[w]; l; l &= l - 1)
            add_targets(b, next, w * 64 + static_cast<uint32_t>(std::countr_zero(l)));
    }
}

// Adds the targets of the keep_on count state `j` (which is in `entering`):
// count states join `entering` and, with keep_on, are closed in turn; normal
// states join `states`. Uses an explicit stack, so long chains of optional
// pieces cannot exhaust the call stack.
void keep_on_closure(builder &b, active &entering, active &states, uint32_t j) {
    const nfa_state *js = b.nfa->nfa_state_vect[j];
    TIRVO_ASSERT_TEXT(js->flags.keep_on, "nfa_state->flags.keep_on");
    TIRVO_ASSERT_TEXT(set_contains(entering, j), "tirvo_bitv_contains(new_count_states, bit)");
    uint32_t *stack = b.worklist.data; // room for every state was made up front
    std::size_t top = 0;
    stack[top++] = j;
    while (top) {
        const uint32_t s = stack[--top];
        for (uint32_t k = b.tgt_begin[s]; k < b.tgt_begin[s + 1]; ++k) {
            const uint32_t t = b.tgt_ids[k];
            const nfa_state *ts = b.nfa->nfa_state_vect[t];
            if (ts->type != tirvo_nfa_state_type_count) {
                set_add(states, t);
            } else if (!set_contains(entering, t)) {
                set_add(entering, t);
                if (ts->flags.keep_on)
                    stack[top++] = t;
            }
        }
    }
}

// The counters of the child of class `lo` of record `src` into the candidate
// record (whose `pos` and state set are set): assocs whose set lacks a
// consuming `lo` die; on an assertion symbol all are carried unchanged;
// otherwise a counter that reaches its count is removed and activates the
// count state's targets, and a keep_on count state activates them after
// every counted symbol.
bool carry_counts(builder &b, const active &src, uint32_t lo) {
    record_buf &cb = b.cand;
    if (!cb.assocs.reserve(src.num_assocs) || !cb.counts.reserve(src.num_counts)) {
        out_of_memory(b.ctx);
        return false;
    }
    cb.bind();
    active &r = cb.rec;
    r.num_assocs = 0;
    r.num_counts = 0;
    const bool assertion = is_assertion(lo);
    for (uint32_t i = 0; i < src.num_assocs; ++i) {
        const assoc &a = src.assocs[i];
        TIRVO_ASSERT_TEXT(a.num_counts > 0, "!dl_list_empty(&old_assoc->counts)");
        const nfa_state *st = a.nfa_state;
        TIRVO_ASSERT_TEXT(st->type == tirvo_nfa_state_type_count,
                          "old_assoc->nfa_state->type == tirvo_nfa_state_type_count");
        TIRVO_ASSERT_TEXT(st->arc_label != nullptr, "old_assoc->nfa_state->arc_label != NULL");
        if (!assertion && !tirvo_bitv_contains(st->arc_label->bits, lo))
            continue;
        const count_node *c = src.counts + a.first;
        uint32_t n = a.num_counts;
        if (!assertion) {
            if (r.pos - c[0].start == st->count) {
                ++c;
                --n;
                add_targets(b, r, st->id);
            } else if (st->flags.keep_on) {
                add_targets(b, r, st->id);
            }
        }
        if (n == 0)
            continue;
        r.assocs[r.num_assocs++] = assoc{a.nfa_state, r.num_counts, n};
        std::memcpy(r.counts + r.num_counts, c, sizeof(count_node) * n);
        r.num_counts += n;
    }
    return true;
}

// The merged assocs (`na` of them, with `nc` counters in the candidate's
// counter buffer) become the candidate's: the assoc buffers change places.
void take_merged(builder &b, uint32_t na, uint32_t nc) {
    record_buf &cb = b.cand;
    std::swap(cb.assocs.data, b.merged.assocs.data);
    std::swap(cb.assocs.cap, b.merged.assocs.cap);
    const uint32_t pos = cb.rec.pos;
    cb.bind();
    cb.rec.pos = pos;
    cb.rec.num_assocs = na;
    cb.rec.num_counts = nc;
}

// Starts a counter at the candidate's `pos` for every state of `entering`
// (ascending): into the existing assoc of that state or a new one at its
// place in id order. A counter that would repeat the newest counter of its
// assoc (entered twice at one `pos`, which an assertion symbol allows) is
// not added twice. The result goes to `merged`, whose buffers then change
// places with the candidate's.
bool enter_counts(builder &b, const active &entering, std::size_t n_entering) {
    record_buf &cb = b.cand;
    record_buf &mb = b.merged;
    const active &r = cb.rec;
    if (!mb.assocs.reserve(r.num_assocs + n_entering) ||
        !mb.counts.reserve(r.num_counts + n_entering)) {
        out_of_memory(b.ctx);
        return false;
    }
    assoc *out = mb.assocs.data;
    count_node *counts = mb.counts.data;
    uint32_t na = 0;
    uint32_t nc = 0;
    uint32_t i = 0;
    auto copy_assoc = [&](const assoc &a) {
        out[na++] = assoc{a.nfa_state, nc, a.num_counts};
        std::memcpy(counts + nc, r.counts + a.first, sizeof(count_node) * a.num_counts);
        nc += a.num_counts;
    };
    set_for_each(entering, [&](uint32_t j) {
        nfa_state *js = b.nfa->nfa_state_vect[j];
        TIRVO_ASSERT_TEXT(js->varexp_entry == nullptr,
                          "nfa->nfa_state_vect[bit]->varexp_entry == NULL");
        while (i < r.num_assocs && r.assocs[i].nfa_state->id < j)
            copy_assoc(r.assocs[i++]);
        if (i < r.num_assocs && r.assocs[i].nfa_state->id == j) {
            copy_assoc(r.assocs[i++]);
            if (counts[nc - 1].start != r.pos) {
                counts[nc++].start = r.pos;
                ++out[na - 1].num_counts;
                b.want_sets = b.want_sets || b.detect_sets;
            }
        } else {
            out[na++] = assoc{js, nc, 1};
            counts[nc++].start = r.pos;
        }
    });
    while (i < r.num_assocs)
        copy_assoc(r.assocs[i++]);
    if (b.want_sets)
        return false; // the pass ends here and builds again with counting sets
    std::swap(cb.counts.data, mb.counts.data);
    std::swap(cb.counts.cap, mb.counts.cap);
    take_merged(b, na, nc);
    return true;
}

// The counting-set form of enter_counts: a count state of `entering` joins
// the candidate's assocs (which hold no counter values) unless it is there,
// and every one of them is noted in `enter_buf` as entered; one that was
// live already starts again while it runs, which its slot notes.
bool cs_enter(builder &b, const active &entering, std::size_t n_entering) {
    record_buf &cb = b.cand;
    record_buf &mb = b.merged;
    const active &r = cb.rec;
    if (!mb.assocs.reserve(r.num_assocs + n_entering) || !b.enter_buf.reserve(n_entering)) {
        out_of_memory(b.ctx);
        return false;
    }
    assoc *out = mb.assocs.data;
    uint32_t na = 0;
    uint32_t i = 0;
    b.num_enter = 0;
    set_for_each(entering, [&](uint32_t j) {
        nfa_state *js = b.nfa->nfa_state_vect[j];
        TIRVO_ASSERT_TEXT(js->varexp_entry == nullptr,
                          "nfa->nfa_state_vect[bit]->varexp_entry == NULL");
        while (i < r.num_assocs && r.assocs[i].nfa_state->id < j)
            out[na++] = r.assocs[i++];
        const uint32_t slot = b.slot_of[j];
        if (i < r.num_assocs && r.assocs[i].nfa_state->id == j) {
            out[na++] = r.assocs[i++];
            b.ss->counters[slot].started_live = 1;
        } else {
            out[na++] = assoc{js, 0, 0};
        }
        b.enter_buf.data[b.num_enter++] = slot;
    });
    while (i < r.num_assocs)
        out[na++] = r.assocs[i++];
    take_merged(b, na, 0);
    return true;
}

// Bytes of the heap copy of `r`.
std::size_t record_bytes(const active &r) {
    return sizeof(active) + sizeof(tirvo_bitv) * (r.hi - r.lo) + sizeof(assoc) * r.num_assocs +
           sizeof(count_node) * r.num_counts;
}

// A heap copy of `r` in one block: the record, the words of its window, its
// assocs and its counters. Null when memory is exhausted.
active *record_copy(const active &r) {
    const std::size_t states = sizeof(tirvo_bitv) * (r.hi - r.lo);
    const std::size_t assocs = sizeof(assoc) * r.num_assocs;
    const std::size_t counts = sizeof(count_node) * r.num_counts;
    static_assert(sizeof(active) % alignof(tirvo_bitv) == 0);
    static_assert(sizeof(tirvo_bitv) % alignof(assoc) == 0);
    static_assert(sizeof(assoc) % alignof(count_node) == 0);
    char *block = static_cast<char *>(std::malloc(sizeof(active) + states + assocs + counts));
    if (!block)
        return nullptr;
    auto *copy = reinterpret_cast<active *>(block);
    *copy = r;
    copy->active_states = reinterpret_cast<tirvo_bitv *>(block + sizeof(active));
    copy->assocs = reinterpret_cast<assoc *>(block + sizeof(active) + states);
    copy->counts = reinterpret_cast<count_node *>(block + sizeof(active) + states + assocs);
    copy->base = r.lo;
    if (states)
        std::memcpy(copy->active_states, r.active_states + (r.lo - r.base), states);
    if (assocs)
        std::memcpy(copy->assocs, r.assocs, assocs);
    if (counts)
        std::memcpy(copy->counts, r.counts, counts);
    return copy;
}

// The identity of the candidate record and its hash into `ident`,
// `ident_len` and `ident_hash`; false (with `error` 2) when memory is
// exhausted.
bool candidate_ident(builder &b) {
    const active &r = b.cand.rec;
    if (!b.ident.reserve(tirvo_superstate_identity_max(&r))) {
        out_of_memory(b.ctx);
        return false;
    }
    b.ident_len = tirvo_superstate_identity(&r, b.ss->ident_ref, b.ident.data);
    b.ident_hash = tirvo_superstate_identity_hash(b.ident.data, b.ident_len);
    return true;
}

// Gives `s` a pool copy of the candidate's identity; false with `error` 2.
bool keep_ident(builder &b, superstate *s) {
    auto *copy = static_cast<uint32_t *>(
        tirvo_compile_zalloc(b.ctx, sizeof(uint32_t) * (b.ident_len ? b.ident_len : 1)));
    if (!copy)
        return false;
    if (b.ident_len)
        std::memcpy(copy, b.ident.data, sizeof(uint32_t) * b.ident_len);
    s->ident = copy;
    s->ident_len = b.ident_len;
    b.ss->bytes += sizeof(uint32_t) * b.ident_len + record_bytes(b.cand.rec);
    return true;
}

// Finds or creates the superstate of the candidate record: starts the
// counters of the count states it enters (after their keep_on closure),
// and looks its identity up. A created superstate gets a heap copy of the
// record and is pending; the caller hashes it (with `ident_hash`).
superstate *superstate_lookup(builder &b, bool *created) {
    *created = false;
    b.num_enter = 0;
    active &r = b.cand.rec;
    active &entering = b.entering_set;
    const tirvo_bitv *bound = b.nfa->bound_charset_states;
    tirvo_bitv any = 0;
    for (uint32_t w = r.lo; w < r.hi; ++w)
        any |= entering.active_states[w] = r.active_states[w] & bound[w];
    if (any) {
        entering.lo = r.lo;
        entering.hi = r.hi;
        // The closure adds count states anywhere; those it adds it closes
        // itself, so the walk may take or miss them.
        for (uint32_t w = entering.lo; w < entering.hi; ++w) {
            for (tirvo_bitv v = entering.active_states[w]; v; v &= v - 1) {
                const uint32_t j = w * 64 + static_cast<uint32_t>(std::countr_zero(v));
                if (b.nfa->nfa_state_vect[j]->flags.keep_on)
                    keep_on_closure(b, entering, r, j);
            }
        }
        std::size_t n = 0;
        for (uint32_t w = entering.lo; w < entering.hi; ++w)
            n += static_cast<std::size_t>(std::popcount(entering.active_states[w]));
        for (uint32_t w = r.lo; w < r.hi; ++w)
            r.active_states[w] &= ~bound[w];
        const bool ok = b.csets ? cs_enter(b, entering, n) : enter_counts(b, entering, n);
        set_clear(entering);
        if (!ok)
            return nullptr;
    } else {
        set_clear(entering);
    }
    set_trim(r);
    if (!candidate_ident(b))
        return nullptr;
    if (superstate *found =
            tirvo_nfa_hash_find(b.ss->hash_tab, b.ident_hash, b.ident.data, b.ident_len))
        return found;
    superstate *s = tirvo_superstate_new(b.ctx, b.ss);
    if (!s || !keep_ident(b, s))
        return nullptr;
    s->active = record_copy(b.cand.rec);
    if (!s->active) {
        out_of_memory(b.ctx);
        return nullptr;
    }
    *created = true;
    return s;
}

// Makes the candidate record empty at `pos` with room for every state.
void candidate_reset(builder &b, uint32_t pos) {
    set_clear(b.cand.rec);
    b.cand.bind();
    b.cand.rec.pos = pos;
    b.cand.rec.num_assocs = 0;
    b.cand.rec.num_counts = 0;
}

bool append_varexp(tirvo_compile_ctx *ctx, superstate *s, tirvo_varexp_entry *e) {
    auto *v = tirvo_compile_new<superstate_varexp>(ctx);
    if (!v)
        return false;
    v->varexp_entry = e;
    dl_list_append(&s->varexps, &v->list);
    return true;
}

// ---------------------------------------------------------------------------
// Count superstates.

// The tests of the shortcut that do not depend on the class: one assoc with
// one counter, at least 2 symbols from its end, and every other active state
// either untouched by the counted symbols or looping on all of them without
// leaving the active set.
bool shortcut_possible(const builder &b, const active &r) {
    if (r.num_assocs != 1)
        return false;
    const assoc &a = r.assocs[0];
    const tirvo_charset *counted = a.nfa_state->arc_label;
    if (!counted)
        return false;
    bool fits = true;
    set_for_each(r, [&](uint32_t t) {
        const nfa_state *ts = b.nfa->nfa_state_vect[t];
        // A state that tests an assertion symbol makes the child of that
        // symbol depend on the counter's value (a count state it enters
        // gets a counter beside the running one), which a count superstate,
        // standing for every value, cannot tell: such a superstate stays
        // an ordinary one.
        if (fits && ts->arc_label &&
            (tirvo_charset_contains(ts->arc_label, 257) ||
             tirvo_charset_contains(ts->arc_label, 258) ||
             tirvo_charset_contains(ts->arc_label, 259))) {
            fits = false;
            return;
        }
        if (!fits || !ts->arc_label || tirvo_charset_disjoint(ts->arc_label, counted))
            return;
        if (!tirvo_charset_contains_set(ts->arc_label, counted) ||
            b.tgt_begin[t] == b.tgt_begin[t + 1]) {
            fits = false;
            return;
        }
        bool self = false;
        for (uint32_t k = b.tgt_begin[t]; k < b.tgt_begin[t + 1]; ++k) {
            if (!set_contains(r, b.tgt_ids[k])) {
                fits = false;
                return;
            }
            self = self || b.tgt_ids[k] == t;
        }
        fits = self;
    });
    if (!fits)
        return false;
    TIRVO_ASSERT_TEXT(a.num_counts > 0, "!dl_list_empty(&assoc->counts)");
    if (a.num_counts > 1)
        return false;
    TIRVO_ASSERT_TEXT(a.nfa_state->type == tirvo_nfa_state_type_count,
                      "assoc->nfa_state->type == tirvo_nfa_state_type_count");
    const uint32_t remain = a.nfa_state->count - (r.pos - r.counts[a.first].start);
    TIRVO_ASSERT_TEXT(remain != 0, "remain != 0");
    return remain != 1;
}

// The count-superstate shortcut for class [lo, lo + len - 1] of `s`: false
// when it declines; true when it takes the class, with `*child` the exit
// child (created now or earlier) or null after a failure (`error` set).
bool count_shortcut(builder &b, superstate *s, uint32_t lo, uint32_t len, superstate **child,
                    bool *created) {
    const active &r = *s->active;
    if (is_assertion(lo) || r.num_assocs != 1)
        return false;
    const tirvo_charset *counted = r.assocs[0].nfa_state->arc_label;
    if (!counted || !tirvo_charset_contains(counted, lo))
        return false;
    if (b.shortcut_for != s) {
        b.shortcut_for = s;
        b.shortcut_verdict = shortcut_possible(b, r) ? 1 : 0;
    }
    if (!b.shortcut_verdict)
        return false;
    const nfa_state *as = r.assocs[0].nfa_state;
    const uint32_t remain = as->count - (r.pos - r.counts[r.assocs[0].first].start);

    // The counted symbol must leave the state set as it is.
    active &next = b.spare_set;
    superstate_step(b, r, next, lo);
    bool same = true;
    if (as->flags.keep_on) {
        for (uint32_t k = b.tgt_begin[as->id]; k < b.tgt_begin[as->id + 1] && same; ++k) {
            // A count state among the targets (a repeated group around an
            // optional piece) can never be in the state set, so the class
            // stays an ordinary one.
            if (b.nfa->nfa_state_vect[b.tgt_ids[k]]->type != tirvo_nfa_state_type_normal)
                same = false;
            else
                set_add(next, b.tgt_ids[k]);
        }
    }
    same = same && set_equal(next, r);
    set_clear(next);
    if (!same)
        return false;

    *child = nullptr;
    *created = false;
    if (!s->count_charset) {
        s->count_charset = tirvo_compile_new<tirvo_charset>(b.ctx);
        if (!s->count_charset)
            return true;
        tirvo_charset_add_range(s->count_charset, lo, lo + len - 1);
        s->count = remain;
        candidate_reset(b, r.pos + remain);
        active &c = b.cand.rec;
        if (r.hi > r.lo)
            std::memcpy(c.active_states + r.lo, r.active_states + (r.lo - r.base),
                        sizeof(tirvo_bitv) * (r.hi - r.lo));
        c.lo = r.lo;
        c.hi = r.hi;
        add_targets(b, c, as->id);
        *child = superstate_lookup(b, created);
        return true;
    }
    TIRVO_ASSERT_TEXT(s->count == remain, "ss->count == remain");
    tirvo_charset_add_range(s->count_charset, lo, lo + len - 1);
    // The arc of an earlier counted class, which may have joined the class
    // before it.
    dl_list_for_each(pos, &s->arcs) {
        const superstate_arc *arc = dl_list_entry(pos, superstate_arc, list);
        uint32_t counted_sym = arc->first;
        if (tirvo_charset_next(s->count_charset, &counted_sym) &&
            counted_sym < arc->first + arc->len) {
            *child = arc->target;
            break;
        }
    }
    TIRVO_ASSERT_TEXT(*child, "*child");
    return true;
}

// ---------------------------------------------------------------------------
// Expansion.

// Appends the arc of class [lo, lo + len - 1] of `s` to `child`. An arc
// joins the one before it when both lead to the same superstate, unless that
// one is already a join: the arcs pair up from the lowest symbol on, and only
// the arcs that stay are allocated.
void append_arc(builder &b, superstate *s, uint32_t lo, uint32_t len, superstate *child) {
    superstate_arc *last =
        dl_list_empty(&s->arcs) ? nullptr : dl_list_entry(s->arcs.prev, superstate_arc, list);
    if (last && !b.last_arc_joined && last->target == child && last->first + last->len == lo) {
        last->len += len;
        b.last_arc_joined = true;
        return;
    }
    auto *arc = tirvo_compile_new<superstate_arc>(b.ctx);
    if (!arc)
        return;
    b.ss->bytes += sizeof *arc;
    arc->first = lo;
    arc->len = len;
    arc->target = child;
    dl_list_append(&s->arcs, &arc->list);
    b.last_arc_joined = false;
}

// In counting-set construction, gives `s` the slots of its record's count
// states as its live slots; false with `error` 2.
bool cs_set_live(builder &b, superstate *s) {
    const active &r = *s->active;
    if (!b.csets || !r.num_assocs)
        return true;
    auto *live =
        static_cast<uint32_t *>(tirvo_compile_zalloc(b.ctx, sizeof(uint32_t) * r.num_assocs));
    if (!live)
        return false;
    for (uint32_t i = 0; i < r.num_assocs; ++i)
        live[i] = b.slot_of[r.assocs[i].nfa_state->id];
    s->live = live;
    s->num_live = r.num_assocs;
    return true;
}

// A child met by a lookup: one that existed is only traced; a created one is
// hashed and gets its variable expressions (and, in counting-set
// construction, its live slots).
void adopt_child(builder &b, superstate *child, bool created) {
    tirvo_compile_ctx *ctx = b.ctx;
    if (!created) {
        if (b.trace)
            std::printf("child %u already exists\n", child->id);
        return;
    }
    if (tirvo_nfa_hash_add(&b.ss->hash_tab, child, b.ident_hash) != 0) {
        out_of_memory(ctx);
        return;
    }
    const active &cr = *child->active;
    for (uint32_t w = cr.lo; w < cr.hi; ++w) {
        for (tirvo_bitv v = cr.active_states[w - cr.base] & b.varexp_states[w]; v; v &= v - 1) {
            const uint32_t t = w * 64 + static_cast<uint32_t>(std::countr_zero(v));
            if (!append_varexp(ctx, child, b.nfa->nfa_state_vect[t]->varexp_entry))
                return;
        }
    }
    if (!cs_set_live(b, child))
        return;
    if (b.trace) {
        std::printf("child %u created:\n", child->id);
        tirvo_active_print(b.nfa, child->active);
    }
}

// ---------------------------------------------------------------------------
// Counting sets.

// Whether a new start of the non-keep_on count state `j` while older
// counters run can never change what the automaton does: some target Z of j
// loops on a superset of j's set and repeats every target of j, so that once
// the oldest counter fires, Z stays active as long as any younger counter
// could live (a symbol outside Z's set is outside j's set too) and activates
// what the younger counter's firing would.
bool oldest_covers(const builder &b, const nfa_state *j) {
    if (j->flags.keep_on || !j->arc_label)
        return false;
    for (uint32_t k = b.tgt_begin[j->id]; k < b.tgt_begin[j->id + 1]; ++k) {
        const uint32_t z = b.tgt_ids[k];
        const nfa_state *zs = b.nfa->nfa_state_vect[z];
        if (zs->type != tirvo_nfa_state_type_normal || !zs->arc_label ||
            !tirvo_charset_contains_set(zs->arc_label, j->arc_label))
            continue;
        auto z_targets = [&](uint32_t t) {
            for (uint32_t q = b.tgt_begin[z]; q < b.tgt_begin[z + 1]; ++q)
                if (b.tgt_ids[q] == t)
                    return true;
            return false;
        };
        if (!z_targets(z))
            continue;
        bool all = true;
        for (uint32_t q = b.tgt_begin[j->id]; q < b.tgt_begin[j->id + 1] && all; ++q)
            all = b.tgt_ids[q] == z || z_targets(b.tgt_ids[q]);
        if (all)
            return true;
    }
    return false;
}

// Gives every count state of the NFA its counter slot (in id order) and its
// kind: youngest for keep_on, oldest where it covers younger starts, else
// the kind in `kinds` (from an earlier pass) or a bitmap. False with `error`
// 2 when memory is exhausted.
bool cs_prepare(builder &b, const uint8_t *kinds) {
    superstates *ss = b.ss;
    uint32_t n = 0;
    for (uint32_t t = 0; t < b.num_states; ++t)
        if (b.nfa->nfa_state_vect[t]->type == tirvo_nfa_state_type_count)
            ++n;
    ss->counters =
        static_cast<cs_counter *>(tirvo_compile_zalloc(b.ctx, sizeof(cs_counter) * (n ? n : 1)));
    if (!ss->counters)
        return false;
    ss->num_counters = n;
    uint32_t k = 0;
    for (uint32_t t = 0; t < b.num_states; ++t) {
        const nfa_state *st = b.nfa->nfa_state_vect[t];
        if (st->type != tirvo_nfa_state_type_count)
            continue;
        cs_counter &c = ss->counters[k];
        c.state = st;
        c.limit = st->count;
        uint8_t kind = kinds ? kinds[k] : uint8_t{tirvo_counter_kind_bitmap};
        if (st->flags.keep_on)
            kind = tirvo_counter_kind_youngest;
        else if (oldest_covers(b, st))
            kind = tirvo_counter_kind_oldest;
        c.kind = kind;
        b.slot_of[t] = k++;
    }
    return true;
}

// Whether two outcome lists of `n` entries are equal.
bool same_outcomes(const cs_outcome *a, const cs_outcome *b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i].target != b[i].target || a[i].num_enter != b[i].num_enter ||
            (a[i].num_enter &&
             std::memcmp(a[i].enter, b[i].enter, sizeof(uint32_t) * a[i].num_enter) != 0))
            return false;
    }
    return true;
}

// Files class [lo, lo + len - 1] of `s` under an equal class record of `s`
// or a new one; false with `error` 2.
bool cs_file_class(builder &b, superstate *s, uint32_t lo, uint32_t len, bool advance,
                   const uint32_t *conds, uint32_t num_conds, cs_outcome *outcomes,
                   uint32_t num_outcomes) {
    dl_list_for_each(pos, &s->cs_classes) {
        cs_class *c = dl_list_entry(pos, cs_class, list);
        if (c->advance == advance && c->num_conds == num_conds && c->num_outcomes == num_outcomes &&
            (!num_conds || std::memcmp(c->conds, conds, sizeof(uint32_t) * num_conds) == 0) &&
            same_outcomes(c->outcomes, outcomes, num_outcomes)) {
            tirvo_charset_add_range(&c->symbols, lo, lo + len - 1);
            return true;
        }
    }
    auto *c = tirvo_compile_new<cs_class>(b.ctx);
    uint32_t *kept = static_cast<uint32_t *>(
        tirvo_compile_zalloc(b.ctx, sizeof(uint32_t) * (num_conds ? num_conds : 1)));
    if (!c || !kept)
        return false;
    if (num_conds)
        std::memcpy(kept, conds, sizeof(uint32_t) * num_conds);
    tirvo_charset_add_range(&c->symbols, lo, lo + len - 1);
    c->advance = advance;
    c->num_conds = num_conds;
    c->conds = kept;
    c->num_outcomes = num_outcomes;
    c->outcomes = outcomes;
    dl_list_append(&s->cs_classes, &c->list);
    b.ss->bytes += sizeof *c + sizeof(uint32_t) * num_conds + sizeof(cs_outcome) * num_outcomes;
    return true;
}

// The child of class [lo, lo + len - 1] of `s`, which has live counter
// slots, in counting-set construction: one outcome per combination of the
// condition bits of the slots that count the class's symbols. A slot fires
// when some value reaches its count; a bitmap slot also tells whether
// another value remains (one that does not fire empties). A keep_on count
// state activates its targets on every counted symbol, any other count
// state only when it fires; a slot that does not count the symbol dies; an
// assertion symbol leaves every slot as it is. The arc of the class leads
// where no slot fires.
void cs_child(builder &b, superstate *s, uint32_t lo, uint32_t len) {
    tirvo_compile_ctx *ctx = b.ctx;
    const active &src = *s->active;
    const bool assertion = is_assertion(lo);
    uint32_t conds[TIRVO_FP_MAX_CS_BITS];
    uint32_t num_conds = 0;
    uint32_t bits = 0;
    uint32_t stay = 0;
    for (uint32_t i = 0; i < src.num_assocs && !assertion; ++i) {
        const nfa_state *st = src.assocs[i].nfa_state;
        if (!tirvo_charset_contains(st->arc_label, lo))
            continue;
        const uint32_t slot = b.slot_of[st->id];
        const uint32_t need = tirvo_cs_kind_bits(b.ss->counters[slot].kind);
        if (bits + need > TIRVO_FP_MAX_CS_BITS) {
            b.cs_refused = "too many bounded repetitions may end at one symbol";
            b.cs_refused_at = st;
            return;
        }
        if (need == 2)
            stay |= 2u << bits; // no value fires and another remains
        conds[num_conds++] = slot;
        bits += need;
    }
    const uint32_t num_outcomes = 1u << bits;
    auto *outcomes =
        static_cast<cs_outcome *>(tirvo_compile_zalloc(ctx, sizeof(cs_outcome) * num_outcomes));
    if (!outcomes)
        return;
    for (uint32_t idx = 0; idx < num_outcomes; ++idx) {
        candidate_reset(b, 0);
        superstate_step(b, src, b.cand.rec, lo);
        record_buf &cb = b.cand;
        if (!cb.assocs.reserve(src.num_assocs)) {
            out_of_memory(ctx);
            return;
        }
        cb.bind();
        active &r = cb.rec;
        uint32_t bit = 0;
        for (uint32_t i = 0; i < src.num_assocs; ++i) {
            const nfa_state *st = src.assocs[i].nfa_state;
            if (assertion) {
                r.assocs[r.num_assocs++] = src.assocs[i];
                continue;
            }
            if (!tirvo_charset_contains(st->arc_label, lo))
                continue;
            const uint8_t kind = b.ss->counters[b.slot_of[st->id]].kind;
            const bool fires = (idx >> bit) & 1;
            bool remains = !fires;
            if (kind == tirvo_counter_kind_bitmap)
                remains = ((idx >> (bit + 1)) & 1) || !fires; // no value at all cannot be
            bit += tirvo_cs_kind_bits(kind);
            if (st->flags.keep_on || fires)
                add_targets(b, r, st->id);
            if (remains)
                r.assocs[r.num_assocs++] = src.assocs[i];
        }
        bool created = false;
        superstate *child = superstate_lookup(b, &created);
        if (ctx->error)
            return;
        auto *enter = static_cast<uint32_t *>(
            tirvo_compile_zalloc(ctx, sizeof(uint32_t) * (b.num_enter ? b.num_enter : 1)));
        if (!enter)
            return;
        if (b.num_enter)
            std::memcpy(enter, b.enter_buf.data, sizeof(uint32_t) * b.num_enter);
        outcomes[idx] = cs_outcome{child, b.num_enter, enter};
        adopt_child(b, child, created);
        if (ctx->error)
            return;
    }
    if (!cs_file_class(b, s, lo, len, !assertion, conds, num_conds, outcomes, num_outcomes))
        return;
    append_arc(b, s, lo, len, outcomes[stay].target);
}

// Makes the arc of class [lo, lo + len - 1] of `s` and, when its target is
// new, hashes it and gives it its variable expressions.
// The initial-set shortcut (see `builder`) for the child of `s` on
// [lo, lo + len): taken when none of the states of `s` beyond the initial
// ones moves on `lo` (they all move alike on the class). True when taken.
bool initial_shortcut(builder &b, superstate *s, uint32_t lo, uint32_t len) {
    superstate *child = lo < b.num_symbols ? b.initial_child.data[lo] : nullptr;
    if (!child)
        return false;
    const nfa_trans_mask &m = b.nfa->trans_masks[lo];
    for (uint32_t i = 0; i < b.num_extra; ++i) {
        const uint32_t w = b.extra_at.data[i];
        if (b.extra.data[i] & (m.kept[w] | m.incremented[w] | m.looped[w]))
            return false;
    }
    append_arc(b, s, lo, len, child);
    return true;
}

// Whether superstate `s` (about to be expanded) may take the initial-set
// shortcut; notes its states beyond the initial ones.
void check_beyond_initial(builder &b, const superstate *s) {
    b.beyond_initial = false;
    b.num_extra = 0;
    const active &r = *s->active;
    if (!b.initial_plain || b.csets || b.trace || s == b.ss->initial || r.num_assocs != 0)
        return;
    const active &ref = *b.ss->ident_ref;
    for (uint32_t w = ref.lo; w < ref.hi; ++w) {
        const tirvo_bitv need = set_word(ref, w);
        if ((set_word(r, w) & need) != need)
            return;
    }
    for (uint32_t w = r.lo; w < r.hi; ++w) {
        const tirvo_bitv x = set_word(r, w) & ~set_word(ref, w);
        if (x) {
            b.extra_at.data[b.num_extra] = w;
            b.extra.data[b.num_extra++] = x;
        }
    }
    b.beyond_initial = true;
}

void superstate_child(builder &b, superstate *s, uint32_t lo, uint32_t len) {
    tirvo_compile_ctx *ctx = b.ctx;
    if (b.trace)
        std::printf("Making children [%d,%d] for state %u\n", static_cast<int>(lo),
                    static_cast<int>(lo + len - 1), s->id);
    if (b.csets && s->active->num_assocs) {
        cs_child(b, s, lo, len);
        return;
    }
    if (b.beyond_initial && initial_shortcut(b, s, lo, len))
        return;
    superstate *child = nullptr;
    bool created = false;
    if (b.csets || !b.count_superstates || !count_shortcut(b, s, lo, len, &child, &created)) {
        candidate_reset(b, s->active->pos + (is_assertion(lo) ? 0 : 1));
        superstate_step(b, *s->active, b.cand.rec, lo);
        if (carry_counts(b, *s->active, lo))
            child = superstate_lookup(b, &created);
    }
    if (ctx->error || b.want_sets)
        return;
    append_arc(b, s, lo, len, child);
    if (!ctx->error)
        adopt_child(b, child, created);
    if (s == b.ss->initial && b.initial_child.data)
        for (uint32_t c = lo; c < lo + len && c < b.num_symbols; ++c)
            b.initial_child.data[c] = child;
}

// The classes of `s`: the alphabet cut at every member of the union of the
// boundary sets of its active states and counting states (with 257 when it
// has no normal state). When that union has no member above 0, which happens
// only when every such set is the whole alphabet, the whole alphabet is one
// class, so that the arcs still cover every symbol.
void expand_one(builder &b, superstate *s) {
    const active &r = *s->active;
    check_beyond_initial(b, s);
    tirvo_charset cuts{};
    bool no_states = true;
    const uint32_t stamp = ++b.cut_stamp;
    auto add_cut = [&](uint32_t t) {
        const uint32_t k = b.bnd_index[t];
        if (b.bnd_stamp.data[k] != stamp) {
            b.bnd_stamp.data[k] = stamp;
            tirvo_charset_union(&cuts, &b.bnd_sets.data[k]);
        }
    };
    set_for_each(r, [&](uint32_t t) {
        add_cut(t);
        no_states = false;
    });
    for (uint32_t i = 0; i < r.num_assocs; ++i)
        add_cut(r.assocs[i].nfa_state->id);
    if (no_states)
        tirvo_charset_add(&cuts, FIRST_ASSERTION);

    uint32_t prev = 0;
    uint32_t p = 1;
    while (prev < b.alphabet_size) {
        uint32_t next = p;
        if (!tirvo_charset_next(&cuts, &next))
            next = b.alphabet_size;
        superstate_child(b, s, prev, next - prev);
        if (b.ctx->error || b.want_sets || b.cs_refused)
            return;
        prev = next;
        p = next + 1;
    }
}

// The piece whose copies multiply the superstates, judged from the record
// `r` of the superstate whose expansion met the limit: the count state with
// the most running counters (each position of the input starts one), or
// else the lowest looping state that is active beyond the initial states
// (each such `.*` doubles the state sets it may or may not be part of).
// Prints its location with advice; prints nothing when neither is found.
void name_growth(const builder &b, const active &r) {
    const nfa_state *culprit = nullptr;
    uint32_t most = 0;
    for (uint32_t i = 0; i < r.num_assocs; ++i) {
        if (r.assocs[i].num_counts > most) {
            most = r.assocs[i].num_counts;
            culprit = r.assocs[i].nfa_state;
        }
    }
    for (uint32_t w = r.lo; w < r.hi && !culprit; ++w) {
        for (tirvo_bitv v = set_word(r, w) & ~set_word(*b.ss->ident_ref, w); v && !culprit;
             v &= v - 1) {
            const uint32_t t = w * 64 + static_cast<uint32_t>(std::countr_zero(v));
            for (uint32_t k = b.tgt_begin[t]; k < b.tgt_begin[t + 1]; ++k)
                if (b.tgt_ids[k] == t)
                    culprit = b.nfa->nfa_state_vect[t];
        }
    }
    if (culprit && culprit->location && !b.ss->quiet_limit)
        tirvo_loc_message(b.ctx, culprit->location,
                          "the superstates multiply here: bound this repetition or move it into "
                          "a sub-expression\n");
}

// Whether the counting-set records of the expanded `s` stay within what a
// file holds: at most TIRVO_FP_MAX_CS_CLASSES classes and a state record
// that fits TIRVO_FP_MAX_RECORD_BODY (estimated from above: every field at
// its longest). Sets `cs_refused` when not.
bool cs_fits(builder &b, const superstate *s) {
    uint64_t bytes = 64 + 8 * uint64_t{s->num_live} + 1100 + 4 * (dl_list_len(&s->varexps) + 260);
    std::size_t classes = 0;
    dl_list_for_each(pos, &s->cs_classes) {
        const cs_class *c = dl_list_entry(pos, cs_class, list);
        ++classes;
        bytes += 1100 + 8 * uint64_t{c->num_conds};
        for (uint32_t i = 0; i < c->num_outcomes; ++i)
            bytes += 24 + 8 * uint64_t{c->outcomes[i].num_enter};
    }
    if (classes > TIRVO_FP_MAX_CS_CLASSES)
        b.cs_refused = "a state would have more than 256 classes of symbols";
    else if (bytes > TIRVO_FP_MAX_RECORD_BODY)
        b.cs_refused = "a state's conditions would not fit into one record";
    return !b.cs_refused;
}

// Expands pending superstates, the most recent first, until none is left.
void superstate_expand(builder &b) {
    superstates *ss = b.ss;
    if (b.trace) {
        std::printf("initial superstate (%u):\n", ss->initial->id);
        tirvo_active_print(b.nfa, ss->initial->active);
    }
    while (!dl_list_empty(&ss->pending)) {
        superstate *s = dl_list_entry(ss->pending.prev, superstate, pending_link);
        expand_one(b, s);
        if (b.want_sets || b.cs_refused)
            return;
        if (!b.csets && ss->ss_cnt > TIRVO_DFA_GROUP_WATCH) {
            // The first construction grows: groups of one set that are
            // written out are counted instead, and count states whose
            // second counter the construction has not met yet get
            // counting sets all the same.
            if (b.watch_groups) {
                b.want_groups = true;
                return;
            }
            if (b.detect_sets && b.has_counts && b.count_superstates) {
                b.want_sets = true;
                return;
            }
        }
        if (b.csets && !cs_fits(b, s))
            return;
        if (b.ctx->error) {
            if (ss->limit_reached)
                name_growth(b, *s->active);
            return;
        }
        ss->bytes -= record_bytes(*s->active);
        std::free(s->active);
        s->active = nullptr;
        dl_list_remove(&s->pending_link);
    }
}

// Adds state `t` to the initial record and, the first time, its variable
// expression to the initial superstate.
bool initial_add(builder &b, const nfa_state *t) {
    tirvo_bitv *states = b.cand.rec.active_states;
    if (tirvo_bitv_contains(states, t->id))
        return true;
    tirvo_bitv_set(states, t->id);
    return !t->varexp_entry || append_varexp(b.ctx, b.ss->initial, t->varexp_entry);
}

// The initial superstate: the initial states and the direct targets of
// keep_on count states among them, the keep_on closure of the count states,
// one counter at 0 per count state. Normal states that the closure adds run
// their variable expressions too, in ascending id order after the others, so
// that the initial superstate behaves like any superstate with its states.
void make_initial(builder &b) {
    superstates *ss = b.ss;
    ss->initial = tirvo_superstate_new(b.ctx, ss);
    if (b.ctx->error)
        return;
    TIRVO_ASSERT_TEXT(ss->initial != nullptr, "superstates->initial != NULL");
    candidate_reset(b, 0);
    active &st = b.cand.rec;
    tirvo_bitv *states = st.active_states;
    std::memset(states, 0, sizeof(tirvo_bitv) * b.words);
    st.lo = 0;
    st.hi = b.words;
    dl_list_for_each(pos, &b.nfa->initial_state) {
        const nfa_state *s = dl_list_entry(pos, nsl, list)->nfa_state;
        if (!initial_add(b, s))
            return;
        if (s->type == tirvo_nfa_state_type_count && s->flags.keep_on) {
            dl_list_for_each(t, &s->next_states) {
                if (!initial_add(b, dl_list_entry(t, nsl, list)->nfa_state))
                    return;
            }
        }
    }

    active &ent = b.entering_set;
    tirvo_bitv *entering = ent.active_states;
    tirvo_bitv *before = b.spare.data;
    const tirvo_bitv *bound = b.nfa->bound_charset_states;
    for (uint32_t w = 0; w < b.words; ++w) {
        entering[w] = states[w] & bound[w];
        states[w] &= ~bound[w];
        before[w] = states[w];
    }
    ent.lo = 0;
    ent.hi = b.words;
    tirvo_bitv_for_each(j, entering, b.num_states) {
        const nfa_state *js = b.nfa->nfa_state_vect[j];
        TIRVO_ASSERT_TEXT(js->type == tirvo_nfa_state_type_count,
                          "nfa->nfa_state_vect[bit]->type == tirvo_nfa_state_type_count");
        if (js->flags.keep_on)
            keep_on_closure(b, ent, st, j);
    }
    for (uint32_t w = 0; w < b.words; ++w) {
        for (tirvo_bitv v = states[w] & ~before[w] & b.varexp_states[w]; v; v &= v - 1) {
            const uint32_t t = w * 64 + static_cast<uint32_t>(std::countr_zero(v));
            if (!append_varexp(b.ctx, ss->initial, b.nfa->nfa_state_vect[t]->varexp_entry))
                return;
        }
    }

    std::size_t n = 0;
    for (uint32_t w = 0; w < b.words; ++w)
        n += static_cast<std::size_t>(std::popcount(entering[w]));
    record_buf &cb = b.cand;
    if (!cb.assocs.reserve(n) || !cb.counts.reserve(n)) {
        out_of_memory(b.ctx);
        return;
    }
    cb.bind();
    tirvo_bitv_for_each(j, entering, b.num_states) {
        nfa_state *js = b.nfa->nfa_state_vect[j];
        TIRVO_ASSERT_TEXT(js->type == tirvo_nfa_state_type_count,
                          "nfa_state->type == tirvo_nfa_state_type_count");
        TIRVO_ASSERT_TEXT(!tirvo_bitv_contains(states, j),
                          "!tirvo_bitv_contains(active->active_states, bit)");
        active &r = cb.rec;
        if (b.csets) {
            r.assocs[r.num_assocs++] = assoc{js, 0, 0};
            continue;
        }
        r.assocs[r.num_assocs++] = assoc{js, r.num_counts, 1};
        r.counts[r.num_counts++].start = 0;
    }
    // The scratch sets are empty again for the expansion.
    set_clear(ent);
    std::memset(before, 0, sizeof(tirvo_bitv) * b.words);

    // The initial states are the reference of every identity: the states
    // that never die stay out of the identities of all later superstates.
    auto *ref = tirvo_compile_new<active>(b.ctx);
    tirvo_bitv *ref_states = alloc_set(b);
    if (!ref || !ref_states)
        return;
    std::memcpy(ref_states, states, sizeof(tirvo_bitv) * b.words);
    ref->active_states = ref_states;
    ref->hi = b.words;
    set_trim(*ref);
    ss->ident_ref = ref;
    set_trim(st);
    if (!candidate_ident(b) || !keep_ident(b, ss->initial))
        return;
    ss->initial->active = record_copy(cb.rec);
    if (!ss->initial->active) {
        out_of_memory(b.ctx);
        return;
    }
    b.initial_plain = cb.rec.num_assocs == 0;
    std::fill_n(b.initial_child.data, b.num_symbols, nullptr);
    if (!cs_set_live(b, ss->initial))
        return;
    if (tirvo_nfa_hash_add(&ss->hash_tab, ss->initial, b.ident_hash) != 0)
        out_of_memory(b.ctx);
}

// Scratch buffers for one entry, sized for its NFA; false with `error` 2.
bool prepare_scratch(builder &b) {
    const std::size_t words = b.words ? b.words : 1;
    if (!b.cand.states.reserve(words) || !b.merged.states.reserve(words) ||
        !b.entering.reserve(words) || !b.spare.reserve(words) || !b.extra_at.reserve(words) ||
        !b.extra.reserve(words) || !b.initial_child.reserve(b.num_symbols) ||
        !b.worklist.reserve(std::size_t{b.num_states} + 1)) {
        out_of_memory(b.ctx);
        return false;
    }
    std::memset(b.cand.states.data, 0, sizeof(tirvo_bitv) * words);
    std::memset(b.entering.data, 0, sizeof(tirvo_bitv) * words);
    std::memset(b.spare.data, 0, sizeof(tirvo_bitv) * words);
    b.cand.bind();
    b.entering_set.active_states = b.entering.data;
    b.spare_set.active_states = b.spare.data;
    return true;
}

// ---------------------------------------------------------------------------
// Finishing.

const tirvo_location *varexp_location(const dl_list *link) {
    return &dl_list_entry(const_cast<dl_list *>(link), superstate_varexp, list)
                ->varexp_entry->varexp->location;
}

int varexp_position_cmp(const dl_list *a, const dl_list *b) {
    const tirvo_location *loc_a = varexp_location(a);
    const tirvo_location *loc_b = varexp_location(b);
    TIRVO_ASSERT_TEXT(!tirvo_location_empty(loc_a), "!tirvo_location_empty(loc_a)");
    TIRVO_ASSERT_TEXT(!tirvo_location_empty(loc_b), "!tirvo_location_empty(loc_b)");
    if (loc_a->first_line != loc_b->first_line)
        return loc_a->first_line < loc_b->first_line ? -1 : 1;
    if (loc_a->first_column != loc_b->first_column)
        return loc_a->first_column < loc_b->first_column ? -1 : 1;
    return 0;
}

int parent_cmp(const void *a, const void *b) {
    const uint32_t x = *static_cast<const uint32_t *>(a);
    const uint32_t y = *static_cast<const uint32_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Puts `parent`, which is not there yet, into the parents of `s`.
void add_parent(tirvo_compile_ctx *ctx, superstate *s, superstate *parent) {
    auto *node = tirvo_compile_new<superstate_parent>(ctx);
    if (!node)
        return;
    node->id = parent->id;
    node->parent = parent;
    qle_avl_node_init(&node->node);
    const int rc = qle_avl_tree_insert(&s->parents, &node->node);
    if (rc != 0) {
        std::fprintf(tirvo_compile_messages(), "internal error (%s: %d): %d\n", MODULE_NAME,
                     __LINE__, rc);
        std::fflush(tirvo_compile_messages());
        std::abort();
    }
}

// Every superstate gets `cannot_match` and becomes a parent of the targets of
// its arcs, except of arcs for the special symbols of a low-level DFA. The
// superstates are visited in ascending id, so a parent already in a tree can
// only be the one inserted last: `newest[id]` (id + 1 of that parent, 0 for
// none) replaces a search of the tree.
bool collect_parents(tirvo_compile_ctx *ctx, superstates *ss) {
    std::unique_ptr<uint32_t, decltype(&std::free)> newest(
        static_cast<uint32_t *>(std::calloc(std::size_t{ss->ss_cnt} + 1, sizeof(uint32_t))),
        &std::free);
    if (!newest) {
        out_of_memory(ctx);
        return false;
    }
    const bool low_level = ctx->flags.low_level_dfa;
    dl_list_for_each(pos, &ss->superstate_list) {
        superstate *s = dl_list_entry(pos, superstate, list);
        s->cannot_match = 1;
        dl_list_for_each(a, &s->arcs) {
            const superstate_arc *arc = dl_list_entry(a, superstate_arc, list);
            if (low_level && arc->first > 255)
                continue;
            uint32_t &last = newest.get()[arc->target->id];
            if (last == s->id + 1)
                continue;
            add_parent(ctx, arc->target, s);
            if (ctx->error)
                return false;
            last = s->id + 1;
        }
        // The outcomes of counting-set classes are arcs too.
        dl_list_for_each(c, &s->cs_classes) {
            const cs_class *cls = dl_list_entry(c, cs_class, list);
            for (uint32_t i = 0; i < cls->num_outcomes; ++i) {
                superstate *t = cls->outcomes[i].target;
                uint32_t &last = newest.get()[t->id];
                if (last == s->id + 1)
                    continue;
                add_parent(ctx, t, s);
                if (ctx->error)
                    return false;
                last = s->id + 1;
            }
        }
    }
    return true;
}

// A temporary heap array with room for every superstate and one more.
using superstate_array = std::unique_ptr<superstate *[], decltype(&std::free)>;

// A superstate_array for `ss`; null with `error` 2 when memory is exhausted.
superstate_array superstate_array_new(tirvo_compile_ctx *ctx, const superstates *ss) {
    superstate_array a(static_cast<superstate **>(
                           std::malloc(sizeof(superstate *) * (std::size_t{ss->ss_cnt} + 1))),
                       &std::free);
    if (!a)
        out_of_memory(ctx);
    return a;
}

// The queue of the backwards pass; `tail` grows as parents lose cannot_match.
struct match_queue {
    superstate **items; // room for every superstate and one start
    std::size_t tail;   // number of items queued
};

int queue_parent(qle_avl_tree *, qle_avl_node *node, void *user) {
    superstate *p = reinterpret_cast<superstate_parent *>(node)->parent;
    if (p->cannot_match) {
        p->cannot_match = 0;
        auto *q = static_cast<match_queue *>(user);
        q->items[q->tail++] = p;
    }
    return 0;
}

// Clears `cannot_match` on every superstate from which a path of one or more
// arcs (as collected in the parents) reaches a superstate with variable
// expressions: backwards from each of them, each superstate queued at most
// once since it loses the flag once.
bool compute_matchability(tirvo_compile_ctx *ctx, superstates *ss) {
    superstate_array items = superstate_array_new(ctx, ss);
    if (!items)
        return false;
    dl_list_for_each(pos, &ss->superstate_list) {
        superstate *s = dl_list_entry(pos, superstate, list);
        if (dl_list_empty(&s->varexps))
            continue;
        match_queue q{items.get(), 0};
        q.items[q.tail++] = s;
        for (std::size_t head = 0; head < q.tail; ++head) {
            const int rc = qle_avl_tree_walk(&q.items[head]->parents, queue_parent, &q);
            TIRVO_ASSERT(rc == 0);
        }
    }
    return true;
}

bool is_plain(const superstate *s) {
    return dl_list_empty(&s->varexps) && !s->cannot_match && !s->count_charset && !s->num_live;
}

// New numbers: the plain superstates first, then all others, each group in
// list order; the list is rebuilt in the new order.
bool renumber(tirvo_compile_ctx *ctx, superstates *ss) {
    superstate_array order = superstate_array_new(ctx, ss);
    if (!order)
        return false;
    uint32_t curr_id = 0;
    for (int plain = 1; plain >= 0; --plain) {
        dl_list_for_each(pos, &ss->superstate_list) {
            superstate *s = dl_list_entry(pos, superstate, list);
            if (is_plain(s) == (plain == 1)) {
                TIRVO_ASSERT(curr_id < ss->ss_cnt);
                order[curr_id++] = s;
            }
        }
        if (plain)
            ss->plain_cnt = curr_id;
    }
    TIRVO_ASSERT_TEXT(curr_id == ss->ss_cnt, "curr_id == superstates->ss_cnt");
    dl_list_init(&ss->superstate_list);
    for (uint32_t i = 0; i < curr_id; ++i) {
        superstate *s = order[i];
        s->id = i;
        dl_list_append(&ss->superstate_list, &s->list);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Public operations.

superstate *tirvo_superstate_new(tirvo_compile_ctx *ctx, superstates *ss) {
    const uint32_t limit = ss->max_superstates ? ss->max_superstates : TIRVO_DFA_MAX_SUPERSTATES;
    // A trial's budget counts superstates; its memory keeps the entry's limit.
    const uint64_t max_bytes = uint64_t{ss->memory_superstates ? ss->memory_superstates : limit} *
                               TIRVO_DFA_BYTES_PER_SUPERSTATE;
    if (ss->ss_cnt >= limit || ss->bytes > max_bytes) {
        if (ss->quiet_limit)
            ; // a trial within a budget: the caller decides what to do
        else if (ss->location && ss->ss_cnt >= limit)
            tirvo_loc_message(ctx, ss->location,
                              "DFA too large: more than %" PRIu32 " superstates\n", limit);
        else if (ss->location)
            tirvo_loc_message(ctx, ss->location,
                              "DFA too large: more than %" PRIu64 " MB for %" PRIu32
                              " superstates\n",
                              max_bytes >> 20, ss->ss_cnt);
        ss->limit_reached = 1;
        ctx->error = TIRVO_COMPILE_ERR_MEMORY;
        return nullptr;
    }
    auto *s = tirvo_compile_new<superstate>(ctx);
    if (!s)
        return nullptr;
    ss->bytes += sizeof(superstate);
    ++ctx->num_superstates;
    s->id = ss->ss_cnt++;
    tirvo_compile_report_progress(ctx);
    dl_list_init(&s->arcs);
    dl_list_init(&s->cs_classes);
    dl_list_init(&s->varexps);
    qle_avl_tree_init(&s->parents, parent_cmp);
    dl_list_append(&ss->superstate_list, &s->list);
    dl_list_append(&ss->pending, &s->pending_link);
    return s;
}

std::size_t tirvo_superstate_identity_max(const struct active *rec) {
    return 3 + std::size_t{2} * (rec->hi - rec->lo) + std::size_t{2} * rec->num_assocs +
           rec->num_counts;
}

uint32_t tirvo_superstate_identity(const struct active *rec, const struct active *ref,
                                   uint32_t *out) {
    // The words from the lowest to the highest non-zero one.
    uint32_t lo = rec->lo;
    uint32_t hi = rec->hi;
    while (lo < hi && set_word(*rec, lo) == 0)
        ++lo;
    while (hi > lo && set_word(*rec, hi - 1) == 0)
        --hi;
    if (lo == hi)
        lo = hi = 0;
    // The ids in which the set differs from the reference, as long as they
    // take no more room than the set's own words. Only the words of the two
    // windows can differ: the walk visits them in ascending order, reads
    // both records where the windows overlap and one elsewhere, and skips
    // any gap between them.
    const uint32_t most = 2 * (hi - lo);
    uint32_t n = 0;
    bool sparse = true;
    auto diff_words = [&](uint32_t from, uint32_t to, const active *a, const active *b) {
        if (from >= to || !sparse)
            return;
        // Local pointers to word `from` of each, so that the stores into
        // `out` do not make every load reread the records.
        const tirvo_bitv *pa = a->active_states + (from - a->base);
        const tirvo_bitv *pb = b ? b->active_states + (from - b->base) : nullptr;
        for (uint32_t i = 0; i < to - from; ++i) {
            tirvo_bitv d = pb ? pa[i] ^ pb[i] : pa[i];
            for (; d; d &= d - 1) {
                if (n == most) {
                    sparse = false;
                    return;
                }
                out[1 + n++] = (from + i) * 64 + static_cast<uint32_t>(std::countr_zero(d));
            }
        }
    };
    const uint32_t ref_lo = ref->lo;
    const uint32_t ref_hi = ref->hi;
    if (lo == hi || ref_lo == ref_hi || hi <= ref_lo || ref_hi <= lo) {
        // Disjoint windows (or an empty one): each alone, the lower first.
        const bool rec_first = lo < ref_lo;
        if (rec_first && lo < hi)
            diff_words(lo, hi, rec, nullptr);
        diff_words(ref_lo, ref_hi, ref, nullptr);
        if (!rec_first && lo < hi)
            diff_words(lo, hi, rec, nullptr);
    } else {
        const uint32_t both_lo = lo > ref_lo ? lo : ref_lo;
        const uint32_t both_hi = hi < ref_hi ? hi : ref_hi;
        diff_words(lo < ref_lo ? lo : ref_lo, both_lo, lo < ref_lo ? rec : ref, nullptr);
        diff_words(both_lo, both_hi, rec, ref);
        diff_words(both_hi, hi > ref_hi ? hi : ref_hi, hi > ref_hi ? rec : ref, nullptr);
    }
    uint32_t len;
    if (sparse) {
        out[0] = n;
        len = 1 + n;
    } else {
        out[0] = UINT32_MAX;
        out[1] = lo;
        out[2] = hi;
        len = 3;
        for (uint32_t w = lo; w < hi; ++w) {
            const tirvo_bitv v = set_word(*rec, w);
            out[len++] = static_cast<uint32_t>(v);
            out[len++] = static_cast<uint32_t>(v >> 32);
        }
    }
    int64_t prev_assoc_id = -1;
    for (uint32_t i = 0; i < rec->num_assocs; ++i) {
        const assoc &a = rec->assocs[i];
        TIRVO_ASSERT_TEXT(a.nfa_state->id > prev_assoc_id, "assoc->nfa_state->id > prev_assoc_id");
        prev_assoc_id = a.nfa_state->id;
        out[len++] = a.nfa_state->id;
        out[len++] = a.num_counts;
        uint64_t prev_diff = uint64_t{1} << 32;
        for (uint32_t k = 0; k < a.num_counts; ++k) {
            const uint32_t diff = rec->pos - rec->counts[a.first + k].start;
            TIRVO_ASSERT_TEXT(diff < prev_diff, "diff < prev_diff");
            prev_diff = diff;
            out[len++] = diff;
        }
    }
    return len;
}

namespace {

__extension__ using u128 = unsigned __int128;

// One step of the identity hash: the 128-bit product of the state and the
// input, folded to 64 bits.
uint64_t hash_step(uint64_t h, uint64_t v) {
    const u128 m = static_cast<u128>(h ^ v) * 0x9e3779b97f4a7c15u;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

} // namespace

uint64_t tirvo_superstate_identity_hash(const uint32_t *ident, uint32_t len) {
    // Two numbers at a time through the multiply-and-fold step, then the
    // final mix of MurmurHash3, so that every input bit reaches the low bits
    // that pick the slot.
    uint64_t h = 0x243f6a8885a308d3u ^ len;
    uint32_t i = 0;
    for (; i + 1 < len; i += 2)
        h = hash_step(h, ident[i] | (uint64_t{ident[i + 1]} << 32));
    if (i < len)
        h = hash_step(h, ident[i]);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53u;
    h ^= h >> 33;
    return h;
}

tirvo_nfa_hash *tirvo_nfa_hash_new(uint32_t bits) {
    TIRVO_ASSERT_TEXT(bits >= tirvo_nfa_hash_init_bits && bits < 32,
                      "bits >= tirvo_nfa_hash_init_bits && bits < 62 && size1 == size2");
    const std::size_t slots = std::size_t{1} << bits;
    void *block = std::calloc(1, sizeof(tirvo_nfa_hash) + slots * sizeof(tirvo_nfa_hash_slot));
    if (!block)
        return nullptr;
    auto *tab = static_cast<tirvo_nfa_hash *>(block);
    tab->num_slots = static_cast<uint32_t>(slots);
    tab->bits = bits;
    tab->slots = reinterpret_cast<tirvo_nfa_hash_slot *>(static_cast<char *>(block) +
                                                         sizeof(tirvo_nfa_hash));
    return tab;
}

void tirvo_nfa_hash_free(tirvo_nfa_hash *tab) {
    std::free(tab);
}

superstate *tirvo_nfa_hash_find(const tirvo_nfa_hash *tab, uint64_t hash, const uint32_t *ident,
                                uint32_t len) {
    const uint32_t mask = tab->num_slots - 1;
    for (uint32_t i = static_cast<uint32_t>(hash) & mask;; i = (i + 1) & mask) {
        const tirvo_nfa_hash_slot &slot = tab->slots[i];
        if (!slot.s)
            return nullptr;
        if (slot.hash == hash && slot.s->ident_len == len &&
            std::memcmp(slot.s->ident, ident, sizeof(uint32_t) * len) == 0)
            return slot.s;
    }
}

void tirvo_nfa_hash_insert(tirvo_nfa_hash *tab, superstate *s, uint64_t hash) {
    TIRVO_ASSERT(tab->num_entries < tab->num_slots);
    const uint32_t mask = tab->num_slots - 1;
    uint32_t i = static_cast<uint32_t>(hash) & mask;
    while (tab->slots[i].s)
        i = (i + 1) & mask;
    tab->slots[i] = tirvo_nfa_hash_slot{hash, s};
    ++tab->num_entries;
}

int tirvo_nfa_hash_add(tirvo_nfa_hash **slot, superstate *s, uint64_t hash) {
    tirvo_nfa_hash *tab = *slot;
    if ((tab->num_entries + 1) * 4 > std::size_t{tab->num_slots} * 3) {
        if (tab->bits + 1 >= 32)
            return -1;
        tirvo_nfa_hash *bigger = tirvo_nfa_hash_new(tab->bits + 1);
        if (!bigger)
            return -1;
        for (uint32_t i = 0; i < tab->num_slots; ++i)
            if (tab->slots[i].s)
                tirvo_nfa_hash_insert(bigger, tab->slots[i].s, tab->slots[i].hash);
        tirvo_nfa_hash_free(tab);
        *slot = tab = bigger;
    }
    tirvo_nfa_hash_insert(tab, s, hash);
    return 0;
}

void tirvo_superstates_release(superstates *ss) {
    if (!ss)
        return;
    tirvo_nfa_hash_free(ss->hash_tab);
    ss->hash_tab = nullptr;
    dl_list_for_each(pos, &ss->pending) {
        superstate *s = dl_list_entry(pos, superstate, pending_link);
        std::free(s->active);
        s->active = nullptr;
    }
}

void tirvo_dfa_finish(tirvo_compile_ctx *ctx, superstates *ss) {
    if (ctx->error)
        return;
    dl_list_for_each(pos, &ss->superstate_list) {
        superstate *s = dl_list_entry(pos, superstate, list);
        if (s->varexps.next != s->varexps.prev)
            dl_list_sort(&s->varexps, varexp_position_cmp);
    }
    if (!collect_parents(ctx, ss) || !compute_matchability(ctx, ss))
        return;
    dl_list_for_each(pos, &ss->superstate_list) {
        superstate *s = dl_list_entry(pos, superstate, list);
        s->matching_next_state_exists = 0;
        dl_list_for_each(a, &s->arcs) {
            if (!dl_list_empty(&dl_list_entry(a, superstate_arc, list)->target->varexps)) {
                s->matching_next_state_exists = 1;
                break;
            }
        }
    }
    if (!renumber(ctx, ss))
        return;
    if (ctx->flags.show_superstates)
        tirvo_superstates_print(ctx, ss);
    if (ctx->dfa_graph_file)
        tirvo_dfa_write_graph(ctx, ctx->dfa_graph_file, ctx->dfa_graph_file_name, ss);
}

// The compile cleanup's hook: frees the heap parts of the entry's superstates.
static void release_entry_superstates(tirvo_regex_entry *entry) {
    tirvo_superstates_release(entry->superstates);
}

namespace {

// A fresh superstates record for one pass over `entry`; null with `error` 2.
superstates *new_superstates(builder &b, tirvo_regex_entry *entry) {
    tirvo_compile_ctx *ctx = b.ctx;
    auto *ss = tirvo_compile_new<superstates>(ctx);
    if (!ss)
        return nullptr;
    dl_list_init(&ss->superstate_list);
    dl_list_init(&ss->pending);
    ss->location = &entry->regex->location;
    const uint32_t limit = ctx->max_superstates ? ctx->max_superstates : TIRVO_DFA_MAX_SUPERSTATES;
    ss->max_superstates = b.budget && b.budget < limit ? b.budget : limit;
    ss->memory_superstates = limit;
    ss->quiet_limit = b.budget != 0;
    ss->bitv_words = b.words;
    ss->bitv_bytes = static_cast<uint32_t>(tirvo_bitv_bytes(b.nfa->num_states));
    ss->hash_tab = tirvo_nfa_hash_new(tirvo_nfa_hash_init_bits);
    if (!ss->hash_tab) {
        out_of_memory(ctx);
        return nullptr;
    }
    entry->superstates = ss;
    ctx->release_superstates = release_entry_superstates;
    b.ss = ss;
    return ss;
}

// Gives up the superstates of a pass that is built again: frees their heap
// parts and takes them out of the context's total.
void discard_pass(builder &b) {
    b.ctx->num_superstates -= b.ss->ss_cnt;
    tirvo_superstates_release(b.ss);
}

// Whether a context's counting memory for the slots stays within
// TIRVO_FP_MAX_COUNTING_MEMORY; sets `cs_refused` when not.
void cs_memory_fits(builder &b) {
    uint64_t memory = 8;
    for (uint32_t k = 0; k < b.ss->num_counters; ++k)
        memory += tirvo_cs_slot_bytes(b.ss->counters[k].limit, b.ss->counters[k].kind);
    if (memory > TIRVO_FP_MAX_COUNTING_MEMORY || b.ss->num_counters > TIRVO_FP_MAX_COUNTERS)
        b.cs_refused = "the counters would need more than 64 KB per stream";
}

// After a counting-set pass: the bitmap slots that never started again
// while they ran keep one value in the next pass. Returns whether there is
// one, with the kinds of every slot in `kinds` (room for num_counters).
bool cs_refine(const superstates *ss, uint8_t *kinds) {
    bool changed = false;
    for (uint32_t k = 0; k < ss->num_counters; ++k) {
        kinds[k] = ss->counters[k].kind;
        if (kinds[k] == tirvo_counter_kind_bitmap && !ss->counters[k].started_live) {
            kinds[k] = tirvo_counter_kind_youngest;
            changed = true;
        }
    }
    return changed;
}

} // namespace

namespace {

// How one construction of an entry ended.
enum class built : uint8_t {
    done,        // the superstates are built, or `error` says why not
    collapse,    // groups of one set multiply the superstates: count them and build again
    over_budget, // a trial passed its budget: nothing is kept and `error` is clear
};

// Builds the superstates of `entry` from its NFA. With `watch_groups`, a
// first construction that grows beyond TIRVO_DFA_GROUP_WATCH superstates
// stops and is given up (built::collapse). With a `budget`, a construction
// that would pass that many superstates stops silently, gives up what it
// built and clears `error` (built::over_budget).
built build_superstates(tirvo_compile_ctx *ctx, tirvo_regex_entry *entry, bool watch_groups,
                        uint32_t budget) {
    struct nfa *nfa = entry->nfa;
    TIRVO_ASSERT(nfa != nullptr);
    builder b{};
    b.ctx = ctx;
    b.nfa = nfa;
    b.num_states = nfa->num_states;
    b.words = static_cast<uint32_t>(tirvo_bitv_words(nfa->num_states));
    b.alphabet_size = static_cast<uint32_t>(ctx->alphabet_size);
    b.num_symbols = std::max(b.alphabet_size, uint32_t{TIRVO_ALPHABET_SIZE});
    b.trace = ctx->flags.show_superstates;
    b.count_superstates = !ctx->flags.no_count_superstates;
    b.detect_sets = !ctx->no_counting_sets && !ctx->flags.low_level_dfa;
    b.watch_groups = watch_groups;
    b.budget = budget;
    for (uint32_t t = 0; t < b.num_states && !b.has_counts; ++t)
        b.has_counts = nfa->nfa_state_vect[t]->type == tirvo_nfa_state_type_count;
    if (!prepare_states(b) || !prepare_boundaries(b) || !prepare_masks(b))
        return built::done;
    if (ctx->flags.show_nfa)
        tirvo_nfa_print(ctx, nfa);
    b.slot_of = static_cast<uint32_t *>(
        tirvo_compile_zalloc(ctx, sizeof(uint32_t) * (std::size_t{b.num_states} + 1)));
    if (!b.slot_of || !prepare_scratch(b))
        return built::done;

    // The first pass keeps counter values; it gives way to counting sets when
    // a count state would hold two counters at once. A counting-set pass is
    // built once more when some bitmap slot turns out to hold one value.
    uint8_t *kinds = nullptr;
    const char *refused = nullptr; // why counting sets were given up, or null
    const nfa_state *refused_at = nullptr;
    for (;;) {
        if (!new_superstates(b, entry))
            return built::done;
        if (b.csets && !cs_prepare(b, kinds))
            return built::done;
        make_initial(b);
        if (ctx->error)
            return built::done;
        superstate_expand(b);
        if (b.csets && !b.cs_refused && !ctx->error)
            cs_memory_fits(b);
        if (ctx->error && b.budget && b.ss->limit_reached && b.csets) {
            // Counting sets pass the budget: the first construction may not.
            ctx->error = 0;
            b.cs_refused = "the counting sets pass the budget";
        }
        if (ctx->error && b.budget && b.ss->limit_reached) {
            discard_pass(b);
            entry->superstates = nullptr;
            ctx->error = 0;
            return built::over_budget;
        }
        if (ctx->error) {
            if (b.ss->limit_reached && refused)
                tirvo_loc_message(ctx, refused_at ? refused_at->location : b.ss->location,
                                  "counting sets could not be used here either: %s; bound "
                                  "fewer repetitions that overlap, or move some into "
                                  "sub-expressions\n",
                                  refused);
            return built::done;
        }
        if (b.want_groups) {
            if (b.trace)
                std::printf("groups of one character set multiply the superstates: building "
                            "again with them counted\n");
            discard_pass(b);
            return built::collapse;
        }
        if (b.cs_refused) {
            // The first construction, whatever it costs.
            if (b.trace)
                std::printf("counting sets cannot hold this DFA (%s): building again without "
                            "them\n",
                            b.cs_refused);
            refused = b.cs_refused;
            refused_at = b.cs_refused_at;
            discard_pass(b);
            b.cs_refused = nullptr;
            b.csets = false;
            b.count_superstates = !ctx->flags.no_count_superstates;
            b.last_arc_joined = false;
            b.shortcut_for = nullptr;
            continue;
        }
        if (b.want_sets) {
            if (b.trace)
                std::printf("a count state holds two counters: building again with counting "
                            "sets\n");
            discard_pass(b);
            b.want_sets = false;
            b.detect_sets = false;
            b.csets = true;
            b.count_superstates = false;
            b.last_arc_joined = false;
            b.shortcut_for = nullptr;
            continue;
        }
        if (b.csets && !kinds) {
            kinds = static_cast<uint8_t *>(
                tirvo_compile_zalloc(ctx, b.ss->num_counters ? b.ss->num_counters : 1));
            if (!kinds)
                return built::done;
            if (cs_refine(b.ss, kinds)) {
                if (b.trace)
                    std::printf("counting sets: building again with one value where no count "
                                "state starts again while it runs\n");
                discard_pass(b);
                continue;
            }
        }
        break;
    }
    tirvo_nfa_hash_free(b.ss->hash_tab);
    b.ss->hash_tab = nullptr;
    tirvo_dfa_finish(ctx, b.ss);
    return built::done;
}

} // namespace

bool tirvo_dfa_try_entry(tirvo_compile_ctx *ctx, tirvo_regex_entry *entry, uint32_t budget) {
    // A group of one character set repeated (`([a-z]){2,50}`) is written out
    // copy by copy, which keeps the files of small automata as they were;
    // when its copies multiply the superstates, the entry's NFA is built
    // again with the group counted like its set, where counting sets hold it.
    const bool watch =
        !ctx->no_counting_sets && !ctx->flags.low_level_dfa && tirvo_nfa_may_collapse(ctx, entry);
    built how = build_superstates(ctx, entry, watch, budget);
    if (how == built::collapse && tirvo_nfa_rebuild_collapsed(ctx, entry))
        how = build_superstates(ctx, entry, false, budget);
    return how != built::over_budget;
}

void tirvo_dfa_build_entry(tirvo_compile_ctx *ctx, tirvo_regex_entry *entry) {
    // Without a budget a construction is never given up: it ends built or
    // with `error` set.
    tirvo_dfa_try_entry(ctx, entry, 0);
}

int tirvo_dfa_build(tirvo_compile_ctx *ctx) {
    dl_list_for_each(pos, &ctx->regex_entries) {
        tirvo_regex_entry *entry = dl_list_entry(pos, tirvo_regex_entry, list);
        if (entry->main_group)
            continue; // built with the main entry
        char where[TIRVO_LOCATION_TEXT_SIZE];
        if (ctx->flags.progress)
            std::printf("compiling DFA for regex at %s:%s\n", ctx->input_name,
                        tirvo_location_text(ctx, &entry->regex->location, where));
        if (entry == ctx->main_entry)
            tirvo_dfa_build_main(ctx, entry);
        else
            tirvo_dfa_build_entry(ctx, entry);
        // A failed construction is not complete: its error message says why.
        if (ctx->flags.progress && entry->superstates && !ctx->error)
            std::printf("DFA for regex at %s:%s complete! %d states\n", ctx->input_name,
                        tirvo_location_text(ctx, &entry->regex->location, where),
                        static_cast<int>(entry->superstates->ss_cnt));
        if (ctx->error)
            return ctx->error;
    }
    if (ctx->flags.progress)
        std::printf("Total DFA states: %" PRId64 "\n", ctx->num_superstates);
    return ctx->error;
}
