// The reader of variable expressions: turns the text of a `(?{...})` or
// `\p{...}` into the bit masks and the offset interval that the old DFA
// file stores per branch.
//
// Syntax (white space free, `#` starts a comment to the end of the line):
//
//     expression := [ condition { "&&" condition } ] [ "->" setting { "," setting } ]
//     condition  := name ("==" | "!=") ("0" | "1")
//                 | "$offset" ("<" | "<=" | "=" | ">=" | ">") number
//     setting    := name ("=" | "^=") ("0" | "1")
//
// Names are letters, digits and `_`, not starting with a digit; numbers are
// decimal, 0x hexadecimal or leading-zero octal. An empty text (or only a
// condition list, or only "->" and settings) is an expression.
//
// Numbering (vornac_variables, one per compile): "ignore" is 0; every other
// name gets the next number from VORNAC_FIRST_VARIABLE on, in the order of
// first appearance; names are found again through 256 hash buckets. At most
// VORNAC_MAX_VARIABLES numbers exist (0-1023), so the 1009th name other
// than "ignore" gets none and fails its expression. A compile's masks all
// have vornac_mask_words words: "numbers in use" is the highest number given
// out plus one ("ignore" always counts), so every branch of one compile has
// the same word count, as the file needs; read every expression first, then
// ask.
//
// Masks (vornac_masks), bit v of word v / 32 for variable v:
//   words[0] tested, words[1] tested value: a condition requiring 1 sets
//   the bit in both, requiring 0 in words[0] only; requiring the other
//   value of a bit already tested is "conflicting comparison".
//   words[2] assigned, words[3] assigned value or toggle: `= 1` gives (1, 0),
//   `= 0` gives (1, 1), `^= 1` flips the bit in words[3] (so (0, 1) alone
//   is a toggle), `^= 0` does nothing; settings of one variable compose.
// Reading several expressions into one mask set composes them the same way.
//
// Offsets: `$offset` comparisons narrow [offset_min, offset_max], which
// starts as [0, 0xffffffff]; numbers beyond 32 bits compare as themselves;
// an empty interval is stored as [1, 0].
#ifndef VORNAC_VORNAC_VAREXP_H
#define VORNAC_VORNAC_VAREXP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int VORNAC_MAX_VARIABLES = 1024;
constexpr int VORNAC_FIRST_VARIABLE = 16;
constexpr int VORNAC_NAME_BUCKETS = 256;
// Words of each mask array (enough for every number).
constexpr int VORNAC_MASK_WORDS = VORNAC_MAX_VARIABLES / 32;

// The variable numbering of one compile.
struct vornac_variables {
    std::string names[VORNAC_MAX_VARIABLES]; // name of each number given out
    int buckets[VORNAC_NAME_BUCKETS];        // first number per hash bucket, -1: none
    int chain[VORNAC_MAX_VARIABLES];         // next number in the same bucket, -1: none
    int next_number;                         // next number to give out
    int highest;                             // highest number given out
};

// Four mask arrays and the offset interval of one expression (or of several
// read into it).
struct vornac_masks {
    uint32_t words[4][VORNAC_MASK_WORDS]; // tested, tested value, assigned, assigned value/toggle
    uint32_t offset_min;                  // least stream offset allowed
    uint32_t offset_max;                  // most stream offset allowed (below min: none)
};

// Where and why an expression failed.
struct vornac_varexp_error {
    const char *message; // "unexpected character", "expression ended prematurely",
                         // "conflicting comparison" or "too many variables"
    size_t offset;       // index in the text of the character at fault (length: at the end)
};

// Starts a numbering with only "ignore" (number 0).
void vornac_variables_init(vornac_variables *vars);

// Returns the number of `name`, giving it the next one at its first
// appearance; -1 when no number is left.
int vornac_variable_number(vornac_variables *vars, std::string_view name);

// The highest number given out plus one (at least 1), and the mask words
// that covers it.
int vornac_variables_in_use(const vornac_variables *vars);
int vornac_mask_words(const vornac_variables *vars);

// Clears the masks and opens the interval to [0, 0xffffffff].
void vornac_masks_init(vornac_masks *masks);

// Reads `length` bytes of `text` into `masks` (adding to what they hold),
// numbering names in `vars`. Returns 0, or -1 with `error` filled; a failed
// read may have changed the masks and numbered names.
int vornac_varexp_read(vornac_variables *vars, const char *text, size_t length, vornac_masks *masks,
                       vornac_varexp_error *error);

#endif
