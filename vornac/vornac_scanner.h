// The hand-written scanner of the first-generation fingerprint syntax.
//
// It reads the text one character at a time and returns the parser's
// tokens (the numbers of the generated parser header, TOK_HEX = 258 on, and
// single characters as themselves), with their values in the parser's value
// type: the byte of a character token, the escape letter of TOK_RANGE, the
// text of TOK_VAREXP, the (min, max) pair of a bound '{'.
//
// Modifiers. One 32-bit word per nesting level on a fixed stack of
// VORNAC_MODIFIER_LEVELS; the base level starts with VORNAC_MOD_DEFAULT.
// `(` and `(?:`/`(?>` push a copy of the current word; the `)` of a group
// *restores* the level below; a group that returns no token (`(?i)`,
// `(?#...)`, `(?{...})`) leaves its level by *carrying*: the level below
// takes its word, so the modifiers hold to the end of the enclosing group.
// Groups nest at most VORNAC_MAX_NESTING deep, which leaves room for the
// level of one more `(?` extension: a deeper group is an error rather than
// a level the stack could not restore; leaving the base level is ignored.
// `(?I{n})` and `\S{n}` (only outside every group) reset the current word to
// the default word; `(?I{n})` first turns P on in the default word.
//
// Case. A letter is case-insensitive (TOK_CCHAR, value in lower case) when
// the current word has `i` or the case switch is on. `\C` turns the switch
// on and `\E` off; every scan starts with it at the value given to
// vornac_scanner_init (the -C option), so that parsing a text twice gives
// the same tokens.
//
// Errors. Every error returns TOK_ERROR and leaves a diagnostic text in
// `error`; the characters read so far (`pos`) tell where the scan stopped.
#ifndef VORNAC_VORNAC_SCANNER_H
#define VORNAC_VORNAC_SCANNER_H

#include "vornac/vornac_arena.h"
#include "vornac_parser.hh"

#include <cstddef>
#include <cstdint>

// Modifier bits.
constexpr uint32_t VORNAC_MOD_CASELESS = 1;  // i: letters are case-insensitive
constexpr uint32_t VORNAC_MOD_BLANKS = 2;    // S: blanks and tabs are skipped
constexpr uint32_t VORNAC_MOD_LINE_ENDS = 4; // L: carriage returns and line feeds are skipped
constexpr uint32_t VORNAC_MOD_COMMENTS = 8;  // C: `#` comments to the end of the line
constexpr uint32_t VORNAC_MOD_DOT_ALL = 16;  // s: `.` is any symbol
constexpr uint32_t VORNAC_MOD_EXTRA = 32;    // X: escaped letters and digits without meaning fail
constexpr uint32_t VORNAC_MOD_CLASSES = 64;  // P: \s and \S are classes
// The word of the base level at the start of every scan (L, C and s).
constexpr uint32_t VORNAC_MOD_DEFAULT = 0x1c;
// Levels of the modifier stack.
constexpr int VORNAC_MODIFIER_LEVELS = 1024;

struct vornac_scanner {
    const char *text;                       // the fingerprint
    size_t length;                          // its length in bytes
    size_t pos;                             // characters read so far
    uint32_t words[VORNAC_MODIFIER_LEVELS]; // modifier word per level
    int level;                              // current level (0: outside every group)
    uint32_t default_word;                  // word that (?I{n}) and \S{n} return to
    bool case_switch;                       // \C ... \E (and -C)
    bool quoting;                           // inside \Q ... \E
    int bracket_depth;                      // open `[` (2: inside `[: :]`)
    int queue[4];                           // tokens still to return (rewritten `.`)
    int queued;                             // how many of `queue` are left
    int queue_next;                         // index of the next one
    const uint32_t *sid;                    // current situation identifier, or null
    vornac_arena *arena;                    // where sids and texts are allocated
    const char *error;                      // diagnostic of the last TOK_ERROR, or null
};

// Prepares a scan of `length` bytes of `text` (which must outlive the scan);
// `case_insensitive` is the start value of the case switch. Sids and
// variable-expression texts are allocated in `arena` (see vornac_arena.h
// for the failure rule).
void vornac_scanner_init(vornac_scanner *scanner, const char *text, size_t length,
                         bool case_insensitive, vornac_arena *arena);

// Returns the next token and fills `value`; 0 at the end of the text,
// TOK_ERROR (with `error` set) on a malformed text.
int vornac_scan(vornac_scanner *scanner, VORNAC_YYSTYPE *value);

#endif
