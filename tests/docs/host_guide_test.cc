// The worked example of docs/host.md (examples/host/stream_host.c), built
// against the run-time library and run on a small fingerprint, so that the
// host guide's example keeps compiling and says what the guide says.
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct host_case {
    const char *name;
    const char *data;
    const char *block;
    int status;
    const char *out;
};

// "admin" ends at stream indexes 6 and 13 of the first data: offsets 7 and
// 14. The clone, taken after the first block, reports both as well; the
// gapped stream loses indexes 8 to 11 and so sees only the first "admin".
const host_case cases[] = {
    {"BlocksOfFour", "xxadminyyadmin", "4", 0,
     "stream: situation 7 at 7\n"
     "stream: situation 7 at 14\n"
     "clone: situation 7 at 7\n"
     "clone: situation 7 at 14\n"
     "gapped: situation 7 at 7\n"},
    // With one block holding everything the clone starts after both matches
    // and reports nothing of its own.
    {"OneBlock", "xxadminyyadmin", "64", 0,
     "stream: situation 7 at 7\n"
     "stream: situation 7 at 14\n"
     "gapped: situation 7 at 7\n"},
    // The hole swallows the second "admin" (indexes 8 to 11 are "admi").
    {"GapHidesAMatch", "xxxxxxxxadmin", "1", 0,
     "stream: situation 7 at 13\n"
     "clone: situation 7 at 13\n"},
    {"NothingFound", "nothing here", "4", 1, ""},
};

class host_guide : public ::testing::TestWithParam<host_case> {};

TEST_P(host_guide, ExampleHostPrintsEveryStreamsSituations) {
    const host_case &c = GetParam();
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("fp.txt"), "(?I{7}).*admin"));
    ASSERT_TRUE(write_file(dir.file("data"), c.data));
    const run_result compiled = run_program(
        {TIRVO_COMPILE_PATH, "-q", "-f", dir.file("fp.txt"), "-s", dir.file("fp.tfp")});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const run_result r =
        run_program({STREAM_HOST_PATH, dir.file("fp.tfp"), dir.file("data"), c.block});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(cases, host_guide, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(host_guide_errors, FilesThatCannotBeUsedEndWithStatusTwo) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("not_a_fingerprint"), "(?I{7}).*admin"));
    ASSERT_TRUE(write_file(dir.file("data"), "admin"));
    const run_result r =
        run_program({STREAM_HOST_PATH, dir.file("not_a_fingerprint"), dir.file("data")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("stream_host: " + dir.file("not_a_fingerprint") + ": "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(run_program({STREAM_HOST_PATH}).status, 2);
}

} // namespace
