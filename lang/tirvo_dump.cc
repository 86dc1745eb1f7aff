/*
 * Prints the parse tree as indented text for debugging. tirvo_dump_regex walks a regex's branches,
 * tirvo_dump_branch_elem hands each element to the piece or variable-expression printer, and
 * tirvo_dump_varexp recurses through operator arguments and into the regexes of subexpressions, so
 * the three public functions call one another. The indentation `n` grows by two per nesting level.
 * tirvo_dump_regex and tirvo_dump_branch_elem write their own indentation, while dump_piece,
 * dump_entry_elem and tirvo_dump_varexp start mid-line after their caller's. A piece or element
 * type that no case handles aborts the process.
 */
#include "lang/tirvo_dump.h"

#include "byc/tirvo_variable.h"
#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_parse_tree.h"
#include "lang/tirvo_varexp.h"
#include "runtime/loader/tirvo_charset.h"

#include <cinttypes>
#include <cstdlib>

namespace {

// Reached only for a piece or element type that no switch case handles; it writes to the compile
// message stream and never returns.
[[noreturn]] void internal_error() {
    std::fprintf(tirvo_compile_messages(), "internal error\n");
    std::abort();
}

void dump_piece(FILE *f, const tirvo_piece *p, int n, const tirvo_compile_ctx *ctx) {
    char where[TIRVO_LOCATION_TEXT_SIZE];
    std::fprintf(f, "piece@%s: ", tirvo_location_text(ctx, &p->location, where));
    // The default bounds {1,1} print nothing here; for example {0, Inf} prints "min: 0, max: Inf
    // ".
    if (p->min != 1 || p->max != 1) {
        std::fprintf(f, "min: %d, max: ", static_cast<int>(p->min));
        if (p->max == TIRVO_PIECE_INF)
            std::fprintf(f, "Inf ");
        else
            std::fprintf(f, "%d ", static_cast<int>(p->max));
    }
    switch (p->type) {
    case tirvo_atom_type_regex:
        std::fprintf(f, "\n");
        // The nested regex starts on its own line and indents itself two spaces deeper than this
        // piece.
        tirvo_dump_regex(f, p->atom.regex, n + 2, ctx);
        return;
    case tirvo_atom_type_chars:
        tirvo_charset_print(f, p->atom.charset, 0, static_cast<uint32_t>(ctx->alphabet_size));
        std::fprintf(f, "\n");
        return;
    }
    internal_error();
}

void dump_entry_elem(FILE *f, const tirvo_varexp_entry *entry, int n,
                     const tirvo_compile_ctx *ctx) {
    char where[TIRVO_LOCATION_TEXT_SIZE];
    std::fprintf(f, "varexp@%s (bound ", tirvo_location_text(ctx, &entry->varexp->location, where));
    // Any bound at or above TIRVO_BOUND_UNLIMITED prints as '*' instead of a number.
    if (entry->bound >= TIRVO_BOUND_UNLIMITED)
        std::fprintf(f, "*");
    else
        std::fprintf(f, "%u", entry->bound);
    // tirvo_dump_varexp starts mid-line, so the indentation for its first line is written here.
    std::fprintf(f, "):\n%*s", n, "");
    tirvo_dump_varexp(f, entry->varexp, n, ctx);
}

} // namespace

void tirvo_dump_regex(FILE *f, const tirvo_regex *regex, int n, const tirvo_compile_ctx *ctx) {
    char where[TIRVO_LOCATION_TEXT_SIZE];
    // This is the one printer that writes its own leading indentation, so its callers must end
    // their current line first.
    std::fprintf(f, "%*sre@%s: %d branches\n", n, "",
                 tirvo_location_text(ctx, &regex->location, where),
                 static_cast<int>(dl_list_len(&regex->branches)));
    dl_list_for_each(b, &regex->branches) {
        const auto *branch = dl_list_entry(b, tirvo_branch, list);
        std::fprintf(f, "%*sbranch@%s:\n", n, "",
                     tirvo_location_text(ctx, &branch->location, where));
        // Elements go two spaces deeper than their branch header.
        dl_list_for_each(e, &branch->branch_elems)
            tirvo_dump_branch_elem(f, dl_list_entry(e, tirvo_branch_elem, list), n + 2, ctx);
    }
}

void tirvo_dump_branch_elem(FILE *f, const tirvo_branch_elem *elem, int n,
                            const tirvo_compile_ctx *ctx) {
    // The indentation is written once here, and the piece and entry printers continue on this same
    // line.
    std::fprintf(f, "%*s", n, "");
    switch (elem->type) {
    case tirvo_branch_elem_type_piece:
        dump_piece(f, &elem->piece, n, ctx);
        return;
    case tirvo_branch_elem_type_varexp:
        dump_entry_elem(f, elem->varexp_entry, n, ctx);
        return;
    }
    internal_error();
}

void tirvo_dump_varexp(FILE *f, const tirvo_varexp *node, int n, const tirvo_compile_ctx *ctx) {
    std::fprintf(f, "oper: %s, num_args = %d, result_size = %d\n",
                 tirvo_varexp_oper_name(node->oper), node->num_args, node->result_size);
    // Operator-specific detail lines sit two spaces past `n`; any other operator adds no detail
    // line.
    switch (node->oper) {
    case tirvo_varexp_variable:
        std::fprintf(f, "%*s  name: %s, shared: %d\n", n, "", node->variable->name,
                     node->variable->is_shared);
        break;
    case tirvo_varexp_literal:
        std::fprintf(f, "%*s  value: %" PRIu64 "\n", n, "", node->value);
        break;
    case tirvo_varexp_subexp:
    case tirvo_varexp_record_marking: {
        const tirvo_regex_entry *entry = node->regex_entry;
        std::fprintf(f, "%*s  %s (bound ", n, "",
                     node->oper == tirvo_varexp_subexp ? "subexp" : "record_marking");
        if (entry->bound >= TIRVO_BOUND_UNLIMITED)
            std::fprintf(f, "*):\n");
        else
            std::fprintf(f, "%d):\n", static_cast<int>(entry->bound));
        // The subexpression's regex is indented n + 2, the same depth as the detail line above it.
        tirvo_dump_regex(f, entry->regex, n + 2, ctx);
        break;
    }
    default:
        break;
    }
    // Each argument line is indented here, two deeper, before the recursive call prints its
    // operator line. With n 2, for example, the arguments start at column 4 and their own
    // arguments at column 6.
    for (int i = 0; i < node->num_args; ++i) {
        std::fprintf(f, "%*s", n + 2, "");
        tirvo_dump_varexp(f, node->arg[i], n + 2, ctx);
    }
}
