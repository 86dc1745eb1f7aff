// Command-line behaviour of tirvo_compile: usage, option errors, the -VGR
// rewrite, the -i conversion and files that cannot be opened, checked through
// the built program.
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string usage = "usage: tirvo_compile [options]\n"
                          "  -M, --VGR, -VGR\n"
                          "        VGR friendly output\n"
                          "  -S, --syntax-check\n"
                          "        Syntax check\n"
                          "  -l, --regex=string\n"
                          "        use given regular expression string\n"
                          "  -C, --case-insensitive\n"
                          "        regex is case-insensitive\n"
                          "  -f, --regex-file=file\n"
                          "        Read regular expression from file\n"
                          "  -s, --dfa-file=file\n"
                          "        Store DFA to file\n"
                          "  -x, --nfa-graph-file=file\n"
                          "        Store NFA graph in dot format to file\n"
                          "  --nfa-graph-file-before-renumbering=file\n"
                          "        Store NFA graph before renumbering dot format\n"
                          "  --nfa-closure-graph-file=file\n"
                          "        Store NFA graph with empty arc closure to file\n"
                          "  -X, --nfa-raw-graph-file\n"
                          "        Store unoptimized NFA graph in dot format to file\n"
                          "  -y, --dfa-graph-file=file\n"
                          "        Store final DFA graph in dot format to file\n"
                          "  -d, --compute-cannot-match\n"
                          "        Deprecated option (always on).\n"
                          "  -m, --match-cannot-match\n"
                          "        Deprecated option (not relevant in fp compilation).\n"
                          "  -e, --early-cannot-match\n"
                          "        Deprecated option (always on).\n"
                          "  -q, --quiet\n"
                          "        Quieter - do not give warnings\n"
                          "  -D, --show-parse-tree\n"
                          "        Show parsed regular expression structure\n"
                          "  --show-nfa\n"
                          "        Show final NFA states\n"
                          "  --show-superstates\n"
                          "        Show NFA superstates\n"
                          "  --parser-debug\n"
                          "        Show regex parser debug output\n"
                          "  -B, --show-byc\n"
                          "        Show compiled byte code\n"
                          "  --no-count-extension\n"
                          "        Expand all piece bounds into separate NFA states\n"
                          "  --no-main-count-extension\n"
                          "        Expand all piece bounds in the main regex\n"
                          "  --no-count-superstates\n"
                          "        Disable count states in superstate generation\n"
                          "  --show-variables\n"
                          "        List all variables used in this regular expression\n"
                          "  --progress\n"
                          "        Show some progress information during compilation\n"
                          "  -i, --tirvo-file-id=<id>\n"
                          "        Give numerical id to saved tirvo file (default 0)\n"
                          "  --low-level-DFA\n"
                          "        Make DFA file for low-level matching in parsers\n"
                          "\n"
                          "You have to specify -f or -l. You also have to specify -S or -s.\n";

run_result compile(std::vector<std::string> args, const std::string &input = "") {
    args.insert(args.begin(), TIRVO_COMPILE_PATH);
    return run_program(args, input);
}

struct usage_case {
    const char *name;
    std::vector<std::string> args;
    std::string message; // printed before the usage text
};

void PrintTo(const usage_case &c, std::ostream *os) {
    *os << c.name;
}

class UsageExit : public testing::TestWithParam<usage_case> {};

TEST_P(UsageExit, PrintsMessageThenUsageAndExitsWithOne) {
    const usage_case &c = GetParam();
    run_result r = compile(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + usage);
}

const usage_case usage_cases[] = {
    {"NoOptions", {}, ""},
    {"InputWithoutOutput", {"-l", "a"}, ""},
    {"OutputWithoutInput", {"-s", "out.fp"}, ""},
    {"OnlySyntaxCheck", {"-S"}, ""},
    {"TwoInputs", {"-S", "-l", "a", "-l", "b"}, "multiple -f or -l flags\n"},
    {"FileThenText", {"-S", "-f", "-", "-l", "b"}, "multiple -f or -l flags\n"},
    {"UnknownShortOption", {"-S", "-Z", "-l", "a"}, "error in command line options\n"},
    {"UnknownLongOption", {"-S", "--nope", "-l", "a"}, "error in command line options\n"},
    {"MissingShortArgument", {"-S", "-l"}, "error in command line options\n"},
    {"MissingLongArgument", {"-S", "--regex"}, "error in command line options\n"},
    {"VgrWithoutRewriteIsLetters", {"-S", "-l", "a", "-V"}, "error in command line options\n"},
    {"ArgumentLeftOver", {"-S", "-l", "a", "extra", "more"}, "unknown argument: extra\n"},
    {"FileIdWithSuffix",
     {"-S", "-l", "a", "-i", "12x"},
     "could not convert 12x to unsigned 32-bit int\n"},
    {"FileIdWithBlank",
     {"-S", "-l", "a", "-i", "12 "},
     "could not convert 12  to unsigned 32-bit int\n"},
    {"FileIdEmpty", {"-S", "-l", "a", "-i", ""}, "could not convert  to unsigned 32-bit int\n"},
    {"FileIdNegative",
     {"-S", "-l", "a", "-i", "-5"},
     "could not convert -5 to unsigned 32-bit int\n"},
    {"FileIdAbove32Bits",
     {"-S", "-l", "a", "--tirvo-file-id=4294967296"},
     "could not convert 4294967296 to unsigned 32-bit int\n"},
    {"MaxSuperstatesNotANumber",
     {"-S", "-l", "a", "--max-superstates=12x"},
     "could not convert 12x to unsigned 32-bit int\n"},
    {"InputFileMissing",
     {"-S", "-f", "/nonexistent/fp.txt"},
     "Could not open file /nonexistent/fp.txt: No such file or directory\n"},
    {"NfaGraphFileUnwritable",
     {"-S", "-l", "a", "-x", "/nonexistent/g.dot"},
     "Could not open file /nonexistent/g.dot: No such file or directory\n"},
    {"RawGraphFileUnwritable",
     {"-S", "-l", "a", "-X", "/nonexistent/g.dot"},
     "Could not open file /nonexistent/g.dot: No such file or directory\n"},
    {"DfaGraphFileUnwritable",
     {"-S", "-l", "a", "-y", "/nonexistent/g.dot"},
     "Could not open file /nonexistent/g.dot: No such file or directory\n"},
    {"ClosureGraphFileUnwritable",
     {"-S", "-l", "a", "--nfa-closure-graph-file=/nonexistent/g.dot"},
     "Could not open file /nonexistent/g.dot: No such file or directory\n"},
    {"BeforeRenumberingGraphFileUnwritable",
     {"-S", "-l", "a", "--nfa-graph-file-before-renumbering", "/nonexistent/g.dot"},
     "Could not open file /nonexistent/g.dot: No such file or directory\n"},
    // Options take effect in order: the bad file is reported before the
    // unknown option that follows it.
    {"FirstErrorWins",
     {"-S", "-f", "/nonexistent/a", "-Z"},
     "Could not open file /nonexistent/a: No such file or directory\n"},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, UsageExit, testing::ValuesIn(usage_cases),
                         [](const testing::TestParamInfo<usage_case> &i) { return i.param.name; });

struct accepted_case {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const accepted_case &c, std::ostream *os) {
    *os << c.name;
}

class Accepted : public testing::TestWithParam<accepted_case> {};

TEST_P(Accepted, SyntaxCheckSucceedsSilently) {
    run_result r = compile(GetParam().args, "abc");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

const accepted_case accepted_cases[] = {
    {"ShortOptions", {"-S", "-l", "abc"}},
    {"LongOptions", {"--syntax-check", "--regex=abc"}},
    {"VgrShortLong", {"-VGR", "-S", "-l", "abc"}},
    {"VgrLong", {"--VGR", "-S", "-l", "abc"}},
    {"VgrLetter", {"-M", "-S", "-l", "abc"}},
    {"VgrRewrittenInsideArgument", {"-S", "-l", "-VGR"}},
    {"DeprecatedOptionsIgnored",
     {"-d", "-m", "-e", "--compute-cannot-match", "--match-cannot-match", "--early-cannot-match",
      "-S", "-l", "a"}},
    {"FileIdPlain", {"-S", "-l", "a", "-i", "12"}},
    {"FileIdLargest", {"-S", "-l", "a", "-i", "4294967295"}},
    {"StandardInput", {"-S", "-f", "-"}},
    // -D would print the parse tree; -C prints nothing.
    {"BundledShortFlags", {"-SqC", "-l", "a"}},
    // A low-level DFA needs a situation at the end of every branch.
    {"EveryFlagOption",
     {"-S", "-C", "-q", "--no-count-extension", "--no-main-count-extension",
      "--no-count-superstates", "--low-level-DFA", "-l", "(?I{1})a"}},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, Accepted, testing::ValuesIn(accepted_cases),
                         [](const testing::TestParamInfo<accepted_case> &i) {
                             return i.param.name;
                         });

TEST(CommandLine, GraphFilesAreCreatedWhenTheOptionIsReadAndSyntaxCheckWritesNoFingerprint) {
    temp_dir dir;
    std::string graph = dir.file("g.dot");
    std::string fp = dir.file("out.fp");
    run_result r = compile({"-S", "-x", graph, "-s", fp, "-l", "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    bool graph_exists = false, fp_exists = true;
    EXPECT_EQ(read_file(graph, &graph_exists), "");
    EXPECT_TRUE(graph_exists);
    read_file(fp, &fp_exists);
    EXPECT_FALSE(fp_exists);
}

TEST(CommandLine, RepeatedGraphOptionCreatesBothFiles) {
    temp_dir dir;
    std::string first = dir.file("first.dot");
    std::string second = dir.file("second.dot");
    run_result r = compile({"-S", "-y", first, "-y", second, "-l", "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    bool a = false, b = false;
    read_file(first, &a);
    read_file(second, &b);
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

TEST(CommandLine, ReadsTheFingerprintFromAFile) {
    temp_dir dir;
    std::string path = dir.file("fp.txt");
    ASSERT_TRUE(write_file(path, "abc"));
    run_result r = compile({"-S", "-f", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Every listing on the standard output is checked: when the stream cannot
// take it (here a full device), the compile ends with status 5 and says so
// on a line of its own, and no fingerprint file is written after the lost
// listing. Each option is tried alone, once with -S where the listing comes
// before the syntax check's stop.
struct lost_listing_case {
    const char *name;
    std::vector<std::string> options;
};

void PrintTo(const lost_listing_case &c, std::ostream *os) {
    *os << c.name;
}

class LostListing : public testing::TestWithParam<lost_listing_case> {};

TEST_P(LostListing, EndsWithStatusFiveAndNoFingerprintFile) {
    temp_dir dir;
    std::string command = std::string("exec '") + TIRVO_COMPILE_PATH + "' -s '" +
                          dir.file("fp.out") + "' -l 'ab(?[v=1])'";
    for (const std::string &option : GetParam().options)
        command += " " + option;
    const run_result r = run_program({"/bin/sh", "-c", command + " > /dev/full"});
    EXPECT_EQ(r.status, 5);
    // In VGR mode the final status line is left out.
    const bool vgr = GetParam().options[0] == "-M";
    EXPECT_EQ(r.err, std::string("could not write standard output: No space left on device\n") +
                         (vgr ? "" : "error in fingerprint compiling: 5\n"));
    bool exists = true;
    read_file(dir.file("fp.out"), &exists);
    EXPECT_FALSE(exists);
}

const lost_listing_case lost_listing_cases[] = {
    {"ParseTree", {"-D"}},        {"ParseTreeInSyntaxCheck", {"-S", "-D"}},
    {"ByteCode", {"-B"}},         {"Variables", {"--show-variables"}},
    {"Nfa", {"--show-nfa"}},      {"Superstates", {"--show-superstates"}},
    {"Progress", {"--progress"}}, {"VgrProgress", {"-M", "--progress"}},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, LostListing, testing::ValuesIn(lost_listing_cases),
                         [](const testing::TestParamInfo<lost_listing_case> &i) {
                             return std::string(i.param.name);
                         });

// --help and --version of tirvo_compile and tirvo_fpinfo (vornac's are with
// its own tests): the text on the
// standard output and status 0; a malformed command line still ends with the
// usage text on the standard error stream and status 1.
struct info_case {
    const char *name;
    std::vector<std::string> command; // program and arguments
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const info_case &c, std::ostream *os) {
    *os << c.name;
}

class InformationOptions : public testing::TestWithParam<info_case> {};

TEST_P(InformationOptions, PrintOnStandardOutputAndSucceed) {
    const info_case &c = GetParam();
    const run_result r = run_program(c.command);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

const std::string fpinfo_usage = "usage: tirvo_fpinfo [-d] file...\n"
                                 "  -d    also print the loader's debug dump and DFA graphs\n"
                                 "  --help, --version\n"
                                 "        this text, or the program's version, and nothing else\n";

const info_case info_cases[] = {
    {"CompileHelp", {TIRVO_COMPILE_PATH, "--help"}, 0, usage, ""},
    {"CompileHelpBeforeOtherOptions",
     {TIRVO_COMPILE_PATH, "--help", "-S", "-l", "a"},
     0,
     usage,
     ""},
    {"CompileVersion", {TIRVO_COMPILE_PATH, "--version"}, 0, "tirvo_compile 0.3.0\n", ""},
    {"CompileMalformed",
     {TIRVO_COMPILE_PATH, "--helpme"},
     1,
     "",
     "error in command line options\n" + usage},
    {"FpinfoHelp", {TIRVO_FPINFO_PATH, "--help"}, 0, fpinfo_usage, ""},
    {"FpinfoVersion", {TIRVO_FPINFO_PATH, "--version"}, 0, "tirvo_fpinfo 0.3.0\n", ""},
    {"FpinfoWithoutFile", {TIRVO_FPINFO_PATH}, 1, "", fpinfo_usage},
    {"FpinfoUnknownOption", {TIRVO_FPINFO_PATH, "-x", "f"}, 1, "", fpinfo_usage},
};

INSTANTIATE_TEST_SUITE_P(Programs, InformationOptions, testing::ValuesIn(info_cases),
                         [](const testing::TestParamInfo<info_case> &i) {
                             return std::string(i.param.name);
                         });

// A read error of the fingerprint text names the file and the reason and
// ends the compile with status 2.
TEST(InputReadError, NamesTheFileAndTheReason) {
    const run_result r = run_program({TIRVO_COMPILE_PATH, "-S", "-f", "/"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fread failed: /: Is a directory\n");
}

} // namespace

namespace {

// The lines of `text` that start with `prefix`.
std::string lines_starting(const std::string &text, const std::string &prefix) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, prefix.size(), prefix) == 0)
            out += text.substr(at, end - at);
        at = end;
    }
    return out;
}

// tirvo_fpinfo on a file with counting sets: one counting state (the gap
// [ab]{0,2} while it runs) of four, one slot of one youngest value, and 16
// bytes per stream (the position and the slot's start); the same fingerprint
// without counting sets has none and no such line.
TEST(FpinfoCountingSets, NamesTheSlotsAndTheMemoryPerStream) {
    temp_dir dir;
    const std::string fp = dir.file("gap.tfp");
    for (const bool sets : {true, false}) {
        std::vector<std::string> compile = {TIRVO_COMPILE_PATH,     "-q", "-s", fp, "-l",
                                            ".*a[ab]{0,2}c(?[v=1])"};
        if (!sets)
            compile.push_back("--no-counting-sets");
        ASSERT_EQ(run_program(compile).status, 0);
        const run_result r = run_program({TIRVO_FPINFO_PATH, fp});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.out, "    counting sets:"),
                  sets ? "    counting sets: 1 counting states, 16 bytes per stream; counters: c0 "
                         "count 2 youngest\n"
                       : "");
    }
}

// tirvo_fpinfo on a file whose branches were split: the start DFAs are DFA 0
// and the last ones (a sub-expression keeps DFA 1). One DFA per branch with
// --group-budget=1; the sub-expression's DFA stays where the parser put it.
TEST(FpinfoStartDfas, NamesDfaZeroAndTheLastOnes) {
    temp_dir dir;
    const std::string fp = dir.file("groups.tfp");
    struct start_case {
        const char *budget;
        const char *lines;
    } const cases[] = {
        {"--group-budget=1", "DFAs: 4\nstart DFAs: 3 (0, 2, 3)\n"},
        {"--group-budget=0", "DFAs: 2\n"},
    };
    for (const start_case &c : cases) {
        ASSERT_EQ(run_program({TIRVO_COMPILE_PATH, "-q", "-s", fp, c.budget, "-l",
                               "(?I{1}).*a.*b(?>c)|(?I{2}).*c.*d|(?I{3})e"})
                      .status,
                  0);
        const run_result r = run_program({TIRVO_FPINFO_PATH, fp});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_starting(r.out, "DFAs:") + lines_starting(r.out, "start DFAs:"), c.lines)
            << c.budget;
    }
}

// --progress names the split and every group: "(?I{1})a" dies after one
// byte (3 superstates: the start, after a with its program, and the dead
// end); ".*b.*c" keeps searching with one loop after its leading .* (3: the
// start, after b, after c with its program). Neither fits a budget of 1
// together; each alone gets the full limit.
TEST(ProgressOfBranchGroups, NamesTheSplitAndEveryGroup) {
    temp_dir dir;
    const run_result r = run_program({TIRVO_COMPILE_PATH, "-q", "--progress", "--group-budget=1",
                                      "-s", dir.file("g.tfp"), "-l", "(?I{1})a|(?I{2}).*b.*c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_starting(r.out, "the ") + lines_starting(r.out, "a group"),
              "the 2 branches of the main expression pass 1 superstates: splitting them into "
              "groups\n"
              "a group of 1 branches that die: 3 superstates\n"
              "a group of 1 branches with loops: 3 superstates\n");
}

} // namespace
