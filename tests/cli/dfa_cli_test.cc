// The superstate construction through the built tirvo_compile: the NFA
// listing with its transition masks (--show-nfa), the expansion trace and
// the superstate listing (--show-superstates), the DFA graph (-y), the
// progress lines (--progress, -M) and a graph that cannot be written.
//
// Every expectation was worked out by hand from the fingerprint: the NFA's
// states in the order the construction numbers them, the classes cut at the
// boundary sets, the children made last-in-first-out, the merge of arcs, the
// backwards cannot_match pass and the renumbering with the plain superstates
// first. Locations in the NFA listing are those of the parse tree (as -D
// prints them).
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The dump of "(?[v=1])" after "  varexp: ".
const std::string v_dump = "  varexp: oper: =, num_args = 2, result_size = 1\n"
                           "    oper: variable, num_args = 0, result_size = 1\n"
                           "      name: v, shared: 0\n"
                           "    oper: literal, num_args = 0, result_size = 1\n"
                           "      value: 1\n";

// The situation report "(?I{5})" adds at the end of a branch.
const std::string sid5_dump = "  varexp: oper: sid, num_args = 1, result_size = 0\n"
                              "    oper: literal, num_args = 0, result_size = 0\n"
                              "      value: 5\n";

struct dfa_cli_case {
    const char *name;
    std::vector<std::string> args; // after "-s <file>" (and "-y <file>" when `graph` is set)
    std::string out;               // the standard output
    std::string graph;             // the DFA graph; empty when none is requested
    bool out_is_prefix = false;    // `out` is only the start of the standard output
};

void PrintTo(const dfa_cli_case &c, std::ostream *os) {
    *os << c.name;
}

class DfaCli : public testing::TestWithParam<dfa_cli_case> {};

TEST_P(DfaCli, ListsAndDraws) {
    const dfa_cli_case &c = GetParam();
    temp_dir dir;
    // Quiet: most of these fingerprints report no situation, which warns;
    // the graphs and listings are what is checked here.
    std::vector<std::string> args = {TIRVO_COMPILE_PATH, "-q", "-s", dir.file("fp.out")};
    if (!c.graph.empty()) {
        args.push_back("-y");
        args.push_back(dir.file("dfa.dot"));
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run_program(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.out_is_prefix)
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    else
        EXPECT_EQ(r.out, c.out);
    if (!c.graph.empty()) {
        bool ok = false;
        EXPECT_EQ(read_file(dir.file("dfa.dot"), &ok), c.graph);
        EXPECT_TRUE(ok);
    }
}

// clang-format off
const dfa_cli_case cases[] = {
    // No state at all: one superstate with the classes [0,256] and
    // [257,259] back to itself, merged into one arc.
    {"EmptyFingerprintIsTheEmptySuperstate", {"--show-superstates", "-l", ""},
     "initial superstate (0):\n"
     "Making children [0,256] for state 0\n"
     "child 0 already exists\n"
     "Making children [257,259] for state 0\n"
     "child 0 already exists\n"
     "NFA superstates:\n"
     "superstate 0:\n"
     "  cannot_match\n"
     "  !matching_next_state_exists\n"
     "  [0,259]: state 0\n", ""},
    {"EmptyFingerprintLowLevelHasOneClass", {"--low-level-DFA", "--show-superstates", "-l", ""},
     "initial superstate (0):\n"
     "Making children [0,256] for state 0\n"
     "child 0 already exists\n"
     "NFA superstates:\n"
     "superstate 0:\n"
     "  cannot_match\n"
     "  !matching_next_state_exists\n"
     "  [0,256]: state 0\n", ""},
    // NFA: 0 a -> 1, 1 runs v. The assertion symbols keep state 0; the
    // expression's superstate loops to itself on them.
    {"LiteralThenExpression", {"--show-superstates", "-l", "a(?[v=1])"},
     "initial superstate (0):\n"
     "  nfa state 0\n"
     "Making children [0,96] for state 0\n"
     "child 1 created:\n"
     "Making children [97,97] for state 0\n"
     "child 2 created:\n"
     "  nfa state 1\n"
     "Making children [98,256] for state 0\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 0\n"
     "child 0 already exists\n"
     "Making children [0,256] for state 2\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 2\n"
     "child 2 already exists\n"
     "Making children [0,256] for state 1\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 1\n"
     "child 1 already exists\n"
     "NFA superstates:\n"
     "superstate 0:\n"
     "  [0,96]: state 1\n"
     "  [97,97]: state 2\n"
     "  [98,256]: state 1\n"
     "  [257,259]: state 0\n"
     "superstate 1:\n"
     "  cannot_match\n"
     "  !matching_next_state_exists\n"
     "  [0,259]: state 1\n"
     "superstate 2:\n" + v_dump +
     "  [0,256]: state 1\n"
     "  [257,259]: state 2\n",
     R"(digraph DFA {
  rankdir=LR;
  0[shape = doublecircle];
  1[shape = circle, style = dotted];
  2[shape = box];
  0 -> 1 [ label = "[\\x00-`b-\\m]" ];
  0 -> 2 [ label = "a" ];
  0 -> 0 [ label = "[\\z-\\@]" ];
  1 -> 1 [ label = "[\\x00-\\@]" ];
  2 -> 1 [ label = "[\\x00-\\m]" ];
  2 -> 2 [ label = "[\\z-\\@]" ];
}
)"},
    // The initial superstate runs v, so it is not plain, and no superstate
    // is drawn as a double circle. Its classes [0,96], [97,97] and
    // [98,256] all lead to the empty superstate; the merge pass joins the
    // first two and goes on after them, leaving two arcs.
    {"ExpressionFirstMergesThreeArcsIntoTwo", {"--show-superstates", "-l", "(?[v=1])a"},
     "initial superstate (0):\n"
     "  nfa state 0\n"
     "  nfa state 1\n"
     "Making children [0,96] for state 0\n"
     "child 1 created:\n"
     "Making children [97,97] for state 0\n"
     "child 1 already exists\n"
     "Making children [98,256] for state 0\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 0\n"
     "child 0 already exists\n"
     "Making children [0,256] for state 1\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 1\n"
     "child 1 already exists\n"
     "NFA superstates:\n"
     "superstate 0:\n" + v_dump +
     "  [0,97]: state 1\n"
     "  [98,256]: state 1\n"
     "  [257,259]: state 0\n"
     "superstate 1:\n"
     "  cannot_match\n"
     "  !matching_next_state_exists\n"
     "  [0,259]: state 1\n",
     R"(digraph DFA {
  rankdir=LR;
  0[shape = box];
  1[shape = circle, style = dotted];
  0 -> 1 [ label = "[\\x00-\\m]" ];
  0 -> 0 [ label = "[\\z-\\@]" ];
  1 -> 1 [ label = "[\\x00-\\@]" ];
}
)"},
    // NFA: 0 count 3 on x -> 1, 1 count 1 keep_on on x -> 2, 2 runs v.
    // Without count superstates every counter value is a superstate; the
    // completed counter of 0 enters 1, whose keep_on closure brings 2 at
    // once. Renumbered: the plain 0, 2, 3 first, then 1, 4, 5.
    {"CountStateWithKeepOnCountsEverySymbol",
     {"--no-count-superstates", "--show-superstates", "-l", "x{3,4}(?[v=1])"},
     "initial superstate (0):\n"
     "  nfa state 0 counts: 0\n"
     "Making children [0,119] for state 0\n"
     "child 1 created:\n"
     "Making children [120,120] for state 0\n"
     "child 2 created:\n"
     "  nfa state 0 counts: 1\n"
     "Making children [121,256] for state 0\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 0\n"
     "child 0 already exists\n"
     "Making children [0,119] for state 2\n"
     "child 1 already exists\n"
     "Making children [120,120] for state 2\n"
     "child 3 created:\n"
     "  nfa state 0 counts: 2\n"
     "Making children [121,256] for state 2\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 2\n"
     "child 2 already exists\n"
     "Making children [0,119] for state 3\n"
     "child 1 already exists\n"
     "Making children [120,120] for state 3\n"
     "child 4 created:\n"
     "  nfa state 2\n"
     "  nfa state 1 counts: 0\n"
     "Making children [121,256] for state 3\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 3\n"
     "child 3 already exists\n"
     "Making children [0,119] for state 4\n"
     "child 1 already exists\n"
     "Making children [120,120] for state 4\n"
     "child 5 created:\n"
     "  nfa state 2\n"
     "Making children [121,256] for state 4\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 4\n"
     "child 4 already exists\n"
     "Making children [0,256] for state 5\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 5\n"
     "child 5 already exists\n"
     "Making children [0,256] for state 1\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 1\n"
     "child 1 already exists\n"
     "NFA superstates:\n"
     "superstate 0:\n"
     "  !matching_next_state_exists\n"
     "  [0,119]: state 3\n"
     "  [120,120]: state 1\n"
     "  [121,256]: state 3\n"
     "  [257,259]: state 0\n"
     "superstate 1:\n"
     "  !matching_next_state_exists\n"
     "  [0,119]: state 3\n"
     "  [120,120]: state 2\n"
     "  [121,256]: state 3\n"
     "  [257,259]: state 1\n"
     "superstate 2:\n"
     "  [0,119]: state 3\n"
     "  [120,120]: state 4\n"
     "  [121,256]: state 3\n"
     "  [257,259]: state 2\n"
     "superstate 3:\n"
     "  cannot_match\n"
     "  !matching_next_state_exists\n"
     "  [0,259]: state 3\n"
     "superstate 4:\n" + v_dump +
     "  [0,119]: state 3\n"
     "  [120,120]: state 5\n"
     "  [121,256]: state 3\n"
     "  [257,259]: state 4\n"
     "superstate 5:\n" + v_dump +
     "  [0,256]: state 3\n"
     "  [257,259]: state 5\n", ""},
    // The same with count superstates: the initial superstate counts the
    // three x and leaves for the superstate that the completed counter
    // makes. There the keep_on counter has 1 symbol left, which is never a
    // count superstate.
    {"CountSuperstateWithItsCountLabel", {"--show-superstates", "-l", "x{3,4}(?[v=1])"},
     "initial superstate (0):\n"
     "  nfa state 0 counts: 0\n"
     "Making children [0,119] for state 0\n"
     "child 1 created:\n"
     "Making children [120,120] for state 0\n"
     "child 2 created:\n"
     "  nfa state 2\n"
     "  nfa state 1 counts: 0\n"
     "Making children [121,256] for state 0\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 0\n"
     "child 0 already exists\n"
     "Making children [0,119] for state 2\n"
     "child 1 already exists\n"
     "Making children [120,120] for state 2\n"
     "child 3 created:\n"
     "  nfa state 2\n"
     "Making children [121,256] for state 2\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 2\n"
     "child 2 already exists\n"
     "Making children [0,256] for state 3\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 3\n"
     "child 3 already exists\n"
     "Making children [0,256] for state 1\n"
     "child 1 already exists\n"
     "Making children [257,259] for state 1\n"
     "child 1 already exists\n"
     "NFA superstates:\n"
     "superstate 0:\n"
     "  COUNT: 3 x\n"
     "  [0,119]: state 1\n"
     "  [120,120]: state 2\n"
     "  [121,256]: state 1\n"
     "  [257,259]: state 0\n"
     "superstate 1:\n"
     "  cannot_match\n"
     "  !matching_next_state_exists\n"
     "  [0,259]: state 1\n"
     "superstate 2:\n" + v_dump +
     "  [0,119]: state 1\n"
     "  [120,120]: state 3\n"
     "  [121,256]: state 1\n"
     "  [257,259]: state 2\n"
     "superstate 3:\n" + v_dump +
     "  [0,256]: state 1\n"
     "  [257,259]: state 3\n",
     R"(digraph DFA {
  rankdir=LR;
  0[shape = doublecircle];
  1[shape = circle, style = dotted];
  2[shape = box];
  3[shape = box];
  0 -> 0 [ label = "count 3:x" ];
  0 -> 1 [ label = "[\\x00-wy-\\m]" ];
  0 -> 2 [ label = "x" ];
  0 -> 0 [ label = "[\\z-\\@]" ];
  1 -> 1 [ label = "[\\x00-\\@]" ];
  2 -> 1 [ label = "[\\x00-wy-\\m]" ];
  2 -> 3 [ label = "x" ];
  2 -> 2 [ label = "[\\z-\\@]" ];
  3 -> 1 [ label = "[\\x00-\\m]" ];
  3 -> 3 [ label = "[\\z-\\@]" ];
}
)"},
    // One edge per target: a and c lead to one superstate, b to another.
    // Superstates before renumbering: 0 initial, 1 empty, 2 after a or c,
    // 3 after b, 4 after by (w), 5 after ax or cx (v).
    {"EdgesGatherTheRangesOfOneTarget", {"-l", "[ac]x(?[v=1])|by(?[w=1])"}, "",
     R"(digraph DFA {
  rankdir=LR;
  0[shape = doublecircle];
  1[shape = circle];
  2[shape = circle];
  3[shape = circle, style = dotted];
  4[shape = box];
  5[shape = box];
  0 -> 3 [ label = "[\\x00-`d-\\m]" ];
  0 -> 1 [ label = "[ac]" ];
  0 -> 2 [ label = "b" ];
  0 -> 0 [ label = "[\\z-\\@]" ];
  1 -> 3 [ label = "[\\x00-wy-\\m]" ];
  1 -> 5 [ label = "x" ];
  1 -> 1 [ label = "[\\z-\\@]" ];
  2 -> 3 [ label = "[\\x00-xz-\\m]" ];
  2 -> 4 [ label = "y" ];
  2 -> 2 [ label = "[\\z-\\@]" ];
  3 -> 3 [ label = "[\\x00-\\@]" ];
  4 -> 3 [ label = "[\\x00-\\m]" ];
  4 -> 4 [ label = "[\\z-\\@]" ];
  5 -> 3 [ label = "[\\x00-\\m]" ];
  5 -> 5 [ label = "[\\z-\\@]" ];
}
)"},
    // NFA: 0 a -> 1 (its own target and the next id), 1 b -> 2, 2 runs v.
    // The assertion symbols keep every state, as none tests them.
    {"NfaListingWithMasks", {"--show-nfa", "-l", "a*b(?[v=1])"},
     "NFA: 3 states (initial state: 1 0)\n"
     "  id: 0 (1-1,0-3)\n"
     "    arc: a\n"
     "      next_state: 1\n"
     "      next_state: 0\n"
     "    eq_class_trans: [\\x00ab\\z]\n"
     "  id: 1 (1-1,3-7)\n"
     "    arc: b\n"
     "      next_state: 2\n"
     "    eq_class_trans: [\\x00bc\\z]\n"
     "  id: 2 (1-1,4-12)\n"
     "    varexp: oper: =, num_args = 2, result_size = 1\n"
     "      oper: variable, num_args = 0, result_size = 1\n"
     "        name: v, shared: 0\n"
     "      oper: literal, num_args = 0, result_size = 1\n"
     "        value: 1\n"
     "    eq_class_trans: \\z\n"
     "NFA transition masks:\n"
     "  state 0 is kept with char a\n"
     "  state 0 is incremented with char a\n"
     "  state 0 is kept with char \\z\n"
     "  state 0 is kept with char \\M\n"
     "  state 0 is kept with char \\@\n"
     "  state 1 is incremented with char b\n"
     "  state 1 is kept with char \\z\n"
     "  state 1 is kept with char \\M\n"
     "  state 1 is kept with char \\@\n"
     "  state 2 is kept with char \\z\n"
     "  state 2 is kept with char \\M\n"
     "  state 2 is kept with char \\@\n", ""},
    // NFA: 0 count 2 on a (a bound charset state, no masks) -> 1; b+ is
    // written out as two copies of b, 1 and 2, each going on to 3 and to 2:
    // 1 has a target other than itself and the next id, so it is looped
    // through; 2 is kept (itself) and incremented (3). 3 runs v.
    {"NfaListingOfCountAndLoopingStates", {"--show-nfa", "-l", "a{2}b+(?[v=1])"},
     "NFA: 4 states (initial state: 0)\n"
     "  id: 0 (1-1,0-5)\n"
     "    arc: a\n"
     "      next_state: 1\n"
     "    eq_class_trans: [\\x00ab\\z]\n"
     "    COUNT: 2 (keep_on: 0)\n"
     "  id: 1 (1-1,5-7)\n"
     "    arc: b\n"
     "      next_state: 3\n"
     "      next_state: 2\n"
     "    eq_class_trans: [\\x00bc\\z]\n"
     "  id: 2 (1-1,5-7)\n"
     "    arc: b\n"
     "      next_state: 3\n"
     "      next_state: 2\n"
     "    eq_class_trans: [\\x00bc\\z]\n"
     "  id: 3 (1-1,7-15)\n"
     "    varexp: oper: =, num_args = 2, result_size = 1\n"
     "      oper: variable, num_args = 0, result_size = 1\n"
     "        name: v, shared: 0\n"
     "      oper: literal, num_args = 0, result_size = 1\n"
     "        value: 1\n"
     "    eq_class_trans: \\z\n"
     "NFA transition masks:\n"
     "  state 0 is a bound charset state\n"
     "  state 1 is looped through with char b\n"
     "  state 1 is kept with char \\z\n"
     "  state 1 is kept with char \\M\n"
     "  state 1 is kept with char \\@\n"
     "  state 2 is kept with char b\n"
     "  state 2 is incremented with char b\n"
     "  state 2 is kept with char \\z\n"
     "  state 2 is kept with char \\M\n"
     "  state 2 is kept with char \\@\n"
     "  state 3 is kept with char \\z\n"
     "  state 3 is kept with char \\M\n"
     "  state 3 is kept with char \\@\n", ""},
    // A low-level DFA: 256 symbols, no assertion classes, so the
    // superstate of the situation has no arc back to itself and keeps
    // cannot_match although it reports the situation.
    {"LowLevelListingsAndCannotMatchWithSituation",
     {"--low-level-DFA", "--show-nfa", "--show-superstates", "-l", "(?I{5})a"},
     "NFA: 2 states (initial state: 0)\n"
     "  id: 0 (1-1,8-9)\n"
     "    arc: a\n"
     "      next_state: 1\n"
     "    eq_class_trans: [\\x00ab]\n"
     "  id: 1 (1-1,9-9)\n"
     "    varexp: oper: sid, num_args = 1, result_size = 0\n"
     "      oper: literal, num_args = 0, result_size = 0\n"
     "        value: 5\n"
     "    eq_class_trans: \\z\n"
     "NFA transition masks:\n"
     "  state 0 is incremented with char a\n"
     "initial superstate (0):\n"
     "  nfa state 0\n"
     "Making children [0,96] for state 0\n"
     "child 1 created:\n"
     "Making children [97,97] for state 0\n"
     "child 2 created:\n"
     "  nfa state 1\n"
     "Making children [98,256] for state 0\n"
     "child 1 already exists\n"
     "Making children [0,256] for state 2\n"
     "child 1 already exists\n"
     "Making children [0,256] for state 1\n"
     "child 1 already exists\n"
     "NFA superstates:\n"
     "superstate 0:\n"
     "  [0,96]: state 1\n"
     "  [97,97]: state 2\n"
     "  [98,256]: state 1\n"
     "superstate 1:\n"
     "  cannot_match\n"
     "  !matching_next_state_exists\n"
     "  [0,256]: state 1\n"
     "superstate 2:\n"
     "  cannot_match\n"
     "  !matching_next_state_exists\n" + sid5_dump +
     "  [0,256]: state 1\n", ""},
    // x{1000} before an expression: three superstates, or one per counter
    // value and two more without count superstates.
    {"ProgressWithCountSuperstates", {"--progress", "-l", "x{1000}(?[v=1])"},
     "NFA for regex at <cmdline arg>:1-1,0-16: 2 states\n"
     "compiling DFA for regex at <cmdline arg>:1-1,0-16\n"
     "DFA for regex at <cmdline arg>:1-1,0-16 complete! 3 states\n"
     "Total DFA states: 3\n", "", true},
    {"ProgressWithoutCountSuperstates",
     {"--progress", "--no-count-superstates", "-l", "x{1000}(?[v=1])"},
     "NFA for regex at <cmdline arg>:1-1,0-16: 2 states\n"
     "compiling DFA for regex at <cmdline arg>:1-1,0-16\n"
     "DFA for regex at <cmdline arg>:1-1,0-16 complete! 1002 states\n"
     "Total DFA states: 1002\n", "", true},
    // A gap that restarts while it runs: NFA 0 `.` loop, 1 a, 2 the count
    // state [ab]{0,2} (keep_on, slot c0, one youngest value), 3 c, 4 runs v.
    // Superstates {0,1} (I), {0,1,3} with c0 counting (S), {0,1,3} without
    // (T) and {0,1,4} (M). In S, a and b stay in S while c0 does not reach
    // its bound; when it does, a restarts it (S again) and b leaves T, whose
    // c still reaches M; c leaves c0 behind. Plain I and T come first.
    {"CountingSetGraph", {"-l", ".*a[ab]{0,2}c(?[v=1])"}, "",
     "digraph DFA {\n"
     "  rankdir=LR;\n"
     "  0[shape = doublecircle];\n"
     "  1[shape = circle];\n"
     "  2[shape = circle];\n"
     "  3[shape = box];\n"
     "  0 -> 0 [ label = \"[\\\\x00-`b-\\\\@]\" ];\n"
     "  0 -> 2 [ label = \"a\" ];\n"
     "  1 -> 0 [ label = \"[\\\\x00-`bd-\\\\m]\" ];\n"
     "  1 -> 2 [ label = \"a\" ];\n"
     "  1 -> 3 [ label = \"c\" ];\n"
     "  1 -> 1 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  2 -> 0 [ label = \"[\\\\x00-`d-\\\\m]\" ];\n"
     "  2 -> 2 [ label = \"[ab\\\\z-\\\\@]\" ];\n"
     "  2 -> 3 [ label = \"c\" ];\n"
     "  3 -> 0 [ label = \"[\\\\x00-`b-\\\\m]\" ];\n"
     "  3 -> 2 [ label = \"a\" ];\n"
     "  3 -> 3 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  2 -> 2 [ label = \"a if c0 ends\", style = dashed ];\n"
     "  2 -> 1 [ label = \"b if c0 ends\", style = dashed ];\n"
     "}\n"},
    // Exactly two symbols between a and b: NFA 0 `.` loop, 1 a, 2 the count
    // state .{2} (a bitmap slot c0: every a starts a count beside the
    // others), 3 b, 4 runs v. Superstates: I {0,1}; T {0,1,3} (c0 ended);
    // S {0,1}+c0; F {0,1,3}+c0 (a value reached 2, others run); V0 {0,1,4};
    // V1 {0,1,4}+c0, V2 {0,1,3,4}, V3 {0,1,3,4}+c0 after b. In a state with
    // c0, a symbol ends c0 (its one value fires: to T, or F after an a that
    // starts it again) or fires it (F); an a restarts it; b after F runs v.
    // Plain I and T first, then S, F, V1, V2, V3, V0 as they were made.
    {"CountingSetBitmapGraph", {"-l", ".*a.{2}b(?[v=1])"}, "",
     "digraph DFA {\n"
     "  rankdir=LR;\n"
     "  0[shape = doublecircle];\n"
     "  1[shape = circle];\n"
     "  2[shape = circle];\n"
     "  3[shape = circle];\n"
     "  4[shape = box];\n"
     "  5[shape = box];\n"
     "  6[shape = box];\n"
     "  7[shape = box];\n"
     "  0 -> 0 [ label = \"[\\\\x00-`b-\\\\@]\" ];\n"
     "  0 -> 2 [ label = \"a\" ];\n"
     "  1 -> 0 [ label = \"[\\\\x00-`c-\\\\m]\" ];\n"
     "  1 -> 2 [ label = \"a\" ];\n"
     "  1 -> 7 [ label = \"b\" ];\n"
     "  1 -> 1 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  2 -> 2 [ label = \"[\\\\x00-\\\\@]\" ];\n"
     "  3 -> 2 [ label = \"[\\\\x00-ac-\\\\m]\" ];\n"
     "  3 -> 4 [ label = \"b\" ];\n"
     "  3 -> 3 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  4 -> 2 [ label = \"[\\\\x00-\\\\m]\" ];\n"
     "  4 -> 4 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  5 -> 0 [ label = \"[\\\\x00-`c-\\\\m]\" ];\n"
     "  5 -> 2 [ label = \"a\" ];\n"
     "  5 -> 7 [ label = \"b\" ];\n"
     "  5 -> 5 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  6 -> 2 [ label = \"[\\\\x00-ac-\\\\m]\" ];\n"
     "  6 -> 4 [ label = \"b\" ];\n"
     "  6 -> 6 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  7 -> 0 [ label = \"[\\\\x00-`b-\\\\m]\" ];\n"
     "  7 -> 2 [ label = \"a\" ];\n"
     "  7 -> 7 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  2 -> 1 [ label = \"[\\\\x00-`b-\\\\m] if c0 ends\", style = dashed ];\n"
     "  2 -> 3 [ label = \"[\\\\x00-`b-\\\\m] if c0 fires\", style = dashed ];\n"
     "  2 -> 3 [ label = \"a if c0 ends\", style = dashed ];\n"
     "  2 -> 3 [ label = \"a if c0 fires\", style = dashed ];\n"
     "  3 -> 1 [ label = \"[\\\\x00-`c-\\\\m] if c0 ends\", style = dashed ];\n"
     "  3 -> 3 [ label = \"[\\\\x00-`c-\\\\m] if c0 fires\", style = dashed ];\n"
     "  3 -> 3 [ label = \"a if c0 ends\", style = dashed ];\n"
     "  3 -> 3 [ label = \"a if c0 fires\", style = dashed ];\n"
     "  3 -> 5 [ label = \"b if c0 ends\", style = dashed ];\n"
     "  3 -> 6 [ label = \"b if c0 fires\", style = dashed ];\n"
     "  4 -> 1 [ label = \"[\\\\x00-`b-\\\\m] if c0 ends\", style = dashed ];\n"
     "  4 -> 3 [ label = \"[\\\\x00-`b-\\\\m] if c0 fires\", style = dashed ];\n"
     "  4 -> 3 [ label = \"a if c0 ends\", style = dashed ];\n"
     "  4 -> 3 [ label = \"a if c0 fires\", style = dashed ];\n"
     "  6 -> 1 [ label = \"[\\\\x00-`c-\\\\m] if c0 ends\", style = dashed ];\n"
     "  6 -> 3 [ label = \"[\\\\x00-`c-\\\\m] if c0 fires\", style = dashed ];\n"
     "  6 -> 3 [ label = \"a if c0 ends\", style = dashed ];\n"
     "  6 -> 3 [ label = \"a if c0 fires\", style = dashed ];\n"
     "  6 -> 5 [ label = \"b if c0 ends\", style = dashed ];\n"
     "  6 -> 6 [ label = \"b if c0 fires\", style = dashed ];\n"
     "}\n"},
    // Two branches that do not fit a budget of 1 together: a file of two
    // start automata, whose graphs follow one another, the main group's
    // first. "(?I{1})a" dies after its byte: 0 the start (symbols 257-259 do
    // not consume and stay), 1 the dead end every other byte and the
    // missing-data symbol lead to (cannot match: dotted), 2 after "a" with
    // its situation (a box), from which every consuming symbol dies.
    // "(?I{2}).*b" keeps searching: 0 stays on everything but "b", 1 after
    // "b" (a box) goes back to 0 on every other consuming symbol and stays
    // on "b" and the assertion symbols.
    {"BranchGroupsDrawOneGraphPerStartAutomaton",
     {"--group-budget=1", "-l", "(?I{1})a|(?I{2}).*b"},
     "",
     "digraph DFA {\n"
     "  rankdir=LR;\n"
     "  0[shape = doublecircle];\n"
     "  1[shape = circle, style = dotted];\n"
     "  2[shape = box];\n"
     "  0 -> 1 [ label = \"[\\\\x00-`b-\\\\m]\" ];\n"
     "  0 -> 2 [ label = \"a\" ];\n"
     "  0 -> 0 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "  1 -> 1 [ label = \"[\\\\x00-\\\\@]\" ];\n"
     "  2 -> 1 [ label = \"[\\\\x00-\\\\m]\" ];\n"
     "  2 -> 2 [ label = \"[\\\\z-\\\\@]\" ];\n"
     "}\n"
     "digraph DFA {\n"
     "  rankdir=LR;\n"
     "  0[shape = doublecircle];\n"
     "  1[shape = box];\n"
     "  0 -> 0 [ label = \"[\\\\x00-ac-\\\\@]\" ];\n"
     "  0 -> 1 [ label = \"b\" ];\n"
     "  1 -> 0 [ label = \"[\\\\x00-ac-\\\\m]\" ];\n"
     "  1 -> 1 [ label = \"[b\\\\z-\\\\@]\" ];\n"
     "}\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Superstates, DfaCli, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<dfa_cli_case> &i) {
                             return std::string(i.param.name);
                         });

TEST(DfaCliFailure, UnwritableGraphEndsWithErrorFive) {
    temp_dir dir;
    const run_result r = run_program(
        {TIRVO_COMPILE_PATH, "-s", dir.file("fp.out"), "-y", "/dev/full", "-l", "ab(?[v=1])"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "could not write file: /dev/full: No space left on device\n"
                     "error in fingerprint compiling: 5\n");
}

// In VGR mode the running count of superstates is printed, first before the
// construction starts.
TEST(DfaCliProgress, VgrModeStartsWithTheCountBeforeTheConstruction) {
    temp_dir dir;
    const run_result r =
        run_program({TIRVO_COMPILE_PATH, "-M", "-s", dir.file("fp.out"), "-l", "x{3}(?[v=1])"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 2), "0\n");
}

// A compile that runs out of memory (here the address space is limited to
// 100 MB while `.*X.{64}Y` grows without counting sets) says so on a line of
// its own before the status line. The sanitizers reserve more address space than the limit
// allows, so their build skips this case.
TEST(DfaCliFailure, OutOfMemoryIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space limit is below the sanitizer's reservation";
#else
    temp_dir dir;
    const std::string command = std::string("ulimit -v 100000; exec '") + TIRVO_COMPILE_PATH +
                                "' --no-counting-sets -s '" + dir.file("fp.out") +
                                "' -l '.*X.{64}Y(?[v=1])'";
    const run_result r = run_program({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "out of memory\nerror in fingerprint compiling: 2\n");
    bool exists = true;
    read_file(dir.file("fp.out"), &exists);
    EXPECT_FALSE(exists);
#endif
}

// A fingerprint whose superstates explode (`.*X.{64}Y` without counting
// sets) stops at the limit that --max-superstates sets, with status 2, one message at the entry and
// one at the repetition whose counters multiply the superstates (`.{64}`, columns 4 to 9);
// --progress then does not call the DFA complete and prints no total. The limit bounds the
// construction's memory too (320 bytes per superstate of the limit): with 20000 the records of up
// to 64 counters reach 6 MB before the count is reached, and the compile fits into 100 MB of
// address space (not checked in the sanitizer build, whose reservation is larger).
TEST(DfaCliLimit, ExplosionStopsAtTheLimitAndNamesTheRepetition) {
    struct limit_case {
        const char *limit;
        std::string first_line; // what the message at the entry starts with
    };
    const limit_case cases[] = {
        {"10", "<cmdline arg>:1-1,0-18: DFA too large: more than 10 superstates\n"},
        {"20000", "<cmdline arg>:1-1,0-18: DFA too large: more than 6 MB for "},
    };
    const std::string rest = "<cmdline arg>:1-1,4-9: the superstates multiply here: bound this "
                             "repetition or move it into a sub-expression\n"
                             "error in fingerprint compiling: 2\n";
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.limit);
        temp_dir dir;
        std::string command = std::string("exec '") + TIRVO_COMPILE_PATH +
                              "' --no-counting-sets --progress -s '" + dir.file("fp.out") +
                              "' --max-superstates=" + c.limit + " -l '.*X.{64}Y(?[v=1])'";
#if !defined(__SANITIZE_ADDRESS__)
        command = "ulimit -v 100000; " + command;
#endif
        const run_result r = run_program({"/bin/sh", "-c", command});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.first_line, 0), 0u) << r.err;
        ASSERT_GE(r.err.size(), rest.size());
        EXPECT_EQ(r.err.substr(r.err.size() - rest.size()), rest);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        const std::string last = "compiling DFA for regex at <cmdline arg>:1-1,0-18\n";
        ASSERT_GE(r.out.size(), last.size());
        EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
        bool exists = true;
        read_file(dir.file("fp.out"), &exists);
        EXPECT_FALSE(exists);
    }
}

// A group of `.*` pieces has no counters: the piece named is the looping
// `.*` that is active beyond the initial states (the second one of the
// second branch, columns 19 to 21). With --no-groups the two branches must
// share one automaton (split, each fits the limit: the next test).
TEST(DfaCliLimit, ExplosionWithoutCountersNamesTheLoopingPiece) {
    temp_dir dir;
    const run_result r =
        run_program({TIRVO_COMPILE_PATH, "-s", dir.file("fp.out"), "--max-superstates=3",
                     "--no-groups", "-l", ".*A.*B(?[v=1])|.*C.*D(?[w=1])"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "<cmdline arg>:1-1,0-30: DFA too large: more than 3 superstates\n"
                     "<cmdline arg>:1-1,19-21: the superstates multiply here: bound this "
                     "repetition or move it into a sub-expression\n"
                     "error in fingerprint compiling: 2\n");
}

} // namespace
