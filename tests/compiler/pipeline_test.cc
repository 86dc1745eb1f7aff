// The compile pipeline: a run up to each stage leaves exactly the records and
// the output of the stages up to it, -S ends every run after the byte code, a
// failure ends the run with its code, and a run can be resumed at the next
// stage.
#include "compiler/tirvo_pipeline.h"

#include "tests/support/temp_file.h"

#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "runtime/loader/tirvo_charset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// One variable expression and one situation: every stage leaves something.
constexpr const char *fingerprint = "(?I{5})ab(?[v=1])";

// A compile of `fingerprint` with --show-variables and --progress, so that
// the listings and the summary stage print, and -s naming a file in a fresh
// folder.
struct pipeline_run {
    temp_dir dir;
    std::string out_path = dir.file("fp.out");
    tirvo_compile_ctx ctx;
    std::string out; // the standard output of the run

    explicit pipeline_run(void (*setup)(tirvo_compile_ctx *) = nullptr,
                          const char *text = fingerprint) {
        tirvo_charset_init_predefined();
        tirvo_compile_ctx_init(&ctx);
        tirvo_compile_set_input(&ctx, text_as_file(text), "fp");
        tirvo_compile_set_dfa_file_name(&ctx, out_path.c_str());
        tirvo_compile_set_quiet(&ctx);
        tirvo_compile_set_show_variables(&ctx);
        tirvo_compile_set_progress(&ctx);
        if (setup)
            setup(&ctx);
    }
    ~pipeline_run() { tirvo_compile_cleanup(&ctx); }
    pipeline_run(const pipeline_run &) = delete;
    pipeline_run &operator=(const pipeline_run &) = delete;

    int run(tirvo_pipeline_stage last) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = tirvo_pipeline_run(&ctx, last);
        testing::internal::GetCapturedStderr();
        out += testing::internal::GetCapturedStdout();
        return status;
    }

    // The last stage whose work can be seen in the context, the standard
    // output and the file system; -1 when not even the options were checked
    // (a run that failed in the first stage also gives -1).
    int reached() {
        const tirvo_regex_entry *main = ctx.main_entry;
        const auto *first_varexp =
            dl_list_empty(&ctx.varexp_entries)
                ? nullptr
                : dl_list_entry(ctx.varexp_entries.next, tirvo_varexp_entry, list);
        bool file_written = false;
        read_file(out_path, &file_written);
        if (out.find("Average uncompressed state record size: ") != std::string::npos)
            return tirvo_pipeline_stage_summary;
        if (file_written)
            return tirvo_pipeline_stage_store;
        if (main && main->superstates)
            return tirvo_pipeline_stage_superstates;
        if (main && main->nfa)
            return tirvo_pipeline_stage_nfa;
        if (first_varexp && first_varexp->bycp)
            return tirvo_pipeline_stage_byte_code;
        // Only --show-variables prints before the byte code.
        if (!out.empty())
            return tirvo_pipeline_stage_listings;
        if (main)
            return tirvo_pipeline_stage_parse;
        if (ctx.scanner)
            return tirvo_pipeline_stage_parse_setup;
        return ctx.error == 0 && ctx.pool.state == 0 ? tirvo_pipeline_stage_validate : -1;
    }
};

class PipelineUpTo : public testing::TestWithParam<tirvo_pipeline_stage> {};

TEST_P(PipelineUpTo, RunsEveryStageUpToTheNamedOneAndNoLater) {
    pipeline_run p;
    EXPECT_EQ(p.run(GetParam()), 0);
    EXPECT_EQ(p.reached(), GetParam()) << p.out;
}

INSTANTIATE_TEST_SUITE_P(Stages, PipelineUpTo,
                         testing::Values(tirvo_pipeline_stage_validate,
                                         tirvo_pipeline_stage_parse_setup,
                                         tirvo_pipeline_stage_parse, tirvo_pipeline_stage_listings,
                                         tirvo_pipeline_stage_byte_code, tirvo_pipeline_stage_nfa,
                                         tirvo_pipeline_stage_superstates,
                                         tirvo_pipeline_stage_store, tirvo_pipeline_stage_summary),
                         [](const testing::TestParamInfo<tirvo_pipeline_stage> &i) {
                             return std::string(tirvo_pipeline_stage_name(i.param));
                         });

TEST(Pipeline, WholeCompileIsTheRunUpToTheLastStage) {
    pipeline_run p;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tirvo_compile_run(&p.ctx), 0);
    p.out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.reached(), tirvo_pipeline_stage_last);
}

TEST(Pipeline, SyntaxCheckEndsEveryRunAfterTheByteCode) {
    pipeline_run p(tirvo_compile_set_syntax_check);
    EXPECT_EQ(p.run(tirvo_pipeline_stage_last), 0);
    EXPECT_EQ(p.reached(), tirvo_pipeline_stage_byte_code);
}

struct failing_case {
    const char *name;
    const char *text;
    void (*setup)(tirvo_compile_ctx *);
    int status;  // the run's result
    int reached; // the last stage whose work is seen
};

void no_output(tirvo_compile_ctx *ctx) {
    ctx->dfa_file_name = nullptr;
}

const failing_case failing[] = {
    {"Options", fingerprint, no_output, TIRVO_COMPILE_ERR_NO_OUTPUT, -1},
    {"Parse", "ab(", nullptr, TIRVO_COMPILE_ERR_PARSE, tirvo_pipeline_stage_parse_setup},
    // A void operand is refused by the byte-code compiler, after the listings.
    {"ByteCode", "ab(?[v@8 + void])", nullptr, TIRVO_COMPILE_ERR_BYTE_CODE,
     tirvo_pipeline_stage_listings},
};

class PipelineFailure : public testing::TestWithParam<failing_case> {};

TEST_P(PipelineFailure, EndsTheRunWithTheStagesCode) {
    const failing_case &c = GetParam();
    pipeline_run p(c.setup, c.text);
    EXPECT_EQ(p.run(tirvo_pipeline_stage_last), c.status);
    EXPECT_EQ(p.reached(), c.reached) << p.out;
}

INSTANTIATE_TEST_SUITE_P(Stages, PipelineFailure, testing::ValuesIn(failing),
                         [](const testing::TestParamInfo<failing_case> &i) {
                             return std::string(i.param.name);
                         });

TEST(Pipeline, ResumeRunsOnlyTheStagesAskedFor) {
    pipeline_run p;
    ASSERT_EQ(p.run(tirvo_pipeline_stage_nfa), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tirvo_pipeline_resume(&p.ctx, tirvo_pipeline_stage_superstates,
                                    tirvo_pipeline_stage_superstates),
              0);
    p.out += testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.reached(), tirvo_pipeline_stage_superstates);
}

// A written file that a host's loader would refuse under the default load
// limits warns, naming the limit, the excess and what a host must do. The
// limits checked are lowered here, so that "(?I{5})a" (3 DFA states) passes
// them; the loader refuses only more states than the limit.
struct limit_case {
    const char *name;
    void (*setup)(tirvo_compile_ctx *);
    const char *warning; // after "warning: <file> "; "" for none
};

void loud_states_2(tirvo_compile_ctx *ctx) {
    ctx->flags.quiet = 0;
    const tirvo_load_limits l = {0, 2, 0};
    tirvo_compile_set_checked_limits(ctx, &l);
}

void loud_states_3(tirvo_compile_ctx *ctx) {
    ctx->flags.quiet = 0;
    const tirvo_load_limits l = {0, 3, 0};
    tirvo_compile_set_checked_limits(ctx, &l);
}

void quiet_states_2(tirvo_compile_ctx *ctx) {
    const tirvo_load_limits l = {0, 2, 0};
    tirvo_compile_set_checked_limits(ctx, &l);
}

void loud_defaults(tirvo_compile_ctx *ctx) {
    ctx->flags.quiet = 0;
}

const limit_case limit_cases[] = {
    {"StatesAboveTheLimit", loud_states_2,
     "holds 3 DFA states, 1 more than the loader's default limit of 2 states (max_total_states); "
     "a host must raise that limit (tirvo_load_set_limits) before it loads the file\n"},
    {"StatesAtTheLimit", loud_states_3, ""},
    {"QuietSaysNothing", quiet_states_2, ""},
    {"DefaultLimits", loud_defaults, ""},
};

class LoadLimits : public testing::TestWithParam<limit_case> {};

TEST_P(LoadLimits, WarnWhenTheWrittenFileWouldBeRefused) {
    const limit_case &c = GetParam();
    pipeline_run p(c.setup, "(?I{5})a");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = tirvo_pipeline_run(&p.ctx, tirvo_pipeline_stage_last);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, *c.warning ? "warning: " + p.out_path + " " + c.warning : "");
}

INSTANTIATE_TEST_SUITE_P(Store, LoadLimits, testing::ValuesIn(limit_cases),
                         [](const testing::TestParamInfo<limit_case> &i) {
                             return std::string(i.param.name);
                         });

// The record bytes are checked as well: a limit of one byte is passed by any
// file.
TEST(LoadLimits, RecordBytesAboveTheLimitWarn) {
    pipeline_run p(
        [](tirvo_compile_ctx *ctx) {
            ctx->flags.quiet = 0;
            const tirvo_load_limits l = {1, 0, 0};
            tirvo_compile_set_checked_limits(ctx, &l);
        },
        "(?I{5})a");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tirvo_pipeline_run(&p.ctx, tirvo_pipeline_stage_last), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    const std::string head = "warning: " + p.out_path + " inflates to ";
    ASSERT_EQ(err.substr(0, head.size()), head);
    const std::string tail = " bytes (max_inflated_bytes); a host must raise that limit "
                             "(tirvo_load_set_limits) before it loads the file\n";
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    // "<n> bytes of records, <n - 1> more than the loader's default limit of 1"
    unsigned long long total = 0, more = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + head.size(),
                          "%llu bytes of records, %llu more than the loader's default limit of 1",
                          &total, &more),
              2);
    EXPECT_EQ(more, total - 1);
    EXPECT_EQ(total, p.ctx.stored_bytes);
}

} // namespace
