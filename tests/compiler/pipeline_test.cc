// The compile pipeline: a run up to each stage leaves exactly the records and
// the output of the stages up to it, -S ends every run after the byte code, a
// failure ends the run with its code, and a run can be resumed at the next
// stage.
#include "compiler/tirvo_pipeline.h"

#include "tests/support/temp_file.h"

#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "runtime/loader/tirvo_byc_insn.h"
#include "runtime/loader/tirvo_charset.h"
#include "runtime/loader/tirvo_load_extent.h"

#include <tirvo/tirvo_inspect.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <memory>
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

// A file that a host's loader would refuse under the load limits checked is
// not written: the compile fails with 5, naming the limit, the excess and
// the options that move it. The limits checked are lowered here, so that
// "(?I{5})a" (3 DFA states) passes them; the loader refuses only more states
// than the limit. Quiet or not makes no difference.
struct limit_case {
    const char *name;
    void (*setup)(tirvo_compile_ctx *);
    const char *error; // after "<file> "; "" for none
};

void states_2(tirvo_compile_ctx *ctx) {
    const tirvo_load_limits l = {0, 2, 0};
    tirvo_compile_set_checked_limits(ctx, &l);
}

void loud_states_2(tirvo_compile_ctx *ctx) {
    ctx->flags.quiet = 0;
    states_2(ctx);
}

void states_3(tirvo_compile_ctx *ctx) {
    const tirvo_load_limits l = {0, 3, 0};
    tirvo_compile_set_checked_limits(ctx, &l);
}

const char states_error[] =
    "holds 3 DFA states, 1 more than the load limit of 2 (max_total_states), so no host could "
    "load it with that limit; the file is not written: lower --group-budget or split the "
    "fingerprint, or raise the limit with --max-states=N here and in every host that loads the "
    "file (tirvo_load_set_limits, tirvo_scan --max-states=N)\n";

const limit_case limit_cases[] = {
    {"StatesAboveTheLimit", states_2, states_error},
    {"LoudStatesAboveTheLimit", loud_states_2, states_error},
    {"StatesAtTheLimit", states_3, ""},
    {"DefaultLimits", nullptr, ""},
};

class LoadLimits : public testing::TestWithParam<limit_case> {};

TEST_P(LoadLimits, AFileTheLoaderWouldRefuseIsNotWritten) {
    const limit_case &c = GetParam();
    pipeline_run p(c.setup, "(?I{5})a");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = tirvo_pipeline_run(&p.ctx, tirvo_pipeline_stage_last);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, *c.error ? 5 : 0);
    EXPECT_EQ(err, *c.error ? p.out_path + " " + c.error : "");
    EXPECT_EQ(std::filesystem::exists(p.out_path), !*c.error);
}

INSTANTIATE_TEST_SUITE_P(Store, LoadLimits, testing::ValuesIn(limit_cases),
                         [](const testing::TestParamInfo<limit_case> &i) {
                             return std::string(i.param.name);
                         });

// The record bytes are checked as well: a limit of one byte is passed by any
// file.
TEST(LoadLimits, RecordBytesAboveTheLimitFail) {
    pipeline_run p(
        [](tirvo_compile_ctx *ctx) {
            const tirvo_load_limits l = {1, 0, 0};
            tirvo_compile_set_checked_limits(ctx, &l);
        },
        "(?I{5})a");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tirvo_pipeline_run(&p.ctx, tirvo_pipeline_stage_last), 5);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    const std::string head = p.out_path + " inflates to ";
    ASSERT_EQ(err.substr(0, head.size()), head);
    const std::string tail = " (max_inflated_bytes), so no host could load it with that limit; "
                             "the file is not written: lower --group-budget or split the "
                             "fingerprint, or raise the limit with --max-inflated-bytes=N here "
                             "and in every host that loads the file (tirvo_load_set_limits, "
                             "tirvo_scan --max-inflated-bytes=N)\n";
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    // "<n> bytes of records, <n - 1> more than the load limit of 1"
    unsigned long long total = 0, more = 0;
    ASSERT_EQ(std::sscanf(err.c_str() + head.size(),
                          "%llu bytes of records, %llu more than the load limit of 1", &total,
                          &more),
              2);
    EXPECT_EQ(more, total - 1);
    EXPECT_EQ(total, p.ctx.stored_bytes);
}

// The memory a load of the written file holds is worked out by the loader's
// own computation, so the compiler refuses exactly when a loader with the
// same limit refuses the file: at the file's figure M the compile writes it
// and a load succeeds; one byte below it the compile fails and writes
// nothing, and a loader with that limit refuses the file written at M with
// "Load limit exceeded". Each fingerprint reaches another part of
// the figure: programs and variables, count information, ids that do not
// fit their state record, the low-level layout.
struct memory_case {
    const char *name;
    const char *text;
    bool low_level;
    uint64_t tirvo_load_extent::*reached; // a count that must not be 0, or null
};

void loud_low_level(tirvo_compile_ctx *ctx) {
    ctx->flags.quiet = 0;
    tirvo_compile_set_low_level_dfa(ctx);
}

void loud(tirvo_compile_ctx *ctx) {
    ctx->flags.quiet = 0;
}

const memory_case memory_cases[] = {
    {"ProgramsAndVariables", "(?I{5})ab(?[v=1])c(?[w@16=v+1])d", false,
     &tirvo_load_extent::code_bytes},
    {"CountInformation", "(?I{3})a[b-d]{40}e", false, &tirvo_load_extent::counts},
    {"IdsBeyondTheRecord", "(?I{4})a(?[u=1])(?[v=1])(?[w=1])(?[x=1])b", false,
     &tirvo_load_extent::overflow_ids},
    {"LowLevelIdsBeyondTheRecord", "(?I{1})ab|(?I{2})ab|(?I{3})ab|(?I{4})ab|(?I{5})ab|(?I{6})ab",
     true, &tirvo_load_extent::overflow_ids},
};

class LoadMemory : public testing::TestWithParam<memory_case> {
  protected:
    void TearDown() override { tirvo_load_set_limits(nullptr); }

    // Compiles the case's text with the memory limit `limit` checked; the
    // run, with its status in `status` and its standard error in `err`.
    static std::unique_ptr<pipeline_run> compile(uint64_t limit, int *status, std::string *err) {
        const memory_case &c = GetParam();
        auto p = std::make_unique<pipeline_run>(c.low_level ? loud_low_level : loud, c.text);
        const tirvo_load_limits l = {0, 0, limit};
        tirvo_compile_set_checked_limits(&p->ctx, &l);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        *status = tirvo_pipeline_run(&p->ctx, tirvo_pipeline_stage_last);
        *err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        return p;
    }

    // Loads `path` with the memory limit `limit`; the loader's result.
    static int load(const std::string &path, uint64_t limit) {
        const tirvo_load_limits l = {0, 0, limit};
        tirvo_load_set_limits(&l);
        tirvo_fingerprint *fp = nullptr;
        testing::internal::CaptureStderr();
        const int rc = tirvo_load_fingerprint_file(path.c_str(), &fp);
        testing::internal::GetCapturedStderr();
        tirvo_free_fingerprint(fp);
        return rc;
    }
};

TEST_P(LoadMemory, CompileAndLoaderRefuseAtTheSameSize) {
    const memory_case &c = GetParam();
    std::string err;
    int status = 0;
    const auto first = compile(UINT64_MAX, &status, &err);
    ASSERT_EQ(status, 0) << err;
    const uint64_t m = tirvo_load_memory_bytes(&first->ctx.stored_extent);
    if (c.reached) {
        EXPECT_NE(first->ctx.stored_extent.*c.reached, 0u) << "the case misses what it is for";
    }

    const auto below = compile(m - 1, &status, &err);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(err, below->out_path + " needs " + std::to_string(m) +
                       " bytes of memory when loaded, 1 more than the load limit of " +
                       std::to_string(m - 1) +
                       " (max_memory_bytes), so no host could load it with that limit; the file "
                       "is not written: lower --group-budget or split the fingerprint, or raise "
                       "the limit with --max-memory-bytes=N here and in every host that loads "
                       "the file (tirvo_load_set_limits, tirvo_scan --max-memory-bytes=N)\n");
    EXPECT_FALSE(std::filesystem::exists(below->out_path));

    const auto at = compile(m, &status, &err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(load(at->out_path, m), 0);
    EXPECT_EQ(load(at->out_path, m - 1), tirvo_load_error_limit);
}

INSTANTIATE_TEST_SUITE_P(Store, LoadMemory, testing::ValuesIn(memory_cases),
                         [](const testing::TestParamInfo<memory_case> &i) {
                             return std::string(i.param.name);
                         });

// The figure of a file worked out by hand: "(?I{5})a" has one program, one
// situation, one DFA of three 16-bit states (no state keeps more ids than
// its record holds) and no variable.
TEST(LoadMemory, FigureOfASmallFile) {
    pipeline_run p(nullptr, "(?I{5})a");
    testing::internal::CaptureStdout();
    ASSERT_EQ(tirvo_pipeline_run(&p.ctx, tirvo_pipeline_stage_last), 0);
    testing::internal::GetCapturedStdout();
    const tirvo_varexp_entry *program =
        dl_list_entry(p.ctx.varexp_entries.next, tirvo_varexp_entry, list);
    const uint64_t code = static_cast<uint64_t>(program->bycp->byc_len);
    const uint64_t relocs = dl_list_len(&program->bycp->relocs);
    EXPECT_EQ(tirvo_load_memory_bytes(&p.ctx.stored_extent),
              sizeof(tirvo_fingerprint) + sizeof(tirvo_fp_bycp) + sizeof(int32_t) +
                  sizeof(tirvo_fp_dfa) + code + relocs * sizeof(tirvo_fp_reloc) + 3 * (512 + 32));
}

} // namespace
