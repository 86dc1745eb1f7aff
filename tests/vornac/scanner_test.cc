// vornac's scanner on its own: the token sequences (with values) that texts
// give under the modifiers, the case switch, quotation, escapes, bounds and
// extensions, and the texts that end in TOK_ERROR.
#include "vornac/vornac_scanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The tokens of a text, written one by one: 'c' TOK_CHAR (printable), #n
// TOK_CHAR (other), xHH TOK_HEX, C'c' TOK_CCHAR, R'c' TOK_RANGE, V{text}
// TOK_VAREXP, > TOK_COUNTEXP, Z TOK_EOFCHAR, {m,n} a bound, E TOK_ERROR
// (the scan stops there), a single character as itself; "sid=n" at the end
// when a situation identifier is set.
std::string tokens(const std::string &text, bool case_insensitive = false) {
    vornac_arena arena{};
    EXPECT_EQ(vornac_arena_begin(&arena), 0);
    vornac_scanner scanner;
    vornac_scanner_init(&scanner, text.data(), text.size(), case_insensitive, &arena);
    std::string out;
    for (;;) {
        VORNAC_YYSTYPE value{};
        int token = vornac_scan(&scanner, &value);
        if (token == 0)
            break;
        if (!out.empty())
            out += ' ';
        char buf[64];
        switch (token) {
        case TOK_CHAR:
            if (value.ch > 32 && value.ch < 127)
                snprintf(buf, sizeof buf, "'%c'", value.ch);
            else
                snprintf(buf, sizeof buf, "#%u", value.ch);
            break;
        case TOK_HEX:
            snprintf(buf, sizeof buf, "x%02x", value.ch);
            break;
        case TOK_CCHAR:
            snprintf(buf, sizeof buf, "C'%c'", value.ch);
            break;
        case TOK_RANGE:
            snprintf(buf, sizeof buf, "R'%c'", value.ch);
            break;
        case TOK_VAREXP:
            snprintf(buf, sizeof buf, "V{%s}", value.text->chars);
            break;
        case TOK_COUNTEXP:
            snprintf(buf, sizeof buf, ">");
            break;
        case TOK_EOFCHAR:
            snprintf(buf, sizeof buf, "Z%u", value.ch);
            break;
        case '{':
            snprintf(buf, sizeof buf, "{%u,%u}", value.bound.min, value.bound.max);
            break;
        case TOK_ERROR:
            snprintf(buf, sizeof buf, "E");
            break;
        default:
            snprintf(buf, sizeof buf, "%c", token);
        }
        out += buf;
        if (token == TOK_ERROR)
            break;
    }
    if (scanner.sid)
        out += " sid=" + std::to_string(*scanner.sid);
    vornac_arena_free(&arena);
    return out;
}

struct scan_case {
    const char *text;
    const char *tokens;
};

std::ostream &operator<<(std::ostream &os, const scan_case &c) {
    return os << testing::PrintToString(std::string(c.text));
}

class ScannerCase : public testing::TestWithParam<scan_case> {};

TEST_P(ScannerCase, Tokens) {
    EXPECT_EQ(tokens(GetParam().text), GetParam().tokens) << "text: " << GetParam().text;
}

// Modifiers: the default word (L, C, s), in-line modifier groups, carrying
// and restoring, and the rewritten `.`.
const scan_case modifier_cases[] = {
    {"a.b", "'a' . 'b'"},
    {"(?-s)a.b", "'a' [ ^ #10 ] 'b'"},
    {"(?-s)[.]", "[ . ]"},
    {"a b\n#c d\ne", "'a' #32 'b' 'e'"},
    {"(?x)a b\t# c\nd", "'a' 'b' 'd'"},
    {"(?-x)a\n#", "'a' #10 '#'"},
    {"(?-L)a\r\n", "'a' #13 #10"},
    {"(?S)a b", "'a' 'b'"},
    {"(?i)aB1", "C'a' C'b' '1'"},
    {"(a(?i)b)c", "( 'a' C'b' ) 'c'"},
    {"(?i:a)b", "( C'a' ) 'b'"},
    {"(?i)(?-i)a", "'a'"},
    {"(?i-s x)a.", "C'a' [ ^ #10 ]"},
    {"(?#a comment)a", "'a'"},
    {"(?i#case)a", "C'a'"},
    {"(?#open", "E"},
    {"(?", "E"},
    {"(?q)", "E"},
    {"((?I{1})a)", "( E"},
    {"(?iI{0x10})a", "'a' sid=16"},
    {"(?I{ 5})", "E"},
    {"(?I{5 } )a", "'a' sid=5"},
    {"(?I{5}x", "E sid=5"},
    {"(?I5)", "E"},
};
INSTANTIATE_TEST_SUITE_P(Modifiers, ScannerCase, testing::ValuesIn(modifier_cases));

// (?I{n}) turns P on in the default word and drops the top level's
// modifiers; \S{n} only returns to the default word.
const scan_case situation_cases[] = {
    {"(?i)a(?I{3})a\\s", "C'a' 'a' R's' sid=3"},
    {"\\s{5}a", "'a' sid=5"},
    {"(\\s{5}a)", "( 'a' ) sid=5"},
    {"(?i)\\S{7}a\\s", "'a' E sid=7"},
    {"(\\S{7})", "( E"},
    {"\\s", "E"},
    {"\\s5", "E"},
    {"\\s{5", "E"},
    {"(?P)\\s\\S", "R's' R'S'"},
};
INSTANTIATE_TEST_SUITE_P(Situations, ScannerCase, testing::ValuesIn(situation_cases));

// Escapes, in and outside brackets.
const scan_case escape_cases[] = {
    {"\\x41\\101\\0\\08\\377", "x41 x41 x00 x00 '8' xff"},
    {"\\777", "E"},
    {"\\x4", "E"},
    {"\\x4g", "E"},
    {"\\a\\e\\f\\n\\r\\t", "#7 #27 #12 #10 #13 #9"},
    {"\\cA\\c[", "#1 #27"},
    {"(?X)\\c1", "E"},
    {"\\c", "E"},
    {"\\d\\D\\w\\W", "R'd' R'D' R'w' R'W'"},
    {"\\p{a == 1}\\p{}", "V{a == 1} V{}"},
    {"\\p", "E"},
    {"\\p{a", "E"},
    {"\\z", "Z257"},
    {"\\b", "E"},
    {"[\\b]", "[ #8 ]"},
    {"\\A", "E"},
    {"\\B", "E"},
    {"\\G", "E"},
    {"\\Z", "E"},
    {"\\q\\.\\\\", "'q' '.' '\\'"},
    {"(?X)\\q", "E"},
    {"(?X)\\9", "E"},
    {"(?X)\\.", "'.'"},
    {"\\", "E"},
    {"\\Qa.(\\b\\E.", "'a' '.' '(' x5c 'b' ."},
    {"\\Q\\\\E", "x5c"},
    {"\\Qa b#", "'a' #32 'b' '#'"},
    {"[\\Q]", "[ 'Q' ]"},
};
INSTANTIATE_TEST_SUITE_P(Escapes, ScannerCase, testing::ValuesIn(escape_cases));

// Brackets, bounds and extensions.
const scan_case syntax_cases[] = {
    {"[[:^digit:]]", "[ [ : ^ d i g i t : ] ]"},
    {"[a:]:", "[ 'a' ':' ] ':'"},
    {"[()]()", "[ ( ) ] ( )"},
    {"a*+?|^-", "'a' * + ? | ^ -"},
    {"a{2}a{2,}a{2,5}a{0x10,020}a{0,}", "'a' {2,2} 'a' {2,0} 'a' {2,5} 'a' {16,16} 'a' {0,0}"},
    {"a{2 , 5}", "'a' {2,5}"},
    {"a{ 2}", "'a' E"},
    {"a{2", "'a' E"},
    {"a{2x}", "'a' E"},
    {"a{0}", "'a' E"},
    {"a{0,0}", "'a' E"},
    {"a{5,2}", "'a' E"},
    {"a{4294967296}", "'a' E"},
    {"a{0x}", "'a' E"},
    {"}", "'}'"},
    {"(?{x == 1})", "V{x == 1}"},
    {"(?{x}i)a", "V{x} C'a'"},
    {"(?{x}#c)", "V{x}"},
    {"(?{a}{b})", "E"},
    {"(?{a}:b)", "E"},
    {"(?{a}>b)", "E"},
    {"(?{a", "E"},
    {"(?>\\p{v}*a)", "> V{v} * 'a' )"},
};
INSTANTIATE_TEST_SUITE_P(Syntax, ScannerCase, testing::ValuesIn(syntax_cases));

// The case switch: \C and \E, -C as its start value, and \E ending a
// quotation.
TEST(Scanner, CaseSwitch) {
    EXPECT_EQ(tokens("\\Cabc\\Eabc"), "C'a' C'b' C'c' 'a' 'b' 'c'");
    EXPECT_EQ(tokens("ab\\Ec", true), "C'a' C'b' 'c'");
    EXPECT_EQ(tokens("\\C\\Qa\\Ea"), "C'a' 'a'");
    EXPECT_EQ(tokens("[[:alpha:]]", true), "[ [ : a l p h a : ] ]");
}

// Every scan starts from the default word and the given case switch,
// whatever an earlier scan of the same text changed.
TEST(Scanner, EveryScanStartsAfresh) {
    const std::string text = "abc\\Cdef(?I{1})\\s";
    EXPECT_EQ(tokens(text), "'a' 'b' 'c' C'd' C'e' C'f' R's' sid=1");
    EXPECT_EQ(tokens(text), "'a' 'b' 'c' C'd' C'e' C'f' R's' sid=1");
    EXPECT_EQ(tokens("\\s"), "E");
}

// Groups nest VORNAC_MAX_NESTING deep, and an extension still opens inside
// the deepest one.
TEST(Scanner, NestingLimit) {
    std::string deepest(VORNAC_MAX_NESTING, '(');
    std::string expected;
    for (int i = 0; i < VORNAC_MAX_NESTING; ++i)
        expected += "( ";
    EXPECT_EQ(tokens(deepest + "(?i)a"), expected + "C'a'");
    EXPECT_EQ(tokens(deepest + "(a"), expected + "E");
    EXPECT_EQ(tokens(deepest + "(?:a"), expected + "E");
}

} // namespace
