// The -D listing of vornac's parse tree, byte for byte: levels of branches,
// pieces and atoms, situations and variable expressions, piece types,
// characters, and brackets with their counts and their set in either form.
#include "vornac/vornac_parse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What the compile entry prints for `text`.
std::string listing(const std::string &text) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    vornac_tree tree;
    vornac_parse_status status =
        vornac_parse_compile(text.data(), text.size(), false, out, &tree, nullptr);
    std::fclose(out);
    std::string printed(buffer, size);
    std::free(buffer);
    EXPECT_EQ(status, vornac_parse_ok) << text;
    if (status == vornac_parse_ok)
        vornac_tree_free(&tree);
    return printed;
}

// The bytes from..to written as the listing writes unprintable ones.
std::string octal(int from, int to) {
    std::string out;
    char buf[8];
    for (int c = from; c <= to; ++c) {
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        out += buf;
    }
    return out;
}

const std::string HEAD = "Parsed regular expression:\n";

// A top-level piece holding a single atom, listed at its levels.
std::string single(const std::string &atom) {
    return "piece:\n  type: single, atom follows:\n    type: " + atom;
}

// A piece holding a single atom in a sub-expression of a top-level piece.
std::string nested_single(const std::string &atom) {
    return "      piece:\n        type: single, atom follows:\n          type: " + atom;
}

TEST(Listing, EmptyFingerprint) {
    EXPECT_EQ(listing(""), HEAD);
}

TEST(Listing, BranchesSituationsAndExpressions) {
    EXPECT_EQ(listing("ab(?I{0x10})(?{x==1})(?{y = 1})|(c|\\x27)*"),
              HEAD +
                  "branch:\n"
                  "sid: 16\n"
                  "varexp: x==1\n"
                  "varexp: y = 1\n" +
                  single("char = 'a'\n") + single("char = 'b'\n") +
                  "branch:\n"
                  "piece:\n"
                  "  type: *, atom follows:\n"
                  "    type: subexpression:\n"
                  "      branch:\n" +
                  nested_single("char = 'c'\n") + "      branch:\n" +
                  nested_single("char = \\x27\n"));
}

TEST(Listing, PieceTypes) {
    EXPECT_EQ(listing("a+b?c{2,}d{2,5}."),
              HEAD + "branch:\n"
                     "piece:\n  type: +, atom follows:\n    type: char = 'a'\n"
                     "piece:\n  type: optional, atom follows:\n    type: char = 'b'\n"
                     "piece:\n  type: range {2,inf}, atom follows:\n    type: char = 'c'\n"
                     "piece:\n  type: range {2,5}, atom follows:\n    type: char = 'd'\n"
                     "piece:\n  type: single, atom follows:\n    type: .\n");
}

TEST(Listing, Characters) {
    EXPECT_EQ(listing("(?-L)\\x00\\\\\\z~ \\x7f\n"),
              HEAD + "branch:\n" + single("char = \\x00\n") + single("char = \\x5c\n") +
                  single("char = \\x101\n") + single("char = '~'\n") + single("char = ' '\n") +
                  single("char = \\x7f\n") + single("char = \\x0a\n"));
}

const std::string PRINTABLE_LOW = " !\"#$%&'()*+,\\-./0123456789:;<=>?@";
const std::string PRINTABLE_HIGH = "[\\\\\\]^_`";

// Brackets: the counts over the 256 bytes, then "[" and the matched bytes,
// or "[^" and the bytes not matched when those are more; \z last.
TEST(Listing, Brackets) {
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(listing("[\\x00-\\x7f]"), HEAD + "branch:\n" + single("bracket:\n") +
                                            "    128 char matched, 128 chars not\n" + "    [" +
                                            octal(0, 31) + PRINTABLE_LOW + upper + PRINTABLE_HIGH +
                                            lower + "{|}~\\177]\n");
    EXPECT_EQ(listing("[^\\x00-\\x7f\\z]"), HEAD + "branch:\n" + single("bracket:\n") +
                                                "    128 char matched, 128 chars not\n" + "    [" +
                                                octal(128, 255) + "\\z]\n");
    EXPECT_EQ(listing("[\\x00-\\x7e]"), HEAD + "branch:\n" + single("bracket:\n") +
                                            "    127 char matched, 129 chars not\n" + "    [^" +
                                            octal(127, 255) + "]\n");
    EXPECT_EQ(listing("(?i)a"),
              HEAD + "branch:\n" + single("bracket:\n") + "    2 char matched, 254 chars not\n" +
                  "    [^" + octal(0, 31) + PRINTABLE_LOW + upper.substr(1) + PRINTABLE_HIGH +
                  lower.substr(1) + "{|}~" + octal(127, 255) + "]\n");
}

// A count expression is listed as a piece with its expression and
// repetition, its bounded part as a sub-expression.
TEST(Listing, CountExpression) {
    EXPECT_EQ(listing("x(?>\\p{v==1}*a)"), HEAD + "branch:\n" + single("char = 'x'\n") +
                                               "varexp: v==1\n"
                                               "piece:\n"
                                               "  type: *, atom follows:\n"
                                               "    type: subexpression:\n"
                                               "      branch:\n" +
                                               nested_single("char = 'a'\n"));
}

} // namespace
