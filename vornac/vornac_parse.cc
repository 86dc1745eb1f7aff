/*
 * Runs the generated parser over a fingerprint text inside an arena and turns the outcome into a
 * status, an offset and a message. run_parser sets up the scanner and parser context and arms a
 * jump buffer on the arena; a jump back through it is classed as out of memory. It then sorts the
 * return code into a result. vornac_parse_syntax frees its arena at once and keeps only the
 * result. vornac_parse_compile keeps the arena in the tree and frees it only on failure.
 */
#include "vornac/vornac_parse.h"

#include "vornac/vornac_dump.h"
#include "vornac_parser.hh"

#include <csetjmp>

int vornac_yyparse(vornac_parser *parser);

namespace {

// Runs the parser over the text in `arena` (begun); fills `result` and
// returns the root branch list.
vornac_branch *run_parser(const char *text, size_t length, bool case_insensitive,
                          vornac_arena *arena, vornac_parse_result *result) {
    vornac_parser parser;
    vornac_scanner_init(&parser.scanner, text, length, case_insensitive, arena);
    parser.arena = arena;
    parser.root = nullptr;
    parser.message = nullptr;

    std::jmp_buf env;
    // The jump buffer lives in this frame only, so it is detached again right after the parse.
    arena->on_failure = &env;
    int rc;
    if (setjmp(env) == 0)
        rc = vornac_yyparse(&parser);
    else
        rc = -1;
    arena->on_failure = nullptr;

    if (rc == 0) {
        *result = {vornac_parse_ok, 0, nullptr};
        return parser.root;
    }
    // A negative code comes only from the longjmp path. A positive one is a syntax error, where
    // the scanner's message takes precedence over the parser's.
    if (rc < 0)
        *result = {vornac_parse_no_memory, parser.scanner.pos, "out of memory"};
    else
        *result = {vornac_parse_syntax_error, parser.scanner.pos,
                   parser.scanner.error ? parser.scanner.error : parser.message};
    return nullptr;
}

} // namespace

size_t vornac_parse_syntax(const char *text, size_t length, bool case_insensitive,
                           vornac_parse_result *result) {
    vornac_parse_result local;
    if (!result)
        result = &local;
    vornac_arena arena{};
    if (vornac_arena_begin(&arena) != 0) {
        *result = {vornac_parse_no_memory, 0, "out of memory"};
        return 1;
    }
    run_parser(text, length, case_insensitive, &arena, result);
    vornac_arena_free(&arena);
    if (result->status == vornac_parse_ok)
        return 0;
    // An error at offset 0 would read as success, so it is reported as 1.
    return result->offset > 0 ? result->offset : 1;
}

vornac_parse_status vornac_parse_compile(const char *text, size_t length, bool case_insensitive,
                                         FILE *display, vornac_tree *tree,
                                         vornac_parse_result *result) {
    vornac_parse_result local;
    if (!result)
        result = &local;
    tree->arena = vornac_arena{};
    tree->branches = nullptr;
    if (vornac_arena_begin(&tree->arena) != 0) {
        *result = {vornac_parse_no_memory, 0, "out of memory"};
        return result->status;
    }
    tree->branches = run_parser(text, length, case_insensitive, &tree->arena, result);
    if (result->status != vornac_parse_ok) {
        // The arena is freed here on failure, so the caller owns the tree only after
        // vornac_parse_ok.
        vornac_tree_free(tree);
        return result->status;
    }
    if (display)
        vornac_dump_tree(display, tree->branches);
    return vornac_parse_ok;
}

void vornac_tree_free(vornac_tree *tree) {
    vornac_arena_free(&tree->arena);
    tree->branches = nullptr;
}
