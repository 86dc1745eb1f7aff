#include "tests/automata/dfa_compile.h"

#include "tests/support/temp_file.h"

#include "compiler/tirvo_pipeline.h"
#include "lang/tirvo_parse_tree.h"
#include "runtime/loader/tirvo_charset.h"

#include <cstdio>
#include <set>

dfa_compile::dfa_compile(const std::string &text, void (*setup)(tirvo_compile_ctx *),
                         tirvo_pool_alloc_fn alloc) {
    tirvo_charset_init_predefined();
    tirvo_compile_ctx_init(&ctx);
    FILE *f = text_as_file(text);
    if (!f) {
        status = -1;
        return;
    }
    tirvo_compile_set_input(&ctx, f, "fp");
    tirvo_compile_set_quiet(&ctx);
    // The run ends before the file would be written; the name only completes
    // the options as the program requires them.
    tirvo_compile_set_dfa_file_name(&ctx, "/dev/null");
    if (setup)
        setup(&ctx);
    status = tirvo_pipeline_run(&ctx, tirvo_pipeline_stage_superstates, alloc);
}

dfa_compile::~dfa_compile() {
    tirvo_compile_cleanup(&ctx);
}

const superstates *dfa_compile::main_superstates() const {
    return ctx.main_entry ? ctx.main_entry->superstates : nullptr;
}

std::vector<const superstate *> superstate_vector(const superstates *ss) {
    std::vector<const superstate *> v;
    dl_list_for_each(pos, &ss->superstate_list) {
        v.push_back(dl_list_entry(pos, superstate, list));
    }
    return v;
}

const superstate *arc_target(const superstate *s, uint32_t c) {
    dl_list_for_each(pos, &s->arcs) {
        const superstate_arc *arc = dl_list_entry(pos, superstate_arc, list);
        if (c >= arc->first && c < arc->first + arc->len)
            return arc->target;
    }
    return nullptr;
}

namespace {

// The values of the counter slots while a walk is in superstates with live
// slots: per slot a plain set of counter values (where the engine keeps
// start positions), a new start kept as the slot's kind says, so that the
// walk checks the construction's conditions and outcomes from outside and
// the comparison with the reference checks the dominance rules.
struct slot_values {
    std::vector<std::set<uint32_t>> values; // per slot

    // The class of `s` that holds `c`.
    static const cs_class *class_of(const superstate *s, uint32_t c) {
        dl_list_for_each(pos, &s->cs_classes) {
            const cs_class *k = dl_list_entry(pos, cs_class, list);
            if (tirvo_charset_contains(&k->symbols, c))
                return k;
        }
        return nullptr;
    }

    // One step of `s` on `c`: the outcome the values select, with the values
    // updated. Null when `s` has no class for `c`.
    const superstate *step(const superstates *ss, const superstate *s, uint32_t c) {
        const cs_class *k = class_of(s, c);
        if (!k)
            return nullptr;
        uint32_t index = 0, bit = 0;
        std::vector<bool> survives(ss->num_counters, !k->advance);
        for (uint32_t i = 0; i < k->num_conds; ++i) {
            const cs_counter &slot = ss->counters[k->conds[i]];
            std::set<uint32_t> &v = values[k->conds[i]];
            const bool fires = v.count(slot.limit - 1) != 0;
            const bool more = v.size() > (fires ? 1u : 0u);
            if (slot.kind == tirvo_counter_kind_bitmap) {
                index |= (uint32_t{fires} | uint32_t{more} << 1) << bit;
                bit += 2;
            } else {
                index |= uint32_t{fires} << bit;
                bit += 1;
            }
            survives[k->conds[i]] = more || !fires;
        }
        const cs_outcome &o = k->outcomes[index];
        std::vector<std::set<uint32_t>> next(ss->num_counters);
        for (uint32_t i = 0; i < s->num_live; ++i) {
            const uint32_t slot = s->live[i];
            if (!survives[slot])
                continue;
            bool counted = false;
            for (uint32_t j = 0; j < k->num_conds; ++j)
                counted = counted || k->conds[j] == slot;
            if (!k->advance) {
                next[slot] = values[slot];
            } else if (counted) {
                for (uint32_t v : values[slot])
                    if (v + 1 < ss->counters[slot].limit)
                        next[slot].insert(v + 1);
            }
        }
        for (uint32_t e = 0; e < o.num_enter; ++e) {
            const uint32_t slot = o.enter[e];
            const uint8_t kind = ss->counters[slot].kind;
            if (next[slot].empty() || kind == tirvo_counter_kind_bitmap)
                next[slot].insert(0);
            else if (kind == tirvo_counter_kind_youngest)
                next[slot] = {0};
        }
        values = std::move(next);
        return o.target;
    }

    // Every live slot of `s`, entered from a superstate without live slots,
    // holds the one value 0.
    void fresh(const superstates *ss, const superstate *s) {
        values.assign(ss->num_counters, {});
        for (uint32_t i = 0; i < s->num_live; ++i)
            values[s->live[i]] = {0};
    }
};

} // namespace

std::vector<const superstate *> walk_superstates(const superstates *ss,
                                                 const std::vector<uint32_t> &input) {
    const superstate *s = ss->initial;
    std::vector<const superstate *> path{s};
    uint32_t count = 0;
    slot_values slots;
    slots.fresh(ss, s);
    for (uint32_t c : input) {
        if (s->num_live) {
            const superstate *t = slots.step(ss, s, c);
            if (!t)
                break;
            s = t;
            path.push_back(s);
            continue;
        }
        if (s->count_charset && tirvo_charset_contains(s->count_charset, c) &&
            count + 1 < s->count) {
            ++count;
        } else {
            const superstate *t = arc_target(s, c);
            if (!t)
                break;
            if (!(c > 255 && t == s))
                count = 0;
            s = t;
            slots.fresh(ss, s);
        }
        path.push_back(s);
    }
    return path;
}
