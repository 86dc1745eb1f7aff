// The two parse entries of the first-generation syntax: one that only checks
// a text, one that keeps its parse tree for the automaton builder (and
// prints it for -D). Both take the text and its length and report through
// their results, so that tests and the fuzz target call them directly.
//
// Each parse runs in a fresh arena (vornac_arena.h) with a fresh scanner:
// the modifiers start at their default word and the case switch at the
// value given here (the -C option), whatever an earlier parse left, so the
// syntax check and the compile see the same tokens. A failed parse frees
// everything it made.
//
// The error offset is the number of characters the scanner had consumed
// when the parser stopped: the character that broke the syntax is counted
// (the token it belongs to was read), and at the end of the text it is the
// text's length.
#ifndef VORNAC_VORNAC_PARSE_H
#define VORNAC_VORNAC_PARSE_H

#include "vornac/vornac_arena.h"
#include "vornac/vornac_scanner.h"
#include "vornac/vornac_tree.h"

#include <cstddef>
#include <cstdio>

// Most entries the parser stack may hold (right-recursive alternatives and
// bracket elements take one or two each).
constexpr int VORNAC_PARSER_DEPTH = 100000;

// The grammar's context during one parse.
struct vornac_parser {
    vornac_scanner scanner; // the token source, with the current situation identifier
    vornac_arena *arena;    // where the tree and the parser stack live
    vornac_branch *root;    // the last branch list reduced at the top (the result)
    const char *message;    // the parser's first error text, or null
};

enum vornac_parse_status : int {
    vornac_parse_ok = 0,           // the whole text is a fingerprint
    vornac_parse_syntax_error = 1, // malformed text (or the parser stack overflowed)
    vornac_parse_no_memory = 2,    // an allocation failed
};

struct vornac_parse_result {
    vornac_parse_status status; // how the parse ended
    size_t offset;              // error offset (see above); 0 on success
    const char *message;        // diagnostic text (static), or null on success
};

// A parsed fingerprint: its top-level branches in their arena.
struct vornac_tree {
    vornac_arena arena;      // every record of the tree
    vornac_branch *branches; // the top-level branches (null: the empty fingerprint)
};

// Parses `length` bytes of `text` for syntax only. Returns 0 when the whole
// text is a fingerprint, otherwise the error offset, at least 1 (an
// allocation failure before the first character reports 1). When `result`
// is not null it receives the details.
size_t vornac_parse_syntax(const char *text, size_t length, bool case_insensitive,
                           vornac_parse_result *result);

// Parses `length` bytes of `text` and keeps the tree in `tree`. With
// `display` not null, a successful parse prints "Parsed regular
// expression:\n" and the tree there (vornac_dump.h). Returns the status
// (also in `result`, which may be null); only on vornac_parse_ok is `tree`
// filled, and the caller then owns it (vornac_tree_free).
vornac_parse_status vornac_parse_compile(const char *text, size_t length, bool case_insensitive,
                                         FILE *display, vornac_tree *tree,
                                         vornac_parse_result *result);

// Frees a tree that vornac_parse_compile filled.
void vornac_tree_free(vornac_tree *tree);

#endif
