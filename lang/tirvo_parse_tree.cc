/*
 * Builds the parse tree that the generated parser assembles. It allocates regexes, branches, piece
 * elements and character sets from the compile context, runs checks on bounds and numbers that
 * print a located message and return -1, and handles the modifier stack for groups and situation
 * markers. The character-set builders read the current modifier record, so they depend on
 * tirvo_parse_setup having pushed the outermost one and on groups opening and closing in step.
 * Subexpression entries are appended while parsing; tirvo_regex_entries_finish then prepends the
 * main entry and numbers them all, and tirvo_warn_programs_after_loops walks every entry's regex
 * afterwards.
 */
#include "lang/tirvo_parse_tree.h"

#include "compiler/tirvo_compile_ctx.h"
#include "lang/tirvo_modifier.h"
#include "runtime/loader/tirvo_charset.h"

#include <cinttypes>
#include <string>

namespace {

// Set by tirvo_parse_run from the quiet option; in this file it silences warnings only, and errors
// are always printed.
bool quiet(const tirvo_compile_ctx *ctx) {
    return ctx->parse_flags & TIRVO_PARSE_QUIET;
}

// ASCII only: folding in this file changes no byte outside 'A'-'Z' and 'a'-'z'.
bool is_upper(int c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(int c) {
    return c >= 'a' && c <= 'z';
}

// A piece element with the default bounds {1, 1}.
tirvo_branch_elem *piece_new(tirvo_compile_ctx *ctx, tirvo_atom_type type) {
    auto *e = tirvo_compile_new<tirvo_branch_elem>(ctx);
    // Returns null on allocation failure without a message, and the public wrappers pass that null
    // on.
    if (!e)
        return nullptr;
    dl_list_init(&e->list);
    e->type = tirvo_branch_elem_type_piece;
    e->piece.min = 1;
    e->piece.max = 1;
    e->piece.type = type;
    return e;
}

// A new empty set for an action that reports its failures itself.
tirvo_charset *new_set(tirvo_compile_ctx *ctx, const tirvo_location *loc) {
    auto *set = tirvo_compile_new<tirvo_charset>(ctx);
    // Unlike a plain tirvo_compile_new, a failure here is reported at `loc`, because its callers
    // return null without printing anything of their own.
    if (!set)
        tirvo_loc_message(ctx, loc, "memory allocation error\n");
    return set;
}

// Appends the letters of the modifier bits in `bits` to `out`, one per bit.
void append_modifier_letters(std::string *out, uint32_t bits) {
    static constexpr struct {
        uint32_t bit;
        char letter;
    } letters[] = {{TIRVO_MOD_CASE_INSENSITIVE, 'i'}, {TIRVO_MOD_DOT_ALL, 's'},
                   {TIRVO_MOD_EXTRA_ERRORS, 'X'},     {TIRVO_MOD_COMMENTS, 'C'},
                   {TIRVO_MOD_SKIP_LINE_ENDS, 'L'},   {TIRVO_MOD_SKIP_BLANKS, 'S'}};
    // The letters come out in the table's fixed order; a bit with no entry in the table adds
    // nothing.
    for (const auto &l : letters)
        if (bits & l.bit)
            out->push_back(l.letter);
}

// A situation marker puts the modifiers back to those of the enclosing scope
// (`reset`); the ones set before it in this scope (`flags`) end there, which
// a writer of "(?i)(?I{5})abc" does not expect.
void warn_dropped_modifiers(const tirvo_compile_ctx *ctx, uint32_t flags, uint32_t reset,
                            const tirvo_location *loc) {
    // Example: with `flags` holding i on top of `reset`, and `reset` holding s that `flags` lacks,
    // the text built is "(?i-s)".
    std::string dropped = "(?";
    append_modifier_letters(&dropped, flags & ~reset);
    if (uint32_t off = reset & ~flags) {
        dropped.push_back('-');
        append_modifier_letters(&dropped, off);
    }
    dropped.push_back(')');
    tirvo_loc_message(ctx, loc,
                      "warning: the situation marker drops the modifiers %s set before it (a "
                      "marker starts again from the modifiers around it); write them after "
                      "the marker\n",
                      dropped.c_str());
}

} // namespace

tirvo_regex *tirvo_regex_new(tirvo_compile_ctx *ctx, const tirvo_location *loc) {
    auto *r = tirvo_compile_new<tirvo_regex>(ctx);
    if (!r)
        return nullptr;
    dl_list_init(&r->branches);
    // The location is copied into the node, so the caller's value need not outlive this call.
    r->location = *loc;
    return r;
}

tirvo_branch *tirvo_branch_new(tirvo_compile_ctx *ctx, const tirvo_location *loc) {
    auto *b = tirvo_compile_new<tirvo_branch>(ctx);
    if (!b)
        return nullptr;
    dl_list_init(&b->list);
    dl_list_init(&b->branch_elems);
    b->location = *loc;
    return b;
}

void tirvo_branch_add(tirvo_branch *branch, tirvo_branch_elem *elem) {
    // A null element, such as one from a failed allocation, is skipped, and the branch keeps its
    // other elements.
    if (elem)
        dl_list_append(&branch->branch_elems, &elem->list);
}

tirvo_branch_elem *tirvo_piece_new_group(tirvo_compile_ctx *ctx, tirvo_regex *regex) {
    tirvo_branch_elem *e = piece_new(ctx, tirvo_atom_type_regex);
    if (e)
        e->piece.atom.regex = regex;
    return e;
}

tirvo_branch_elem *tirvo_piece_new_chars(tirvo_compile_ctx *ctx, tirvo_charset *set) {
    tirvo_branch_elem *e = piece_new(ctx, tirvo_atom_type_chars);
    if (e)
        e->piece.atom.charset = set;
    return e;
}

tirvo_regex_entry *tirvo_regex_entry_append(tirvo_compile_ctx *ctx, tirvo_regex *regex,
                                            uint32_t bound) {
    // The id is left unset here; tirvo_regex_entries_finish numbers every entry in list order.
    auto *e = tirvo_compile_new<tirvo_regex_entry>(ctx);
    if (!e)
        return nullptr;
    e->regex = regex;
    e->bound = bound;
    dl_list_append(&ctx->regex_entries, &e->list);
    return e;
}

int tirvo_regex_entries_finish(tirvo_compile_ctx *ctx, tirvo_regex *regex) {
    // The main expression gets bound 0 and goes to the front, so it receives id 0 and the
    // subexpressions count from 1. An allocation failure returns -1 without a message.
    auto *main = tirvo_compile_new<tirvo_regex_entry>(ctx);
    if (!main)
        return -1;
    main->regex = regex;
    main->bound = 0;
    dl_list_prepend(&ctx->regex_entries, &main->list);
    ctx->main_entry = main;
    dl_list_for_each(pos, &ctx->regex_entries) {
        auto *e = dl_list_entry(pos, tirvo_regex_entry, list);
        // The assertion after the loop holds only when num_regex_entries started at 0. The warning
        // fires once, at the entry whose id equals TIRVO_LIMITED_ENTRIES; because id 0 is the main
        // entry, the message names TIRVO_LIMITED_ENTRIES - 1 subexpressions.
        e->id = ctx->num_regex_entries++;
        if (e->id == TIRVO_LIMITED_ENTRIES && !quiet(ctx))
            tirvo_loc_message(ctx, &e->regex->location,
                              "warning: Subexpressions from this point on will not have their "
                              "number of concurrent instances limited with the current engine "
                              "implementation (only the first %d subexpressions supported)\n",
                              TIRVO_LIMITED_ENTRIES - 1);
    }
    TIRVO_ASSERT(dl_list_len(&ctx->regex_entries) ==
                 static_cast<std::size_t>(ctx->num_regex_entries));
    return 0;
}

int tirvo_piece_set_bounds(tirvo_compile_ctx *ctx, tirvo_branch_elem *elem, uint32_t min,
                           uint32_t max, const tirvo_location *loc) {
    // Example: {2,1} and {0,0} are refused here, while {0,1} and {3,Inf} pass this check.
    if (max < min || max == 0) {
        tirvo_loc_message(ctx, loc, "invalid bounds\n");
        return -1;
    }
    TIRVO_ASSERT(elem->type == tirvo_branch_elem_type_piece);
    tirvo_piece *p = &elem->piece;
    // The bounds are stored before the assertion test, so a piece refused below already holds
    // them; the locations are updated only on success.
    p->min = min;
    p->max = max;
    // An assertion may only be optional or repeated without limit: {0,1}, {1,1}, {0,Inf} and
    // {1,Inf} pass, while {2,2} or {0,3} are refused.
    if (p->type == tirvo_atom_type_chars && tirvo_charset_has_assertion(p->atom.charset) &&
        (min > 1 || (max != TIRVO_PIECE_INF && max > 1))) {
        tirvo_loc_message(ctx, loc,
                          "you can't give other bounds than 0, 1, andInf for an assertion\n");
        return -1;
    }
    p->location = *loc;
    elem->location = *loc;
    return 0;
}

int tirvo_check_bound(tirvo_compile_ctx *ctx, uint64_t n, const tirvo_location *loc) {
    // TIRVO_PIECE_INF itself stands for an unlimited maximum, so any written number from that
    // value upward is refused.
    if (n >= TIRVO_PIECE_INF) {
        tirvo_loc_message(ctx, loc, "too large bound\n");
        return -1;
    }
    return 0;
}

int tirvo_check_fits(tirvo_compile_ctx *ctx, uint64_t n, int bits, const char *what,
                     const tirvo_location *loc) {
    TIRVO_ASSERT(bits > 0 && bits < 64);
    // Example: bits 8 gives max 255, so 255 passes and 256 is reported. Keeping `bits` below 64
    // keeps the shift defined.
    const uint64_t max = (uint64_t{1} << bits) - 1;
    if (n <= max)
        return 0;
    tirvo_loc_message(ctx, loc,
                      "%s %" PRIu64 " does not fit in %d bits (the largest is %" PRIu64 ")\n", what,
                      n, bits, max);
    return -1;
}

int tirvo_check_symbol(tirvo_compile_ctx *ctx, int c, const tirvo_location *loc) {
    // Any symbol outside 0 to alphabet_size - 1 is refused, negative values included, with the
    // message shown.
    if (c < 0 || c >= ctx->alphabet_size) {
        tirvo_loc_message(ctx, loc, "special symbols are not allowed in low-level DFAs\n");
        return -1;
    }
    return 0;
}

int tirvo_case_insensitive(const tirvo_compile_ctx *ctx) {
    // Either the innermost scope's modifier or the global parse flag turns folding on.
    // `ctx->modifiers` must not be null, which the outermost record pushed at setup ensures.
    return (ctx->modifiers->flags & TIRVO_MOD_CASE_INSENSITIVE) ||
           (ctx->parse_flags & TIRVO_PARSE_GLOBAL_CASE_INSENSITIVE);
}

void tirvo_charset_add_folded(const tirvo_compile_ctx *ctx, tirvo_charset *set, int c) {
    TIRVO_ASSERT(c >= 0 && c < ctx->alphabet_size);
    tirvo_charset_add(set, static_cast<uint32_t>(c));
    if (!tirvo_case_insensitive(ctx))
        return;
    // Example: 'Q' (81) also adds 'q' (113), while '5' adds nothing more.
    if (is_upper(c))
        tirvo_charset_add(set, static_cast<uint32_t>(c + 32));
    else if (is_lower(c))
        tirvo_charset_add(set, static_cast<uint32_t>(c - 32));
}

tirvo_charset *tirvo_charset_new_char(tirvo_compile_ctx *ctx, int c, int fold) {
    auto *set = tirvo_compile_new<tirvo_charset>(ctx);
    if (!set)
        return nullptr;
    // With `fold` 0 the byte is added alone, even in case-insensitive mode.
    if (fold) {
        tirvo_charset_add_folded(ctx, set, c);
    } else {
        TIRVO_ASSERT(c >= 0 && c < ctx->alphabet_size);
        tirvo_charset_add(set, static_cast<uint32_t>(c));
    }
    return set;
}

tirvo_charset *tirvo_charset_new_bitmask(tirvo_compile_ctx *ctx, int mask, int value,
                                         const tirvo_location *loc) {
    TIRVO_ASSERT(mask >= 0 && mask < ctx->alphabet_size);
    TIRVO_ASSERT(value >= 0 && value < ctx->alphabet_size);
    // The set comes from the raw mask and value, so folding never applies; the warning is printed
    // only when not quiet.
    if (tirvo_case_insensitive(ctx) && !quiet(ctx))
        tirvo_loc_message(ctx, loc,
                          "warning: warning: case insensitive mode is ignored with bitmask "
                          "operator \\&\n");
    if (mask > 255 || value > 255) {
        tirvo_loc_message(ctx, loc,
                          "Bitmask operator \\& is only allowed between ordinary characters\n");
        return nullptr;
    }
    tirvo_charset *set = new_set(ctx, loc);
    if (!set)
        return nullptr;
    // Every byte u with u & mask equal to value joins the set. Example: mask 0xF0 with value 0x30
    // gives the 16 bytes 0x30 to 0x3F; mask 0x0F with value 0x10 gives an empty set, because value
    // has a bit outside the mask.
    for (uint32_t u = 0; u < 256; ++u)
        if ((u & static_cast<uint32_t>(mask)) == static_cast<uint32_t>(value))
            tirvo_charset_add(set, u);
    return set;
}

tirvo_charset *tirvo_charset_new_dot(tirvo_compile_ctx *ctx) {
    auto *set = tirvo_compile_new<tirvo_charset>(ctx);
    if (!set)
        return nullptr;
    // Symbol 256 joins only outside a low-level DFA. Without dot-all, newline and 256 are taken
    // out again, so the set then holds 255 bytes.
    tirvo_charset_add_all_bytes(set);
    if (!ctx->flags.low_level_dfa)
        tirvo_charset_add(set, 256);
    if (!(ctx->modifiers->flags & TIRVO_MOD_DOT_ALL)) {
        tirvo_charset_remove(set, '\n');
        tirvo_charset_remove(set, 256);
    }
    return set;
}

tirvo_charset *tirvo_charset_new_negated(tirvo_compile_ctx *ctx, const tirvo_charset *set,
                                         int warn_special, const tirvo_location *loc) {
    // The warning is printed only when the caller asks for it, the set holds a special symbol and
    // the parse is not quiet.
    if (warn_special && tirvo_charset_has_special(set) && !quiet(ctx))
        tirvo_loc_message(ctx, loc, "warning: assertions in [^...] do not work (yet)\n");
    auto *neg = tirvo_compile_new<tirvo_charset>(ctx);
    if (!neg)
        return nullptr;
    tirvo_charset_complement_bytes(neg, set);
    return neg;
}

tirvo_charset *tirvo_charset_new_range(tirvo_compile_ctx *ctx, int a, int b,
                                       const tirvo_location *loc) {
    // Example: 'z'-'a' is refused here, before any set is allocated.
    if (b < a) {
        tirvo_loc_message(ctx, loc, "range end is before range begin\n");
        return nullptr;
    }
    tirvo_charset *set = new_set(ctx, loc);
    if (!set)
        return nullptr;
    // A case-insensitive range gets its letters' other case, which only
    // works when its letters are all of one case; a range over all of "A" to
    // "z" needs no folding.
    if (tirvo_case_insensitive(ctx) && !(a <= 'A' && b >= 'z')) {
        bool ok;
        // Example: 'a'-'f' adds 'A'-'F' here and 'a'-'f' below, while 'a'-'Z' is refused because
        // its end is not lowercase. A range starting at a non-letter is refused only when it spans
        // all of 'B'-'Y' or all of 'b'-'y', as '0'-'Z' does; otherwise, as with '0'-'9', it is
        // kept unfolded.
        if (is_upper(a)) {
            ok = is_upper(b);
            if (ok)
                tirvo_charset_add_range(set, static_cast<uint32_t>(a + 32),
                                        static_cast<uint32_t>(b + 32));
        } else if (is_lower(a)) {
            ok = is_lower(b);
            if (ok)
                tirvo_charset_add_range(set, static_cast<uint32_t>(a - 32),
                                        static_cast<uint32_t>(b - 32));
        } else {
            ok = !(a < 'B' && b > 'Y') && !(a < 'b' && b > 'y');
        }
        if (!ok) {
            tirvo_loc_message(ctx, loc,
                              "In case insensitive mode, any range that contains alphabets must "
                              "either contain only uppercase alphabets or only lowercase "
                              "alphabets, or all uppercase and lowercase alphabets\n");
            return nullptr;
        }
    }
    tirvo_charset_add_range(set, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    return set;
}

int tirvo_group_open(tirvo_compile_ctx *ctx, uint32_t on, uint32_t off, const tirvo_location *loc) {
    tirvo_modifier *m = tirvo_modifier_push(ctx);
    if (!m) {
        tirvo_loc_message(ctx, loc, "memory allocation error\n");
        return -1;
    }
    // Bits in `off` win over bits in `on`, so "(?i-i)" leaves case-insensitivity off. The starting
    // value is whatever flags the pushed record holds.
    m->flags = (m->flags | on) & ~off;
    return 0;
}

int tirvo_group_close(tirvo_compile_ctx *ctx, const tirvo_location *loc) {
    // A non-zero result from the pop is reported as an internal error, and the group close then
    // fails.
    if (tirvo_modifier_pop(ctx) != 0) {
        tirvo_loc_message(ctx, loc, "internal error: modifier stack underflow\n");
        return -1;
    }
    return 0;
}

int tirvo_situation_mark(tirvo_compile_ctx *ctx, uint64_t n, int new_syntax,
                         const tirvo_location *loc) {
    const auto s = static_cast<uint32_t>(n);
    // The situation becomes current for what follows, whichever syntax wrote the marker.
    ctx->current_situation = s;
    if (new_syntax) {
        ctx->parse_flags |= TIRVO_PARSE_NEW_SITUATION_SYNTAX;
        // A marker starts afresh with the modifiers of the scope around the
        // innermost one. The scope itself stays open, so that the group it
        // belongs to still closes it.
        tirvo_modifier *m = ctx->modifiers;
        // The outermost scope has no enclosing record, so it resets to TIRVO_MOD_DEFAULT; the
        // warning is printed only when the flags actually change.
        const uint32_t reset = m->enclosing ? m->enclosing->flags : TIRVO_MOD_DEFAULT;
        if (m->flags != reset && !quiet(ctx))
            warn_dropped_modifiers(ctx, m->flags, reset, loc);
        m->flags = reset;
    }
    // If the situation cannot be recorded, the marker fails with -1 after the message.
    if (tirvo_compile_add_situation(ctx, s) != 0) {
        tirvo_loc_message(ctx, loc, "could not add situation to container\n");
        return -1;
    }
    return 0;
}

namespace {

// A piece that repeats without bound a set of more than half of the bytes.
bool is_loop_over_any_byte(const tirvo_branch_elem *e) {
    // Only an unbounded maximum counts, whatever the minimum, so both x* and x+ qualify. Only
    // bytes are counted: '.' without dot-all holds 255 bytes and qualifies, while [a-z]* with 26
    // bytes does not.
    if (e->type != tirvo_branch_elem_type_piece || e->piece.max != TIRVO_PIECE_INF ||
        e->piece.type != tirvo_atom_type_chars)
        return false;
    int bytes = 0;
    for (uint32_t c = 0; c < 256; ++c)
        bytes += tirvo_charset_contains(e->piece.atom.charset, c) ? 1 : 0;
    return bytes > 128;
}

// A variable-expression element written in the text; the situation reports
// and cancels a branch end adds sit on the empty range after the branch.
bool is_written_program(const tirvo_branch_elem *e) {
    return e->type == tirvo_branch_elem_type_varexp &&
           e->location.first_offset != e->location.last_offset;
}

void warn_in_regex(const tirvo_compile_ctx *ctx, const tirvo_regex *regex) {
    dl_list_for_each(b, &regex->branches) {
        // `prev` restarts for each branch, so only neighbours within one branch are compared; a
        // group's own elements are checked inside the recursion, with their own `prev`.
        const tirvo_branch_elem *prev = nullptr;
        dl_list_for_each(pos, &dl_list_entry(b, tirvo_branch, list)->branch_elems) {
            const auto *e = dl_list_entry(pos, tirvo_branch_elem, list);
            if (prev && is_written_program(e) && is_loop_over_any_byte(prev))
                tirvo_loc_message(ctx, &e->location,
                                  "warning: this program stands right after a loop over any "
                                  "byte (such as .*), so it runs at every byte of the stream "
                                  "after it, which costs speed; put it after text that "
                                  "matches less often\n");
            // Only group pieces are descended into; variable-expression elements are not entered
            // here.
            if (e->type == tirvo_branch_elem_type_piece && e->piece.type == tirvo_atom_type_regex)
                warn_in_regex(ctx, e->piece.atom.regex);
            prev = e;
        }
    }
}

} // namespace

void tirvo_warn_programs_after_loops(const tirvo_compile_ctx *ctx) {
    // Quiet mode skips the whole walk.
    if (quiet(ctx))
        return;
    // Every numbered entry is walked, the main one first, so each subexpression's regex is checked
    // starting from its own entry.
    dl_list_for_each(pos, &ctx->regex_entries)
        warn_in_regex(ctx, dl_list_entry(pos, tirvo_regex_entry, list)->regex);
}
