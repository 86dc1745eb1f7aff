// The command line of the built vornac program: usage errors, input
// errors, the syntax check and its positions, console mode, the graph
// options and store failures, checked through the program's streams and
// exit status.
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Compared byte for byte with the program's output in the usage, help and store tests, so it has
// to match the program's usage text exactly.
const std::string usage = "usage: vornac [options] [-i id sids]\n"
                          "  -VGR     : VGR friendly output\n"
                          "  -S       : Syntax check\n"
                          "  -l regex : use given regex\n"
                          "  -C       : regex is case insensitive\n"
                          "  -f file  : read regex from file\n"
                          "  -s file  : store dfa to file\n"
                          "  -x file  : store NFA graph in dot format to file\n"
                          "  -X file  : store unoptimized NFA graph in dot format to file\n"
                          "  -y file  : store final DFA graph in dot format to file\n"
                          "  -c       : print out used time in cpu cycles\n"
                          "  -p value : set maximum recursion depth to value\n"
                          "  -q       : quieter - do not give warnings\n"
                          "  -D       : display parsed regexp and count expressions\n";

// Printed when neither or both of -l and -f are given, ahead of the usage text.
const std::string one_of = "one and only one of the options -l and -f must be used\n";

// Takes the arguments by value and puts the built program's path in front as argv[0]; the result
// carries the exit status, the signal and both streams.
run_result vornac(std::vector<std::string> args) {
    args.insert(args.begin(), VORNAC_PATH);
    return run_program(args);
}

// name also becomes the gtest test name through the generator at the end of the instantiation.
struct usage_case {
    const char *name;
    std::vector<std::string> args;
    std::string message; // printed before the usage text
};

// Lets gtest print a failing parameter by its name.
std::ostream &operator<<(std::ostream &os, const usage_case &c) {
    return os << c.name;
}

class VornacUsage : public testing::TestWithParam<usage_case> {};

// Each usage failure ends normally with status 1, writes nothing to stdout, and writes its message
// followed by the usage text to stderr.
TEST_P(VornacUsage, PrintsMessageAndUsage) {
    const run_result r = vornac(GetParam().args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().message + usage);
}

// Options match whole arguments and case; after -i every argument, even one that looks like an
// option, is an identifier and must be a whole number, so 0x, 2x and an empty string are refused.
// An option missing its value prints the usage alone, and a file that cannot be opened is reported
// with the system's message.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornacUsage,
    testing::Values(
        usage_case{"NoArguments", {}, one_of},
        usage_case{"BothInputs", {"-l", "a", "-f", "x"}, one_of},
        usage_case{"CpuCyclesIsNotAnOption", {"-c", "-l", "a"}, "unknown option: -c\n"},
        usage_case{"HelpMisspelt", {"--helpme"}, "unknown option: --helpme\n"},
        usage_case{"WholeArgumentCompared", {"-Sx", "-l", "a"}, "unknown option: -Sx\n"},
        usage_case{"OptionsAreCaseSensitive", {"-vgr", "-l", "a"}, "unknown option: -vgr\n"},
        usage_case{"ThirdSituationRefused",
                   {"-l", "a", "-i", "7", "1", "2x"},
                   "invalid situation identifier: 2x\n"},
        usage_case{"IdRefused", {"-l", "a", "-i", "0x"}, "invalid situation identifier: 0x\n"},
        usage_case{"EmptyIdentifierRefused",
                   {"-l", "a", "-i", "1", ""},
                   "invalid situation identifier: \n"},
        usage_case{"OptionsAfterIdAreIdentifiers",
                   {"-l", "a", "-i", "1", "-S"},
                   "invalid situation identifier: -S\n"},
        usage_case{"RegexWithoutValue", {"-l"}, ""},
        usage_case{"StoreWithoutValue", {"-l", "a", "-s"}, ""},
        usage_case{"DepthWithoutValue", {"-l", "a", "-p"}, ""},
        usage_case{"MissingFile",
                   {"-f", "/nonexistent/fp"},
                   "open: /nonexistent/fp: No such file or directory\n"},
        usage_case{"GraphFileCannotBeMade",
                   {"-l", "a", "-x", "/nonexistent/g.dot"},
                   "open: /nonexistent/g.dot: No such file or directory\n"}),
    [](const testing::TestParamInfo<usage_case> &info) { return std::string(info.param.name); });

// --help and --version print on the standard output and end with status 0.
TEST(VornacInformation, HelpAndVersionSucceed) {
    const run_result help = vornac({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage);
    EXPECT_EQ(help.err, "");
    const run_result version = vornac({"--version"});
    EXPECT_EQ(version.status, 0);
    // Pins the exact version string, so a version change must be mirrored here.
    EXPECT_EQ(version.out, "vornac 0.3.0\n");
    EXPECT_EQ(version.err, "");
}

// One syntax or compile run: its expected exit status and stderr text.
struct syntax_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;
};

std::ostream &operator<<(std::ostream &os, const syntax_case &c) {
    return os << c.name;
}

class VornacSyntax : public testing::TestWithParam<syntax_case> {};

TEST_P(VornacSyntax, StatusAndMessage) {
    const run_result r = vornac(GetParam().args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}

// "ab\ncd\nef)": the `)` at the top level stops the parser after 9
// characters, the last three of them on line 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, VornacSyntax,
    testing::Values(
        syntax_case{"CheckPassesSilently", {"-S", "-l", "abc"}, 0, ""},
        syntax_case{"EmptyFingerprintPasses", {"-S", "-l", ""}, 0, ""},
        syntax_case{"CheckFailsWithLineAndChar",
                    {"-S", "-l", "ab\ncd\nef)"},
                    1,
                    "error in regex syntax, line: 2 char: 3\n"},
        syntax_case{
            "ConsoleCheckGivesOffset", {"-VGR", "-S", "-l", "ab\ncd\nef)"}, 1, "9: syntax error\n"},
        syntax_case{"CompileSyntaxErrorIsStatus3",
                    {"-l", "a\\b"},
                    3,
                    "error in regex syntax, line: 0 char: 3\n"},
        syntax_case{"ConsoleCompileSyntaxError", {"-VGR", "-l", "(a"}, 3, "2: syntax error\n"},
        syntax_case{"DepthReadAndIgnored", {"-p", "12", "-q", "-S", "-l", "a"}, 0, ""},
        syntax_case{"IdWithoutValues", {"-S", "-l", "a", "-i"}, 0, ""},
        syntax_case{"CompileFailure", {"-l", "a{300000}"}, 1, "DFA compilation failed.\n"}),
    [](const testing::TestParamInfo<syntax_case> &info) { return std::string(info.param.name); });

// The three graph options each leave an empty file, truncating one that already held data.
TEST(VornacCli, GraphOptionsLeaveEmptyFiles) {
    temp_dir dir;
    std::filesystem::create_directory(dir.file("keep"));
    // These contents must be gone afterwards: the size check expects zero bytes.
    write_file(dir.file("x.dot"), "old contents");
    const run_result r = vornac(
        {"-x", dir.file("x.dot"), "-X", dir.file("X.dot"), "-y", dir.file("y.dot"), "-l", "ab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (const char *name : {"x.dot", "X.dot", "y.dot"}) {
        ASSERT_TRUE(std::filesystem::exists(dir.file(name))) << name;
        EXPECT_EQ(std::filesystem::file_size(dir.file(name)), 0u) << name;
    }
}

TEST(VornacCli, ReadsTheFingerprintFromAFile) {
    temp_dir dir;
    // Same text as the -l syntax case, so the identical message shows a file is parsed the same
    // way, line breaks included.
    ASSERT_TRUE(write_file(dir.file("fp"), "ab\ncd\nef)"));
    const run_result bad = vornac({"-S", "-f", dir.file("fp")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "error in regex syntax, line: 2 char: 3\n");
    ASSERT_TRUE(write_file(dir.file("fp"), "ab\ncd"));
    // A valid file read with -f must still produce the store file.
    const run_result good = vornac({"-f", dir.file("fp"), "-s", dir.file("out")});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("out")));
}

TEST(VornacCli, RefusesFilesOfTenMillionBytes) {
    temp_dir dir;
    ASSERT_TRUE(write_file(dir.file("big"), ""));
    // resize_file fills the file with zero bytes up to 10,000,000, a size the program refuses; the
    // message names the size and is followed by the usage.
    std::filesystem::resize_file(dir.file("big"), 10000000);
    const run_result r = vornac({"-S", "-f", dir.file("big")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "too large regular expression (10000000 bytes)\n" + usage);

    // One byte less is read; the parse then stops at its first character.
    ASSERT_TRUE(write_file(dir.file("big"), ")"));
    std::filesystem::resize_file(dir.file("big"), 9999999);
    const run_result fits = vornac({"-S", "-f", dir.file("big")});
    EXPECT_EQ(fits.status, 1);
    EXPECT_EQ(fits.err, "error in regex syntax, line: 0 char: 1\n");
}

TEST(VornacCli, FolderAsInputCannotBeRead) {
    temp_dir dir;
    // The folder itself exists, so the message is the read failure, not the open failure a missing
    // path gives.
    const run_result r = vornac({"-S", "-f", dir.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "could not read file " + dir.path + "\n" + usage);
}

// Console mode: the progress thread prints the largest state count seen
// (0 before the compile starts), then the main thread prints the DFA's
// state count. "ab" makes four states: the start, the dead state, after
// `a`, after `ab`.
TEST(VornacCli, ConsoleModePrintsProgressAndStateCount) {
    const run_result r = vornac({"-VGR", "-l", "ab"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Splits stdout into lines; the first must be the initial 0 and the last the final state
    // count.
    std::istringstream lines(r.out);
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);)
        seen.push_back(line);
    ASSERT_GE(seen.size(), 2u) << r.out;
    EXPECT_EQ(seen.front(), "0");
    EXPECT_EQ(seen.back(), "4");
    // The thread may wake while the builder runs and print a count on the
    // way: the lines are counts that never fall and never pass the total.
    int last = 0;
    // Only the lines between the first and the last are checked here.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        // The digit check comes first because std::stoi would accept a number followed by other
        // text; an empty line passes find_first_not_of and needs its own check.
        ASSERT_EQ(seen[i].find_first_not_of("0123456789"), std::string::npos) << seen[i];
        ASSERT_FALSE(seen[i].empty());
        const int count = std::stoi(seen[i]);
        EXPECT_GE(count, last) << r.out;
        EXPECT_LE(count, 4) << r.out;
        last = count;
    }
}

TEST(VornacCli, ConsoleModeCompileFailurePrintsNoCount) {
    const run_result r = vornac({"-VGR", "-l", "a{300000}"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "DFA compilation failed.\n");
    // Stdout starts with the progress 0 and holds nothing but zeros and newlines: no state count
    // follows a failed compile.
    EXPECT_EQ(r.out.substr(0, 2), "0\n");
    EXPECT_EQ(r.out.find_first_not_of("0\n"), std::string::npos) << r.out;
}

// A failed store: status 1 with the usage text, or 2 in console mode; the
// target is never left half written and no temporary file stays behind.
TEST(VornacCli, StoreFailures) {
    temp_dir dir;
    const std::string missing = dir.file("missing/out");
    // A missing parent folder makes the open fail; the program then prints the store failure and
    // the usage, with status 1.
    const run_result r = vornac({"-s", missing, "-l", "a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "open: " + missing + ": No such file or directory\nDFA store to " + missing +
                         " failed\n" + usage);

    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    // With a folder as target the error comes from the rename onto it; console mode gives status 2
    // and no usage text.
    const run_result console = vornac({"-VGR", "-s", folder, "-l", "a"});
    EXPECT_EQ(console.status, 2);
    EXPECT_EQ(console.err,
              "rename: " + folder + ": Is a directory\nDFA store to " + folder + " failed\n");
    // Counts what is left in the test folder: only the created folder, so neither the missing
    // parent nor any temporary file was made or kept.
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "only the folder stays";
}

// -D prints the tree while compiling and the count-expression instructions
// after the DFA is built. For a(?>bc) the sub-DFA starts after the main
// DFA's three states (start, dead, after `a`).
TEST(VornacCli, DisplayListsTreeAndCountExpressions) {
    // Each regex with the text its output must end with; empty for "ab", which has no count
    // expression.
    const std::pair<const char *, std::string> cases[] = {
        {"a(?>b)", "Total number of Count_Exp instructions: 2\n"
                   "[b]{1,1}[branch 0, maximum simultaneous 1]\n"
                   "*** End of Branch 0\n"},
        {"a(?>*bc)", "Total number of Count_Exp instructions: 2\n"
                     "*** Sub-DFA processing [init state 3][branch 0, continuous]\n"
                     "*** End of Branch 0\n"},
        {"ab", ""},
    };
    for (const auto &[regex, tail] : cases) {
        const run_result r = vornac({"-D", "-l", regex});
        EXPECT_EQ(r.status, 0) << regex;
        EXPECT_EQ(r.err, "") << regex;
        // Stdout must start with the 27-character header.
        EXPECT_EQ(r.out.substr(0, 27), "Parsed regular expression:\n") << regex;
        ASSERT_GE(r.out.size(), tail.size()) << regex;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << regex;
        // "Total number" must first appear where the tail starts, so the instructions come after
        // everything else; for "ab" it must not appear at all.
        EXPECT_EQ(r.out.find("Total number"),
                  tail.empty() ? std::string::npos : r.out.size() - tail.size())
            << regex;
    }
}

} // namespace
