// Counting sets at run time (see the header).
#include "runtime/engine/tirvo_eng_counting.h"

#include "runtime/engine/tirvo_eng_accel.h"
#include "runtime/engine/tirvo_eng_ctx.h"

#include <bit>

namespace {

const tirvo_fp_counter *counters_of(const tirvo_fp_dfa *dfa) {
    return static_cast<const tirvo_fp_counter *>(tirvo_fp_dfa_at(dfa, dfa->counters_offset));
}

const uint32_t *slots_at(const tirvo_fp_dfa *dfa, uint32_t offset) {
    return static_cast<const uint32_t *>(tirvo_fp_dfa_at(dfa, offset));
}

// Unaligned reads and writes of the counting memory's numbers.
template <class T>
T load(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(uint8_t *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

uint64_t load64(const uint8_t *p) {
    return load<uint64_t>(p);
}
void store64(uint8_t *p, uint64_t v) {
    store<uint64_t>(p, v);
}
uint32_t load32(const uint8_t *p) {
    return load<uint32_t>(p);
}
void store32(uint8_t *p, uint32_t v) {
    store<uint32_t>(p, v);
}

// The bitmap of a bitmap slot: a header of the position it last looked at
// (8 bytes), that position modulo the limit and the number of set bits (4
// bytes each), then the bits. Keeping the position's ring index saves a
// division at every step: between two looks the position moves by less than
// the limit nearly always.
struct bitmap {
    uint8_t *head;  // the header
    uint8_t *bits;  // limit bits, bit i of byte i / 8
    uint32_t limit; // the slot's limit

    bool test(uint32_t i) const { return (bits[i >> 3] >> (i & 7)) & 1; }
    uint32_t count() const { return load32(head + 12); }
    void set(uint32_t i) {
        if (!test(i)) {
            bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7)));
            store32(head + 12, count() + 1);
        }
    }
    void clear(uint32_t i) {
        if (test(i)) {
            bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] & ~(1u << (i & 7)));
            store32(head + 12, count() - 1);
        }
    }
    // The ring index of position `pos` (pos modulo the limit), noted for
    // the next look.
    uint32_t index(uint64_t pos) {
        const uint64_t moved = pos - load64(head);
        uint32_t i = load32(head + 8);
        if (moved < limit) {
            i += static_cast<uint32_t>(moved);
            if (i >= limit)
                i -= limit;
        } else {
            i = static_cast<uint32_t>(pos % limit);
        }
        store64(head, pos);
        store32(head + 8, i);
        return i;
    }
    // The index after `i`.
    uint32_t next(uint32_t i) const { return i + 1 == limit ? 0 : i + 1; }
};

bitmap bitmap_of(uint8_t *mem, const tirvo_fp_counter &k) {
    return bitmap{mem + k.memory, mem + k.memory + 16, k.limit};
}

// Slot `k` holds the one value 0 at position `pos`.
void reset(uint8_t *mem, const tirvo_fp_counter &k, uint64_t pos) {
    if (k.kind != tirvo_counter_kind_bitmap) {
        store64(mem + k.memory, pos);
        return;
    }
    bitmap b = bitmap_of(mem, k);
    std::memset(b.bits, 0, (k.limit + 7) / 8);
    store32(b.head + 12, 0);
    b.set(b.index(pos));
}

// A value 0 joins the values of live slot `k` at position `pos`: a bitmap
// keeps it beside the others, a youngest slot keeps only it, an oldest slot
// keeps the value it has.
void push(uint8_t *mem, const tirvo_fp_counter &k, uint64_t pos) {
    if (k.kind == tirvo_counter_kind_bitmap) {
        bitmap b = bitmap_of(mem, k);
        b.set(b.index(pos));
    } else if (k.kind == tirvo_counter_kind_youngest)
        store64(mem + k.memory, pos);
}

// The first set bit of `bits` in [from, to), or UINT32_MAX.
uint32_t first_set(const uint8_t *bits, uint32_t from, uint32_t to) {
    for (uint32_t w = from / 64; w * 64 < to; ++w) {
        uint64_t word = load64(bits + 8 * w);
        if (w == from / 64)
            word &= ~uint64_t{0} << (from % 64);
        if (word == 0)
            continue;
        const uint32_t at = w * 64 + static_cast<uint32_t>(std::countr_zero(word));
        return at < to ? at : UINT32_MAX;
    }
    return UINT32_MAX;
}

// Counted symbols before slot `k` can fire at position `pos`.
uint32_t distance(uint8_t *mem, const tirvo_fp_counter &k, uint64_t pos) {
    if (k.kind != tirvo_counter_kind_bitmap) {
        const uint64_t value = pos - load64(mem + k.memory);
        return value < k.limit ? static_cast<uint32_t>(k.limit - 1 - value) : 0;
    }
    // The oldest value is the first set bit from the one of value limit - 1
    // (position + 1) on, towards the younger ones, wrapping at the limit:
    // a word at a time (the bitmap has whole words).
    bitmap b = bitmap_of(mem, k);
    const uint32_t from = b.next(b.index(pos));
    const uint32_t at = first_set(b.bits, from, k.limit);
    if (at != UINT32_MAX)
        return at - from;
    const uint32_t wrapped = first_set(b.bits, 0, from);
    if (wrapped != UINT32_MAX)
        return k.limit - from + wrapped;
    return 0; // no value at all: only a broken file gets here; the next symbol steps
}

} // namespace

uint8_t *tirvo_eng_cs_memory(tirvo_byc_ctx *ctx) {
    return reinterpret_cast<uint8_t *>(ctx + 1) + 8;
}

void tirvo_eng_cs_fresh(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs, uint8_t *mem) {
    const tirvo_fp_counter *counters = counters_of(dfa);
    const uint32_t *live = slots_at(dfa, cs->live_offset);
    store64(mem, 0);
    for (uint32_t i = 0; i < cs->num_live; ++i)
        reset(mem, counters[live[i]], 0);
}

uint32_t tirvo_eng_cs_quiet(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs, uint8_t *mem) {
    const tirvo_fp_counter *counters = counters_of(dfa);
    const uint32_t *live = slots_at(dfa, cs->live_offset);
    const uint64_t pos = load64(mem);
    uint32_t least = UINT32_MAX;
    for (uint32_t i = 0; i < cs->num_live; ++i) {
        const uint32_t d = distance(mem, counters[live[i]], pos);
        least = d < least ? d : least;
    }
    return least;
}

uint32_t tirvo_eng_cs_step(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs, uint8_t *mem,
                           uint32_t c, bool *counted) {
    const tirvo_fp_counter *counters = counters_of(dfa);
    const auto *classes =
        static_cast<const tirvo_fp_cs_class *>(tirvo_fp_dfa_at(dfa, cs->classes_offset));
    const tirvo_fp_cs_class &cls = classes[cs->class_of[c]];
    const uint32_t *conds = slots_at(dfa, cls.conds_offset);
    uint64_t pos = load64(mem);
    // The condition bits; which conditions fire and which survive the step.
    uint32_t index = 0;
    uint32_t fired = 0;
    uint32_t survived = 0;
    uint32_t bit = 0;
    for (uint32_t i = 0; i < cls.num_conds; ++i) {
        const tirvo_fp_counter &k = counters[conds[i]];
        bool fires, more;
        if (k.kind == tirvo_counter_kind_bitmap) {
            bitmap b = bitmap_of(mem, k);
            fires = b.test(b.next(b.index(pos)));
            more = b.count() > (fires ? 1u : 0u);
            index |= (uint32_t{fires} | uint32_t{more} << 1) << bit;
            bit += 2;
        } else {
            fires = pos - load64(mem + k.memory) == k.limit - 1;
            more = false;
            index |= uint32_t{fires} << bit;
            bit += 1;
        }
        fired |= uint32_t{fires} << i;
        survived |= uint32_t{!fires || more} << i;
    }
    const auto *outcome =
        static_cast<const tirvo_fp_cs_outcome *>(tirvo_fp_dfa_at(dfa, cls.outcomes_offset)) + index;
    *counted = cls.advance != 0;
    if (cls.advance) {
        store64(mem, ++pos);
        // A value that fired would now be the limit: it leaves the bitmap.
        for (uint32_t i = 0; i < cls.num_conds; ++i) {
            const tirvo_fp_counter &k = counters[conds[i]];
            if (((fired >> i) & 1) && k.kind == tirvo_counter_kind_bitmap) {
                bitmap b = bitmap_of(mem, k);
                b.clear(b.index(pos));
            }
        }
    }
    const uint32_t *enter = slots_at(dfa, outcome->enter_offset);
    const uint32_t *live = slots_at(dfa, cs->live_offset);
    for (uint32_t e = 0; e < outcome->num_enter; ++e) {
        const uint32_t slot = enter[e];
        bool runs = false;
        if (!cls.advance) {
            for (uint32_t i = 0; i < cs->num_live && !runs; ++i)
                runs = live[i] == slot;
        } else {
            for (uint32_t i = 0; i < cls.num_conds && !runs; ++i)
                runs = conds[i] == slot && ((survived >> i) & 1);
        }
        if (runs)
            push(mem, counters[slot], pos);
        else
            reset(mem, counters[slot], pos);
    }
    return outcome->target;
}

bool tirvo_eng_cs_same_values(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs,
                              const uint8_t *before, const uint8_t *after) {
    const tirvo_fp_counter *counters = counters_of(dfa);
    const uint32_t *live = slots_at(dfa, cs->live_offset);
    const uint64_t pos0 = load64(before);
    const uint64_t pos1 = load64(after);
    for (uint32_t i = 0; i < cs->num_live; ++i) {
        const tirvo_fp_counter &k = counters[live[i]];
        if (k.kind != tirvo_counter_kind_bitmap) {
            if (pos0 - load64(before + k.memory) != pos1 - load64(after + k.memory))
                return false;
            continue;
        }
        const uint8_t *b0 = before + k.memory + 16;
        const uint8_t *b1 = after + k.memory + 16;
        for (uint32_t v = 0; v < k.limit; ++v) {
            const auto i0 = static_cast<uint32_t>((pos0 + k.limit - v % k.limit) % k.limit);
            const auto i1 = static_cast<uint32_t>((pos1 + k.limit - v % k.limit) % k.limit);
            if (((b0[i0 >> 3] >> (i0 & 7)) & 1) != ((b1[i1 >> 3] >> (i1 & 7)) & 1))
                return false;
        }
    }
    return true;
}

const uint8_t *tirvo_eng_cs_run_youngest(const tirvo_fp_dfa *dfa, const tirvo_fp_cs_state *cs,
                                         uint8_t *mem, uint32_t s, const uint8_t *p,
                                         const uint8_t *end) {
    const tirvo_fp_counter &k = counters_of(dfa)[slots_at(dfa, cs->live_offset)[0]];
    uint8_t *slot = mem + k.memory;
    uint64_t pos = load64(mem);
    uint64_t start = load64(slot);
    const uint64_t last = k.limit - 1; // the value at which the slot may fire
    while (p != end) {
        const uint64_t value = pos - start;
        if (value >= last)
            break;
        const uint64_t room = last - value;
        const uint8_t *q = p;
        if (s != ~0u)
            p = tirvo_eng_quiet_skip(dfa->aids, s, static_cast<uint32_t>(room), p, end);
        const uint64_t left = room - static_cast<uint64_t>(p - q);
        const uint8_t *lim = static_cast<uint64_t>(end - p) > left ? p + left : end;
        while (p != lim && tirvo_eng_cs_is_quiet(cs, *p))
            ++p;
        pos += static_cast<uint64_t>(p - q);
        if (p == end || pos - start >= last || !((cs->restart[*p >> 3] >> (*p & 7)) & 1))
            break;
        ++p;
        start = ++pos;
    }
    store64(mem, pos);
    store64(slot, start);
    return p;
}
