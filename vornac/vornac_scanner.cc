/*
 * Turns a fingerprint text into parser tokens, one per call. vornac_scan first drains a small
 * token queue, then repeats scan_step until a step yields a token. Modifiers, comments, skipped
 * blanks, situation identifiers and the quoting switches all consume text without producing one.
 * Modifier words form a stack with one entry per group level. A plain '(' copies the current word
 * up and a plain ')' drops it, while a modifier-only '(?...)' group carries its changes down into
 * the enclosing level. Bracket depth, the \Q quoting flag and the \C case switch change how later
 * characters are read, and situation identifiers and texts are allocated in the parser's arena.
 */
#include "vornac/vornac_scanner.h"

#include <cstring>

namespace {

// Returned by the helpers when they consumed text but have no token.
constexpr int NO_TOKEN = -1;

constexpr bool is_alpha(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_blank(int c) {
    return c == ' ' || c == '\t';
}

int hex_value(int c) {
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The modifier word in force at the current group level. Callers also assign through this
// reference.
uint32_t &word(vornac_scanner *s) {
    return s->words[s->level];
}

bool at_end(const vornac_scanner *s) {
    return s->pos >= s->length;
}

// The next character, or -1 at the end of the text.
int peek(const vornac_scanner *s) {
    return at_end(s) ? -1 : static_cast<unsigned char>(s->text[s->pos]);
}

int fail(vornac_scanner *s, const char *message) {
    s->error = message;
    return TOK_ERROR;
}

bool push_level(vornac_scanner *s) {
    // The new level starts as a copy of the current word. Pushing fails once the word array would
    // overflow.
    if (s->level + 1 >= VORNAC_MODIFIER_LEVELS)
        return false;
    s->words[s->level + 1] = s->words[s->level];
    ++s->level;
    return true;
}

// A plain ')' drops the group's word, so modifiers set inside the group end with it. An unmatched
// ')' at level 0 leaves the level unchanged.
void restore_level(vornac_scanner *s) {
    if (s->level > 0)
        --s->level;
}

// Pops the level but copies its word down, so a group such as (?i) keeps its effect in the
// enclosing group.
void carry_level(vornac_scanner *s) {
    if (s->level == 0)
        return;
    s->words[s->level - 1] = s->words[s->level];
    --s->level;
}

void skip_blanks(vornac_scanner *s) {
    while (is_blank(peek(s)))
        ++s->pos;
}

// A literal character: TOK_CCHAR (lower case) for a case-insensitive letter,
// else TOK_CHAR.
int literal(vornac_scanner *s, int c, VORNAC_YYSTYPE *value) {
    // Either the \C switch or the i modifier folds letters. c | 0x20 maps A-Z onto a-z and leaves
    // lower case alone, e.g. 'Q' becomes 'q'.
    if (is_alpha(c) && (s->case_switch || (word(s) & VORNAC_MOD_CASELESS))) {
        value->ch = static_cast<uint32_t>(c | 0x20);
        return TOK_CCHAR;
    }
    value->ch = static_cast<uint32_t>(c);
    return TOK_CHAR;
}

// Reads a number: decimal, 0x hexadecimal or leading-zero octal, at most
// 0xffffffff. False when there is none or it is too large.
bool read_number(vornac_scanner *s, uint32_t *out) {
    int c = peek(s);
    if (!is_digit(c))
        return false;
    uint64_t value = 0;
    unsigned base = 10;
    // A leading 0 switches to octal, so "017" reads as 15 and "0" alone reads as 0. "0x" must be
    // followed by at least one hex digit.
    if (c == '0') {
        ++s->pos;
        base = 8;
        if (peek(s) == 'x' || peek(s) == 'X') {
            ++s->pos;
            base = 16;
            if (hex_value(peek(s)) < 0)
                return false;
        }
    }
    for (;;) {
        int digit = hex_value(peek(s));
        // A digit at or above the base ends the number, so "09" reads as 0 and leaves "9" for the
        // caller.
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            break;
        ++s->pos;
        value = value * base + static_cast<unsigned>(digit);
        // The check runs after each digit in 64 bits, so the value cannot wrap before the limit is
        // seen.
        if (value > 0xffffffffu)
            return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// Reads "{n}" of a situation identifier (the brace first), blanks allowed
// after the number, and makes n the current situation identifier.
int read_sid(vornac_scanner *s) {
    if (peek(s) != '{')
        return fail(s, "expression begin expected");
    ++s->pos;
    uint32_t n;
    if (!read_number(s, &n))
        return fail(s, "number expected");
    skip_blanks(s);
    if (peek(s) != '}')
        return fail(s, "expression end expected");
    ++s->pos;
    // The identifier goes into the arena so pieces can point at it. It stays current until another
    // one is read.
    auto *sid = static_cast<uint32_t *>(vornac_arena_alloc(s->arena, sizeof(uint32_t)));
    *sid = n;
    s->sid = sid;
    return NO_TOKEN;
}

// Reads a variable expression's text up to the next `}` (the `{` already
// read) into the arena.
int read_text(vornac_scanner *s, VORNAC_YYSTYPE *value) {
    const char *start = s->text + s->pos;
    // No escapes are recognized here: the first '}' ends the text.
    const void *end = std::memchr(start, '}', s->length - s->pos);
    if (!end) {
        // Without a closing brace the position moves to the end, so the error offset equals the
        // text's length.
        s->pos = s->length;
        return fail(s, "expression end expected");
    }
    size_t length = static_cast<size_t>(static_cast<const char *>(end) - start);
    s->pos += length + 1;
    auto *text = static_cast<vornac_text *>(vornac_arena_alloc(s->arena, sizeof(vornac_text)));
    text->chars = static_cast<char *>(vornac_arena_alloc(s->arena, length + 1));
    std::memcpy(text->chars, start, length);
    text->length = length;
    value->text = text;
    return TOK_VAREXP;
}

// A bound after `{`: min, optionally `,` and max (none: unbounded, 0).
int bound(vornac_scanner *s, VORNAC_YYSTYPE *value) {
    uint32_t min, max;
    if (!read_number(s, &min))
        return fail(s, "number expected");
    skip_blanks(s);
    // For example, {3} gives min 3 and max 3, {3,} gives max 0 (unbounded), and {2,5} gives 2 and
    // 5.
    bool explicit_max = true;
    max = min;
    if (peek(s) == ',') {
        ++s->pos;
        skip_blanks(s);
        explicit_max = is_digit(peek(s));
        max = 0;
        if (explicit_max && !read_number(s, &max))
            return fail(s, "number expected");
        skip_blanks(s);
    }
    if (peek(s) != '}')
        return fail(s, "expression end expected");
    ++s->pos;
    // Max 0 stands for "unbounded", so {0} and {0,0} cannot be kept; a
    // maximum below the minimum matches nothing the writer meant.
    if ((explicit_max && max < min) || (explicit_max && max == 0) || min > 0x7fffffffu ||
        max > 0x7fffffffu)
        return fail(s, "invalid bound");
    value->bound = {min, max};
    // The bound travels as the value of the '{' token; the closing brace yields no token of its
    // own.
    return '{';
}

// The modifier letters and what follows them after `(?`.
int extension(vornac_scanner *s, VORNAC_YYSTYPE *value) {
    // Recorded before the push, because only a modifier group at the top level may set a situation
    // identifier.
    bool outside_groups = s->level == 0;
    if (!push_level(s))
        return fail(s, "groups nested too deeply");
    bool clear = false;
    bool has_text = false;
    for (;;) {
        if (at_end(s))
            return fail(s, "expression end expected");
        int c = static_cast<unsigned char>(s->text[s->pos++]);
        uint32_t bits = 0;
        switch (c) {
        case 'i':
            bits = VORNAC_MOD_CASELESS;
            break;
        case 'S':
            bits = VORNAC_MOD_BLANKS;
            break;
        case 'L':
            bits = VORNAC_MOD_LINE_ENDS;
            break;
        case 'C':
            bits = VORNAC_MOD_COMMENTS;
            break;
        case 's':
            bits = VORNAC_MOD_DOT_ALL;
            break;
        case 'X':
            bits = VORNAC_MOD_EXTRA;
            break;
        case 'P':
            bits = VORNAC_MOD_CLASSES;
            break;
        case 'x':
            // x turns on blank, line-end and comment skipping together.
            bits = VORNAC_MOD_BLANKS | VORNAC_MOD_LINE_ENDS | VORNAC_MOD_COMMENTS;
            break;
        case '-':
            // After '-', each later letter in the group clears its bits instead of setting them,
            // e.g. (?i-s) sets i and clears s.
            clear = true;
            continue;
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            continue;
        case '#': {
            // '#' makes the rest of the group up to ')' a comment. The modifiers read so far are
            // kept.
            const void *end = std::memchr(s->text + s->pos, ')', s->length - s->pos);
            if (!end) {
                s->pos = s->length;
                return fail(s, "expression end expected");
            }
            s->pos = static_cast<size_t>(static_cast<const char *>(end) - s->text) + 1;
            carry_level(s);
            // A group closed without ':' or '>' applies its modifiers to the enclosing level. If
            // it held {text}, that text comes out as TOK_VAREXP.
            return has_text ? TOK_VAREXP : NO_TOKEN;
        }
        case ')':
            carry_level(s);
            return has_text ? TOK_VAREXP : NO_TOKEN;
        case ':':
        case '>':
            if (has_text)
                return fail(s, "variable expression before a group");
            // The level already includes this group, so the nesting limit is checked against it.
            if (s->level > VORNAC_MAX_NESTING)
                return fail(s, "groups nested too deeply");
            // ':' yields an ordinary group token and '>' a counted one. Either way the pushed
            // level stays for the matching ')' to drop.
            return c == ':' ? int{'('} : int{TOK_COUNTEXP};
        case '{': {
            if (has_text)
                return fail(s, "second variable expression");
            int token = read_text(s, value);
            if (token == TOK_ERROR)
                return token;
            has_text = true;
            continue;
        }
        case 'I': {
            if (has_text)
                return fail(s, "variable expression before a situation");
            if (!outside_groups)
                return fail(s, "situation identifier inside a group");
            int token = read_sid(s);
            if (token == TOK_ERROR)
                return token;
            skip_blanks(s);
            if (peek(s) != ')')
                return fail(s, "expression end expected");
            ++s->pos;
            carry_level(s);
            // A situation identifier turns P on in every later default word. It also resets the
            // current word to that default, dropping the other modifiers in force.
            s->default_word |= VORNAC_MOD_CLASSES;
            word(s) = s->default_word;
            return NO_TOKEN;
        }
        default:
            return fail(s, "invalid modifier");
        }
        if (clear)
            word(s) &= ~bits;
        else
            word(s) |= bits;
    }
}

// `\s` or `\S` while P is off: a situation identifier.
int escaped_sid(vornac_scanner *s, int letter) {
    // \S is allowed only at the top level and, unlike \s, resets the modifier word to the default.
    if (letter == 'S' && s->level != 0)
        return fail(s, "situation identifier inside a group");
    int token = read_sid(s);
    // Both forms consume {n} and return no token; \s leaves the modifiers as they are.
    if (token == TOK_ERROR || letter == 's')
        return token;
    word(s) = s->default_word;
    return NO_TOKEN;
}

// An escape after `\`.
int escape(vornac_scanner *s, VORNAC_YYSTYPE *value) {
    if (at_end(s))
        return fail(s, "escape at the end of the text");
    int c = static_cast<unsigned char>(s->text[s->pos++]);
    bool in_bracket = s->bracket_depth > 0;
    switch (c) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
        uint32_t n = static_cast<uint32_t>(c - '0');
        // Up to three octal digits are read: \101 is 65, and \400 is 256 and is rejected.
        for (int i = 0; i < 2 && peek(s) >= '0' && peek(s) <= '7'; ++i)
            n = n * 8 + static_cast<uint32_t>(s->text[s->pos++] - '0');
        if (n > 255)
            return fail(s, "octal value above 255");
        value->ch = n;
        return TOK_HEX;
    }
    case 'x': {
        int high = hex_value(peek(s));
        if (high < 0)
            return fail(s, "two hexadecimal digits expected");
        ++s->pos;
        int low = hex_value(peek(s));
        if (low < 0)
            return fail(s, "two hexadecimal digits expected");
        ++s->pos;
        // Exactly two digits are read, e.g. \x4F gives 79.
        value->ch = static_cast<uint32_t>(high * 16 + low);
        return TOK_HEX;
    }
    case 'a':
        value->ch = 7;
        return TOK_CHAR;
    case 'e':
        value->ch = 27;
        return TOK_CHAR;
    case 'f':
        value->ch = 12;
        return TOK_CHAR;
    case 'n':
        value->ch = 10;
        return TOK_CHAR;
    case 'r':
        value->ch = 13;
        return TOK_CHAR;
    case 't':
        value->ch = 9;
        return TOK_CHAR;
    case 'b':
        if (!in_bracket)
            return fail(s, "\\b outside a bracket");
        value->ch = 8;
        return TOK_CHAR;
    case 'c': {
        int x = peek(s);
        if (x < 0)
            return fail(s, "escape at the end of the text");
        ++s->pos;
        // With X on, only characters from 'A' to 'z' may follow \c. The low five bits become the
        // value, e.g. \cJ is 10.
        if ((word(s) & VORNAC_MOD_EXTRA) && (x < 'A' || x > 'z'))
            return fail(s, "invalid control character");
        value->ch = static_cast<uint32_t>(x & 31);
        return TOK_CHAR;
    }
    case 'd':
    case 'D':
    case 'w':
    case 'W':
        value->ch = static_cast<uint32_t>(c);
        return TOK_RANGE;
    case 's':
    case 'S':
        if (word(s) & VORNAC_MOD_CLASSES) {
            value->ch = static_cast<uint32_t>(c);
            return TOK_RANGE;
        }
        return escaped_sid(s, c);
    case 'p':
        if (peek(s) != '{')
            return fail(s, "expression begin expected");
        ++s->pos;
        // \p{...} yields a variable expression, just as {text} does inside (?...).
        return read_text(s, value);
    case 'z':
        value->ch = VORNAC_SYMBOL_EOD;
        return TOK_EOFCHAR;
    case 'C':
        s->case_switch = true;
        return NO_TOKEN;
    case 'E':
        s->case_switch = false;
        s->quoting = false;
        return NO_TOKEN;
    case 'Q':
        // Inside a bracket, \Q is just the letter Q.
        if (in_bracket)
            return literal(s, c, value);
        s->quoting = true;
        return NO_TOKEN;
    case 'A':
    case 'B':
    case 'G':
    case 'Z':
        return fail(s, "unsupported escape");
    default:
        // With X on, an escaped letter or digit not handled above is an error. Otherwise the
        // character is taken literally.
        if ((word(s) & VORNAC_MOD_EXTRA) && (is_alpha(c) || is_digit(c)))
            return fail(s, "escape without meaning");
        return literal(s, c, value);
    }
}

// One character inside \Q ... \E: every character is literal, a backslash
// the byte 92, and \E ends the quotation.
int quoted(vornac_scanner *s, VORNAC_YYSTYPE *value) {
    // Reaching the end while quoting ends the quotation; the next step then reports end of text.
    if (at_end(s)) {
        s->quoting = false;
        return NO_TOKEN;
    }
    int c = static_cast<unsigned char>(s->text[s->pos++]);
    if (c != '\\')
        return literal(s, c, value);
    if (peek(s) == 'E') {
        ++s->pos;
        s->quoting = false;
        // \E also turns off the \C case switch, as it does outside quoting.
        s->case_switch = false;
        return NO_TOKEN;
    }
    // A backslash not followed by E stands for itself and is returned as TOK_HEX, like a numeric
    // escape.
    value->ch = '\\';
    return TOK_HEX;
}

// `.` without the s modifier: the bracket [^\n], returned one token now and
// three from the queue.
int dot_without_newline(vornac_scanner *s, VORNAC_YYSTYPE *value) {
    // vornac_scan serves the queued tokens before reading any new text. There the TOK_CHAR entry
    // is given the newline as its value.
    s->queue[0] = '^';
    s->queue[1] = TOK_CHAR;
    s->queue[2] = ']';
    s->queue_next = 0;
    s->queued = 3;
    value->ch = '[';
    return '[';
}

// Skips what the modifiers skip before a token. True when something was
// skipped.
bool skip_ignored(vornac_scanner *s, int c) {
    uint32_t w = word(s);
    if ((is_blank(c) && (w & VORNAC_MOD_BLANKS)) ||
        ((c == '\r' || c == '\n') && (w & VORNAC_MOD_LINE_ENDS))) {
        ++s->pos;
        return true;
    }
    if (c == '#' && (w & VORNAC_MOD_COMMENTS)) {
        // A comment runs up to the newline but not past it. The newline is then skipped or read as
        // a character, depending on L.
        const void *end = std::memchr(s->text + s->pos, '\n', s->length - s->pos);
        s->pos = end ? static_cast<size_t>(static_cast<const char *>(end) - s->text) : s->length;
        return true;
    }
    return false;
}

// One step of the scan: a token, or NO_TOKEN when only something without a
// token was read.
int scan_step(vornac_scanner *s, VORNAC_YYSTYPE *value) {
    if (s->quoting)
        return quoted(s, value);
    if (at_end(s))
        return 0;
    int c = peek(s);
    if (skip_ignored(s, c))
        return NO_TOKEN;
    ++s->pos;
    switch (c) {
    case '(':
        // Inside a bracket, '(' is an ordinary token and opens no modifier level.
        if (s->bracket_depth > 0)
            return '(';
        if (peek(s) == '?') {
            ++s->pos;
            return extension(s, value);
        }
        // Nesting is limited both by VORNAC_MAX_NESTING and by the room in the word array.
        if (s->level >= VORNAC_MAX_NESTING || !push_level(s))
            return fail(s, "groups nested too deeply");
        return '(';
    case ')':
        // Inside a bracket, ')' leaves the modifier levels untouched.
        if (s->bracket_depth == 0)
            restore_level(s);
        return ')';
    case '*':
    case '+':
    case '-':
    case '?':
    case '^':
    case '|':
        return c;
    case '.':
        if (s->bracket_depth > 0 || (word(s) & VORNAC_MOD_DOT_ALL))
            return '.';
        return dot_without_newline(s, value);
    case '[':
        ++s->bracket_depth;
        return '[';
    case ']':
        if (s->bracket_depth > 0)
            --s->bracket_depth;
        return ']';
    case '{':
        return bound(s, value);
    case '\\':
        return escape(s, value);
    default:
        // At bracket depth 2 or more, letters and ':' come back as their own codes rather than as
        // TOK_CHAR.
        if (s->bracket_depth >= 2 && (is_alpha(c) || c == ':'))
            return c;
        return literal(s, c, value);
    }
}

} // namespace

void vornac_scanner_init(vornac_scanner *scanner, const char *text, size_t length,
                         bool case_insensitive, vornac_arena *arena) {
    scanner->text = text;
    scanner->length = length;
    scanner->pos = 0;
    // Every scan starts from the default word at level 0, whatever an earlier scan left.
    scanner->words[0] = VORNAC_MOD_DEFAULT;
    scanner->level = 0;
    scanner->default_word = VORNAC_MOD_DEFAULT;
    scanner->case_switch = case_insensitive;
    scanner->quoting = false;
    scanner->bracket_depth = 0;
    scanner->queued = 0;
    scanner->queue_next = 0;
    scanner->sid = nullptr;
    scanner->arena = arena;
    scanner->error = nullptr;
}

int vornac_scan(vornac_scanner *scanner, VORNAC_YYSTYPE *value) {
    if (scanner->queued > 0) {
        --scanner->queued;
        int token = scanner->queue[scanner->queue_next++];
        // Queued tokens come only from the dot expansion, where TOK_CHAR stands for the newline.
        // The other queued tokens carry their own code as value.
        value->ch = token == TOK_CHAR ? '\n' : static_cast<uint32_t>(token);
        return token;
    }
    // A step that returns NO_TOKEN has consumed text, so the loop always advances. At the end of
    // the text a step returns 0.
    for (;;) {
        int token = scan_step(scanner, value);
        if (token != NO_TOKEN)
            return token;
    }
}
