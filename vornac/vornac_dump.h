// The -D listing of a parse tree: "Parsed regular expression:\n", then the
// branches indented by two blanks per level. A branch list's "branch:",
// "sid:", "varexp:" and "piece:" lines stand at its level, a piece's type
// line one level deeper, its atom one deeper again; a sub-expression's
// branches are one level deeper than its atom, and a bracket's two lines
// (the counts over the 256 bytes and the set) stand at its atom's level.
// A bracket lists its matched bytes after "[", or, when more bytes are not
// matched than matched, the bytes not matched after "[^".
#ifndef VORNAC_VORNAC_DUMP_H
#define VORNAC_VORNAC_DUMP_H

#include "vornac/vornac_tree.h"

#include <cstdio>

// Prints the listing of the top-level branch list `branches` on `out`.
void vornac_dump_tree(FILE *out, const vornac_branch *branches);

#endif
