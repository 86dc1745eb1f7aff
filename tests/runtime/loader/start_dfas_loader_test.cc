// The loader against hand-built files with several start DFAs: a valid one
// (DFA 0 and the last ones start at the stream start) and the header broken
// in one place at a time, each refused as undecodable.
#include "tests/runtime/loader/fp_test_file.h"
#include "tests/runtime/loader/loader_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Four one-state DFAs, of which DFA 0 and the last two start at the
// stream start.
fp_test_file start_dfas_file() {
    fp_test_file f;
    f.version = TIRVO_FORMAT_VERSION_START_DFAS;
    f.dfas.assign(4, fp_test_self_loop_dfa(1, false));
    for (int32_t i = 0; i < 4; ++i)
        f.dfas[static_cast<size_t>(i)].id = i;
    f.num_start_dfas = 3;
    return f;
}

using start_dfas_loader = loader_fixture;

TEST_F(start_dfas_loader, AValidFileLoadsWithItsStartDfas) {
    for (int32_t starts : {2, 3, 4}) {
        fp_test_file f = start_dfas_file();
        f.num_start_dfas = starts;
        fp_holder fp;
        ASSERT_EQ(load(fp_test_gzip(fp_test_records(f)), &fp.p), 0) << errors();
        EXPECT_EQ(fp.p->num_start_dfas, starts);
        EXPECT_EQ(fp.p->num_dfas, 4);
    }
    // Files of the earlier versions start DFA 0 alone.
    fp_test_file f = start_dfas_file();
    f.version = TIRVO_FORMAT_VERSION;
    f.num_start_dfas = 0;
    fp_holder fp;
    ASSERT_EQ(load(fp_test_gzip(fp_test_records(f)), &fp.p), 0) << errors();
    EXPECT_EQ(fp.p->num_start_dfas, 1);
}

const fp_test_change broken_cases[] = {
    {"FieldMissing", [](fp_test_file &f) { f.num_start_dfas = 0; }},
    {"OneStartDfa", [](fp_test_file &f) { f.num_start_dfas = 1; }},
    {"NegativeCount", [](fp_test_file &f) { f.num_start_dfas = -2; }},
    {"MoreThanTheDfas", [](fp_test_file &f) { f.num_start_dfas = 5; }},
    {"FieldInVersionOne", [](fp_test_file &f) { f.version = TIRVO_FORMAT_VERSION; }},
    {"FieldInVersionTwo", [](fp_test_file &f) { f.version = TIRVO_FORMAT_VERSION_COUNTING_SETS; }},
    {"VersionFour", [](fp_test_file &f) { f.version = 4; }},
    {"MoreThanAFileMayStart",
     [](fp_test_file &f) {
         f.dfas.assign(TIRVO_FP_MAX_START_DFAS + 1, fp_test_self_loop_dfa(1, false));
         for (int32_t i = 0; i <= TIRVO_FP_MAX_START_DFAS; ++i)
             f.dfas[static_cast<size_t>(i)].id = i;
         f.num_start_dfas = TIRVO_FP_MAX_START_DFAS + 1;
     }},
    {"LowLevel",
     [](fp_test_file &f) {
         f.low_level = true;
         f.alphabet_size = 256;
         f.dfas.assign(4, fp_test_self_loop_dfa(1, true));
         for (int32_t i = 0; i < 4; ++i)
             f.dfas[static_cast<size_t>(i)].id = i;
     }},
};

class start_dfas_refusal : public loader_fixture,
                           public ::testing::WithParamInterface<fp_test_change> {};

TEST_P(start_dfas_refusal, IsRefusedAsUndecodable) {
    fp_test_file f = start_dfas_file();
    GetParam().change(f);
    expect_undecodable(fp_test_gzip(fp_test_records(f)));
}

INSTANTIATE_TEST_SUITE_P(Files, start_dfas_refusal, ::testing::ValuesIn(broken_cases),
                         [](const ::testing::TestParamInfo<fp_test_change> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
