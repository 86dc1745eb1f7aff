/*
 * Prints a parsed fingerprint tree as an indented text listing. vornac_dump_tree writes the
 * heading and passes the top-level branch list to dump_branches, which walks each branch's pieces.
 * dump_piece prints the repetition and hands the atom to dump_atom. A sub-expression atom calls
 * back into dump_branches one level deeper, so the recursion follows the tree's nesting. A bracket
 * prints a count line and then the smaller of its matched and unmatched byte sets.
 */
#include "vornac/vornac_dump.h"

namespace {

void indent(FILE *out, int level) {
    for (int i = 0; i < level; ++i)
        std::fputs("  ", out);
}

void dump_branches(FILE *out, const vornac_branch *branch, int level);

// One byte of a bracket's set.
void dump_set_byte(FILE *out, int c) {
    // These three bytes would be read as bracket syntax, so they are escaped. Other printable
    // ASCII prints raw and the rest as three octal digits, e.g. byte 9 as \011.
    if (c == '-' || c == '\\' || c == ']')
        std::fprintf(out, "\\%c", c);
    else if (c >= 32 && c <= 126)
        std::fputc(c, out);
    else
        std::fprintf(out, "\\%03o", c);
}

void dump_bracket(FILE *out, const uint8_t *flags, int level) {
    int matched = 0;
    for (int c = 0; c < 256; ++c)
        matched += flags[c] ? 1 : 0;
    int not_matched = 256 - matched;
    indent(out, level);
    std::fprintf(out, "%d char matched, %d chars not\n", matched, not_matched);
    indent(out, level);
    // A tie lists the matched side: 128 matched and 128 not prints the matched set after "[". With
    // 200 matched, the 56 unmatched bytes print after "[^".
    bool list_matched = not_matched <= matched;
    std::fputs(list_matched ? "[" : "[^", out);
    for (int c = 0; c < 256; ++c)
        if ((flags[c] != 0) == list_matched)
            dump_set_byte(out, c);
    // The end-of-data flag is checked apart from the byte loops. It is printed as \z whenever set,
    // even after "[^".
    if (flags[VORNAC_SYMBOL_EOD])
        std::fputs("\\z", out);
    std::fputs("]\n", out);
}

void dump_atom(FILE *out, const vornac_atom *atom, int level) {
    indent(out, level);
    std::fputs("type: ", out);
    switch (atom->type) {
    case vornac_atom_type_subexp:
        std::fputs("subexpression:\n", out);
        dump_branches(out, atom->branches, level + 1);
        break;
    case vornac_atom_type_bracket:
        std::fputs("bracket:\n", out);
        // A bracket's lines stay at the atom's own level, while a sub-expression's branches go one
        // level deeper.
        dump_bracket(out, atom->flags, level);
        break;
    case vornac_atom_type_any:
        std::fputs(".\n", out);
        break;
    case vornac_atom_type_char:
        // Quote and backslash are excluded so the quoted form stays unambiguous. They and
        // non-printing bytes print as two hex digits, e.g. a newline as \x0a.
        if (atom->ch >= 32 && atom->ch <= 126 && atom->ch != '\'' && atom->ch != '\\')
            std::fprintf(out, "char = '%c'\n", atom->ch);
        else
            std::fprintf(out, "char = \\x%02x\n", atom->ch);
        break;
    }
}

void dump_piece(FILE *out, const vornac_piece *piece, int level) {
    indent(out, level);
    std::fputs("type: ", out);
    switch (piece->type) {
    case vornac_piece_type_single:
        std::fputs("single", out);
        break;
    case vornac_piece_type_star:
        std::fputs("*", out);
        break;
    case vornac_piece_type_plus:
        std::fputs("+", out);
        break;
    case vornac_piece_type_optional:
        std::fputs("optional", out);
        break;
    case vornac_piece_type_range:
        // A max of 0 stands for no upper bound, so min 3 with max 0 prints "range {3,inf}".
        if (piece->max == 0)
            std::fprintf(out, "range {%d,inf}", static_cast<int>(piece->min));
        else
            std::fprintf(out, "range {%d,%d}", static_cast<int>(piece->min),
                         static_cast<int>(piece->max));
        break;
    }
    std::fputs(", atom follows:\n", out);
    dump_atom(out, piece->atom, level + 1);
}

void dump_branches(FILE *out, const vornac_branch *branch, int level) {
    for (; branch; branch = branch->next) {
        indent(out, level);
        std::fputs("branch:\n", out);
        for (const vornac_piece *piece = branch->first; piece; piece = piece->next) {
            // The situation identifier and any variable-expression lines come before the piece, at
            // the branch list's level.
            if (piece->sid) {
                indent(out, level);
                std::fprintf(out, "sid: %d\n", static_cast<int>(*piece->sid));
            }
            for (const vornac_text *text = piece->varexp; text; text = text->next) {
                indent(out, level);
                std::fprintf(out, "varexp: %s\n", text->chars);
            }
            indent(out, level);
            std::fputs("piece:\n", out);
            dump_piece(out, piece, level + 1);
        }
    }
}

} // namespace

void vornac_dump_tree(FILE *out, const vornac_branch *branches) {
    std::fputs("Parsed regular expression:\n", out);
    dump_branches(out, branches, 0);
}
