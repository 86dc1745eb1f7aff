// vornac's grammar through its two parse entries: which texts are
// fingerprints and where the others fail, the tree the compile entry keeps
// (branches, situations, variable expressions, count expressions, pieces,
// atoms and bracket tables), and the failures of the parser itself (stack
// limit, nesting, memory).
#include "vornac/vornac_parse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace {

struct syntax_case {
    const char *text;
    size_t offset; // 0: a fingerprint
};

std::ostream &operator<<(std::ostream &os, const syntax_case &c) {
    return os << testing::PrintToString(std::string(c.text));
}

class SyntaxCase : public testing::TestWithParam<syntax_case> {};

TEST_P(SyntaxCase, Offset) {
    const std::string text = GetParam().text;
    vornac_parse_result result;
    EXPECT_EQ(vornac_parse_syntax(text.data(), text.size(), false, &result), GetParam().offset)
        << "text: " << text << " message: " << (result.message ? result.message : "");
    // The compile entry accepts and refuses the same texts at the same place.
    vornac_tree tree;
    vornac_parse_status status =
        vornac_parse_compile(text.data(), text.size(), false, nullptr, &tree, &result);
    EXPECT_EQ(status == vornac_parse_ok, GetParam().offset == 0);
    EXPECT_EQ(result.offset, GetParam().offset);
    if (status == vornac_parse_ok)
        vornac_tree_free(&tree);
}

const syntax_case syntax_cases[] = {
    {"", 0},
    {"abc", 0},
    {"a|b|c", 0},
    {"a|", 0},
    {"|a", 1},
    {"a)", 2},
    {"(a", 2},
    {"()", 2},
    {"a**", 3},
    {"*a", 1},
    {"a\\b", 3},
    {"[\\b]", 0},
    {"[]", 2},
    {"[a", 2},
    {"[^]", 3},
    {"[a^]", 3},
    {"[a-]", 4},
    {"[a-z0-9_]", 0},
    {"[a-z-0]", 5},
    {"[(.)+?*|]", 0},
    {"[\\d\\W\\z]", 0},
    {"(?i)[a-f-]", 9},
    {"(?i)[a-\\x7f0-z]", 0},
    {"[[:word:][:^xdigit:]]", 0},
    {"[[:foo:]]", 4},
    {"[[:digit:]", 10},
    {"^a-", 0},
    {"a{2,}b{3}", 0},
    {"a{0}", 4},
    {"{2}", 3},
    {"(?-s)a.b", 0},
    {"(?i)abc", 0},
    {"\\Cabc\\Eabc", 0},
    {"(a(?i)b)c", 0},
    {"(?i:a)b", 0},
    {"[[:^digit:]]", 0},
    {"(?I{0x10})a", 0},
    {"a(?I{0x10})", 0},
    {"((?I{1})a)", 4},
    {"a\\S{1}|b", 0},
    {"(a\\S{1})", 4},
    {"a(?{x==1})", 0},
    {"a(?{x==1})(?{y=1})|b", 0},
    {"(?{x==1})a", 9},
    {"a(?{x})b", 8},
    {"(a(?{x}))", 8},
    {"a\\p{x}", 0},
    {"(?>a)", 3},
    {"x(?>a)", 0},
    {"x(?>)", 0},
    {"x(?>*a)", 0},
    {"x(?>{2,3}ab)", 0},
    {"x(?>\\p{v==1}?a(?>b)c)", 0},
    {"x(?>a)b", 7},
    {"x(?>a(?>(?>c)))", 0},
    {"x(?>a(?>b(?>c)))", 12},
    {"x(?>a|b)", 6},
    {"(x(?>a))", 5},
    {"x(?>a)*", 7},
};
INSTANTIATE_TEST_SUITE_P(Texts, SyntaxCase, testing::ValuesIn(syntax_cases));

// A parsed tree that frees itself.
struct parsed {
    vornac_tree tree{};
    vornac_parse_result result{};
    explicit parsed(const std::string &text, bool case_insensitive = false) {
        vornac_parse_compile(text.data(), text.size(), case_insensitive, nullptr, &tree, &result);
    }
    ~parsed() { vornac_tree_free(&tree); }
    parsed(const parsed &) = delete;
    parsed &operator=(const parsed &) = delete;
};

// The bytes (and \z as 'Z') a bracket matches, as a sorted list of
// characters for short sets.
std::string members(const uint8_t *flags) {
    std::string out;
    for (int c = 0; c < 256; ++c)
        if (flags[c])
            out += static_cast<char>(c);
    if (flags[256])
        out += "<256>";
    if (flags[257])
        out += "<Z>";
    return out;
}

int count_bytes(const uint8_t *flags) {
    int n = 0;
    for (int c = 0; c < 256; ++c)
        n += flags[c];
    return n;
}

TEST(ParseTree, EmptyFingerprintHasNoBranch) {
    parsed p("");
    ASSERT_EQ(p.result.status, vornac_parse_ok);
    EXPECT_EQ(p.tree.branches, nullptr);
}

// Top-level branches with their situations (each branch its own, reset
// between branches) and their chains of variable expressions.
TEST(ParseTree, BranchesCarrySituationsAndExpressions) {
    // \S{7} comes first: after (?I{n}) \S is a class.
    parsed p("\\S{7}d(?{z})|c|ab(?I{0x10})(?{x==1})(?{y=1})");
    ASSERT_EQ(p.result.status, vornac_parse_ok);
    const vornac_branch *b = p.tree.branches;
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->first->sid, nullptr);
    EXPECT_EQ(*b->first->sid, 7u);
    EXPECT_EQ(b->sid, b->first->sid);
    EXPECT_EQ(b->first->varexp->length, 1u);

    b = b->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->first->sid, nullptr);
    EXPECT_EQ(b->first->varexp, nullptr);

    b = b->next;
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->first->sid, nullptr);
    EXPECT_EQ(*b->first->sid, 16u);
    ASSERT_NE(b->first->varexp, nullptr);
    EXPECT_STREQ(b->first->varexp->chars, "x==1");
    ASSERT_NE(b->first->varexp->next, nullptr);
    EXPECT_STREQ(b->first->varexp->next->chars, "y=1");
    EXPECT_EQ(b->first->varexp->next->next, nullptr);
    EXPECT_EQ(b->first->next->sid, nullptr);
    EXPECT_EQ(b->first->next->varexp, nullptr);
    EXPECT_EQ(b->next, nullptr);

    // After (?I{n}), \S{7} is the class \S with the bound {7}.
    parsed after("a(?I{1})|\\S{7}");
    ASSERT_EQ(after.result.status, vornac_parse_ok);
    const vornac_piece *piece = after.tree.branches->next->first;
    EXPECT_EQ(piece->type, vornac_piece_type_range);
    EXPECT_EQ(piece->atom->type, vornac_atom_type_bracket);
}

// A count expression stands in its branch where it was written: a piece
// with its repetition, its own expression and a body of one branch, nested
// count expressions again such pieces.
TEST(ParseTree, CountExpressions) {
    parsed p("x(?>\\p{v==1}{2,5}a(?>*b)c)(?{w})");
    ASSERT_EQ(p.result.status, vornac_parse_ok);
    const vornac_branch *b = p.tree.branches;
    ASSERT_NE(b, nullptr);
    const vornac_piece *x = b->first;
    EXPECT_FALSE(x->is_countexp);
    EXPECT_STREQ(x->varexp->chars, "w");
    const vornac_piece *count = x->next;
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->next, nullptr);
    EXPECT_TRUE(count->is_countexp);
    EXPECT_EQ(count->type, vornac_piece_type_range);
    EXPECT_EQ(count->min, 2u);
    EXPECT_EQ(count->max, 5u);
    EXPECT_STREQ(count->varexp->chars, "v==1");
    EXPECT_EQ(count->varexp->next, nullptr);
    ASSERT_EQ(count->atom->type, vornac_atom_type_subexp);
    const vornac_branch *body = count->atom->branches;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->next, nullptr);
    const vornac_piece *a = body->first;
    EXPECT_EQ(a->atom->ch, 'a');
    const vornac_piece *inner = a->next;
    EXPECT_TRUE(inner->is_countexp);
    EXPECT_EQ(inner->type, vornac_piece_type_star);
    EXPECT_EQ(inner->varexp, nullptr);
    EXPECT_EQ(inner->atom->branches->first->atom->ch, 'b');
    EXPECT_EQ(inner->next->atom->ch, 'c');
    EXPECT_EQ(inner->next, body->last);

    parsed empty("x(?>)");
    ASSERT_EQ(empty.result.status, vornac_parse_ok);
    const vornac_piece *e = empty.tree.branches->first->next;
    EXPECT_TRUE(e->is_countexp);
    EXPECT_EQ(e->type, vornac_piece_type_single);
    EXPECT_EQ(e->atom->branches->first, nullptr);
}

struct piece_case {
    const char *text;
    vornac_piece_type type;
    uint32_t min, max;
};

TEST(ParseTree, PieceRepetitions) {
    const piece_case cases[] = {
        {"a", vornac_piece_type_single, 0, 0},    {"a*", vornac_piece_type_star, 0, 0},
        {"a+", vornac_piece_type_plus, 0, 0},     {"a?", vornac_piece_type_optional, 0, 0},
        {"a{2,}", vornac_piece_type_range, 2, 0}, {"a{2,5}", vornac_piece_type_range, 2, 5},
        {"a{3}", vornac_piece_type_range, 3, 3},  {"a{0,1}", vornac_piece_type_range, 0, 1},
    };
    for (const piece_case &c : cases) {
        parsed p(c.text);
        ASSERT_EQ(p.result.status, vornac_parse_ok) << c.text;
        const vornac_piece *piece = p.tree.branches->first;
        EXPECT_EQ(piece->type, c.type) << c.text;
        EXPECT_EQ(piece->min, c.min) << c.text;
        EXPECT_EQ(piece->max, c.max) << c.text;
    }
}

// Atoms: characters (with \z as 257 and the literal ^ and -), the any
// symbol, groups, and the brackets that letters and class escapes become.
TEST(ParseTree, Atoms) {
    parsed p("a\\x00\\z^-.(b|c)");
    ASSERT_EQ(p.result.status, vornac_parse_ok);
    const vornac_piece *piece = p.tree.branches->first;
    const uint16_t chars[] = {'a', 0, 257, '^', '-'};
    for (uint16_t ch : chars) {
        ASSERT_EQ(piece->atom->type, vornac_atom_type_char);
        EXPECT_EQ(piece->atom->ch, ch);
        piece = piece->next;
    }
    EXPECT_EQ(piece->atom->type, vornac_atom_type_any);
    piece = piece->next;
    ASSERT_EQ(piece->atom->type, vornac_atom_type_subexp);
    EXPECT_EQ(piece->atom->branches->first->atom->ch, 'b');
    EXPECT_EQ(piece->atom->branches->next->first->atom->ch, 'c');
    EXPECT_EQ(piece->atom->branches->next->next, nullptr);
}

struct bracket_case {
    const char *text;
    const char *members; // the matched symbols, see members()
};

TEST(ParseTree, SmallBrackets) {
    const bracket_case cases[] = {
        {"(?i)a", "Aa"},
        {"(?i)[a-c]", "ABCabc"},
        {"(?i)[Z-a]", ""},
        {"[Z-a]", "Z[\\]^_`a"},
        {"[c-a]", ""},
        {"(?i)[\\x5a-b]", "ABZ[\\]^_`abz"},
        {"[a\\z]", "a<Z>"},
        {"[(.)+?*|]", "()*+.?|"},
        {"[\\Q]", "Q"},
        {"[\\b]", "\b"},
        {"\\d", "0123456789"},
        {"[[:xdigit:]]", "0123456789ABCDEFabcdef"},
        {"[[:blank:]]", "\t "},
        {"[[:space:]]", "\t\n\v\f\r "},
        {"(?P)\\s", "\t\n\f\r "},
        {"(?P)[\\s]", "\t\n\f\r "},
        {"(?-s)a.", "<not used>"},
    };
    for (const bracket_case &c : cases) {
        parsed p(c.text);
        ASSERT_EQ(p.result.status, vornac_parse_ok) << c.text;
        const vornac_piece *piece = p.tree.branches->last;
        ASSERT_EQ(piece->atom->type, vornac_atom_type_bracket) << c.text;
        if (std::string(c.members) == "<not used>") {
            // `.` without s: every byte but the line feed, and not \z.
            EXPECT_EQ(count_bytes(piece->atom->flags), 255);
            EXPECT_EQ(piece->atom->flags['\n'], 0);
            EXPECT_EQ(piece->atom->flags[257], 0);
            continue;
        }
        EXPECT_EQ(members(piece->atom->flags), c.members) << c.text;
    }
}

struct class_case {
    const char *text;
    int count;       // bytes matched
    const char *in;  // some that must be in
    const char *out; // some that must not
};

// Large brackets: negations and the classes that only a few bytes tell
// apart.
TEST(ParseTree, LargeBrackets) {
    const class_case cases[] = {
        {"[[:^digit:]]", 246, "a\x01", "09"},
        {"[^a]", 255, "b\x01", "a"},
        {"[^a\\z]", 255, "b", "a"},
        {"\\D", 246, "a", "5"},
        {"\\W", 193, " -", "a_Z9"},
        {"(?P)\\S", 251, "a\v", " \t"},
        {"[[:^space:]]", 250, "a", "\v "},
        {"[[:word:]]", 63, "_aZ9", "-"},
        {"[[:alpha:]]", 52, "aZ", "0_"},
        {"[[:alnum:]]", 62, "a9", "_"},
        {"[[:ascii:]]", 128, "\x7f\x01", "\x80"},
        {"[[:cntrl:]]", 33, "\x7f\x1f", " "},
        {"[[:graph:]]", 94, "!~", " \x7f"},
        {"[[:print:]]", 95, " ~", "\x7f"},
        {"[[:lower:]]", 26, "az", "A"},
        {"[[:upper:]]", 26, "AZ", "a"},
        {"[[:punct:]]", 32, "!_~", "a0 "},
        {"[[:^word:]]", 193, "-", "_"},
    };
    for (const class_case &c : cases) {
        parsed p(c.text);
        ASSERT_EQ(p.result.status, vornac_parse_ok) << c.text;
        const uint8_t *flags = p.tree.branches->first->atom->flags;
        ASSERT_NE(flags, nullptr) << c.text;
        EXPECT_EQ(count_bytes(flags), c.count) << c.text;
        for (const char *s = c.in; *s; ++s)
            EXPECT_EQ(flags[static_cast<unsigned char>(*s)], 1) << c.text << " " << int(*s);
        for (const char *s = c.out; *s; ++s)
            EXPECT_EQ(flags[static_cast<unsigned char>(*s)], 0) << c.text << " " << int(*s);
        EXPECT_EQ(flags[256], 0) << c.text;
        EXPECT_EQ(flags[257], std::string(c.text).find("\\z") != std::string::npos) << c.text;
    }
}

// -C makes the whole text case-insensitive until \E, and each parse starts
// again from the option: parsing "abc\Cdef" twice gives the same tree.
TEST(ParseTree, CaseOptionAndSwitch) {
    parsed twice_1("abc\\Cdef");
    parsed twice_2("abc\\Cdef");
    for (const parsed *p : {&twice_1, &twice_2}) {
        const vornac_piece *piece = p->tree.branches->first;
        EXPECT_EQ(piece->atom->type, vornac_atom_type_char);
        EXPECT_EQ(piece->next->next->next->atom->type, vornac_atom_type_bracket);
    }
    parsed option("ab\\Ec", true);
    EXPECT_EQ(option.tree.branches->first->atom->type, vornac_atom_type_bracket);
    EXPECT_EQ(option.tree.branches->last->atom->type, vornac_atom_type_char);
}

// The parser's own limits: the stack of VORNAC_PARSER_DEPTH entries (each
// top-level alternative holds two until the end) and the nesting of groups.
TEST(ParseLimits, StackAndNesting) {
    std::string many;
    for (int i = 0; i < VORNAC_PARSER_DEPTH / 2 + 1; ++i)
        many += "a|";
    many += "a";
    vornac_parse_result result;
    EXPECT_NE(vornac_parse_syntax(many.data(), many.size(), false, &result), 0u);
    EXPECT_EQ(result.status, vornac_parse_syntax_error);
    EXPECT_STREQ(result.message, "parser stack overflow");

    std::string fewer;
    for (int i = 0; i < 10000; ++i)
        fewer += "a|";
    EXPECT_EQ(vornac_parse_syntax(fewer.data(), fewer.size(), false, nullptr), 0u);

    std::string deep =
        std::string(VORNAC_MAX_NESTING, '(') + "a" + std::string(VORNAC_MAX_NESTING, ')');
    EXPECT_EQ(vornac_parse_syntax(deep.data(), deep.size(), false, nullptr), 0u);
    std::string deeper = "(" + deep + ")";
    EXPECT_EQ(vornac_parse_syntax(deeper.data(), deeper.size(), false, &result),
              size_t{VORNAC_MAX_NESTING} + 1);
    EXPECT_STREQ(result.message, "groups nested too deeply");
}

// Scanner errors keep their diagnostic; parser errors say "syntax error".
TEST(ParseLimits, Messages) {
    vornac_parse_result result;
    EXPECT_EQ(vornac_parse_syntax("a{2", 3, false, &result), 3u);
    EXPECT_STREQ(result.message, "expression end expected");
    EXPECT_EQ(vornac_parse_syntax("\\p", 2, false, &result), 2u);
    EXPECT_STREQ(result.message, "expression begin expected");
    EXPECT_EQ(vornac_parse_syntax("a)", 2, false, &result), 2u);
    EXPECT_STREQ(result.message, "syntax error");
}

int chunks_left;
void *failing_allocator(size_t size) {
    return chunks_left-- > 0 ? std::malloc(size) : nullptr;
}

// An allocation failure anywhere ends the parse with the memory status and
// frees what was made (the sanitizer build checks for leaks).
TEST(ParseLimits, AllocationFailure) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "(a|[b-z])";
    for (int allowed : {0, 1, 3, 20}) {
        chunks_left = allowed;
        vornac_arena_set_chunk_allocator(failing_allocator);
        vornac_tree tree;
        vornac_parse_result result;
        vornac_parse_status status =
            vornac_parse_compile(text.data(), text.size(), false, nullptr, &tree, &result);
        size_t offset = vornac_parse_syntax(text.data(), text.size(), false, nullptr);
        vornac_arena_set_chunk_allocator(nullptr);
        EXPECT_EQ(status, vornac_parse_no_memory) << allowed;
        EXPECT_STREQ(result.message, "out of memory");
        EXPECT_NE(offset, 0u);
    }
}

} // namespace
