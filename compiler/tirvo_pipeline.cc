#include "compiler/tirvo_pipeline.h"

#include "automata/tirvo_nfa_to_dfa.h"
#include "automata/tirvo_regex_to_nfa.h"
#include "byc/tirvo_byc.h"
#include "byc/tirvo_variable.h"
#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_dump.h"
#include "lang/tirvo_parse.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "store/tirvo_store.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

void validate(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn) {
    ctx->error = tirvo_compile_validate(ctx);
}

void parse_setup(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn alloc) {
    tirvo_pool_setup(&ctx->pool, alloc ? alloc : std::malloc, std::free);
    tirvo_parse_setup(ctx);
}

void parse(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn) {
    tirvo_parse_run(ctx);
}

void listings(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn) {
    if (ctx->flags.show_parse_tree)
        tirvo_dump_regex(stdout, ctx->main_entry->regex, 0, ctx);
    if (ctx->flags.show_variables)
        tirvo_variables_print(stdout, &ctx->variables);
}

// The stages that print listings end by checking that the standard output
// took them: a lost listing fails the compile instead of passing unseen.
void byte_code(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn) {
    tirvo_byc_compile(ctx);
    tirvo_compile_check_listings(ctx);
}

void nfa(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn) {
    if (tirvo_nfa_build(ctx) == 0)
        tirvo_compile_check_listings(ctx);
}

void superstates(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn) {
    tirvo_compile_report_progress(ctx);
    if (tirvo_dfa_build(ctx) == 0)
        tirvo_compile_check_listings(ctx);
}

// A file that reports nothing is written all the same, with a warning: it
// loads and runs, but no host would ever hear of a match.
void store(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn) {
    if (!ctx->flags.quiet && !tirvo_reports_situation(ctx))
        tirvo_loc_message(ctx, &ctx->main_entry->regex->location,
                          "warning: the fingerprint reports no situation (no branch ends after "
                          "a situation marker (?I{n}) and no sid() is called), so a match is "
                          "never seen; the file is written all the same\n");
    ctx->stored_bytes = 0;
    ctx->stored_extent = tirvo_load_extent{};
    tirvo_store_fingerprint(ctx);
}

void summary(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn) {
    if (ctx->flags.progress) {
        // With no superstate there is nothing to average; print 0 rather than
        // a quotient of zeros.
        double avg = ctx->num_superstates ? static_cast<double>(ctx->state_record_bytes) /
                                                static_cast<double>(ctx->num_superstates)
                                          : 0.0;
        std::printf("Average uncompressed state record size: %.1f\n", avg);
    }
    tirvo_compile_check_listings(ctx);
}

// One stage: its name and what it does. Only the set-up uses the pool's
// allocation function; every stage records its failure in `error`.
struct stage_entry {
    tirvo_pipeline_stage stage;
    const char *name;
    void (*run)(tirvo_compile_ctx *ctx, tirvo_pool_alloc_fn alloc);
};

// The stages in the order of the enumeration, which is the order they run in.
constexpr stage_entry stages[] = {
    {tirvo_pipeline_stage_validate, "validate", validate},
    {tirvo_pipeline_stage_parse_setup, "parse_setup", parse_setup},
    {tirvo_pipeline_stage_parse, "parse", parse},
    {tirvo_pipeline_stage_listings, "listings", listings},
    {tirvo_pipeline_stage_byte_code, "byte_code", byte_code},
    {tirvo_pipeline_stage_nfa, "nfa", nfa},
    {tirvo_pipeline_stage_superstates, "superstates", superstates},
    {tirvo_pipeline_stage_store, "store", store},
    {tirvo_pipeline_stage_summary, "summary", summary},
};

constexpr bool stages_in_order() {
    for (std::size_t i = 0; i < std::size(stages); ++i)
        if (stages[i].stage != static_cast<tirvo_pipeline_stage>(i))
            return false;
    return std::size(stages) == tirvo_pipeline_stage_last + 1u;
}
static_assert(stages_in_order(), "one table entry per stage, in enumeration order");

int run_stages(tirvo_compile_ctx *ctx, tirvo_pipeline_stage first, tirvo_pipeline_stage last,
               tirvo_pool_alloc_fn alloc) {
    for (int s = first; s <= last && s <= tirvo_pipeline_stage_last; ++s) {
        if (ctx->error)
            break;
        // -S ends the compile after the byte code, successfully.
        if (s > tirvo_pipeline_stage_byte_code && ctx->flags.syntax_check)
            break;
        stages[s].run(ctx, alloc);
    }
    return ctx->error;
}

} // namespace

const char *tirvo_pipeline_stage_name(tirvo_pipeline_stage stage) {
    if (stage < 0 || stage > tirvo_pipeline_stage_last)
        return "?";
    return stages[stage].name;
}

int tirvo_pipeline_run(tirvo_compile_ctx *ctx, tirvo_pipeline_stage last,
                       tirvo_pool_alloc_fn alloc) {
    ctx->error = 0;
    return run_stages(ctx, tirvo_pipeline_stage_validate, last, alloc);
}

int tirvo_pipeline_resume(tirvo_compile_ctx *ctx, tirvo_pipeline_stage first,
                          tirvo_pipeline_stage last) {
    return run_stages(ctx, first, last, nullptr);
}

int tirvo_compile_run(tirvo_compile_ctx *ctx) {
    return tirvo_pipeline_run(ctx, tirvo_pipeline_stage_last);
}
