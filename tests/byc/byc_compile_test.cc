// The byte-code compiler on expression trees built by hand: the code of every
// operator at both widths, the compact form of one-bit tests, the jump
// optimisation and the stack-size analysis on hand-written code, the compile
// step (final programs, bounds, failures, limits), and a run over many random
// fingerprints through the whole front end whose programs are checked by a
// separate simulation of the stack.
//
// Code is compared as its listing with the blanks squeezed: "0004: INC32".
// Relocation entries are written "pos name@size" for variables (with "$" for
// a shared one), "pos sid" and "pos entry".
#include "byc/tirvo_byc.h"
#include "byc/tirvo_variable.h"
#include "compiler/tirvo_compile_ctx.h"
#include "compiler/tirvo_pipeline.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "runtime/loader/tirvo_charset.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// Collapses runs of blanks and drops blanks before line ends.
std::string squeeze(const std::string &s) {
    // Builds the result one character at a time. A blank is dropped when the last kept character
    // is already a blank, so any run of blanks becomes one. A newline first removes that single
    // blank, so "0004:  INC32 \n" becomes "0004: INC32\n".
    std::string out;
    for (char c : s) {
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        // Runs have already been cut to one blank, so a single pop_back is enough to clear a
        // trailing blank.
        if (c == '\n' && !out.empty() && out.back() == ' ')
            out.pop_back();
        out += c;
    }
    return out;
}

// Prints the whole program with the library's listing printer into memory and returns the squeezed
// text that the expected listings in this file are written in.
std::string code_text(const tirvo_bycp *p) {
    char *data = nullptr;
    std::size_t size = 0;
    // open_memstream grows a malloc'd buffer as the printer writes. `data` and `size` are only
    // final once the stream is closed, which is why the string is built after fclose.
    FILE *f = open_memstream(&data, &size);
    tirvo_byc_print_code(f, p->byc, p->byc_len, "");
    std::fclose(f);
    std::string s(data, size);
    // The buffer belongs to the caller after fclose, so it is freed here once it has been copied.
    std::free(data);
    return squeeze(s);
}

// Walks the relocation list in its stored order. The expected strings therefore also pin the order
// in which the compiler records relocations, not just the set of entries.
std::string reloc_text(const tirvo_bycp *p) {
    std::string s;
    dl_list_for_each(pos, &p->relocs) {
        const rle *e = dl_list_entry(pos, rle, list);
        // Adds the separator only from the second entry on. An empty list gives "", the value the
        // cases with no relocations expect.
        s += (s.empty() ? "" : ", ") + std::to_string(e->pos) + " ";
        if (e->type == tirvo_fp_reloc_type_sid_literal)
            s += "sid";
        else if (e->type == tirvo_fp_reloc_type_regex_entry_id)
            s += "entry";
        else
            s += std::string(e->variable->is_shared ? "$" : "") + e->variable->name + "@" +
                 std::to_string(e->variable->size);
    }
    return s;
}

// A compile context with its pool, trees built in it, and one program over a
// buffer of the compiler's size.
struct env {
    // Owns the pool that every node, variable, name and program record in a test is allocated
    // from.
    tirvo_compile_ctx ctx;
    // Code is written into this vector and not into pool memory. The Limits tests expect it to
    // hold exactly 10000 bytes.
    std::vector<uint8_t> buf = std::vector<uint8_t>(TIRVO_BYC_BUFFER_SIZE);
    // The program that `compile` writes into. It points into `buf`, so it must not outlive this
    // env.
    tirvo_bycp prog;
    // Every node is built with this one location. Only `var` can register a variable under another
    // location.
    tirvo_location at{1, 2, 1, 4, 2, 4};

    // The pool is set up with malloc and free after the context is initialised. The program is
    // bound to `buf` before any compile.
    env() {
        tirvo_compile_ctx_init(&ctx);
        tirvo_pool_setup(&ctx.pool, std::malloc, std::free);
        ctx.input_name = "fp";
        ctx.flags.quiet = 1;
        tirvo_bycp_init(&prog, buf.data(), TIRVO_BYC_BUFFER_SIZE);
    }
    // Frees every tree, name and record of the test at once. The code buffer is freed by the
    // vector.
    ~env() { tirvo_pool_release_all(&ctx.pool); }
    // A copy would hold a program pointing into the other env's buffer, and two envs would release
    // the same pool, so copying is forbidden.
    env(const env &) = delete;
    env &operator=(const env &) = delete;

    // Makes a literal of `size` bits. Size 0 makes the void value that the failure cases use as an
    // empty operand.
    tirvo_varexp *lit(uint64_t v, int size) { return tirvo_varexp_new_literal(&ctx, v, size, &at); }

    // "[$]name[@size]"; the size is 1 without "@".
    tirvo_varexp *var(const char *written, const tirvo_location *loc = nullptr) {
        // Parses the written form, so "$z@16" gives a shared variable named "z" of 16 bits.
        bool shared = written[0] == '$';
        std::string name = written + (shared ? 1 : 0);
        // Without "@" the variable is one bit wide. That is the width the compact one-bit tests
        // require.
        int size = 1;
        if (auto a = name.find('@'); a != std::string::npos) {
            size = std::stoi(name.substr(a + 1));
            name.resize(a);
        }
        // The name is copied into zeroed pool memory. The terminating NUL comes from the zeroing,
        // and the copy lives as long as the context, unlike the local string.
        auto *text = static_cast<char *>(tirvo_compile_zalloc(&ctx, name.size() + 1));
        std::memcpy(text, name.c_str(), name.size());
        // `loc`, when given, is where the variable is registered. OffsetName uses it to check that
        // the error names this place rather than the node's `at`.
        tirvo_variable *v = tirvo_variable_register(&ctx, text, shared, size, loc ? loc : &at);
        return tirvo_varexp_new_variable(&ctx, v, &at);
    }

    tirvo_varexp *op(tirvo_varexp_oper o, int size, tirvo_varexp *a = nullptr,
                     tirvo_varexp *b = nullptr, tirvo_varexp *c = nullptr) {
        // Counts the operands that are present. They must be passed left to right without gaps,
        // because only the count and the pointers in order reach the node.
        int n = (a != nullptr) + (b != nullptr) + (c != nullptr);
        return tirvo_varexp_new(&ctx, o, n, a, b, c, size, &at);
    }

    // Wraps a fresh regex entry with the given id. Its code gets a relocation of the "entry" kind.
    tirvo_varexp *entry(tirvo_varexp_oper o, int id) {
        auto *e = tirvo_compile_new<tirvo_regex_entry>(&ctx);
        e->id = id;
        return tirvo_varexp_new_entry(&ctx, o, e, &at);
    }

    // A variable-expression entry for the compile step.
    tirvo_varexp_entry *add(tirvo_varexp *x, uint32_t bound = 1) {
        // Entries get ids 0, 1, 2 in the order they are added. They are appended to the list that
        // tirvo_byc_compile walks, so programs are compiled in the order the test adds them.
        auto *e = tirvo_compile_new<tirvo_varexp_entry>(&ctx);
        e->id = ctx.num_varexp_entries++;
        e->varexp = x;
        e->bound = bound;
        dl_list_append(&ctx.varexp_entries, &e->list);
        return e;
    }

    // Compiles one tree into `prog`, appending to whatever code is already there, and returns the
    // compiler's TIRVO_BYC_* status.
    int compile(const tirvo_varexp *x) { return tirvo_byc_compile_varexp(&ctx, &prog, x); }
};

// True when `err` is the void-operand message, whose line number names the
// check in the compiler's source, followed by `rest`.
bool is_void_message(const std::string &err, const std::string &rest = "") {
    // The accepted message is the source file name, a line number, then the fixed text and `rest`.
    // The line number is left open so the check does not depend on where the check sits in the
    // compiler.
    const std::string head = "tirvo_byc.cc: ", tail = ": unexpected void argument\n" + rest;
    // The length test requires at least one character between head and tail, so an empty line
    // number is refused.
    if (err.size() <= head.size() + tail.size() || err.compare(0, head.size(), head) != 0 ||
        err.compare(err.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string line = err.substr(head.size(), err.size() - head.size() - tail.size());
    // The text between head and tail must be all digits, so "tirvo_byc.cc: 123: unexpected void
    // argument\n" passes and "tirvo_byc.cc: x1: ..." does not.
    return line.find_first_not_of("0123456789") == std::string::npos;
}

// ---------------------------------------------------------------------------
// Code per operator.

struct gen_case {
    // Used as the test's name suffix.
    const char *name;
    // Builds the tree inside the test's own env, so every node comes from that env's pool.
    std::function<tirvo_varexp *(env &)> build;
    const char *code;   // squeezed listing
    const char *relocs; // relocation entries
};

// Lets gtest show a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const gen_case &c, std::ostream *os) {
    *os << c.name;
}

class Generate : public testing::TestWithParam<gen_case> {};

// Each case is compiled alone into a fresh env. A successful compile must print nothing.
TEST_P(Generate, EmitsTheDocumentedCode) {
    const gen_case &c = GetParam();
    env e;
    testing::internal::CaptureStderr();
    int rc = e.compile(c.build(e));
    // Stderr is checked before the status, so an unexpected message shows up even when the compile
    // also fails.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(rc, TIRVO_BYC_OK);
    EXPECT_EQ(code_text(&e.prog), c.code);
    EXPECT_EQ(reloc_text(&e.prog), c.relocs);
}

using O = tirvo_varexp_oper;

// clang-format off
const gen_case leaves[] = {
    {"LiteralUpTo32Bits", [](env &e) { return e.lit(300, 16); },
     "0000: PUSH32_LIT 300\n0005:\n", ""},
    {"Literal64Bits", [](env &e) { return e.lit(5000000000, 64); },
     "0000: PUSH64_LIT 5000000000\n0009:\n", ""},
    {"VoidLiteral", [](env &e) { return e.lit(0, 0); }, "0000:\n", ""},
    {"VariablesOfEverySize", [](env &e) {
         // Each comma drops its left value. The width of that value picks POP_DISCARD32 or
         // POP_DISCARD64, and only the last value stays on the stack. A variable push is 4 bytes,
         // an opcode and a 3-byte operand, so relocations sit one byte after each push: 1, 6, 11,
         // 16, 21.
         auto *c1 = e.op(O::tirvo_varexp_comma, 8, e.var("x"), e.var("y@8"));
         auto *c2 = e.op(O::tirvo_varexp_comma, 16, c1, e.var("$z@16"));
         auto *c3 = e.op(O::tirvo_varexp_comma, 32, c2, e.var("w@32"));
         return e.op(O::tirvo_varexp_comma, 64, c3, e.var("v@64")); },
     "0000: PUSH1_TO32 0\n0004: POP_DISCARD32\n0005: PUSH8_TO32 0\n0009: POP_DISCARD32\n"
     "0010: PUSH16_TO32 0\n0014: POP_DISCARD32\n0015: PUSH32_TO32 0\n0019: POP_DISCARD32\n"
     "0020: PUSH64_TO64 0\n0024:\n",
     "1 x@1, 6 y@8, 11 $z@16, 16 w@32, 21 v@64"},
    {"OffsetHasItsOwnInstruction", [](env &e) { return e.var("offset@32"); },
     "0000: OFFSET\n0001:\n", ""},
    {"EngineValues", [](env &e) {
         // A left-nested comma of six operators that take no operands. Each costs one byte, and
         // all but the last are followed by a one-byte discard.
         tirvo_varexp *x = e.op(O::tirvo_varexp_major, 32);
         for (O o : {O::tirvo_varexp_minor, O::tirvo_varexp_patch, O::tirvo_varexp_build,
                     O::tirvo_varexp_fpver, O::tirvo_varexp_dport})
             x = e.op(O::tirvo_varexp_comma, 32, x, e.op(o, 32));
         return x; },
     "0000: MAJOR\n0001: POP_DISCARD32\n0002: MINOR\n0003: POP_DISCARD32\n0004: PATCH\n"
     "0005: POP_DISCARD32\n0006: BUILD\n0007: POP_DISCARD32\n0008: TIRVOVER\n"
     "0009: POP_DISCARD32\n0010: DPORT\n0011:\n", ""},
    {"Cancels", [](env &e) {
         // Both operands of this comma are void, so nothing is discarded between them.
         return e.op(O::tirvo_varexp_comma, 0, e.op(O::tirvo_varexp_cancel, 0),
                     e.op(O::tirvo_varexp_cancel_fp_ctx, 0)); },
     "0000: END_PARENT\n0001: END_FP_CTX\n0002:\n", ""},
    {"SubexpressionAndRecordMarking", [](env &e) {
         // Both entry instructions are 4 bytes with the entry id as a 3-byte operand. Their
         // relocations are at 1 and 5, and 70000 still fits in the 3 bytes.
         return e.op(O::tirvo_varexp_comma, 0, e.entry(O::tirvo_varexp_subexp, 2),
                     e.entry(O::tirvo_varexp_record_marking, 70000)); },
     "0000: SUBDFA 2\n0004: RMDFA 70000\n0008:\n", "1 entry, 5 entry"},
};
// The name lambda turns each case's name into the gtest suffix, so every name in a table must be
// unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Leaves, Generate, testing::ValuesIn(leaves),
                         [](const auto &i) { return std::string(i.param.name); });

const gen_case builtins[] = {
    {"SidOfALiteralUsesItsLow32Bits", [](env &e) {
         // 0x100000007 has 7 in its low 32 bits, so the literal form carries 7 in a 5-byte SID_LIT
         // with a "sid" relocation.
         return e.op(O::tirvo_varexp_sid, 0, e.lit(0x100000007, 64)); },
     "0000: SID_LIT 7\n0005:\n", "1 sid"},
    {"SidOfAValue", [](env &e) { return e.op(O::tirvo_varexp_sid, 0, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: SID\n0005:\n", "1 y@8"},
    {"SidOfA64BitValue", [](env &e) { return e.op(O::tirvo_varexp_sid, 0, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: CAST64_TO32\n0005: SID\n0006:\n", "1 v@64"},
    {"CrcNarrowsItsLength", [](env &e) { return e.op(O::tirvo_varexp_crc, 32, e.var("v@64")); },
     "0000: ZERO64\n0001: PUSH64_TO64 0\n0005: CAST64_TO32\n0006: CRC\n0007:\n", "2 v@64"},
    {"SkipWidensItsCount", [](env &e) { return e.op(O::tirvo_varexp_skip, 0, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: CAST32_TO64\n0005: SKIP_STREAM\n0006:\n", "1 y@8"},
    {"SkipOfA64BitCount", [](env &e) { return e.op(O::tirvo_varexp_skip, 0, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: SKIP_STREAM\n0005:\n", "1 v@64"},
    {"ParseBe16", [](env &e) { return e.op(O::tirvo_varexp_parse_be, 16); },
     "0000: ZERO32\n0001: PUSH32_LIT 16\n0006: PARSE32_BE\n0007:\n", ""},
    {"ParseBe64", [](env &e) { return e.op(O::tirvo_varexp_parse_be, 64); },
     "0000: ZERO64\n0001: PUSH32_LIT 64\n0006: PARSE64_BE\n0007:\n", ""},
    {"ParseLe32", [](env &e) { return e.op(O::tirvo_varexp_parse_le, 32); },
     "0000: ZERO32\n0001: PUSH32_LIT 32\n0006: PARSE32_LE\n0007:\n", ""},
    {"ParseLe40", [](env &e) { return e.op(O::tirvo_varexp_parse_le, 40); },
     "0000: ZERO64\n0001: PUSH32_LIT 40\n0006: PARSE64_LE\n0007:\n", ""},
    {"ParseDec", [](env &e) { return e.op(O::tirvo_varexp_parse_dec, 64, e.var("y@8")); },
     "0000: ZERO64\n0001: ZERO32\n0002: PUSH8_TO32 0\n0006: PARSE_DEC\n0007:\n", "3 y@8"},
    {"ParseHexNarrowsItsLength", [](env &e) {
         // The length is narrowed to 32 bits before PARSE_HEX. The two zeros are pushed before it,
         // so the variable's relocation moves to 3.
         return e.op(O::tirvo_varexp_parse_hex, 64, e.var("v@64")); },
     "0000: ZERO64\n0001: ZERO32\n0002: PUSH64_TO64 0\n0006: CAST64_TO32\n0007: PARSE_HEX\n"
     "0008:\n", "3 v@64"},
    {"ParseOct", [](env &e) { return e.op(O::tirvo_varexp_parse_oct, 64, e.lit(3, 8)); },
     "0000: ZERO64\n0001: ZERO32\n0002: PUSH32_LIT 3\n0007: PARSE_OCT\n0008:\n", ""},
    {"ParseInt", [](env &e) { return e.op(O::tirvo_varexp_parse_int, 64, e.lit(8, 8)); },
     "0000: ZERO64\n0001: ZERO32\n0002: PUSH32_LIT 8\n0007: PARSE_INT\n0008:\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Builtins, Generate, testing::ValuesIn(builtins),
                         [](const auto &i) { return std::string(i.param.name); });

const gen_case control[] = {
    {"ImplicationSkipsOverTheDroppedAction", [](env &e) {
         // Skips are counted from the end of the skip instruction. POP32_SKIP_Z at 4 is 4 bytes
         // long, so FW 10 lands at 8 + 10 = 18, just past the dropped assignment. The assignment's
         // value is discarded because the implication is void.
         return e.op(O::tirvo_varexp_implies, 0, e.var("x"),
                     e.op(O::tirvo_varexp_assign, 8, e.var("y@8"), e.lit(5, 8))); },
     "0000: PUSH1_TO32 0\n0004: POP32_SKIP_Z FW 10\n0008: PUSH32_LIT 5\n0013: COPY32_TO8 0\n"
     "0017: POP_DISCARD32\n0018:\n", "1 x@1, 14 y@8"},
    {"ImplicationOnA64BitValue", [](env &e) {
         // A 64-bit condition takes the 64-bit pop-and-skip, whose own length is still 4 bytes: 8
         // + 1 = 9 lands past the one-byte END_PARENT.
         return e.op(O::tirvo_varexp_implies, 0, e.var("v@64"), e.op(O::tirvo_varexp_cancel, 0)); },
     "0000: PUSH64_TO64 0\n0004: POP64_SKIP_Z FW 1\n0008: END_PARENT\n0009:\n", "1 v@64"},
    {"ConditionalWidensTheNarrowBranch", [](env &e) {
         // The false skip at 4 lands at 8 + 9 = 17, the start of the else branch. The SKIP at 13
         // jumps 17 + 4 = 21, the end. Only the 8-bit branch gets CAST32_TO64 to match the result
         // width of 64.
         return e.op(O::tirvo_varexp_cond, 64, e.var("x"), e.var("y@8"), e.var("v@64")); },
     "0000: PUSH1_TO32 0\n0004: POP32_SKIP_Z FW 9\n0008: PUSH8_TO32 0\n0012: CAST32_TO64\n"
     "0013: SKIP FW 4\n0017: PUSH64_TO64 0\n0021:\n", "1 x@1, 9 y@8, 18 v@64"},
    {"ConditionalGivesAVoidBranchAZero", [](env &e) {
         // The void then-branch is replaced by ZERO32, so both branches leave a 4-byte value of
         // the 1-bit result.
         return e.op(O::tirvo_varexp_cond, 1, e.var("v@64"), e.lit(0, 0), e.var("x")); },
     "0000: PUSH64_TO64 0\n0004: POP64_SKIP_Z FW 5\n0008: ZERO32\n0009: SKIP FW 4\n"
     "0013: PUSH1_TO32 0\n0017:\n", "1 v@64, 14 x@1"},
    {"AndInGeneralForm", [](env &e) {
         // Both conditional skips target 25, where PUSH32_LIT 0 is (8 + 17 and 16 + 9). When both
         // values are nonzero, control reaches PUSH32_LIT 1 and then skips 26 + 5 - 1 = 30.
         return e.op(O::tirvo_varexp_log_and, 1, e.var("y@8"), e.var("v@64")); },
     "0000: PUSH8_TO32 0\n0004: POP32_SKIP_Z FW 17\n0008: PUSH64_TO64 0\n"
     "0012: POP64_SKIP_Z FW 9\n0016: PUSH32_LIT 1\n0021: SKIP FW 5\n0025: PUSH32_LIT 0\n"
     "0030:\n", "1 y@8, 9 v@64"},
    {"OrIsAlwaysGeneral", [](env &e) {
         // The mirror of "&&": each nonzero value skips to 37, where PUSH32_LIT 1 is (14 + 23 and
         // 28 + 9). The equality tests are compiled in full, since "||" never takes the one-bit
         // form.
         return e.op(O::tirvo_varexp_log_or, 1,
                     e.op(O::tirvo_varexp_eq, 1, e.var("a"), e.lit(1, 1)),
                     e.op(O::tirvo_varexp_eq, 1, e.var("b"), e.lit(0, 1))); },
     "0000: PUSH1_TO32 0\n0004: PUSH32_LIT 1\n0009: EQ32\n0010: POP32_SKIP_NZ FW 23\n"
     "0014: PUSH1_TO32 0\n0018: PUSH32_LIT 0\n0023: EQ32\n0024: POP32_SKIP_NZ FW 9\n"
     "0028: PUSH32_LIT 0\n0033: SKIP FW 5\n0037: PUSH32_LIT 1\n0042:\n", "1 a@1, 15 b@1"},
    {"OrOf64BitValues", [](env &e) {
         // "v" and "$v" are different variables because one is shared, so each gets its own
         // relocation.
         return e.op(O::tirvo_varexp_log_or, 1, e.var("v@64"), e.var("$v@64")); },
     "0000: PUSH64_TO64 0\n0004: POP64_SKIP_NZ FW 17\n0008: PUSH64_TO64 0\n"
     "0012: POP64_SKIP_NZ FW 9\n0016: PUSH32_LIT 0\n0021: SKIP FW 5\n0025: PUSH32_LIT 1\n"
     "0030:\n", "1 v@64, 9 $v@64"},
    {"TwoOneBitTests", [](env &e) {
         // Each one-bit test is a single 7-byte instruction carrying the variable and a jump to
         // the false result at 23 (7 + 16 and 14 + 9). "== 1" jumps when the bit is zero and "==
         // 0" when it is set.
         return e.op(O::tirvo_varexp_log_and, 1,
                     e.op(O::tirvo_varexp_eq, 1, e.var("a"), e.lit(1, 1)),
                     e.op(O::tirvo_varexp_eq, 1, e.var("b"), e.lit(0, 1))); },
     "0000: SKIP_VARBIT_Z 0, FW 16\n0007: SKIP_VARBIT_NZ 0, FW 9\n0014: PUSH32_LIT 1\n"
     "0019: SKIP FW 5\n0023: PUSH32_LIT 0\n0028:\n", "1 a@1, 8 b@1"},
    {"ThreeOneBitTestsWithInequalities", [](env &e) {
         // "!=" reverses the jump sense, so "a != 1" jumps when a is set. A shared one-bit
         // variable still qualifies.
         auto *ab = e.op(O::tirvo_varexp_log_and, 1,
                         e.op(O::tirvo_varexp_neq, 1, e.var("a"), e.lit(1, 1)),
                         e.op(O::tirvo_varexp_neq, 1, e.var("$b"), e.lit(0, 1)));
         return e.op(O::tirvo_varexp_log_and, 1, ab,
                     e.op(O::tirvo_varexp_eq, 1, e.var("c"), e.lit(1, 1))); },
     "0000: SKIP_VARBIT_NZ 0, FW 23\n0007: SKIP_VARBIT_Z 0, FW 16\n"
     "0014: SKIP_VARBIT_Z 0, FW 9\n0021: PUSH32_LIT 1\n0026: SKIP FW 5\n0030: PUSH32_LIT 0\n"
     "0035:\n", "1 a@1, 8 $b@1, 15 c@1"},
    {"ChainOnTheRightTakesTheGeneralForm", [](env &e) {
         // Only a chain that nests to the left is compacted as a whole. The right-hand "&&" is
         // compiled into its own compact chain leaving 0 or 1, which the outer code then tests
         // with POP32_SKIP_Z.
         auto *bc = e.op(O::tirvo_varexp_log_and, 1,
                         e.op(O::tirvo_varexp_eq, 1, e.var("b"), e.lit(1, 1)),
                         e.op(O::tirvo_varexp_eq, 1, e.var("c"), e.lit(1, 1)));
         return e.op(O::tirvo_varexp_log_and, 1,
                     e.op(O::tirvo_varexp_eq, 1, e.var("a"), e.lit(1, 1)), bc); },
     "0000: PUSH1_TO32 0\n0004: PUSH32_LIT 1\n0009: EQ32\n0010: POP32_SKIP_Z FW 41\n"
     "0014: SKIP_VARBIT_Z 0, FW 16\n0021: SKIP_VARBIT_Z 0, FW 9\n0028: PUSH32_LIT 1\n"
     "0033: SKIP FW 5\n0037: PUSH32_LIT 0\n0042: POP32_SKIP_Z FW 9\n0046: PUSH32_LIT 1\n"
     "0051: SKIP FW 5\n0055: PUSH32_LIT 0\n0060:\n", "1 a@1, 15 b@1, 22 c@1"},
    {"WiderVariableTakesTheGeneralForm", [](env &e) {
         // An 8-bit variable does not qualify for the one-bit form, so both tests are compiled in
         // full.
         return e.op(O::tirvo_varexp_log_and, 1,
                     e.op(O::tirvo_varexp_eq, 1, e.var("a"), e.lit(1, 1)),
                     e.op(O::tirvo_varexp_eq, 1, e.var("y@8"), e.lit(1, 1))); },
     "0000: PUSH1_TO32 0\n0004: PUSH32_LIT 1\n0009: EQ32\n0010: POP32_SKIP_Z FW 23\n"
     "0014: PUSH8_TO32 0\n0018: PUSH32_LIT 1\n0023: EQ32\n0024: POP32_SKIP_Z FW 9\n"
     "0028: PUSH32_LIT 1\n0033: SKIP FW 5\n0037: PUSH32_LIT 0\n0042:\n", "1 a@1, 15 y@8"},
    {"CommaDropsA64BitValue", [](env &e) {
         // The 64-bit left value needs the 64-bit discard before the right operand is pushed.
         return e.op(O::tirvo_varexp_comma, 1, e.var("v@64"), e.var("x")); },
     "0000: PUSH64_TO64 0\n0004: POP_DISCARD64\n0005: PUSH1_TO32 0\n0009:\n", "1 v@64, 6 x@1"},
};
INSTANTIATE_TEST_SUITE_P(Control, Generate, testing::ValuesIn(control),
                         [](const auto &i) { return std::string(i.param.name); });

// For the post-operators, the variable is pushed, changed, stored, and then changed back on the
// stack, so the old value remains the result. Every read-modify-write records two relocations for
// the same variable, at 1 and 6.
const gen_case stores_and_unary[] = {
    {"AssignLiteral", [](env &e) {
         // The value comes first and the store's operand is at 6. The assigned value stays on the
         // stack, as the Step test's end size of 4 shows.
         return e.op(O::tirvo_varexp_assign, 32, e.var("$x@32"), e.lit(5, 8)); },
     "0000: PUSH32_LIT 5\n0005: COPY32_TO32 0\n0009:\n", "6 $x@32"},
    {"AssignNarrows", [](env &e) {
         // The 64-bit value is cut to 32 bits before the 8-bit store, since narrow variables are
         // stored from a 32-bit cell.
         return e.op(O::tirvo_varexp_assign, 8, e.var("y@8"), e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: CAST64_TO32\n0005: COPY32_TO8 0\n0009:\n", "1 v@64, 6 y@8"},
    {"AssignWidens", [](env &e) {
         return e.op(O::tirvo_varexp_assign, 64, e.var("v@64"), e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: CAST32_TO64\n0005: COPY64_TO64 0\n0009:\n", "1 y@8, 6 v@64"},
    {"PostIncrement", [](env &e) { return e.op(O::tirvo_varexp_post_inc, 8, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: INC32\n0005: COPY32_TO8 0\n0009: DEC32\n0010:\n",
     "1 y@8, 6 y@8"},
    {"PostDecrement64", [](env &e) { return e.op(O::tirvo_varexp_post_dec, 64, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: DEC64\n0005: COPY64_TO64 0\n0009: INC64\n0010:\n",
     "1 v@64, 6 v@64"},
    {"PreIncrement", [](env &e) { return e.op(O::tirvo_varexp_pre_inc, 16, e.var("$z@16")); },
     "0000: PUSH16_TO32 0\n0004: INC32\n0005: COPY32_TO16 0\n0009:\n", "1 $z@16, 6 $z@16"},
    {"PreDecrement64", [](env &e) { return e.op(O::tirvo_varexp_pre_dec, 64, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: DEC64\n0005: COPY64_TO64 0\n0009:\n", "1 v@64, 6 v@64"},
    {"Complement", [](env &e) { return e.op(O::tirvo_varexp_bit_not, 8, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: BITWISE_COMPLEMENT32\n0005:\n", "1 y@8"},
    {"Complement64", [](env &e) { return e.op(O::tirvo_varexp_bit_not, 64, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: BITWISE_COMPLEMENT64\n0005:\n", "1 v@64"},
    {"Negate", [](env &e) { return e.op(O::tirvo_varexp_unary_minus, 8, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: NEGATE32\n0005:\n", "1 y@8"},
    {"Negate64", [](env &e) { return e.op(O::tirvo_varexp_unary_minus, 64, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: NEGATE64\n0005:\n", "1 v@64"},
    {"LogicalNot", [](env &e) { return e.op(O::tirvo_varexp_log_not, 1, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: LOGICAL_COMPLEMENT\n0005:\n", "1 y@8"},
    {"LogicalNotNarrows", [](env &e) { return e.op(O::tirvo_varexp_log_not, 1, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: CAST64_TO32\n0005: LOGICAL_COMPLEMENT\n0006:\n", "1 v@64"},
    {"Parentheses", [](env &e) { return e.op(O::tirvo_varexp_paren, 8, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004:\n", "1 y@8"},
    {"CastTo64", [](env &e) { return e.op(O::tirvo_varexp_cast, 64, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: CAST32_TO64\n0005:\n", "1 y@8"},
    {"CastFrom64", [](env &e) { return e.op(O::tirvo_varexp_cast, 8, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: CAST64_TO32\n0005:\n", "1 v@64"},
    {"CastWithinFourBytes", [](env &e) { return e.op(O::tirvo_varexp_cast, 16, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004:\n", "1 y@8"},
    // A cast to void leaves nothing, as its result size says.
    {"CastToVoidDropsTheValue", [](env &e) { return e.op(O::tirvo_varexp_cast, 0, e.var("y@8")); },
     "0000: PUSH8_TO32 0\n0004: POP_DISCARD32\n0005:\n", "1 y@8"},
    {"CastToVoidDrops64Bits", [](env &e) { return e.op(O::tirvo_varexp_cast, 0, e.var("v@64")); },
     "0000: PUSH64_TO64 0\n0004: POP_DISCARD64\n0005:\n", "1 v@64"},
};
// Stores and unary operators reuse the Generate fixture, so they carry the same empty-stderr
// check.
INSTANTIATE_TEST_SUITE_P(StoresAndUnary, Generate, testing::ValuesIn(stores_and_unary),
                         [](const auto &i) { return std::string(i.param.name); });
// clang-format on

// The sixteen binary operators and the ten compound assignments, each at
// both widths.
struct binary_case {
    // The operator of the node under test.
    O oper;
    const char *op32; // the 32-bit instruction
    const char *op64; // the 64-bit instruction
};

void PrintTo(const binary_case &c, std::ostream *os) {
    *os << c.op32;
}

bool is_comparison(O o) {
    return o == O::tirvo_varexp_leq || o == O::tirvo_varexp_geq || o == O::tirvo_varexp_eq ||
           o == O::tirvo_varexp_neq || o == O::tirvo_varexp_less || o == O::tirvo_varexp_greater;
}
bool is_shift(O o) {
    return o == O::tirvo_varexp_shleft || o == O::tirvo_varexp_shright;
}

// The result size of a binary node over operands of `a` and `b` bits.
int binary_size(O o, int a, int b) {
    // Comparisons give one bit, a shift keeps its left width, and anything else takes the wider
    // side. So y@8 << v@64 is 8 bits and y@8 + v@64 is 64.
    return is_comparison(o) ? 1 : is_shift(o) ? a : std::max(a, b);
}

// Each test compiles one binary node over two fresh variables and compares the full listing, with
// the 32- or 64-bit opcode taken from the parameter.
class Binary : public testing::TestWithParam<binary_case> {
  protected:
    // Compiles `a oper b` and returns the listing.
    std::string run(const char *a, const char *b, int a_size, int b_size) {
        env e;
        const binary_case &c = GetParam();
        // The result size comes from binary_size, which makes a shift with a wide count smaller
        // than its operands and so needs the cast back.
        int rc = e.compile(e.op(c.oper, binary_size(c.oper, a_size, b_size), e.var(a), e.var(b)));
        EXPECT_EQ(rc, TIRVO_BYC_OK);
        // The second operand's relocation sits at 5 after a 4-byte push. It moves to 6 only when
        // an 8-bit left side is widened by a one-byte CAST32_TO64 before the 64-bit right push.
        EXPECT_EQ(reloc_text(&e.prog),
                  std::string("1 ") + a + (a_size == 8 && b_size == 64 ? ", 6 " : ", 5 ") + b);
        return code_text(&e.prog);
    }
};

// An 8-bit and a 16-bit operand both live in 32-bit cells, so no cast appears.
TEST_P(Binary, NarrowOperandsUseThe32BitForm) {
    EXPECT_EQ(run("y@8", "z@16", 8, 16),
              std::string("0000: PUSH8_TO32 0\n0004: PUSH16_TO32 0\n0008: ") + GetParam().op32 +
                  "\n0009:\n");
}

TEST_P(Binary, AWideRightOperandWidensTheLeft) {
    // A shift keeps its left operand's width, so a 64-bit count makes a
    // 64-bit shift whose result is cut back.
    std::string tail = is_shift(GetParam().oper) ? "\n0010: CAST64_TO32\n0011:\n" : "\n0010:\n";
    // The cast is put right after the left push, before the right operand, so the left value is
    // widened while it is on top of the stack.
    EXPECT_EQ(run("y@8", "v@64", 8, 64),
              std::string("0000: PUSH8_TO32 0\n0004: CAST32_TO64\n0005: PUSH64_TO64 0\n0009: ") +
                  GetParam().op64 + tail);
}

// With the wide side first, the narrow right value is widened just after its own push.
TEST_P(Binary, AWideLeftOperandWidensTheRight) {
    EXPECT_EQ(run("v@64", "y@8", 64, 8),
              std::string("0000: PUSH64_TO64 0\n0004: PUSH8_TO32 0\n0008: CAST32_TO64\n0009: ") +
                  GetParam().op64 + "\n0010:\n");
}

const binary_case binary_ops[] = {
    {O::tirvo_varexp_shleft, "SHLEFT32", "SHLEFT64"},
    {O::tirvo_varexp_shright, "SHRIGHT32", "SHRIGHT64"},
    {O::tirvo_varexp_leq, "LEQ32", "LEQ64"},
    {O::tirvo_varexp_geq, "GEQ32", "GEQ64"},
    {O::tirvo_varexp_eq, "EQ32", "EQ64"},
    {O::tirvo_varexp_neq, "NEQ32", "NEQ64"},
    {O::tirvo_varexp_less, "LESS32", "LESS64"},
    {O::tirvo_varexp_greater, "GREATER32", "GREATER64"},
    {O::tirvo_varexp_multiply, "MULTIPLY32", "MULTIPLY64"},
    {O::tirvo_varexp_divide, "DIVIDE32", "DIVIDE64"},
    {O::tirvo_varexp_rem, "REMAINDER32", "REMAINDER64"},
    {O::tirvo_varexp_plus, "ADD32", "ADD64"},
    {O::tirvo_varexp_minus, "SUBTRACT32", "SUBTRACT64"},
    {O::tirvo_varexp_bit_and, "BITWISE_AND32", "BITWISE_AND64"},
    {O::tirvo_varexp_bit_xor, "BITWISE_XOR32", "BITWISE_XOR64"},
    {O::tirvo_varexp_bit_or, "BITWISE_OR32", "BITWISE_OR64"},
};
// Sixteen operators times three tests. The suffix is the 32-bit opcode name, so each entry must
// have a distinct op32.
INSTANTIATE_TEST_SUITE_P(Operators, Binary, testing::ValuesIn(binary_ops),
                         [](const auto &i) { return std::string(i.param.op32); });

// The right-hand value is pushed before the target is loaded, then the two are swapped so the
// operator sees target op value. The target appears in the relocations once for the load and once
// for the store.
class Compound : public testing::TestWithParam<binary_case> {
  protected:
    // Compiles `v oper= b` and checks the relocations: b, then v twice.
    std::string run(const char *v, const char *b, int v_size, const char *relocs) {
        env e;
        auto *target = e.var(v);
        // The node's size is the target's width, which decides whether the result is cast back
        // before the store.
        int rc = e.compile(e.op(GetParam().oper, v_size, target, e.var(b)));
        EXPECT_EQ(rc, TIRVO_BYC_OK);
        EXPECT_EQ(reloc_text(&e.prog), relocs);
        return code_text(&e.prog);
    }
};

// Load operand at 5 and store operand at 11, since the store starts at 10 after SWAP32 and the
// operator.
TEST_P(Compound, NarrowSides) {
    EXPECT_EQ(run("y@8", "z@16", 8, "1 z@16, 5 y@8, 11 y@8"),
              std::string("0000: PUSH16_TO32 0\n0004: PUSH8_TO32 0\n0008: SWAP32\n0009: ") +
                  GetParam().op32 + "\n0010: COPY32_TO8 0\n0014:\n");
}

// Widening the 8-bit target and SWAP64 shift the store to 12, so its operand is at 13. The 64-bit
// result is cut with CAST64_TO32 before the 8-bit store.
TEST_P(Compound, WideValueIntoNarrowVariable) {
    EXPECT_EQ(run("y@8", "v@64", 8, "1 v@64, 5 y@8, 13 y@8"),
              std::string("0000: PUSH64_TO64 0\n0004: PUSH8_TO32 0\n0008: CAST32_TO64\n"
                          "0009: SWAP64\n0010: ") +
                  GetParam().op64 + "\n0011: CAST64_TO32\n0012: COPY32_TO8 0\n0016:\n");
}

// The 8-bit value is widened before the 64-bit target is loaded, so the target's load operand is
// at 6 and its store operand at 12.
TEST_P(Compound, NarrowValueIntoWideVariable) {
    EXPECT_EQ(run("v@64", "y@8", 64, "1 y@8, 6 v@64, 12 v@64"),
              std::string("0000: PUSH8_TO32 0\n0004: CAST32_TO64\n0005: PUSH64_TO64 0\n"
                          "0009: SWAP64\n0010: ") +
                  GetParam().op64 + "\n0011: COPY64_TO64 0\n0015:\n");
}

// Ten compound forms, each checked at the three width pairings above.
const binary_case compound_ops[] = {
    {O::tirvo_varexp_a_multiply, "MULTIPLY32", "MULTIPLY64"},
    {O::tirvo_varexp_a_divide, "DIVIDE32", "DIVIDE64"},
    {O::tirvo_varexp_a_rem, "REMAINDER32", "REMAINDER64"},
    {O::tirvo_varexp_a_plus, "ADD32", "ADD64"},
    {O::tirvo_varexp_a_minus, "SUBTRACT32", "SUBTRACT64"},
    {O::tirvo_varexp_a_shleft, "SHLEFT32", "SHLEFT64"},
    {O::tirvo_varexp_a_shright, "SHRIGHT32", "SHRIGHT64"},
    {O::tirvo_varexp_a_bit_and, "BITWISE_AND32", "BITWISE_AND64"},
    {O::tirvo_varexp_a_bit_or, "BITWISE_OR32", "BITWISE_OR64"},
    {O::tirvo_varexp_a_bit_xor, "BITWISE_XOR32", "BITWISE_XOR64"},
};
INSTANTIATE_TEST_SUITE_P(Operators, Compound, testing::ValuesIn(compound_ops),
                         [](const auto &i) { return std::string(i.param.op32); });

// ---------------------------------------------------------------------------
// Failures of one expression.

struct fail_case {
    const char *name;
    std::function<tirvo_varexp *(env &)> build;
};

void PrintTo(const fail_case &c, std::ostream *os) {
    *os << c.name;
}

class VoidOperand : public testing::TestWithParam<fail_case> {};

// Every case must fail with TIRVO_BYC_ERR_VOID and print exactly the void-operand message, with
// nothing after it.
TEST_P(VoidOperand, IsRefusedWithItsMessage) {
    env e;
    testing::internal::CaptureStderr();
    int rc = e.compile(GetParam().build(e));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, TIRVO_BYC_ERR_VOID);
    EXPECT_TRUE(is_void_message(err)) << err;
}

// clang-format off
const fail_case void_operands[] = {
    {"RightOfPlus", [](env &e) { return e.op(O::tirvo_varexp_plus, 8, e.var("y@8"), e.lit(0, 0)); }},
    {"LeftOfLess", [](env &e) {
         // A cancel produces no value, so it counts as a void operand like a void literal.
         return e.op(O::tirvo_varexp_less, 1, e.op(O::tirvo_varexp_cancel, 0), e.var("y@8")); }},
    {"AssignedValue", [](env &e) {
         // skip is void, so assigning its result fails even though skip compiles on its own.
         return e.op(O::tirvo_varexp_assign, 8, e.var("y@8"),
                     e.op(O::tirvo_varexp_skip, 0, e.lit(3, 8))); }},
    {"CompoundValue", [](env &e) {
         return e.op(O::tirvo_varexp_a_plus, 8, e.var("y@8"), e.lit(0, 0)); }},
    {"SidOfAComputedVoid", [](env &e) {
         // The Bound case "Situation" shows that sid takes a literal's value even at size 0. An
         // operator that produces nothing has no value to give, and is refused.
         return e.op(O::tirvo_varexp_sid, 0, e.op(O::tirvo_varexp_cancel, 0)); }},
    {"CrcLength", [](env &e) { return e.op(O::tirvo_varexp_crc, 32, e.lit(0, 0)); }},
    {"SkipCount", [](env &e) { return e.op(O::tirvo_varexp_skip, 0, e.lit(0, 0)); }},
    {"ParseIntLength", [](env &e) { return e.op(O::tirvo_varexp_parse_int, 64, e.lit(0, 0)); }},
    {"LeftOfAnd", [](env &e) {
         // The void operand is refused on either side of "&&" and "||", so the jump forms check
         // their operands too.
         return e.op(O::tirvo_varexp_log_and, 1, e.lit(0, 0), e.var("x")); }},
    {"RightOfOr", [](env &e) {
         return e.op(O::tirvo_varexp_log_or, 1, e.var("x"), e.op(O::tirvo_varexp_cancel, 0)); }},
    {"Complement", [](env &e) { return e.op(O::tirvo_varexp_bit_not, 0, e.lit(0, 0)); }},
    {"Negation", [](env &e) { return e.op(O::tirvo_varexp_unary_minus, 0, e.lit(0, 0)); }},
    {"LogicalNot", [](env &e) { return e.op(O::tirvo_varexp_log_not, 1, e.lit(0, 0)); }},
    // A cast cannot make a value out of nothing.
    {"CastOfVoid", [](env &e) { return e.op(O::tirvo_varexp_cast, 8, e.lit(0, 0)); }},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Operands, VoidOperand, testing::ValuesIn(void_operands),
                         [](const auto &i) { return std::string(i.param.name); });

// Every misuse of the name "offset" fails with TIRVO_BYC_ERR_OFFSET. The message names the place
// where the variable was first registered, in one of two formats.
TEST(OffsetName, MisuseNamesTheFirstOccurrence) {
    // With vgr output only the last two fields are printed ("40-44"). Otherwise the first and
    // third give "3-3" and the second and fourth give "5-9".
    const tirvo_location first{3, 5, 3, 9, 40, 44};
    const char *message = "\"offset\" variable can only be used as \"$offset\", no size "
                          "specifiers, only with \"$\" at ";
    for (const char *text : {"offset@8", "$offset@32", "offset"}) {
        for (bool vgr : {false, true}) {
            env e;
            e.ctx.flags.vgr_output = vgr;
            // The variable is registered at `first`, while the node carries the env's `at`. The
            // expected text shows which of the two the message uses.
            tirvo_varexp *x = e.var(text, &first);
            testing::internal::CaptureStderr();
            // The misuse sits on the right of "+", so the message appears even when the variable
            // is not the first thing compiled.
            EXPECT_EQ(e.compile(e.op(O::tirvo_varexp_plus, 32, e.lit(1, 1), x)),
                      TIRVO_BYC_ERR_OFFSET);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      std::string(message) + (vgr ? "40-44\n" : "3-3,5-9\n"))
                << text;
        }
    }
}

// ---------------------------------------------------------------------------
// Limits.

// y@8 + y@8 + ... with `terms` terms: 4 + 5 * (terms - 1) bytes.
tirvo_varexp *sum_chain(env &e, int terms) {
    // Each added term is a 4-byte push and a 1-byte ADD32. So 2000 terms give 4 + 5 * 1999 = 9999
    // bytes.
    tirvo_varexp *x = e.var("y@8");
    for (int i = 1; i < terms; ++i)
        x = e.op(O::tirvo_varexp_plus, 8, x, e.var("y@8"));
    return x;
}

// Three programs measured around the buffer's end: one that fills it exactly, one a byte over, and
// one whose last instruction would straddle the end.
TEST(Limits, TheBufferHoldsExactly10000Bytes) {
    {
        // 9999 + 1 byte of NEGATE32 = 10000, which must still succeed.
        env e; // 9999 bytes and one NEGATE32
        EXPECT_EQ(e.compile(e.op(O::tirvo_varexp_unary_minus, 8, sum_chain(e, 2000))),
                  TIRVO_BYC_OK);
        EXPECT_EQ(e.prog.byc_len, 10000);
    }
    {
        // The extra one-byte complement does not fit. byc_len stays 10000, so a failed write
        // leaves the length unchanged.
        env e; // one byte more
        auto *neg = e.op(O::tirvo_varexp_unary_minus, 8, sum_chain(e, 2000));
        EXPECT_EQ(e.compile(e.op(O::tirvo_varexp_bit_not, 8, neg)), TIRVO_BYC_ERR_FULL);
        EXPECT_EQ(e.prog.byc_len, 10000);
    }
    {
        // The 5-byte PUSH32_LIT would need bytes 9999 to 10003. None of it is written, so the
        // length stays 9999 rather than being filled to 10000.
        env e; // 9999 bytes, then a PUSH32_LIT that does not fit is not written at all
        auto *x = e.op(O::tirvo_varexp_plus, 8, sum_chain(e, 2000), e.lit(1, 8));
        EXPECT_EQ(e.compile(x), TIRVO_BYC_ERR_FULL);
        EXPECT_EQ(e.prog.byc_len, 9999);
    }
}

// a == 1 && a == 1 && ... with `tests` tests.
tirvo_varexp *bit_chain(env &e, int tests) {
    // A left-nested chain of "a == 1" tests, which all qualify for the compact form. Each test
    // reuses the same variable but registers a node of its own.
    auto test = [&e] { return e.op(O::tirvo_varexp_eq, 1, e.var("a"), e.lit(1, 1)); };
    tirvo_varexp *x = test();
    for (int i = 1; i < tests; ++i)
        x = e.op(O::tirvo_varexp_log_and, 1, x, test());
    return x;
}

TEST(Limits, LongestChainOfOneBitTests) {
    {
        // 1426 * 7 = 9982, plus PUSH32_LIT 1, SKIP and PUSH32_LIT 0 (5 + 4 + 5 = 14), gives 9996.
        // There is one relocation per test.
        env e; // 1426 tests of 7 bytes and the 14 bytes after them
        EXPECT_EQ(e.compile(bit_chain(e, 1426)), TIRVO_BYC_OK);
        EXPECT_EQ(e.prog.byc_len, 9996);
        EXPECT_EQ(dl_list_len(&e.prog.relocs), 1426u);
    }
    {
        env e;
        // 1427 * 7 + 14 = 10003, which exceeds 10000.
        EXPECT_EQ(e.compile(bit_chain(e, 1427)), TIRVO_BYC_ERR_FULL);
    }
    {
        // A chain that cannot fit is refused without being walked to its
        // end, even when a test further down would not qualify.
        env e;
        EXPECT_EQ(e.compile(bit_chain(e, 300000)), TIRVO_BYC_ERR_FULL);
        // Here the innermost operand is an 8-bit variable, which does not qualify. The chain still
        // fails with TIRVO_BYC_ERR_FULL, so the size is refused before that operand is reached.
        env f;
        tirvo_varexp *x = f.var("y@8");
        for (int i = 0; i < 300000; ++i)
            x = f.op(O::tirvo_varexp_log_and, 1, x,
                     f.op(O::tirvo_varexp_eq, 1, f.var("a"), f.lit(1, 1)));
        EXPECT_EQ(f.compile(x), TIRVO_BYC_ERR_FULL);
    }
}

TEST(Limits, NestingIsBoundedBeforeTheMachineStack) {
    {
        // Parentheses add no instruction, so a chain TIRVO_BYC_MAX_NESTING deep still compiles to
        // the single 4-byte push.
        env e; // parentheses as deep as the parser allows cost no code
        tirvo_varexp *x = e.var("y@8");
        for (int i = 0; i < TIRVO_BYC_MAX_NESTING; ++i)
            x = e.op(O::tirvo_varexp_paren, 8, x);
        EXPECT_EQ(e.compile(x), TIRVO_BYC_OK);
        EXPECT_EQ(e.prog.byc_len, 4);
    }
    {
        // This chain writes no code at all, yet fails with TIRVO_BYC_ERR_FULL. Nesting past the
        // limit is reported with the same status as a full buffer.
        env e; // a left-hand chain of empty operands, far deeper
        tirvo_varexp *x = e.lit(0, 0);
        for (int i = 0; i < 500000; ++i)
            x = e.op(O::tirvo_varexp_comma, 0, x, e.lit(0, 0));
        EXPECT_EQ(e.compile(x), TIRVO_BYC_ERR_FULL);
    }
    {
        // Twice the limit of general "&&" levels is enough to be refused, even though each level
        // alone would fit in the buffer.
        env e; // the general "&&" recurses through two functions per level
        tirvo_varexp *x = e.var("y@8");
        for (int i = 0; i < 2 * TIRVO_BYC_MAX_NESTING; ++i)
            x = e.op(O::tirvo_varexp_log_and, 1, x, e.var("y@8"));
        EXPECT_EQ(e.compile(x), TIRVO_BYC_ERR_FULL);
    }
}

// ---------------------------------------------------------------------------
// Jump optimisation on hand-written code.

struct skip_case {
    const char *name;
    // The whole vector is treated as code and is changed in place.
    std::vector<uint8_t> code;
    // The position of the 3-byte operand, one byte after the skip's opcode.
    int32_t operand; // position of the skip operand to optimise
    // The operand value expected after the optimisation.
    uint32_t skip;   // the skip afterwards
};

void PrintTo(const skip_case &c, std::ostream *os) {
    *os << c.name;
}

class OptimizeSkip : public testing::TestWithParam<skip_case> {};

// The optimiser follows the chain that starts at the skip's target and rewrites the operand to the
// final landing place. The byte order of the cases shows that the operand is read low byte first.
TEST_P(OptimizeSkip, FollowsControlToItsEnd) {
    skip_case c = GetParam();
    tirvo_bycp p;
    tirvo_bycp_init(&p, c.code.data(), static_cast<int32_t>(c.code.size()));
    // The length is set to the full size so every byte of the case counts as code and the end lies
    // at code.size().
    p.byc_len = p.byc_size;
    std::vector<uint8_t> before = c.code;
    tirvo_byc_optimize_skip(&p, c.operand);
    // The operand is read back from the test's own vector, since the program points into it.
    EXPECT_EQ(tirvo_byc_read_u24(c.code.data() + c.operand), c.skip);
    // Only the operand changes.
    for (size_t i = 0; i < before.size(); ++i)
        if (i < size_t(c.operand) || i >= size_t(c.operand) + 3) {
            EXPECT_EQ(c.code[i], before[i]) << i;
        }
}

// Short names for the opcodes in the cases below. In "ThroughNopsAndSkips" the result 10 takes the
// target from 4 to 14. A literal followed by a pop-and-skip is decided from the literal: 0,1,0,0
// reads as 256, so NZ jumps. A literal used any other way, a literal at the end, or any other
// instruction ends the chain.
constexpr uint8_t SKIP = TIRVO_BYC_SKIP, PUSH = TIRVO_BYC_PUSH32_LIT, NOP = TIRVO_BYC_NOP,
                  NOP2 = TIRVO_BYC_NOP2, NOP3 = TIRVO_BYC_NOP3, Z = TIRVO_BYC_POP32_SKIP_Z,
                  NZ = TIRVO_BYC_POP32_SKIP_NZ, ZERO = TIRVO_BYC_ZERO32, EQ = TIRVO_BYC_EQ32;

// clang-format off
const skip_case skips[] = {
    // 0 SKIP -> 4 NOP, 5 NOP3, 8 SKIP -> 14 PUSH 5 at the end of the code.
    {"ThroughNopsAndSkips",
     {SKIP, 0, 0, 0, NOP, NOP3, 2, 1, SKIP, 2, 0, 0, NOP2, 1, PUSH, 5, 0, 0, 0}, 1, 10},
    // 0 SKIP -> 4 PUSH c, 9 NOP, 10 POP32_SKIP_x -> 15 (the end); 14 ZERO32.
    {"ZeroLiteralTakesTheZeroSkip",
     {SKIP, 0, 0, 0, PUSH, 0, 0, 0, 0, NOP, Z, 1, 0, 0, ZERO}, 1, 11},
    {"NonZeroLiteralFallsThroughTheZeroSkip",
     {SKIP, 0, 0, 0, PUSH, 7, 0, 0, 0, NOP, Z, 1, 0, 0, ZERO}, 1, 10},
    {"NonZeroLiteralTakesTheNonZeroSkip",
     {SKIP, 0, 0, 0, PUSH, 0, 1, 0, 0, NOP, NZ, 1, 0, 0, ZERO}, 1, 11},
    {"ZeroLiteralFallsThroughTheNonZeroSkip",
     {SKIP, 0, 0, 0, PUSH, 0, 0, 0, 0, NOP, NZ, 1, 0, 0, ZERO}, 1, 10},
    // The conditional skip at 4 lands on PUSH 0, POP32_SKIP_Z, whose target
    // is a SKIP to the end: 4 -> 8 -> 17 -> 21.
    {"RedirectionsChain",
     {ZERO, NOP, NOP, NOP, Z, 0, 0, 0, PUSH, 0, 0, 0, 0, Z, 0, 0, 0, SKIP, 0, 0, 0}, 5, 13},
    {"LiteralUsedOtherwiseStops", {SKIP, 0, 0, 0, PUSH, 0, 0, 0, 0, PUSH, 0, 0, 0, 0, EQ}, 1, 0},
    {"LiteralAtTheEndStops", {SKIP, 0, 0, 0, PUSH, 0, 0, 0, 0, NOP}, 1, 0},
    {"OtherInstructionStops", {SKIP, 0, 0, 0, NOP, ZERO, NOP}, 1, 1},
    {"TargetAtTheEndStays", {SKIP, 1, 0, 0, NOP}, 1, 1},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Cases, OptimizeSkip, testing::ValuesIn(skips),
                         [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Stack-size analysis on hand-written code.

struct stack_run {
    // One entry per code position plus one for the end. -1 marks a position no path reached.
    std::vector<int32_t> sizes, prevs;
};

// The vector is taken by value because the analysis works on a program pointing into it, which
// must stay alive for the call.
stack_run analyse(std::vector<uint8_t> code) {
    tirvo_bycp p;
    tirvo_bycp_init(&p, code.data(), static_cast<int32_t>(code.size()));
    p.byc_len = p.byc_size;
    // Both arrays start at -1 so that unreached positions stay visible after the walk.
    stack_run r{std::vector<int32_t>(code.size() + 1, -1),
                std::vector<int32_t>(code.size() + 1, -1)};
    // The walk starts at position 0 with an empty stack and no previous position.
    tirvo_byc_stack_size(&p, 0, 0, -1, r.sizes.data(), r.prevs.data());
    return r;
}

// Each reached position records the stack size on arrival and the position it was reached from.
TEST(StackSize, EachPathCountsItsOwnPushes) {
    // 0 PUSH32_LIT 1; 5 POP32_SKIP_Z -> 19; 9 PUSH64_LIT 7; 18 POP_DISCARD64;
    // 19 PUSH32_LIT 2; 24 end. The target is walked first, then the fall-through.
    stack_run r = analyse({PUSH,
                           1,
                           0,
                           0,
                           0,
                           Z,
                           10,
                           0,
                           0,
                           TIRVO_BYC_PUSH64_LIT,
                           7,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           0,
                           TIRVO_BYC_POP_DISCARD64,
                           PUSH,
                           2,
                           0,
                           0,
                           0});
    std::map<int, std::pair<int, int>> reached;
    for (size_t i = 0; i < r.sizes.size(); ++i)
        if (r.sizes[i] >= 0)
            reached[int(i)] = {r.sizes[i], r.prevs[i]};
    // 9 is reached with 0 because the pop-and-skip removes 4 bytes. 19 keeps prev 5 from the
    // target path, since the fall-through arrives from 18 with the same size 0 and does not
    // replace it.
    std::map<int, std::pair<int, int>> want{{0, {0, -1}}, {5, {4, 0}},  {9, {0, 5}},
                                            {18, {8, 9}}, {19, {0, 5}}, {24, {4, 19}}};
    EXPECT_EQ(reached, want);
}

// The larger size from 5 replaces the earlier 0 at 6, and 7 is walked again, giving 8 instead of
// 4.
TEST(StackSize, ALargerSizeWalksAgainFromWhereItMeetsAnEarlierPath) {
    // 0 ZERO32; 1 POP32_SKIP_Z -> 6; 5 ZERO32; 6 ZERO32; 7 end. The target
    // path reaches 6 with 0 bytes, the fall-through later with 4 and wins.
    stack_run r = analyse({ZERO, Z, 1, 0, 0, ZERO, ZERO});
    EXPECT_EQ(r.sizes, (std::vector<int32_t>{0, 4, -1, -1, -1, 0, 4, 8}));
    EXPECT_EQ(r.prevs, (std::vector<int32_t>{-1, 0, -1, -1, -1, 1, 5, 6}));
}

// The 7-byte one-bit skip has its operand in its last three bytes: 7 + 9 = 16. The SKIP at 8 lands
// at 12 + 5 = 17. The target path reaches 17 with 4 first, then the fall-through arrives with 8
// and wins. Nothing reaches 12.
TEST(StackSize, OneBitTestsAndUnconditionalSkips) {
    // 0 SKIP_VARBIT_NZ -> 16; 7 ZERO64; 8 SKIP -> 17; 12 ZERO32 (never
    // reached); 13..15 NOP; 16 ZERO32; 17 end.
    stack_run r = analyse({TIRVO_BYC_SKIP_VARBIT_NZ, 0, 0, 0, 9, 0, 0, TIRVO_BYC_ZERO64, SKIP, 5, 0,
                           0, ZERO, NOP, NOP, NOP, ZERO});
    EXPECT_EQ(r.sizes[16], 0);
    EXPECT_EQ(r.prevs[16], 0);
    EXPECT_EQ(r.sizes[17], 8);
    EXPECT_EQ(r.prevs[17], 8);
    EXPECT_EQ(r.sizes[12], -1);
}

// A pop on an empty stack must stop the process at the analysis's assertion, with text containing
// "next_size >= 0".
TEST(StackSizeDeathTest, PoppingAnEmptyStackIsAnInternalFault) {
    EXPECT_DEATH(analyse({TIRVO_BYC_POP_DISCARD32}), "next_size >= 0");
}

// ---------------------------------------------------------------------------
// The compile step.

struct step_result {
    std::string out, err;
};

// Runs the whole step over every entry added to the env, capturing stdout and stderr around the
// call only.
step_result compile_all(env &e) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tirvo_byc_compile(&e.ctx);
    step_result r;
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// A void expression still gets a program record, but it has no code, no size and no relocations,
// and nothing is printed.
TEST(Step, VoidExpressionGivesAnEmptyProgram) {
    env e;
    tirvo_varexp_entry *v = e.add(e.lit(0, 0));
    step_result r = compile_all(e);
    EXPECT_EQ(e.ctx.error, 0);
    // ASSERT is used so the following checks do not read through a null record.
    ASSERT_NE(v->bycp, nullptr);
    EXPECT_EQ(v->bycp->byc, nullptr);
    EXPECT_EQ(v->bycp->byc_len, 0);
    EXPECT_EQ(v->bycp->byc_size, 0);
    EXPECT_EQ(v->bycp->end_stack_size, 0);
    EXPECT_EQ(v->bycp->max_stack_size, 0);
    EXPECT_TRUE(dl_list_empty(&v->bycp->relocs));
    EXPECT_EQ(r.out + r.err, "");
}

// Two entries compiled in one step each get their own code, sized exactly to their length and no
// longer stored in the env's shared buffer.
TEST(Step, ProgramsGetTheirOwnCodeAndSizes) {
    env e;
    tirvo_varexp_entry *a = e.add(e.op(O::tirvo_varexp_assign, 32, e.var("$x@32"), e.lit(5, 8)));
    tirvo_varexp_entry *b = e.add(e.var("v@64"));
    compile_all(e);
    ASSERT_EQ(e.ctx.error, 0);
    for (tirvo_varexp_entry *x : {a, b}) {
        ASSERT_NE(x->bycp, nullptr);
        EXPECT_EQ(x->bycp->byc_size, x->bycp->byc_len);
        EXPECT_NE(x->bycp->byc, e.buf.data());
    }
    // The literal 5 is written low byte first. The store's operand is 0 in the code, and its place
    // at 6 is given by the relocation.
    const uint8_t want_a[] = {TIRVO_BYC_PUSH32_LIT, 5, 0, 0, 0, TIRVO_BYC_COPY32_TO32, 0, 0, 0};
    ASSERT_EQ(a->bycp->byc_len, 9);
    EXPECT_EQ(std::memcmp(a->bycp->byc, want_a, sizeof want_a), 0);
    EXPECT_EQ(reloc_text(a->bycp), "6 $x@32");
    // The assigned value stays on the stack, so the end and maximum sizes are both 4.
    EXPECT_EQ(a->bycp->end_stack_size, 4);
    EXPECT_EQ(a->bycp->max_stack_size, 4);
    EXPECT_EQ(code_text(b->bycp), "0000: PUSH64_TO64 0\n0004:\n");
    EXPECT_EQ(b->bycp->end_stack_size, 8);
    EXPECT_EQ(b->bycp->max_stack_size, 8);
}

// Compared with AndInGeneralForm, the stored program has its false jumps sent past the whole
// implication. The path through PUSH32_LIT 0 and POP32_SKIP_Z always skips the assignment.
TEST(Step, ProgramsAreStoredWithTheirSkipsShortened) {
    env e;
    auto *cond = e.op(O::tirvo_varexp_log_and, 1, e.var("y@8"), e.var("z@8"));
    tirvo_varexp_entry *x = e.add(e.op(O::tirvo_varexp_implies, 0, cond,
                                       e.op(O::tirvo_varexp_assign, 1, e.var("w"), e.lit(1, 1))));
    compile_all(e);
    ASSERT_NE(x->bycp, nullptr);
    // 8 + 36 = 44 and 16 + 28 = 44, the end. The SKIP at 21 still lands on the POP32_SKIP_Z at 30,
    // since a skip that lands directly on a pop-and-skip has no literal before it to decide the
    // jump.
    EXPECT_EQ(code_text(x->bycp),
              "0000: PUSH8_TO32 0\n0004: POP32_SKIP_Z FW 36\n0008: PUSH8_TO32 0\n"
              "0012: POP32_SKIP_Z FW 28\n0016: PUSH32_LIT 1\n0021: SKIP FW 5\n"
              "0025: PUSH32_LIT 0\n0030: POP32_SKIP_Z FW 10\n0034: PUSH32_LIT 1\n"
              "0039: COPY32_TO1 0\n0043: POP_DISCARD32\n0044:\n");
    EXPECT_EQ(x->bycp->max_stack_size, 4);
}

struct bound_case {
    const char *name;
    std::function<tirvo_varexp *(env &)> build;
    // The bound stored in the entry before the step.
    uint32_t bound; // given
    // The bound after the step. 0xffffffff replaces the given bound when the program reads nothing
    // from the stream.
    uint32_t want;  // after the compile
};

void PrintTo(const bound_case &c, std::ostream *os) {
    *os << c.name;
}

class Bound : public testing::TestWithParam<bound_case> {};

// Every listed program compiles. Only its bound is compared.
TEST_P(Bound, IsDroppedUnlessTheProgramReadsTheStream) {
    env e;
    tirvo_varexp_entry *x = e.add(GetParam().build(e), GetParam().bound);
    compile_all(e);
    ASSERT_EQ(e.ctx.error, 0);
    EXPECT_EQ(x->bound, GetParam().want);
}

// clang-format off
const bound_case bounds[] = {
    {"Arithmetic", [](env &e) { return e.op(O::tirvo_varexp_post_inc, 8, e.var("y@8")); }, 1, 0xffffffff},
    {"UnlimitedArithmetic", [](env &e) { return e.var("x"); }, TIRVO_BOUND_UNLIMITED, 0xffffffff},
    {"Situation", [](env &e) { return e.op(O::tirvo_varexp_sid, 0, e.lit(4, 0)); }, 1, 0xffffffff},
    {"Subexpression", [](env &e) { return e.entry(O::tirvo_varexp_subexp, 1); }, 7, 0xffffffff},
    {"Skip", [](env &e) { return e.op(O::tirvo_varexp_skip, 0, e.lit(5, 8)); }, 1, 1},
    {"Crc", [](env &e) { return e.op(O::tirvo_varexp_crc, 32, e.lit(5, 8)); }, 3, 3},
    {"ParseBe", [](env &e) { return e.op(O::tirvo_varexp_parse_be, 8); }, 0, 0},
    {"ParseHexInABranch", [](env &e) {
         return e.op(O::tirvo_varexp_implies, 0, e.var("x"),
                     e.op(O::tirvo_varexp_parse_hex, 64, e.lit(4, 8))); },
     TIRVO_BOUND_UNLIMITED, TIRVO_BOUND_UNLIMITED},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Programs, Bound, testing::ValuesIn(bounds),
                         [](const auto &i) { return std::string(i.param.name); });

// Entries are compiled in order. The second fails, and the third is never reached: it gets no
// program and its bound of 5 is not touched.
TEST(Step, TheFirstFailureStopsTheStep) {
    env e;
    tirvo_varexp_entry *ok = e.add(e.var("x"));
    tirvo_varexp_entry *bad = e.add(e.op(O::tirvo_varexp_log_not, 1, e.lit(0, 0)));
    tirvo_varexp_entry *later = e.add(e.op(O::tirvo_varexp_log_not, 1, e.lit(0, 0)), 5);
    step_result r = compile_all(e);
    EXPECT_EQ(e.ctx.error, TIRVO_COMPILE_ERR_BYTE_CODE);
    EXPECT_NE(ok->bycp, nullptr);
    EXPECT_EQ(bad->bycp, nullptr);
    EXPECT_EQ(later->bycp, nullptr);
    EXPECT_EQ(later->bound, 5u);
    // The void message from the compiler comes first, then the step's own line with the failing
    // status.
    EXPECT_TRUE(is_void_message(r.err, "byc compile error: 5\n")) << r.err;
    EXPECT_EQ(r.out, "");
}

// The 10001-byte program from Limits makes the step report status 1.
TEST(Step, TooMuchCodeIsError1) {
    env e;
    e.add(
        e.op(O::tirvo_varexp_bit_not, 8, e.op(O::tirvo_varexp_unary_minus, 8, sum_chain(e, 2000))));
    step_result r = compile_all(e);
    EXPECT_EQ(e.ctx.error, TIRVO_COMPILE_ERR_BYTE_CODE);
    EXPECT_EQ(r.err, "byc compile error: 1\n");
}

// An allocator that always fails, installed after the trees are built, so only what the step
// allocates is denied.
void *no_memory(std::size_t) {
    return nullptr;
}

TEST(Step, MemoryExhaustionIsSilent) {
    // Once the tree is built the pool gets no more memory beyond `room`
    // bytes: with room for the program record only, the relocation entry of
    // the variable cannot be made; with none, not even the record.
    constexpr std::size_t record = (sizeof(tirvo_bycp) + alignof(std::max_align_t) - 1) /
                                   alignof(std::max_align_t) * alignof(std::max_align_t);
    // The record size is rounded up to max_align_t's alignment. With a 40-byte record and 16-byte
    // alignment, for example, `record` would be 48.
    for (std::size_t room : {record, std::size_t{0}}) {
        env e;
        tirvo_varexp_entry *x = e.add(e.var("y@8"));
        // The pool must already have at least `room` bytes left, so setting `left` below only
        // shrinks what the step can use.
        ASSERT_GE(e.ctx.pool.left, room);
        // Any request beyond `left` would need a new chunk, which this allocator refuses.
        e.ctx.pool.alloc_fn = no_memory;
        e.ctx.pool.left = room;
        step_result r = compile_all(e);
        EXPECT_EQ(e.ctx.error, TIRVO_COMPILE_ERR_MEMORY);
        EXPECT_EQ(x->bycp, nullptr);
        // A memory failure sets TIRVO_COMPILE_ERR_MEMORY without printing anything and leaves the
        // entry with no program.
        EXPECT_EQ(r.out + r.err, "");
    }
}

// ---------------------------------------------------------------------------
// Random fingerprints through the whole front end. Each program that
// compiles is checked by a simulation that knows the true stack effect of
// every instruction: no path pops what is not there, every position is
// reached with one stack size only, every path ends with the expression's
// value on the stack, and the recorded maximum covers every path.

// The true stack effect: the 64-bit comparisons pop two 8-byte cells and push
// a 4-byte one.
int true_effect(int op) {
    // For the 64-bit comparisons, two 8-byte cells are popped and one 4-byte cell is pushed: -8 -
    // 8 + 4 = -12. The ranges assume these opcodes are numbered next to each other.
    if ((op >= TIRVO_BYC_LESS64 && op <= TIRVO_BYC_GREATER64) ||
        (op >= TIRVO_BYC_LEQ64 && op <= TIRVO_BYC_NEQ64))
        return -12;
    return tirvo_byc_stack_size_change(op);
}

// Opcodes from SKIP through POP64_SKIP_NZ plus the two one-bit tests are treated as jumps. Their
// jump operand is always the instruction's last three bytes.
bool jumps(int op) {
    return (op >= TIRVO_BYC_SKIP && op <= TIRVO_BYC_POP64_SKIP_NZ) ||
           op == TIRVO_BYC_SKIP_VARBIT_Z || op == TIRVO_BYC_SKIP_VARBIT_NZ;
}

// Checks one compiled program independently of the compiler's own stack analysis. It validates the
// code and its relocations, then walks every path with true_effect and compares against the
// recorded sizes.
void check_program(const tirvo_varexp_entry *x, const std::string &text) {
    const tirvo_bycp *p = x->bycp;
    ASSERT_NE(p, nullptr) << text;
    // One flag per position plus the end, filled by the validator with the instruction starts and
    // then used to check relocation positions.
    std::vector<uint8_t> starts(size_t(p->byc_len) + 1);
    ASSERT_TRUE(tirvo_byc_code_valid(p->byc, p->byc_len, starts.data())) << text;
    // The bound must be 0xffffffff exactly when no instruction in the program reads the stream.
    bool reads = false;
    for (int32_t pos = 0; pos < p->byc_len; pos += tirvo_byc_instruction_size(p->byc[pos]))
        reads |= tirvo_byc_reads_stream_table[p->byc[pos]] != 0;
    EXPECT_EQ(x->bound == 0xffffffff, !reads) << text;
    dl_list_for_each(pos, &p->relocs) {
        const rle *e = dl_list_entry(pos, rle, list);
        EXPECT_TRUE(tirvo_byc_reloc_valid(p->byc, p->byc_len, starts.data(), e->pos, e->type))
            << text;
    }
    // The stack depth on arrival at each position, -1 until a path reaches it. The extra slot
    // holds the depth at the end.
    std::vector<int> depth(size_t(p->byc_len) + 1, -1);
    std::vector<int32_t> work{0};
    depth[0] = 0;
    int deepest = 0;
    // The first arrival records the depth and queues the position. Any later arrival must bring
    // the same depth, otherwise the position would have two stack sizes.
    auto reach = [&](int32_t at, int d) {
        if (depth[at] == -1) {
            depth[at] = d;
            work.push_back(at);
        }
        EXPECT_EQ(depth[at], d) << text << " at " << at;
    };
    while (!work.empty()) {
        int32_t at = work.back();
        work.pop_back();
        // The end is not an instruction, so its recorded depth is kept without being walked
        // further.
        if (at == p->byc_len)
            continue;
        int op = p->byc[at], n = tirvo_byc_instruction_size(op);
        // Depth after the instruction. A negative value means a pop with nothing there, which
        // stops this program's check.
        int d = depth[at] + true_effect(op);
        ASSERT_GE(d, 0) << text << " at " << at;
        // Both the depth before and the depth after count, so an instruction that pops from the
        // deepest point is still covered.
        deepest = std::max(deepest, std::max(d, depth[at]));
        // The jump target is computed from the end of the instruction: at + n plus the 3-byte
        // operand.
        if (jumps(op))
            reach(at + n + int32_t(tirvo_byc_read_u24(p->byc + at + n - 3)), d);
        // An unconditional SKIP never falls through. Every other instruction, including
        // conditional jumps, continues to the next one.
        if (op != TIRVO_BYC_SKIP)
            reach(at + n, d);
    }
    // Every path must reach the end with the depth the program records as its end size.
    EXPECT_EQ(depth[size_t(p->byc_len)], p->end_stack_size) << text;
    EXPECT_GE(p->max_stack_size, deepest) << text;
}

// Leaves written as fingerprint text, including forms that are void or that may fail to compile,
// so that both outcomes come up.
const char *const leaves_text[] = {
    "x",      "y@8",          "$z@16",        "w@32",       "$v@64",  "$offset", "0",
    "1",      "300",          "70000",        "5000000000", "true",   "void",    "$major",
    "$dport", "parse_be(16)", "parse_le(40)", "cancel",     "x == 1", "y != 0",  "$offset > 7"};
const char *const binary_text[] = {"+",  "-",  "*", "/", "%",  "<<", ">>", "&",  "|", "^",
                                   "==", "!=", "<", ">", "<=", ">=", "&&", "||", ",", "->"};
const char *const targets_text[] = {"x", "y@8", "$z@16", "w@32", "$v@64"};
const char *const assign_text[] = {
    "=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|=", "^="};
// Prefix forms. The casts include a cast to void.
const char *const prefix_text[] = {"!", "~", "-", "(uint8_t) ", "(uint64_t) ", "(void) "};
const char *const call_text[] = {"sid", "skip", "CRC", "parse_dec", "parse_int"};

template <size_t N>
const char *pick(std::mt19937 &rng, const char *const (&list)[N]) {
    // Uniform choice over the whole array, with N taken from the array type.
    return list[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// Builds random expression text. Each nested level lowers `depth`, so depth 0 always gives a leaf
// and depth 4 nests at most four operators.
std::string random_expr(std::mt19937 &rng, int depth) {
    // At depth above 0, kinds 0 and 1 give a leaf, so about a fifth of the inner choices end
    // early.
    int kind = depth == 0 ? 0 : std::uniform_int_distribution<int>(0, 9)(rng);
    switch (kind) {
    case 0:
    case 1:
        return pick(rng, leaves_text);
    case 2:
    case 3:
        return "(" + random_expr(rng, depth - 1) + " " + pick(rng, binary_text) + " " +
               random_expr(rng, depth - 1) + ")";
    // Left unparenthesised so that the parser's precedence decides how the two sides group.
    case 4:
        return random_expr(rng, depth - 1) + " " + pick(rng, binary_text) + " " +
               random_expr(rng, depth - 1);
    case 5:
        return std::string(pick(rng, targets_text)) + " " + pick(rng, assign_text) + " (" +
               random_expr(rng, depth - 1) + ")";
    case 6:
        return pick(rng, prefix_text) + ("(" + random_expr(rng, depth - 1) + ")");
    case 7:
        return "(" + random_expr(rng, depth - 1) + " ? " + random_expr(rng, depth - 1) + " : " +
               random_expr(rng, depth - 1) + ")";
    case 8:
        return std::string(pick(rng, call_text)) + "(" + random_expr(rng, depth - 1) + ")";
    // Kind 9 picks one of five fixed forms, among them a chain of one-bit tests that can take the
    // compact form.
    default: {
        const char *t = pick(rng, targets_text);
        switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
        case 0:
            return std::string(t) + "++";
        case 1:
            return std::string("--") + t;
        case 2:
            return "regex(a)";
        case 3:
            return "record_marking(b)";
        default:
            return "x == 1 && y == 0 && $q == 1";
        }
    }
    }
}

// Each of 3000 generated fingerprints is compiled by the whole front end with syntax check and
// quiet set. A success must print nothing, and each of its programs must pass check_program.
// Status 6 must carry the byte-code error line.
TEST(RandomFingerprints, CompileToSoundProgramsOrFailCleanly) {
    tirvo_charset_init_predefined();
    // The fixed seed makes the same 3000 texts every run, so the counts checked at the end are
    // reproducible.
    std::mt19937 rng(20240611);
    // Indexed by the status, so it needs room up to 6. The assertion below ensures no other status
    // reaches it.
    int counts[7] = {};
    for (int i = 0; i < 3000; ++i) {
        // Each text holds two expressions: a larger one of depth 4 and a smaller one of depth 2.
        std::string text =
            "(?I{9})ab(?[" + random_expr(rng, 4) + "])c(?[" + random_expr(rng, 2) + "])";
        tirvo_compile_ctx ctx;
        tirvo_compile_ctx_init(&ctx);
        tirvo_compile_set_syntax_check(&ctx);
        tirvo_compile_set_quiet(&ctx);
        FILE *f = text_as_file(text);
        ASSERT_NE(f, nullptr);
        tirvo_compile_set_input(&ctx, f, "fp");
        testing::internal::CaptureStderr();
        int status = tirvo_compile_run(&ctx);
        std::string err = testing::internal::GetCapturedStderr();
        // Statuses 0, 1 and 6 are the only ones accepted. Anything else stops the test and prints
        // the text and the captured messages.
        ASSERT_TRUE(status == 0 || status == 1 || status == 6) << text << "\n" << err;
        ++counts[status];
        // Only a successful compile has programs to check. On status 1 nothing is checked beyond
        // the status itself.
        if (status == 0) {
            EXPECT_EQ(err, "") << text;
            dl_list_for_each(pos, &ctx.varexp_entries)
                check_program(dl_list_entry(pos, tirvo_varexp_entry, list), text);
        } else if (status == 6) {
            EXPECT_NE(err.find("byc compile error: "), std::string::npos) << text;
        }
        // Each context is cleaned up on every path that reaches here, so memory does not build up
        // over 3000 compiles.
        tirvo_compile_cleanup(&ctx);
    }
    // The generator must reach both outcomes often enough to mean something.
    EXPECT_GT(counts[0], 600);
    EXPECT_GT(counts[6], 100);
}

} // namespace
