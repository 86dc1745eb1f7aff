// The fingerprint grammar through the built tirvo_compile: parse-tree dumps
// (-D), variable listings (--show-variables), messages and exit statuses of a
// syntax check (-S, which at this stage stops after the parse and its
// listings).
//
// Locations in the expectations follow the scanner's rule: a token's range
// runs from the end of the previous rule's range to the position after the
// byte it had to read to find its own end, and an empty construct (such as
// the empty bound of a piece) sits at the scanner's position when it is
// reduced, that is after the look-ahead token. On one line the columns equal
// the offsets, so "1-1,0-3" is offsets 0 to 3.
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs the built compiler with the given arguments and returns its run_result: status, standard
// output and standard error, the three things each case compares. The vector is taken by value, so
// the insert below changes only this copy. The case's own args stay as written for printing and
// for any later run.
run_result compile(std::vector<std::string> args) {
    // The path goes first, ahead of every option, as the program name of the argument vector.
    args.insert(args.begin(), TIRVO_COMPILE_PATH);
    // The result is handed back unchanged. Expected strings therefore carry every newline the
    // program writes, down to the last one.
    return run_program(args);
}

// The last line of standard error whenever a fingerprint is refused. Refused cases append it after
// their messages and expect status 1. Cases that only warn, and the -M case in the errors array,
// expect no such line.
const std::string failed = "error in fingerprint compiling: 1\n";

// One run of the compiler and everything it must produce. The three expected fields are compared
// whole, so a single extra blank or newline fails the case. An empty string means the stream must
// stay empty.
struct cli_case {
    // Used unchanged as the suffix of the generated test name by each suite's name generator.
    // Within one array it must therefore be unique and made only of letters, digits and
    // underscores, as gtest requires of parameter names.
    const char *name;
    // Options and fingerprint text, without the program path that compile adds. The text follows
    // -l, and its locations such as 1-1,0-3 are counted from its first byte.
    std::vector<std::string> args;
    // Expected standard output: the tree printed for -D and the listing printed for
    // --show-variables, in that order when both are given.
    std::string out;
    // Expected standard error. Each message carries the <cmdline arg>: prefix and a
    // line-and-column range, except under -M, where only offsets are printed, as in "0-5: invalid
    // bounds".
    std::string err;
    // Expected exit status: 0 when the text is accepted, warnings included, and 1 for every
    // refused text in these arrays.
    int status;
};

// gtest calls this to print a parameter in failure output; without it the struct would be dumped
// as raw bytes. Writing only the name keeps the report short and points at the array entry to look
// at.
void PrintTo(const cli_case &c, std::ostream *os) {
    *os << c.name;
}

// Fixture with no state of its own. Each of the five INSTANTIATE_TEST_SUITE_P calls below feeds it
// one array of cases, and all of them run the same single test body.
class GrammarCli : public testing::TestWithParam<cli_case> {};

// Runs the case once, then checks status, output and error. All three are EXPECT checks, so a
// wrong status still lets the output and error differences be reported from the same run.
TEST_P(GrammarCli, PrintsTreeMessagesAndStatus) {
    const cli_case &c = GetParam();
    run_result r = compile(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// The sid element that the end of a branch adds for situation `s`, located
// at `where`, at indentation 2.
std::string sid_elem(const std::string &where, int s) {
    // The varexp header and its oper line share indentation 2; the literal argument sits at 4 and
    // its value at 6. For example, sid_elem("1-1,12-12", 5) yields an element with the empty range
    // at 12 and value 5, which is what the end of the first branch of "(?I{5})abc|def" adds.
    return "  varexp@" + where + " (bound 1):\n" +
           "  oper: sid, num_args = 1, result_size = 0\n"
           "    oper: literal, num_args = 0, result_size = 0\n"
           "      value: " +
           std::to_string(s) + "\n";
}

// clang-format off
const cli_case trees[] = {
    {"EmptyInputHasNoBranches", {"-S", "-D", "--show-variables", "-l", ""},
     "re@1-1,1-1: 0 branches\nVariables:\n", "", 0},
    // "-VGR" is rewritten also as an option argument, so the text is "--VGR".
    {"VgrRewriteReachesTheRegexArgument", {"-S", "-D", "-l", "-VGR"},
     "re@1-1,0-6: 1 branches\n"
     "branch@1-1,0-6:\n"
     "  piece@1-1,0-3: -\n"
     "  piece@1-1,2-4: -\n"
     "  piece@1-1,3-5: V\n"
     "  piece@1-1,4-6: G\n"
     "  piece@1-1,5-6: R\n", "", 0},
    {"BoundsArePrintedUnlessOneAndOne", {"-S", "-D", "-l", "a*b{2,5}"},
     "re@1-1,0-9: 1 branches\n"
     "branch@1-1,0-9:\n"
     "  piece@1-1,0-3: min: 0, max: Inf a\n"
     "  piece@1-1,3-9: min: 2, max: 5 b\n", "", 0},
    {"GroupPrintsItsRegexFurtherIn", {"-S", "-D", "-l", "(ab)+c"},
     "re@1-1,0-7: 1 branches\n"
     "branch@1-1,0-7:\n"
     "  piece@1-1,0-6: min: 1, max: Inf \n"
     "    re@1-1,2-5: 1 branches\n"
     "    branch@1-1,2-5:\n"
     "      piece@1-1,2-4: a\n"
     "      piece@1-1,3-5: b\n"
     "  piece@1-1,6-7: c\n", "", 0},
    {"AssertionMayRepeatZeroOneOrInfTimes", {"-S", "-D", "-l", "\\z*"},
     "re@1-1,0-4: 1 branches\n"
     "branch@1-1,0-4:\n"
     "  piece@1-1,0-4: min: 0, max: Inf \\z\n", "", 0},
    {"CaseInsensitiveRangeAddsTheOtherCase", {"-S", "-D", "-l", "(?i)[a-f]"},
     "re@1-1,0-10: 1 branches\n"
     "branch@1-1,0-10:\n"
     "  piece@1-1,5-10: [A-Fa-f]\n", "", 0},
    {"RangeOverAllLettersIsNotFolded", {"-S", "-D", "-l", "(?i)[0-z]"},
     "re@1-1,0-10: 1 branches\n"
     "branch@1-1,0-10:\n"
     "  piece@1-1,5-10: [0-z]\n", "", 0},
    {"CaseInsensitiveLetters", {"-S", "-D", "-l", "(?i)ab"},
     "re@1-1,0-7: 1 branches\n"
     "branch@1-1,0-7:\n"
     "  piece@1-1,5-7: [Aa]\n"
     "  piece@1-1,6-7: [Bb]\n", "", 0},
    {"DeprecatedCaseInsensitiveUntilEnd", {"-S", "-D", "-l", "\\Cab\\Ec"},
     "re@1-1,0-8: 1 branches\n"
     "branch@1-1,0-8:\n"
     "  piece@1-1,3-5: [Aa]\n"
     "  piece@1-1,4-7: [Bb]\n"
     "  piece@1-1,7-8: c\n",
     "<cmdline arg>:1-1,0-3: warning: using deprecated syntax \\C\n", 0},
    {"EndOfCaseInsensitiveAlsoEndsOptionC", {"-S", "-D", "-C", "-l", "a\\Eb"},
     "re@1-1,0-5: 1 branches\n"
     "branch@1-1,0-5:\n"
     "  piece@1-1,0-4: [Aa]\n"
     "  piece@1-1,4-5: b\n", "", 0},
    {"EmptyBracketIsTheEmptySet", {"-S", "-D", "-l", "[]"},
     "re@1-1,0-3: 1 branches\n"
     "branch@1-1,0-3:\n"
     "  piece@1-1,0-3: []\n", "", 0},
    {"NegatedEmptyBracketIsEveryByte", {"-S", "-D", "-l", "[^]"},
     "re@1-1,0-4: 1 branches\n"
     "branch@1-1,0-4:\n"
     "  piece@1-1,0-4: [^]\n", "", 0},
    {"BitmaskSelectsTheBytesWithTheMaskedValue", {"-S", "-D", "-l", "\\xF0\\&\\x40"},
     "re@1-1,0-11: 1 branches\n"
     "branch@1-1,0-11:\n"
     "  piece@1-1,0-11: [@-O]\n", "", 0},
    {"DotHoldsMissingDataByDefault", {"-S", "-D", "-l", "."},
     "re@1-1,0-2: 1 branches\n"
     "branch@1-1,0-2:\n"
     "  piece@1-1,0-2: [\\x00-\\m]\n", "", 0},
    {"DotWithoutSLacksLineFeedAndMissingData", {"-S", "-D", "-l", "(?-s)."},
     "re@1-1,0-7: 1 branches\n"
     "branch@1-1,0-7:\n"
     "  piece@1-1,6-7: [^\\n]\n", "", 0},
    {"SituationEndsEveryLaterBranch", {"-S", "-D", "-l", "(?I{5})abc|def"},
     "re@1-1,0-15: 2 branches\n"
     "branch@1-1,0-12:\n"
     "  piece@1-1,8-10: a\n"
     "  piece@1-1,9-11: b\n"
     "  piece@1-1,10-12: c\n" + sid_elem("1-1,12-12", 5) +
     "branch@1-1,12-15:\n"
     "  piece@1-1,12-14: d\n"
     "  piece@1-1,13-15: e\n"
     "  piece@1-1,14-15: f\n" + sid_elem("1-1,15-15", 5), "", 0},
    {"FirstBranchOfOnlyASituationIsDropped", {"-S", "-D", "-l", "(?I{5})|abc"},
     "re@1-1,0-12: 1 branches\n"
     "branch@1-1,9-12:\n"
     "  piece@1-1,9-11: a\n"
     "  piece@1-1,10-12: b\n"
     "  piece@1-1,11-12: c\n" + sid_elem("1-1,12-12", 5), "", 0},
    {"VariableExpressionWithUnlimitedBound", {"-S", "-D", "--show-variables", "-l", "(?[* x++])"},
     "re@1-1,0-11: 1 branches\n"
     "branch@1-1,0-11:\n"
     "  varexp@1-1,0-11 (bound *):\n"
     "  oper: post++, num_args = 1, result_size = 1\n"
     "    oper: variable, num_args = 0, result_size = 1\n"
     "      name: x, shared: 0\n"
     "Variables:\n"
     "  x@1 (id 0)\n", "", 0},
    {"SharedVariableOfThirtyTwoBits", {"-S", "-D", "--show-variables", "-l", "(?[$x@32 += 5])"},
     "re@1-1,0-16: 1 branches\n"
     "branch@1-1,0-16:\n"
     "  varexp@1-1,0-16 (bound 1):\n"
     "  oper: +=, num_args = 2, result_size = 32\n"
     "    oper: variable, num_args = 0, result_size = 32\n"
     "      name: x, shared: 1\n"
     "    oper: literal, num_args = 0, result_size = 8\n"
     "      value: 5\n"
     "Variables:\n"
     "  $x@32 (id 0)\n", "", 0},
    {"AssignmentBindsTighterThanConditional", {"-S", "-D", "-l", "(?[a = b ? c : d])"},
     "re@1-1,0-19: 1 branches\n"
     "branch@1-1,0-19:\n"
     "  varexp@1-1,0-19 (bound 1):\n"
     "  oper: ?:, num_args = 3, result_size = 1\n"
     "    oper: =, num_args = 2, result_size = 1\n"
     "      oper: variable, num_args = 0, result_size = 1\n"
     "        name: a, shared: 0\n"
     "      oper: variable, num_args = 0, result_size = 1\n"
     "        name: b, shared: 0\n"
     "    oper: variable, num_args = 0, result_size = 1\n"
     "      name: c, shared: 0\n"
     "    oper: variable, num_args = 0, result_size = 1\n"
     "      name: d, shared: 0\n", "", 0},
    {"ImplicationBindsLooserThanSequence", {"-S", "-D", "-l", "(?[a -> b , c])"},
     "re@1-1,0-16: 1 branches\n"
     "branch@1-1,0-16:\n"
     "  varexp@1-1,0-16 (bound 1):\n"
     "  oper: ->, num_args = 2, result_size = 0\n"
     "    oper: variable, num_args = 0, result_size = 1\n"
     "      name: a, shared: 0\n"
     "    oper: ,, num_args = 2, result_size = 1\n"
     "      oper: variable, num_args = 0, result_size = 1\n"
     "        name: b, shared: 0\n"
     "      oper: variable, num_args = 0, result_size = 1\n"
     "        name: c, shared: 0\n", "", 0},
    {"RegexArgumentIsPrintedUnderItsNode", {"-S", "-D", "-l", "(?[regex{3}(ab)])"},
     "re@1-1,0-18: 1 branches\n"
     "branch@1-1,0-18:\n"
     "  varexp@1-1,0-18 (bound 1):\n"
     "  oper: subexp, num_args = 0, result_size = 0\n"
     "    subexp (bound 3):\n"
     "    re@1-1,13-16: 1 branches\n"
     "    branch@1-1,13-16:\n"
     "      piece@1-1,13-15: a\n"
     "      piece@1-1,14-16: b\n", "", 0},
    {"SubexpressionAfterVariableExpression", {"-S", "-D", "--show-variables", "-l", "a(?[x=1])(?>b)"},
     "re@1-1,0-15: 1 branches\n"
     "branch@1-1,0-10:\n"
     "  piece@1-1,0-5: a\n"
     "  varexp@1-1,2-10 (bound 1):\n"
     "  oper: =, num_args = 2, result_size = 1\n"
     "    oper: variable, num_args = 0, result_size = 1\n"
     "      name: x, shared: 0\n"
     "    oper: literal, num_args = 0, result_size = 1\n"
     "      value: 1\n"
     "  varexp@1-1,10-15 (bound 1):\n"
     "  oper: subexp, num_args = 0, result_size = 0\n"
     "    subexp (bound 1):\n"
     "    re@1-1,13-15: 1 branches\n"
     "    branch@1-1,13-15:\n"
     "      piece@1-1,13-15: b\n"
     "      varexp@1-1,15-15 (bound 1):\n"
     "      oper: cancel, num_args = 0, result_size = 0\n"
     "Variables:\n"
     "  x@1 (id 0)\n", "", 0},
    {"VgrPrintsOffsets", {"-M", "-S", "-D", "-l", "ab(?[x++])"},
     "re@0-11: 1 branches\n"
     "branch@0-11:\n"
     "  piece@0-3: a\n"
     "  piece@2-6: b\n"
     "  varexp@3-11 (bound 1):\n"
     "  oper: post++, num_args = 1, result_size = 1\n"
     "    oper: variable, num_args = 0, result_size = 1\n"
     "      name: x, shared: 0\n", "", 0},
    {"LowLevelDotIsEveryByte", {"--low-level-DFA", "-S", "-D", "-l", "(?I{1})."},
     "re@1-1,0-9: 1 branches\n"
     "branch@1-1,0-9:\n"
     "  piece@1-1,8-9: [^]\n" + sid_elem("1-1,9-9", 1), "", 0},
};
// Every case in trees passes -S and -D and expects status 0, with standard error empty except for
// the deprecated \C warning. Location trace: in "a*b{2,5}", a* must read b at offset 2 to see its
// bound has ended, so it spans 0-3. b{2,5} then starts at 3 and reads the end of the text at
// offset 8, so it spans 3-9. The re and branch therefore span 0-9. The lambda names each test
// after its case, e.g. Dumps/GrammarCli.PrintsTreeMessagesAndStatus/EmptyInputHasNoBranches.
INSTANTIATE_TEST_SUITE_P(Dumps, GrammarCli, testing::ValuesIn(trees),
                         [](const testing::TestParamInfo<cli_case> &i) { return i.param.name; });

// Every case passes -S and expects empty standard output. This holds even for ZeroBound, which
// also gives -D, so no tree is printed once the text is refused. Accepted neighbours pin each
// limit: a{4294967294} passes where a{4294967295} is refused, and a bound of 31 passes where 32 is
// refused. Cases that only warn keep status 0 and lack the final failed line.
// ScannerErrorBecomesTokError expects two messages over one range, the scanner's first and the
// parser's after it.
const cli_case errors[] = {
    {"ZeroBound", {"-S", "-D", "-l", "a{0}"}, "",
     "<cmdline arg>:1-1,0-5: invalid bounds\n" + failed, 1},
    {"ZeroUpperBound", {"-S", "-l", "a{,0}"}, "",
     "<cmdline arg>:1-1,0-6: invalid bounds\n" + failed, 1},
    {"ReversedBounds", {"-S", "-l", "a{3,2}"}, "",
     "<cmdline arg>:1-1,0-7: invalid bounds\n" + failed, 1},
    {"ReversedBoundsOfAModifierGroup", {"-S", "-l", "(?i:a){3,2}"}, "",
     "<cmdline arg>:1-1,0-12: invalid bounds\n" + failed, 1},
    {"BoundOfAllOnesIsTooLarge", {"-S", "-l", "a{4294967295}"}, "",
     "<cmdline arg>:1-1,2-14: too large bound\n" + failed, 1},
    {"LargestBound", {"-S", "-l", "a{4294967294}"}, "", "", 0},
    {"AssertionWithBoundTwo", {"-S", "-l", "\\z{2}"}, "",
     "<cmdline arg>:1-1,0-6: you can't give other bounds than 0, 1, andInf for an assertion\n" +
         failed, 1},
    {"AssertionOptional", {"-S", "-l", "\\z?"}, "", "", 0},
    {"RangeEndBeforeBegin", {"-S", "-l", "(?i)[a-Z]"}, "",
     "<cmdline arg>:1-1,6-9: range end is before range begin\n" + failed, 1},
    {"CaseInsensitiveRangeMixingLetters", {"-S", "-l", "(?i)[0-Z]"}, "",
     "<cmdline arg>:1-1,6-9: In case insensitive mode, any range that contains alphabets must "
     "either contain only uppercase alphabets or only lowercase alphabets, or all uppercase and "
     "lowercase alphabets\n" + failed, 1},
    {"BitmaskWarnsWhenCaseInsensitive", {"-S", "-l", "(?i)a\\&a"}, "",
     "<cmdline arg>:1-1,5-9: warning: warning: case insensitive mode is ignored with bitmask "
     "operator \\&\n", 0},
    {"BitmaskOfSpecialSymbol", {"-S", "-l", "\\m\\&a"}, "",
     "<cmdline arg>:1-1,0-6: Bitmask operator \\& is only allowed between ordinary characters\n" +
         failed, 1},
    {"RangeMissingItsEnd", {"-S", "-l", "[a-]"}, "",
     "<cmdline arg>:1-1,4-5: syntax error, unexpected ']', expecting a character\n" + failed, 1},
    {"HyphenFirstInBracket", {"-S", "-l", "[-a]"}, "",
     "<cmdline arg>:1-1,2-3: syntax error, unexpected '-'\n" + failed, 1},
    {"LeadingBar", {"-S", "-l", "|a"}, "",
     "<cmdline arg>:1-1,0-2: syntax error, unexpected '|'\n" + failed, 1},
    {"TwoBars", {"-S", "-l", "a||b"}, "",
     "<cmdline arg>:1-1,3-4: syntax error, unexpected '|'\n" + failed, 1},
    {"TwoBounds", {"-S", "-l", "a{2}{3}"}, "",
     "<cmdline arg>:1-1,5-6: syntax error, unexpected '{', expecting end of fingerprint\n" +
         failed, 1},
    {"BoundAfterSimpleModifier", {"-S", "-l", "(?i)*"}, "",
     "<cmdline arg>:1-1,5-6: syntax error, unexpected '*', expecting end of fingerprint\n" +
         failed, 1},
    {"BoundAfterSituation", {"-S", "-l", "(?I{5})*"}, "",
     "<cmdline arg>:1-1,8-9: syntax error, unexpected '*', expecting end of fingerprint\n" +
         failed, 1},
    {"UnclosedVariableExpression", {"-S", "-l", "(?[x"}, "",
     "<cmdline arg>:1-1,4-5: syntax error, unexpected end of fingerprint\n" + failed, 1},
    {"ConditionTestsOnlyBits", {"-S", "-l", "a(?{x == 2})"}, "",
     "<cmdline arg>:1-1,10-11: syntax error, unexpected number 2, expecting 0 or 1\n" +
         failed, 1},
    // Syntax errors name what was read and what would have done in the
    // words of the text: operators, "a number", "end of fingerprint".
    {"ExpectedOperatorsInSourceWords", {"-S", "-l", "a(?{x 1})"}, "",
     "<cmdline arg>:1-1,7-8: syntax error, unexpected number 1, expecting == or != or ^= or "
     "'='\n" + failed, 1},
    {"UnexpectedNameWhereANumberMustStand", {"-S", "-l", "a(?{$offset < y})"}, "",
     "<cmdline arg>:1-1,15-16: syntax error, unexpected name y, expecting a number\n" + failed,
     1},
    {"UnexpectedCharacterAfterCondition", {"-S", "-q", "-l", "a(?{x==1})b"}, "",
     "<cmdline arg>:1-1,11-12: syntax error, unexpected 'b', expecting end of fingerprint\n" +
         failed, 1},
    {"UnexpectedHexCharacterAsWritten", {"-S", "-q", "-l", "a(?{x==1})\\x0a"}, "",
     "<cmdline arg>:1-1,11-15: syntax error, unexpected '\\x0a', expecting end of "
     "fingerprint\n" + failed, 1},
    {"UnexpectedCast", {"-S", "-l", "ab(?{(uint8_t) x})"}, "",
     "<cmdline arg>:1-1,6-15: syntax error, unexpected cast (uint8_t), expecting $offset or a "
     "variable name or ignore\n" + failed, 1},
    {"UnexpectedLargeNumber", {"-S", "-l", "a(?{x == 99999999999})"}, "",
     "<cmdline arg>:1-1,10-21: syntax error, unexpected number 99999999999, expecting 0 or 1\n" +
         failed, 1},
    {"ScannerErrorBecomesTokError", {"-S", "-l", "a{09}"}, "",
     "<cmdline arg>:1-1,3-5: expected integer, got 09\n"
     "<cmdline arg>:1-1,3-5: syntax error, unexpected invalid text, expecting a number or ','\n" + failed, 1},
    {"EmptyLaterBranch", {"-S", "-l", "abc|(?I{5})"}, "",
     "<cmdline arg>:1-1,0-12: empty branch not allowed\n" + failed, 1},
    {"EmptyBranchInGroup", {"-S", "-l", "(a|(?i))"}, "",
     "<cmdline arg>:1-1,2-8: empty branch not allowed\n" + failed, 1},
    {"SubexpressionNeedsAnElementBefore", {"-S", "-l", "(?>def)"}, "",
     "<cmdline arg>:1-1,0-4: syntax error, unexpected (?>\n" + failed, 1},
    {"VariableExpressionInSubexpression", {"-S", "-l", "abc(?>de(?[x=1])f)"}, "",
     "<cmdline arg>:1-1,9-17: you can't use (?[...]) within (?>...)\n" + failed, 1},
    {"SubexpressionBoundAbove31", {"-S", "-l", "a(?>{32}b)"}, "",
     "<cmdline arg>:1-1,6-8: Too large subexpression count bound: 32 (max 31)\n" + failed, 1},
    {"VariableExpressionBoundAbove31", {"-S", "-l", "(?[{32} x++])"}, "",
     "<cmdline arg>:1-1,5-7: Too large subexpression count bound: 32 (max 31)\n" + failed, 1},
    {"VariableExpressionBound31", {"-S", "-l", "(?[{31} x++])"}, "", "", 0},
    {"UnknownVariableSize", {"-S", "-l", "(?[x@12])"}, "",
     "<cmdline arg>:1-1,5-8: unknown variable size: 12\n" + failed, 1},
    // Numbers too large for their field are refused, never cut to it.
    {"SituationBeyond32Bits", {"-S", "-l", "(?I{99999999999})a"}, "",
     "<cmdline arg>:1-1,5-16: situation 99999999999 does not fit in 32 bits (the largest is "
     "4294967295)\n" + failed, 1},
    {"LargestSituation", {"-S", "-l", "(?I{4294967295})a"}, "", "", 0},
    {"DeprecatedSituationBeyond32Bits", {"-S", "-q", "-l", "\\s{4294967296}a"}, "",
     "<cmdline arg>:1-1,4-14: situation 4294967296 does not fit in 32 bits (the largest is "
     "4294967295)\n" + failed, 1},
    {"SidArgumentBeyond32Bits", {"-S", "-l", "a(?[sid(99999999999)])"}, "",
     "<cmdline arg>:1-1,9-20: situation 99999999999 does not fit in 32 bits (the largest is "
     "4294967295)\n" + failed, 1},
    {"VariableSizeIsNotCutTo32Bits", {"-S", "-l", "(?[x@4294967304])"}, "",
     "<cmdline arg>:1-1,5-16: unknown variable size: 4294967304\n" + failed, 1},
    {"CrcLengthBeyond32Bits", {"-S", "-l", "a(?[CRC(4294967296)])"}, "",
     "<cmdline arg>:1-1,9-19: length 4294967296 does not fit in 32 bits (the largest is "
     "4294967295)\n" + failed, 1},
    {"ParseDecLengthBeyond32Bits", {"-S", "-l", "a(?[parse_dec(99999999999)])"}, "",
     "<cmdline arg>:1-1,15-26: length 99999999999 does not fit in 32 bits (the largest is "
     "4294967295)\n" + failed, 1},
    {"OffsetConditionBeyond32Bits", {"-S", "-l", "a(?{$offset < 4294967296})"}, "",
     "<cmdline arg>:1-1,15-25: offset 4294967296 does not fit in 32 bits (the largest is "
     "4294967295)\n" + failed, 1},
    // A skip takes 64 bits.
    {"SkipTakes64Bits", {"-S", "-l", "a(?[skip(99999999999)])"}, "", "", 0},
    {"VoidCondition", {"-S", "-l", "(?[void -> x = 1])"}, "",
     "<cmdline arg>:1-1,4-17: void type condition\n" + failed, 1},
    {"SidWithoutSituation", {"-S", "-l", "(?[sid()])"}, "",
     "<cmdline arg>:1-1,4-9: sid() has no effect here because the current situation has not "
     "been set by (?I{...})\n" + failed, 1},
    {"ParseBeLength", {"-S", "-l", "(?[parse_be(12)])"}, "",
     "<cmdline arg>:1-1,4-16: Length for parse_be() must be 8, 16, 24, 32, 40, 48, 56, or 64 "
     "(was 12)\n" + failed, 1},
    {"ParseLeLength", {"-S", "-l", "(?[parse_le(0)])"}, "",
     "<cmdline arg>:1-1,4-15: Length for parse_le() must be 8, 16, 24, 32, 40, 48, 56, or 64 "
     "(was 0)\n" + failed, 1},
    {"ConditionWithoutEffect", {"-S", "-l", "abc(?{x == 1})"}, "",
     "<cmdline arg>:1-1,7-13: warning: statement with no effect\n", 0},
    {"QuietSuppressesWarnings", {"-q", "-S", "-l", "abc(?{x == 1})"}, "", "", 0},
    {"VgrMessagesHaveOffsetsAndNoFinalLine", {"-M", "-S", "-D", "-l", "a{0}"}, "",
     "0-5: invalid bounds\n", 1},
    {"VgrIsQuiet", {"-VGR", "-S", "-l", "\\Ca"}, "", "", 0},
};
// Under -M, VgrMessagesHaveOffsetsAndNoFinalLine expects its message with offsets only and no
// failed line, yet the status stays 1. VgrIsQuiet expects even the deprecated \C warning to be
// silent under -VGR.
INSTANTIATE_TEST_SUITE_P(Messages, GrammarCli, testing::ValuesIn(errors),
                         [](const testing::TestParamInfo<cli_case> &i) { return i.param.name; });

// Warning texts shared by several cases below. Each lacks its location, which the case prepends as
// <cmdline arg>: plus the range. This one names (?i), so it fits only cases that set (?i) before
// the marker; the (?-s) case spells its whole text out instead.
const std::string dropped_i =
    "warning: the situation marker drops the modifiers (?i) set before it (a marker starts "
    "again from the modifiers around it); write them after the marker\n";
const std::string indented =
    "warning: a blank at the start of a continued line is matched literally (line ends are "
    "skipped, blanks are not); write (?x) to skip blanks, or \\x20 for a blank\n";
// Used for the four cases where a program, condition or subexpression follows .* or [^\n]*. Its
// range covers that element, not the loop. No warning is expected after a narrow class (\d*),
// after a bounded loop (.{3}), or when nothing follows .*.
const std::string every_byte =
    "warning: this program stands right after a loop over any byte (such as .*), so it runs at "
    "every byte of the stream after it, which costs speed; put it after text that matches less "
    "often\n";
// Used only by cases that compile without -S and pass -s /dev/null. The range covers the whole
// fingerprint, so for the empty text it is the empty range 1-1,1-1. A sid() call in the text is
// enough to keep it silent, as SidCallReports expects.
const std::string no_situation =
    "warning: the fingerprint reports no situation (no branch ends after a situation marker "
    "(?I{n}) and no sid() is called), so a match is never seen; the file is written all the "
    "same\n";

// Warnings about text that does not do what it seems to; each is silent
// under -q and -M, and where the text says what it means.
const cli_case warnings[] = {
    {"ModifierDroppedBySituation", {"-S", "-l", "(?i)(?I{5})abc"}, "",
     "<cmdline arg>:1-1,5-12: " + dropped_i, 0},
    {"ModifierTurnedOffIsDroppedToo", {"-S", "-l", "(?-s)a(?I{5})b"}, "",
     "<cmdline arg>:1-1,7-14: warning: the situation marker drops the modifiers (?-s) set before "
     "it (a marker starts again from the modifiers around it); write them after the marker\n", 0},
    {"ModifiersAfterTheMarkerAreKept", {"-S", "-l", "(?I{5})(?i)abc"}, "", "", 0},
    {"QuietDropsTheModifierWarning", {"-q", "-S", "-l", "(?i)(?I{5})abc"}, "", "", 0},
    {"VgrDropsTheModifierWarning", {"-M", "-S", "-l", "(?i)(?I{5})abc"}, "", "", 0},
    {"IndentedContinuationLine", {"-S", "-l", "(?I{1})abc\n  def"}, "",
     "<cmdline arg>:2-2,1-2: " + indented, 0},
    {"IndentationAfterACommentLine", {"-S", "-l", "(?I{1})abc#x\n def"}, "",
     "<cmdline arg>:2-2,1-2: " + indented, 0},
    {"IndentationSkippedByX", {"-S", "-l", "(?I{1})(?x)abc\n  def"}, "", "", 0},
    {"LineEndsKeptSoBlanksAreMeant", {"-S", "-l", "(?I{1})(?-L)abc\n  def"}, "", "", 0},
    {"QuietDropsTheIndentationWarning", {"-q", "-S", "-l", "(?I{1})abc\n  def"}, "", "", 0},
    {"CaretAndDollarAreCharacters", {"-S", "-l", "(?I{1})a^b$"}, "",
     "<cmdline arg>:1-1,9-10: warning: ^ is matched as the character ^, not as a start (a "
     "fingerprint is anchored at the start of the stream already); write \\^ for the character\n"
     "<cmdline arg>:1-1,11-12: warning: $ is matched as the character $, not as an end; write "
     "\\$ for the character\n", 0},
    {"BackReferencesAreBytes", {"-S", "-l", "(?I{1})a\\1b\\8"}, "",
     "<cmdline arg>:1-1,9-11: warning: \\1 is the byte \\x01, not a back-reference (there are "
     "none); write \\x01 for the byte\n"
     "<cmdline arg>:1-1,12-14: warning: \\8 is the character 8, not a back-reference (there are "
     "none); write 8 for the character\n", 0},
    {"EscapedFormsAreSilent", {"-S", "-l", "(?I{1})a\\^b\\$\\x01\\001\\0[\\1$]"}, "", "", 0},
    {"VgrDropsTheLiteralWarnings", {"-M", "-S", "-l", "(?I{1})a^b$\\1"}, "", "", 0},
    {"ProgramAfterDotStar", {"-S", "-l", "(?I{1})ab.*(?[x++])c"}, "",
     "<cmdline arg>:1-1,12-20: " + every_byte, 0},
    {"ProgramAfterNegatedClassLoop", {"-S", "-l", "(?I{1})ab[^\\n]*(?[x++])c"}, "",
     "<cmdline arg>:1-1,16-24: " + every_byte, 0},
    {"ConditionAfterDotStar", {"-S", "-l", "(?I{1})ab.*(?{x==1})"}, "",
     "<cmdline arg>:1-1,12-21: " + every_byte, 0},
    {"SubexpressionAfterDotStar", {"-S", "-l", "(?I{1})ab.*(?>c)"}, "",
     "<cmdline arg>:1-1,12-17: " + every_byte, 0},
    {"ProgramAfterNarrowLoopIsSilent", {"-S", "-l", "(?I{1})ab\\d*(?[x++])c"}, "", "", 0},
    {"ProgramAfterBoundedLoopIsSilent", {"-S", "-l", "(?I{1})ab.{3}(?[x++])c"}, "", "", 0},
    {"SituationAfterDotStarIsNoProgram", {"-S", "-l", "(?I{1})ab.*"}, "", "", 0},
    {"QuietDropsTheProgramWarning", {"-q", "-S", "-l", "(?I{1})ab.*(?[x++])c"}, "", "", 0},
    {"NoSituation", {"-s", "/dev/null", "-l", "abc"}, "", "<cmdline arg>:1-1,0-4: " + no_situation,
     0},
    {"EmptyFingerprint", {"-s", "/dev/null", "-l", ""}, "", "<cmdline arg>:1-1,1-1: " + no_situation,
     0},
    {"MarkerWithoutABranch", {"-s", "/dev/null", "-l", "(?I{3})"}, "",
     "<cmdline arg>:1-1,0-8: " + no_situation, 0},
    {"SidCallReports", {"-s", "/dev/null", "-l", "abc(?[sid(4)])"}, "", "", 0},
    {"QuietDropsTheSituationWarning", {"-q", "-s", "/dev/null", "-l", "abc"}, "", "", 0},
    // A syntax check writes no file and says nothing of situations.
    {"SyntaxCheckSaysNothingOfSituations", {"-S", "-l", "abc"}, "", "", 0},
};
// Every case here expects status 0 and empty standard output. An empty expected error means the
// warning must stay silent for that text or option.
INSTANTIATE_TEST_SUITE_P(Warnings, GrammarCli, testing::ValuesIn(warnings),
                         [](const testing::TestParamInfo<cli_case> &i) { return i.param.name; });

// Every case passes --low-level-DFA and -S and is refused with status 1. All but
// BranchWithoutSituation start with (?I{1}), so the branch has a situation and the expected
// message concerns only the construct the case names. BranchWithoutSituation leaves the marker out
// to get the branch-end message alone.
const cli_case low_level[] = {
    {"SpecialSymbolAtom", {"--low-level-DFA", "-S", "-l", "(?I{1})a\\m"}, "",
     "<cmdline arg>:1-1,9-11: special symbols are not allowed in low-level DFAs\n" + failed, 1},
    {"SpecialSymbolInBracket", {"--low-level-DFA", "-S", "-l", "(?I{1})[a\\z]"}, "",
     "<cmdline arg>:1-1,10-12: special symbols are not allowed in low-level DFAs\n" + failed, 1},
    {"SpecialSymbolInBitmask", {"--low-level-DFA", "-S", "-l", "(?I{1})a\\&\\M"}, "",
     "<cmdline arg>:1-1,11-13: special symbols are not allowed in low-level DFAs\n" + failed, 1},
    {"SpecialSymbolInRange", {"--low-level-DFA", "-S", "-l", "(?I{1})[a-\\@]"}, "",
     "<cmdline arg>:1-1,11-13: special symbols are not allowed in low-level DFAs\n" + failed, 1},
    {"BranchWithoutSituation", {"--low-level-DFA", "-S", "-l", "abc"}, "",
     "<cmdline arg>:1-1,0-4: low-level DFA branch end without defined situation\n" + failed, 1},
    {"Condition", {"--low-level-DFA", "-S", "-l", "(?I{1})abc(?{x==1})"}, "",
     "<cmdline arg>:1-1,0-20: You can't use conditions with low-level DFAs\n" + failed, 1},
    {"Subexpression", {"--low-level-DFA", "-S", "-l", "(?I{1})abc(?>d)"}, "",
     "<cmdline arg>:1-1,11-16: You can't use subexpressions with low-level DFAs\n" + failed, 1},
    {"VariableExpression", {"--low-level-DFA", "-S", "-l", "(?I{1})a(?[x++])"}, "",
     "<cmdline arg>:1-1,9-17: You can't use variable expressions when compiling a low-level "
     "DFA\n" + failed, 1},
};
// Most ranges cover just the refused construct. Condition and BranchWithoutSituation instead
// expect a range from offset 0 over the whole text.
INSTANTIATE_TEST_SUITE_P(LowLevel, GrammarCli, testing::ValuesIn(low_level),
                         [](const testing::TestParamInfo<cli_case> &i) { return i.param.name; });

// In each expected error it is followed by two location lines, the earlier occurrence first and
// the later second. The cases expect one such block per pair of clashing occurrences: three
// occurrences that all clash give three blocks.
const std::string warn_x = "warning: variable name \"x\" used with different size and/or scope\n";

// --show-variables prints the Variables: listing after the parse. Ids follow first appearance,
// while the listing puts entries printed without $ first, then those with $, each group ordered by
// name and then size. In LocalFirstThenByNameThenSize, $b@32 gets id 0, a@8 id 1, $a id 2 and
// $offset id 3, yet the list reads a@8, offset@32, $a@1, $b@32. A name written without @ is listed
// with size 1. A syntax error prints no listing at all, not even the Variables: line.
const cli_case registry[] = {
    {"SameNameOtherSize", {"-S", "--show-variables", "-l", "(?[x = 1, x@8 = 2])"},
     "Variables:\n  x@1 (id 0)\n  x@8 (id 1)\n",
     warn_x + "<cmdline arg>:1-1,5-7: first occurence\n"
              "<cmdline arg>:1-1,12-14: the other occurence\n", 0},
    {"OneBlockPerEarlierVariable", {"-S", "--show-variables", "-l", "(?[x++, $x++, x@16++])"},
     "Variables:\n  x@1 (id 0)\n  x@16 (id 2)\n  $x@1 (id 1)\n",
     warn_x + "<cmdline arg>:1-1,5-7: first occurence\n"
              "<cmdline arg>:1-1,9-13: the other occurence\n" +
     warn_x + "<cmdline arg>:1-1,5-7: first occurence\n"
              "<cmdline arg>:1-1,16-19: the other occurence\n" +
     warn_x + "<cmdline arg>:1-1,9-13: first occurence\n"
              "<cmdline arg>:1-1,16-19: the other occurence\n", 0},
    {"QuietRegistry", {"-q", "-S", "--show-variables", "-l", "(?[x++, $x++, x@16++])"},
     "Variables:\n  x@1 (id 0)\n  x@16 (id 2)\n  $x@1 (id 1)\n", "", 0},
    {"LocalFirstThenByNameThenSize",
     {"-S", "--show-variables", "-l", "(?[$b@32 = 1, a@8 = 2, $a = 1, $offset])"},
     "Variables:\n  a@8 (id 1)\n  offset@32 (id 3)\n  $a@1 (id 2)\n  $b@32 (id 0)\n",
     "warning: variable name \"a\" used with different size and/or scope\n"
     "<cmdline arg>:1-1,16-18: first occurence\n"
     "<cmdline arg>:1-1,24-28: the other occurence\n", 0},
    {"SyntaxErrorPrintsNoListing", {"-S", "-D", "--show-variables", "-l", "(?[x++"}, "",
     "<cmdline arg>:1-1,5-7: syntax error, unexpected end of fingerprint\n" + failed, 1},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Registry, GrammarCli, testing::ValuesIn(registry),
                         [](const testing::TestParamInfo<cli_case> &i) { return i.param.name; });

} // namespace
