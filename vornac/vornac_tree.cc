/*
 * Computes the symbol sets of bracket elements and class escapes as tables of VORNAC_ALPHABET_SIZE
 * flags for the parse tree. Character tests are plain ASCII ranges that do not depend on the
 * locale, and other_case swaps only A-Z and a-z. vornac_elem_apply only ever sets flags; the one
 * way these functions clear a flag is vornac_bracket_negate flipping the bytes.
 */
#include "vornac/vornac_tree.h"

namespace {

constexpr bool is_upper(int c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool is_lower(int c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_alpha(int c) {
    return is_upper(c) || is_lower(c);
}
constexpr bool is_alnum(int c) {
    return is_alpha(c) || is_digit(c);
}
constexpr bool is_graph(int c) {
    return c >= 33 && c <= 126;
}

// The other case of a letter, or the byte itself.
constexpr int other_case(int c) {
    if (is_upper(c))
        return c + ('a' - 'A');
    if (is_lower(c))
        return c - ('a' - 'A');
    return c;
}

} // namespace

bool vornac_class_has(vornac_class cls, int c) {
    switch (cls) {
    case vornac_class_word:
        return is_alnum(c) || c == '_';
    case vornac_class_digit:
        return is_digit(c);
    case vornac_class_space:
        // Tab, line feed, vertical tab, form feed and carriage return (9-13) plus space;
        // vornac_class_white below leaves out the vertical tab (11).
        return c == ' ' || (c >= 9 && c <= 13);
    case vornac_class_alpha:
        return is_alpha(c);
    case vornac_class_alnum:
        return is_alnum(c);
    case vornac_class_ascii:
        return c >= 0 && c <= 127;
    case vornac_class_blank:
        return c == ' ' || c == '\t';
    case vornac_class_cntrl:
        return (c >= 0 && c < 32) || c == 127;
    case vornac_class_graph:
        return is_graph(c);
    case vornac_class_lower:
        return is_lower(c);
    case vornac_class_print:
        return c >= 32 && c <= 126;
    case vornac_class_punct:
        // Printable characters other than space that are neither letters nor digits, e.g. '!', '_'
        // and '~'.
        return is_graph(c) && !is_alnum(c);
    case vornac_class_upper:
        return is_upper(c);
    case vornac_class_xdigit:
        return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case vornac_class_white:
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    }
    // Reached only for a value outside the enum.
    return false;
}

vornac_elem vornac_elem_of_escape(uint32_t letter) {
    switch (letter) {
    case 'd':
        return {vornac_elem_class, vornac_class_digit, 0};
    case 'D':
        return {vornac_elem_not_class, vornac_class_digit, 0};
    case 'w':
        return {vornac_elem_class, vornac_class_word, 0};
    case 'W':
        return {vornac_elem_not_class, vornac_class_word, 0};
    case 's':
        return {vornac_elem_class, vornac_class_white, 0};
    // Every other letter, 'S' among them, gives the negated white-space class.
    default:
        return {vornac_elem_not_class, vornac_class_white, 0};
    }
}

void vornac_elem_apply(const vornac_elem &elem, uint8_t *flags) {
    switch (elem.kind) {
    case vornac_elem_byte:
        flags[elem.a] = 1;
        break;
    case vornac_elem_case_pair:
        flags[elem.a] = 1;
        flags[other_case(elem.a)] = 1;
        break;
    case vornac_elem_range:
    case vornac_elem_case_range:
        // With b below a the loop never runs and the range adds nothing. For case_range each byte
        // also sets its other case, and non-letters map to themselves: 'Y'..'b' sets 89-98 plus
        // 'y', 'z', 'A' and 'B'.
        for (int c = elem.a; c <= elem.b; ++c) {
            flags[c] = 1;
            if (elem.kind == vornac_elem_case_range)
                flags[other_case(c)] = 1;
        }
        break;
    case vornac_elem_class:
    case vornac_elem_not_class:
        // Only bytes 0-255 are tested, so a class or negated class never sets symbol 256 or 257.
        for (int c = 0; c < 256; ++c)
            if (vornac_class_has(static_cast<vornac_class>(elem.a), c) ==
                (elem.kind == vornac_elem_class))
                flags[c] = 1;
        break;
    case vornac_elem_eod:
        flags[VORNAC_SYMBOL_EOD] = 1;
        break;
    }
}

void vornac_bracket_negate(uint8_t *flags) {
    // Stops at 255, so symbol 256 stays clear and a listed \z (257) stays set. Example: [^a] has
    // only 'a' set before the flip and every byte but 'a' after it.
    for (int c = 0; c < 256; ++c)
        flags[c] = !flags[c];
}
