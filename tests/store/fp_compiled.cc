/*
 * Compiles fingerprint text in process and exposes the resulting compile context to tests. The
 * constructor initialises the predefined charsets and the context, feeds the text as an input
 * file, makes the run quiet, names the output file, lets the optional setup hook adjust the
 * context, and then runs the compiler and keeps its status. The destructor releases the context.
 * The lookups walk its lists linearly: `regex_entry` and `varexp_entry` by id, `fp_superstates` in
 * list order, and `fp_superstate_target` over the arcs of one state.
 */
#include "tests/store/fp_compiled.h"

#include "tests/support/temp_file.h"

#include "compiler/tirvo_pipeline.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "runtime/loader/tirvo_charset.h"

#include <cstdio>

fp_compiled::fp_compiled(const std::string &text, const std::string &out, fp_compile_setup setup,
                         const std::string &name)
    : input_name(name), out_path(out) {
    tirvo_charset_init_predefined();
    tirvo_compile_ctx_init(&ctx);
    FILE *f = text_as_file(text);
    // If the text cannot be turned into a file, the compiler never runs and `status` keeps the
    // value it was initialised with.
    if (!f)
        return;
    tirvo_compile_set_input(&ctx, f, input_name.c_str());
    tirvo_compile_set_quiet(&ctx);
    tirvo_compile_set_dfa_file_name(&ctx, out_path.c_str());
    // The hook runs after the defaults above and right before the run, so it can change any of
    // them.
    if (setup)
        setup(&ctx);
    status = tirvo_compile_run(&ctx);
}

fp_compiled::~fp_compiled() {
    tirvo_compile_cleanup(&ctx);
}

const tirvo_regex_entry *fp_compiled::regex_entry(int id) const {
    dl_list_for_each(pos, &ctx.regex_entries) {
        const auto *e = dl_list_entry(pos, tirvo_regex_entry, list);
        if (e->id == id)
            return e;
    }
    return nullptr;
}

const tirvo_varexp_entry *fp_compiled::varexp_entry(int id) const {
    dl_list_for_each(pos, &ctx.varexp_entries) {
        const auto *e = dl_list_entry(pos, tirvo_varexp_entry, list);
        if (e->id == id)
            return e;
    }
    return nullptr;
}

std::vector<const superstate *> fp_superstates(const superstates *ss) {
    std::vector<const superstate *> v;
    dl_list_for_each(pos, &ss->superstate_list) {
        v.push_back(dl_list_entry(pos, superstate, list));
    }
    return v;
}

uint32_t fp_superstate_target(const superstate *s, uint32_t symbol) {
    dl_list_for_each(pos, &s->arcs) {
        const auto *a = dl_list_entry(pos, superstate_arc, list);
        // Subtracting first, rather than comparing with `first + len`, keeps the range test from
        // overflowing.
        if (symbol >= a->first && symbol - a->first < a->len)
            return a->target->id;
    }
    // A symbol that no arc covers leaves the state unchanged.
    return s->id;
}
