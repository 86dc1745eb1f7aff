/* The grammar of the first-generation fingerprint syntax.
 *
 * A pure LALR(1) parser (no locations) that takes its tokens from the
 * hand-written scanner (vornac_scanner.h) and builds the parse tree of
 * vornac_tree.h in the parse's arena. The token list fixes the token numbers
 * from 258 on; single-character tokens are the characters themselves, among
 * them the letters of the class names inside `[: :]`.
 *
 * The productions are numbered in the order written (no mid-rule actions),
 * and that order is part of the interface: 94 rules, the class names from
 * rule 56 on, each plain and then negated. Rules 10 and 12 leave one
 * conflict (counted once per token that starts a piece: 10) between ending a
 * count expression's branch and starting the next one; the parser shifts,
 * so a branch takes every piece it can.
 *
 * The parser stack lives in the arena and grows up to VORNAC_PARSER_DEPTH
 * entries; beyond that the parse fails with "parser stack overflow" (the
 * generator's "memory exhausted"). Syntax errors carry the generator's plain
 * "syntax error".
 *
 * Every semantic value is plain data of at most 16 bytes: characters and
 * escape letters, bound pairs, bracket elements, pointers to tree records
 * and to flag tables, and (first, last) piece lists.
 */

%code requires {
#include "vornac/vornac_tree.h"

#include <cstdint>

struct vornac_parser;

/* The (min, max) of a bound; max 0 is unbounded. */
struct vornac_bound {
    uint32_t min; /* least count */
    uint32_t max; /* most count, 0: unbounded */
};

/* A run of linked pieces. */
struct vornac_piece_list {
    vornac_piece *first; /* first piece, or null */
    vornac_piece *last;  /* last piece, or null */
};
}

%code {
#include "vornac/vornac_parse.h"
#include "vornac/vornac_scanner.h"

#include <cstring>

/* The parser's stack comes from the arena, so that nothing is lost when an
   allocation failure leaves the parse by a jump. */
#define YYSTACK_ALLOC(size) vornac_arena_alloc(parser->arena, (size))
#define YYSTACK_ALLOC_MAXIMUM VORNAC_ARENA_MAX_OBJECT
#define YYMAXDEPTH VORNAC_PARSER_DEPTH

namespace {

int vornac_yylex(VORNAC_YYSTYPE *value, vornac_parser *parser) {
    return vornac_scan(&parser->scanner, value);
}

void vornac_yyerror(vornac_parser *parser, const char *message) {
    if (!parser->message)
        parser->message =
            std::strcmp(message, "memory exhausted") == 0 ? "parser stack overflow" : message;
}

template <typename T>
T *make(vornac_parser *parser) {
    return static_cast<T *>(vornac_arena_alloc(parser->arena, sizeof(T)));
}

uint8_t *make_flags(vornac_parser *parser) {
    return static_cast<uint8_t *>(vornac_arena_alloc(parser->arena, VORNAC_ALPHABET_SIZE));
}

vornac_branch *make_branch(vornac_parser *parser, vornac_piece *first, vornac_piece *last) {
    vornac_branch *branch = make<vornac_branch>(parser);
    branch->first = first;
    branch->last = last;
    return branch;
}

vornac_piece *make_piece(vornac_parser *parser, vornac_piece_type type, vornac_atom *atom) {
    vornac_piece *piece = make<vornac_piece>(parser);
    piece->type = type;
    piece->atom = atom;
    return piece;
}

vornac_atom *make_atom(vornac_parser *parser, vornac_atom_type type) {
    vornac_atom *atom = make<vornac_atom>(parser);
    atom->type = type;
    return atom;
}

vornac_atom *char_atom(vornac_parser *parser, uint32_t symbol) {
    vornac_atom *atom = make_atom(parser, vornac_atom_type_char);
    atom->ch = static_cast<uint16_t>(symbol);
    return atom;
}

vornac_atom *bracket_atom(vornac_parser *parser, uint8_t *flags) {
    vornac_atom *atom = make_atom(parser, vornac_atom_type_bracket);
    atom->flags = flags;
    return atom;
}

/* A bracket of one element (a letter pair or a class escape outside brackets). */
uint8_t *element_bracket(vornac_parser *parser, const vornac_elem &elem) {
    uint8_t *flags = make_flags(parser);
    vornac_elem_apply(elem, flags);
    return flags;
}

/* The sub-expression of a count expression: one branch of its pieces. */
vornac_atom *count_body(vornac_parser *parser, vornac_piece_list pieces) {
    vornac_atom *atom = make_atom(parser, vornac_atom_type_subexp);
    atom->branches = make_branch(parser, pieces.first, pieces.last);
    return atom;
}

vornac_piece *count_piece(vornac_parser *parser, vornac_text *varexp) {
    vornac_piece *piece = make_piece(parser, vornac_piece_type_single, nullptr);
    piece->is_countexp = true;
    piece->varexp = varexp;
    return piece;
}

void append_piece(vornac_branch *branch, vornac_piece *piece) {
    if (branch->last)
        branch->last->next = piece;
    else
        branch->first = piece;
    branch->last = piece;
}

/* A complete top-level branch takes the current situation identifier, and
   its first piece carries the branch's situation and expressions. */
vornac_branch *complete_branch(vornac_parser *parser, vornac_branch *branch) {
    branch->sid = parser->scanner.sid;
    parser->scanner.sid = nullptr;
    branch->first->sid = branch->sid;
    branch->first->varexp = branch->varexp;
    return branch;
}

} // namespace
}

%define api.prefix {vornac_yy}
%define api.pure full
%param {vornac_parser *parser}
%expect 10

%union {
    uint32_t ch;
    vornac_bound bound;
    vornac_text *text;
    vornac_elem elem;
    uint8_t *flags;
    vornac_piece_list pieces;
    vornac_branch *branch;
    vornac_piece *piece;
    vornac_atom *atom;
}

%token <ch> TOK_HEX 258
%token <ch> TOK_CHAR 259
%token <ch> TOK_EOFCHAR 260
%token <ch> TOK_CCHAR 261
%token <ch> TOK_RANGE 262
%token <text> TOK_VAREXP 263
%token TOK_COUNTEXP 264
%token TOK_COUNTEXP_MAX 265
%token TOK_ERROR 266
%token <bound> '{'

%type <branch> regexp nontoplevel_regexp fat_branch_complete fat_branch branch
%type <pieces> count_re_list count_re
%type <piece> count_exp count_exp_base piece
%type <text> opt_varexp varexp
%type <atom> atom
%type <flags> bracketexp belemlist
%type <elem> belem_any bchar_posix_class
%type <ch> belem_cchar bchar_list bchar_as_cchar belem bchar

%start regexp

%%

regexp
    : %empty { $$ = nullptr; parser->root = $$; }
    | fat_branch_complete { $$ = $1; parser->root = $$; }
    | fat_branch_complete '|' regexp { $1->next = $3; $$ = $1; parser->root = $$; }
    ;

nontoplevel_regexp
    : branch { $$ = $1; }
    | branch '|' nontoplevel_regexp { $1->next = $3; $$ = $1; }
    ;

fat_branch_complete
    : fat_branch { $$ = complete_branch(parser, $1); }
    ;

fat_branch
    : branch { $$ = $1; }
    | fat_branch varexp {
          if ($1->varexp_last)
              $1->varexp_last->next = $2;
          else
              $1->varexp = $2;
          $1->varexp_last = $2;
          $$ = $1;
      }
    | fat_branch count_exp count_re_list ')' {
          $2->atom = count_body(parser, $3);
          append_piece($1, $2);
          $$ = $1;
      }
    ;

count_re_list
    : count_re count_re_list {
          $$ = $1;
          if ($2.first) {
              $1.last->next = $2.first;
              $$.last = $2.last;
          }
      }
    | %empty { $$ = {nullptr, nullptr}; }
    ;

count_re
    : branch { $$ = {$1->first, $1->last}; }
    | count_exp count_re ')' { $1->atom = count_body(parser, $2); $$ = {$1, $1}; }
    ;

count_exp
    : count_exp_base { $$ = $1; }
    | count_exp_base '*' { $$ = $1; $$->type = vornac_piece_type_star; }
    | count_exp_base '?' { $$ = $1; $$->type = vornac_piece_type_optional; }
    | count_exp_base '{' {
          $$ = $1;
          $$->type = vornac_piece_type_range;
          $$->min = $2.min;
          $$->max = $2.max;
      }
    ;

count_exp_base
    : TOK_COUNTEXP opt_varexp { $$ = count_piece(parser, $2); }
    | TOK_COUNTEXP_MAX { $$ = count_piece(parser, nullptr); }
    ;

opt_varexp
    : %empty { $$ = nullptr; }
    | varexp { $$ = $1; }
    ;

branch
    : piece { $$ = make_branch(parser, $1, $1); }
    | branch piece { append_piece($1, $2); $$ = $1; }
    ;

varexp
    : TOK_VAREXP { $$ = $1; }
    ;

piece
    : atom { $$ = make_piece(parser, vornac_piece_type_single, $1); }
    | atom '*' { $$ = make_piece(parser, vornac_piece_type_star, $1); }
    | atom '+' { $$ = make_piece(parser, vornac_piece_type_plus, $1); }
    | atom '?' { $$ = make_piece(parser, vornac_piece_type_optional, $1); }
    | atom '{' {
          $$ = make_piece(parser, vornac_piece_type_range, $1);
          $$->min = $2.min;
          $$->max = $2.max;
      }
    ;

atom
    : '(' nontoplevel_regexp ')' {
          $$ = make_atom(parser, vornac_atom_type_subexp);
          $$->branches = $2;
      }
    | bracketexp { $$ = bracket_atom(parser, $1); }
    | '.' { $$ = make_atom(parser, vornac_atom_type_any); }
    | TOK_CHAR { $$ = char_atom(parser, $1); }
    | TOK_EOFCHAR { $$ = char_atom(parser, VORNAC_SYMBOL_EOD); }
    | TOK_HEX { $$ = char_atom(parser, $1); }
    | '^' { $$ = char_atom(parser, '^'); }
    | '-' { $$ = char_atom(parser, '-'); }
    ;

bracketexp
    : '[' belemlist ']' { $$ = $2; }
    | '[' '^' belemlist ']' { vornac_bracket_negate($3); $$ = $3; }
    | bchar_list { $$ = element_bracket(parser, vornac_elem_of_escape($1)); }
    | belem_cchar {
          $$ = element_bracket(parser, {vornac_elem_case_pair, static_cast<uint16_t>($1), 0});
      }
    ;

belemlist
    : belem_any { $$ = make_flags(parser); vornac_elem_apply($1, $$); }
    | belem_any belemlist { vornac_elem_apply($1, $2); $$ = $2; }
    ;

belem_any
    : belem { $$ = {vornac_elem_byte, static_cast<uint16_t>($1), 0}; }
    | bchar_list { $$ = vornac_elem_of_escape($1); }
    | bchar_posix_class { $$ = $1; }
    | belem_cchar { $$ = {vornac_elem_case_pair, static_cast<uint16_t>($1), 0}; }
    | belem_cchar '-' belem_cchar {
          $$ = {vornac_elem_case_range, static_cast<uint16_t>($1), static_cast<uint16_t>($3)};
      }
    | belem_cchar '-' bchar_as_cchar {
          $$ = {vornac_elem_case_range, static_cast<uint16_t>($1), static_cast<uint16_t>($3)};
      }
    | bchar_as_cchar '-' belem_cchar {
          $$ = {vornac_elem_case_range, static_cast<uint16_t>($1), static_cast<uint16_t>($3)};
      }
    | bchar_as_cchar '-' bchar {
          $$ = {vornac_elem_range, static_cast<uint16_t>($1), static_cast<uint16_t>($3)};
      }
    | belem_eofchar { $$ = {vornac_elem_eod, VORNAC_SYMBOL_EOD, 0}; }
    ;

belem_eofchar
    : TOK_EOFCHAR
    ;

belem_cchar
    : TOK_CCHAR { $$ = $1; }
    ;

bchar_list
    : TOK_RANGE { $$ = $1; }
    ;

bchar_posix_class
    : '[' ':' 'w' 'o' 'r' 'd' ':' ']' { $$ = {vornac_elem_class, vornac_class_word, 0}; }
    | '[' ':' '^' 'w' 'o' 'r' 'd' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_word, 0}; }
    | '[' ':' 'd' 'i' 'g' 'i' 't' ':' ']' { $$ = {vornac_elem_class, vornac_class_digit, 0}; }
    | '[' ':' '^' 'd' 'i' 'g' 'i' 't' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_digit, 0}; }
    | '[' ':' 's' 'p' 'a' 'c' 'e' ':' ']' { $$ = {vornac_elem_class, vornac_class_space, 0}; }
    | '[' ':' '^' 's' 'p' 'a' 'c' 'e' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_space, 0}; }
    | '[' ':' 'a' 'l' 'p' 'h' 'a' ':' ']' { $$ = {vornac_elem_class, vornac_class_alpha, 0}; }
    | '[' ':' '^' 'a' 'l' 'p' 'h' 'a' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_alpha, 0}; }
    | '[' ':' 'a' 'l' 'n' 'u' 'm' ':' ']' { $$ = {vornac_elem_class, vornac_class_alnum, 0}; }
    | '[' ':' '^' 'a' 'l' 'n' 'u' 'm' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_alnum, 0}; }
    | '[' ':' 'a' 's' 'c' 'i' 'i' ':' ']' { $$ = {vornac_elem_class, vornac_class_ascii, 0}; }
    | '[' ':' '^' 'a' 's' 'c' 'i' 'i' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_ascii, 0}; }
    | '[' ':' 'b' 'l' 'a' 'n' 'k' ':' ']' { $$ = {vornac_elem_class, vornac_class_blank, 0}; }
    | '[' ':' '^' 'b' 'l' 'a' 'n' 'k' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_blank, 0}; }
    | '[' ':' 'c' 'n' 't' 'r' 'l' ':' ']' { $$ = {vornac_elem_class, vornac_class_cntrl, 0}; }
    | '[' ':' '^' 'c' 'n' 't' 'r' 'l' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_cntrl, 0}; }
    | '[' ':' 'g' 'r' 'a' 'p' 'h' ':' ']' { $$ = {vornac_elem_class, vornac_class_graph, 0}; }
    | '[' ':' '^' 'g' 'r' 'a' 'p' 'h' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_graph, 0}; }
    | '[' ':' 'l' 'o' 'w' 'e' 'r' ':' ']' { $$ = {vornac_elem_class, vornac_class_lower, 0}; }
    | '[' ':' '^' 'l' 'o' 'w' 'e' 'r' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_lower, 0}; }
    | '[' ':' 'p' 'r' 'i' 'n' 't' ':' ']' { $$ = {vornac_elem_class, vornac_class_print, 0}; }
    | '[' ':' '^' 'p' 'r' 'i' 'n' 't' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_print, 0}; }
    | '[' ':' 'p' 'u' 'n' 'c' 't' ':' ']' { $$ = {vornac_elem_class, vornac_class_punct, 0}; }
    | '[' ':' '^' 'p' 'u' 'n' 'c' 't' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_punct, 0}; }
    | '[' ':' 'u' 'p' 'p' 'e' 'r' ':' ']' { $$ = {vornac_elem_class, vornac_class_upper, 0}; }
    | '[' ':' '^' 'u' 'p' 'p' 'e' 'r' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_upper, 0}; }
    | '[' ':' 'x' 'd' 'i' 'g' 'i' 't' ':' ']' { $$ = {vornac_elem_class, vornac_class_xdigit, 0}; }
    | '[' ':' '^' 'x' 'd' 'i' 'g' 'i' 't' ':' ']' { $$ = {vornac_elem_not_class, vornac_class_xdigit, 0}; }
    ;

bchar_as_cchar
    : bchar { $$ = $1; }
    ;

belem
    : bchar { $$ = $1; }
    ;

bchar
    : TOK_CHAR { $$ = $1; }
    | TOK_HEX { $$ = $1; }
    | '.' { $$ = '.'; }
    | '(' { $$ = '('; }
    | ')' { $$ = ')'; }
    | '+' { $$ = '+'; }
    | '?' { $$ = '?'; }
    | '*' { $$ = '*'; }
    | '|' { $$ = '|'; }
    ;

%%
