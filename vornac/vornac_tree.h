// The parse tree of a first-generation fingerprint, as the parser builds it
// and the automaton builder walks it.
//
// Alphabet: 258 symbols, the bytes 0-255, symbol 256 (present in every
// table, never set by the parser) and 257, the end of data (written \z).
//
// Shape. The fingerprint is a branch list: its top-level alternatives, in
// text order, linked through `next` (null: the empty fingerprint). A branch
// is a list of pieces; a piece is a repetition (its type) of one atom; an
// atom is a sub-expression (a branch list of its own), a bracket (a table of
// 258 flags), the any-symbol `.` or one character. Every branch the parser
// makes has at least one piece, except a count expression's body, which may
// be empty. Groups nest at most VORNAC_MAX_NESTING deep, so recursive walks
// are safe.
//
// Situations and variable expressions. A top-level branch may name its
// situation and carry variable expressions (written after its pieces); both
// hang on the branch and on its first piece (`sid`, `varexp`). Several
// expressions on one branch form a chain through `vornac_text::next`, in
// text order; the builder reads the whole chain into one mask set, so that
// their settings compose. Other pieces carry neither, except count
// expressions (below), whose `varexp` is their own optional expression.
//
// Count expressions. `(?>` with an optional variable expression and an
// optional repetition, then the bounded part, then `)`: stored as a piece
// with `is_countexp` set, placed in its top-level branch where it was
// written. Its type, min and max are the count expression's repetition
// (single when none was written), its atom is a sub-expression holding one
// branch: the pieces of the bounded part (nested count expressions among
// them, each again such a piece).
//
// Brackets. The flag table is final: flag s is 1 when the bracket matches
// symbol s. A positive bracket starts all clear, a negated one with the
// bytes set; each element then sets (negated: clears) its bytes; 256 is
// always clear and 257 is set exactly when `\z` is listed (in both kinds).
// A case-insensitive letter atom and a class escape atom (\d, \w, ...)
// outside brackets are brackets too.
//
// Every record comes zero-filled from the parse's arena and lives until the
// tree is freed; the builder only reads it.
#ifndef VORNAC_VORNAC_TREE_H
#define VORNAC_VORNAC_TREE_H

#include "vornac/vornac_arena.h"

#include <cstddef>
#include <cstdint>

// Number of symbols of the alphabet; the end-of-data symbol.
constexpr int VORNAC_ALPHABET_SIZE = 258;
constexpr uint16_t VORNAC_SYMBOL_EOD = 257;
// Deepest nesting of groups (parenthesised groups, `(?:` and count
// expressions); one modifier level stays free above it.
constexpr int VORNAC_MAX_NESTING = 1022;

struct vornac_branch;

// A counted text (a variable expression), zero-terminated as well.
struct vornac_text {
    vornac_text *next; // the next expression of the same branch, or null
    size_t length;     // bytes in `chars`, without the terminating zero
    char *chars;       // the text between the braces
};

enum vornac_piece_type : uint32_t {
    vornac_piece_type_single = 0,   // the atom once
    vornac_piece_type_star = 1,     // `*`
    vornac_piece_type_plus = 2,     // `+`
    vornac_piece_type_optional = 3, // `?`
    vornac_piece_type_range = 4,    // `{min,max}`
};

enum vornac_atom_type : uint32_t {
    vornac_atom_type_subexp = 0,  // a group: `branches`
    vornac_atom_type_bracket = 1, // a symbol set: `flags`
    vornac_atom_type_any = 2,     // `.` with the s modifier: any symbol
    vornac_atom_type_char = 3,    // one symbol: `ch`
};

struct vornac_atom {
    vornac_atom_type type;   // what the atom is
    uint16_t ch;             // type char: the symbol (0-255, or 257 for \z)
    vornac_branch *branches; // type subexp: the group's branch list (null: no branch)
    uint8_t *flags;          // type bracket: VORNAC_ALPHABET_SIZE flags, 1 = matched
};

struct vornac_piece {
    vornac_piece *next;     // the next piece of the branch, or null
    vornac_piece_type type; // the repetition
    uint32_t min;           // type range: least count
    uint32_t max;           // type range: most count; 0 means unbounded (never below min)
    vornac_atom *atom;      // what is repeated
    const uint32_t *sid;    // situation identifier (first piece of a top-level branch), or null
    vornac_text *varexp;    // variable expressions (see above), or null
    bool is_countexp;       // the piece is a count expression
};

struct vornac_branch {
    vornac_branch *next;      // the next alternative, or null
    vornac_piece *first;      // the pieces, in text order
    vornac_piece *last;       // the last piece (for appending)
    const uint32_t *sid;      // top-level branch: its situation identifier, or null
    vornac_text *varexp;      // top-level branch: its variable expressions, or null
    vornac_text *varexp_last; // the last of them (for appending)
};

// The classes of brackets and class escapes, in the order of the grammar's
// class names; vornac_class_white is \s (white space without the vertical
// tab).
enum vornac_class : uint16_t {
    vornac_class_word,
    vornac_class_digit,
    vornac_class_space,
    vornac_class_alpha,
    vornac_class_alnum,
    vornac_class_ascii,
    vornac_class_blank,
    vornac_class_cntrl,
    vornac_class_graph,
    vornac_class_lower,
    vornac_class_print,
    vornac_class_punct,
    vornac_class_upper,
    vornac_class_xdigit,
    vornac_class_white,
};

// Whether byte `c` (0-255) belongs to `cls`, in the POSIX locale.
bool vornac_class_has(vornac_class cls, int c);

// One element of a bracket as the grammar reads it (fits a parser value).
enum vornac_elem_kind : uint16_t {
    vornac_elem_byte,       // the byte a
    vornac_elem_case_pair,  // the letter a in both cases
    vornac_elem_range,      // the bytes a..b (none when b < a)
    vornac_elem_case_range, // the bytes a..b and the other case of each letter among them
    vornac_elem_class,      // the members of class a
    vornac_elem_not_class,  // the bytes that are not members of class a
    vornac_elem_eod,        // the end-of-data symbol
};

struct vornac_elem {
    vornac_elem_kind kind; // what the element stands for
    uint16_t a;            // byte, letter, range start or class
    uint16_t b;            // range end
};

// Returns the element of a class escape letter (d, D, w, W, s, S).
vornac_elem vornac_elem_of_escape(uint32_t letter);

// Sets the flags of the symbols of `elem` in a table of VORNAC_ALPHABET_SIZE.
void vornac_elem_apply(const vornac_elem &elem, uint8_t *flags);

// Turns a table of listed symbols into the table of a negated bracket: the
// bytes flip, 256 and 257 stay as they are.
void vornac_bracket_negate(uint8_t *flags);

#endif
