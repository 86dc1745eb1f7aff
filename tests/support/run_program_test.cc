// The program runner of the program tests: a child that stops reading its
// standard input early must not take the test process down with SIGPIPE,
// and a child that reads everything gets everything.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Far more than a pipe holds, so that the writer is still writing when the
// child is gone.
const std::string big_input(4 << 20, 'x');

struct input_case {
    const char *name;
    std::vector<std::string> argv;
    std::string expected_out;
};

void PrintTo(const input_case &c, std::ostream *os) {
    *os << c.name;
}

class RunProgramInput : public testing::TestWithParam<input_case> {};

TEST_P(RunProgramInput, EndsWithTheChildsStatusAndOutput) {
    const input_case &c = GetParam();
    const run_result r = run_program(c.argv, big_input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == c.expected_out) << "output of " << r.out.size() << " bytes";
}

const input_case input_cases[] = {
    {"ChildNeverReads", {"/bin/true"}, ""},
    {"ChildReadsAFewBytes", {"/usr/bin/head", "-c", "3"}, "xxx"},
    {"ChildReadsEverything", {"/bin/cat"}, big_input},
};

INSTANTIATE_TEST_SUITE_P(RunProgram, RunProgramInput, testing::ValuesIn(input_cases),
                         [](const testing::TestParamInfo<input_case> &i) { return i.param.name; });

// The child does not inherit the runner's ignored SIGPIPE: a program in it
// that writes to a pipe nobody reads is ended by the signal (the shell's
// status 128 + SIGPIPE), as it would be from a shell, instead of failing
// with an error.
TEST(RunProgram, ChildKeepsTheDefaultSigpipeAction) {
    const run_result r = run_program({"/bin/sh", "-c", "(yes; echo $? >&2) | true"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::to_string(128 + SIGPIPE) + "\n");
}

} // namespace
