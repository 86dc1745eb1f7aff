/*
 * Parses one variable expression by recursive descent and records it in a mask set. Every reader
 * function shares one reader that holds the position, the numbering, the target masks and the
 * error slot. read_expression reads the conditions first and then the settings, and each lower
 * reader skips white space and comments before it checks its token. On a mismatch, fail records
 * the current position as the error offset. Names are numbered as soon as they are read, through
 * bucket heads that hold the newest number and chain links to older ones. vornac_variables_init
 * and vornac_masks_init must run before the first read.
 */
#include "vornac/vornac_varexp.h"

namespace {

constexpr const char *UNEXPECTED = "unexpected character";
constexpr const char *PREMATURE = "expression ended prematurely";

constexpr bool is_name_start(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool is_name_char(int c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// Base-31 hash over unsigned bytes, and unsigned overflow simply wraps; "ab" gives 97*31+98 =
// 3105, and 3105 % 256 = 33.
unsigned bucket_of(std::string_view name) {
    unsigned h = 0;
    for (char c : name)
        h = h * 31 + static_cast<unsigned char>(c);
    return h % VORNAC_NAME_BUCKETS;
}

// The reading position and the outcome of one expression.
struct reader {
    vornac_variables *vars;
    const char *text;
    size_t length;
    size_t pos;
    vornac_masks *masks;
    vornac_varexp_error *error;
};

int peek(const reader &r) {
    // The -1 past the end fails every character test, and bytes are read as unsigned so high bytes
    // are never taken for the end.
    return r.pos < r.length ? static_cast<unsigned char>(r.text[r.pos]) : -1;
}

// Fails at the current position: premature at the end, else unexpected.
bool fail(reader &r) {
    r.error->message = r.pos < r.length ? UNEXPECTED : PREMATURE;
    r.error->offset = r.pos;
    return false;
}

bool fail_with(reader &r, const char *message, size_t offset) {
    r.error->message = message;
    r.error->offset = offset;
    return false;
}

void skip_space(reader &r) {
    for (;;) {
        int c = peek(r);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++r.pos;
        } else if (c == '#') {
            // The newline itself is left in place, and the next loop pass consumes it as white
            // space.
            while (r.pos < r.length && r.text[r.pos] != '\n')
                ++r.pos;
        } else {
            return;
        }
    }
}

// Takes `token` when the text continues with it (after white space).
bool take(reader &r, std::string_view token) {
    skip_space(r);
    // substr clamps, so a token longer than the remaining text compares unequal instead of
    // throwing.
    if (std::string_view(r.text + r.pos, r.length - r.pos).substr(0, token.size()) != token)
        return false;
    r.pos += token.size();
    return true;
}

bool read_name(reader &r, int *number) {
    skip_space(r);
    if (!is_name_start(peek(r)))
        return fail(r);
    size_t start = r.pos;
    while (is_name_char(peek(r)))
        ++r.pos;
    *number = vornac_variable_number(r.vars, {r.text + start, r.pos - start});
    if (*number < 0)
        return fail_with(r, "too many variables", start);
    return true;
}

// A name and one of two operators; `second` tells which one was written.
bool read_name_and_operator(reader &r, int *number, std::string_view first, std::string_view other,
                            bool *second) {
    if (!read_name(r, number))
        return false;
    if (take(r, first))
        *second = false;
    else if (take(r, other))
        *second = true;
    else
        return fail(r);
    return true;
}

// A one-bit value, 0 or 1, not followed by more of a name or number.
bool read_bit(reader &r, bool *bit) {
    skip_space(r);
    int c = peek(r);
    if (c != '0' && c != '1')
        return fail(r);
    ++r.pos;
    // Rejects "10" or "1a", so a longer token is never read as a bit.
    if (is_name_char(peek(r)))
        return fail(r);
    *bit = c == '1';
    return true;
}

int digit_value(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // 99 exceeds every base, so the digit loop stops at any non-digit or at the end.
    return 99;
}

// A number: decimal, 0x hexadecimal or leading-zero octal. Values beyond 32
// bits all read as 2^32, which compares with every offset as they would.
bool read_number(reader &r, uint64_t *out) {
    skip_space(r);
    int c = peek(r);
    if (c < '0' || c > '9')
        return fail(r);
    int base = 10;
    if (c == '0') {
        ++r.pos;
        // "08" stops the octal loop at '8', and the trailing-name check then rejects it; "0" alone
        // reads as 0.
        base = 8;
        if (peek(r) == 'x' || peek(r) == 'X') {
            ++r.pos;
            base = 16;
            // "0x" with no hex digit after it fails at the character that follows the x.
            if (digit_value(peek(r)) >= 16)
                return fail(r);
        }
    }
    uint64_t value = 0;
    while (digit_value(peek(r)) < base) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(peek(r)));
        // Clamping keeps value*base within 64 bits, at most 2^32*16+15.
        if (value > 0x100000000u)
            value = 0x100000000u;
        ++r.pos;
    }
    if (is_name_char(peek(r)))
        return fail(r);
    *out = value;
    return true;
}

uint32_t &mask_word(reader &r, int array, int number) {
    return r.masks->words[array][number / 32];
}

uint32_t mask_bit(int number) {
    return uint32_t{1} << (number % 32);
}

// `$offset` and its comparison (the `$` already taken).
bool read_offset_condition(reader &r) {
    size_t start = r.pos;
    std::string_view rest(r.text + r.pos, r.length - r.pos);
    if (rest.substr(0, 6) != "offset") {
        // Walks over the matching prefix, so "$offx" reports the 'x' rather than the '$'.
        while (r.pos < r.length && r.pos - start < 6 && r.text[r.pos] == "offset"[r.pos - start])
            ++r.pos;
        return fail(r);
    }
    r.pos += 6;
    if (is_name_char(peek(r)))
        return fail(r);
    skip_space(r);
    int op = peek(r);
    if (op != '<' && op != '>' && op != '=')
        return fail(r);
    ++r.pos;
    // A plain "=" never takes a second '=', so "$offset == 5" fails in read_number at the second
    // '='.
    bool or_equal = op != '=' && peek(r) == '=';
    if (or_equal)
        ++r.pos;
    uint64_t n;
    if (!read_number(r, &n))
        return false;
    // The bounds are widened to 64 bits, so n+1 with n = 2^32 cannot overflow.
    uint64_t lo = r.masks->offset_min, hi = r.masks->offset_max;
    if (op == '<' && !or_equal) {
        if (n == 0)
            lo = 1, hi = 0;
        else if (n - 1 < hi)
            hi = n - 1;
    } else if (op == '>' && !or_equal) {
        lo = lo > n + 1 ? lo : n + 1;
    } else {
        // "<=" only lowers hi, ">=" only raises lo, and "=" does both.
        if (op != '<' && n > lo)
            lo = n;
        if (op != '>' && n < hi)
            hi = n;
    }
    // "$offset > 4294967295" sets lo to 2^32 and lands here; once the interval is [1,0], every
    // later comparison leaves it empty.
    if (lo > hi || lo > 0xffffffffu)
        lo = 1, hi = 0;
    r.masks->offset_min = static_cast<uint32_t>(lo);
    r.masks->offset_max = static_cast<uint32_t>(hi);
    return true;
}

bool read_condition(reader &r) {
    skip_space(r);
    if (peek(r) == '$') {
        ++r.pos;
        return read_offset_condition(r);
    }
    int number;
    bool not_equal;
    if (!read_name_and_operator(r, &number, "==", "!=", &not_equal))
        return false;
    bool equal = !not_equal;
    bool bit;
    skip_space(r);
    // Taken after the white space, so a conflict error points at the bit itself.
    size_t value_at = r.pos;
    if (!read_bit(r, &bit))
        return false;
    // "x == 1" and "x != 0" require one; "x != 1" requires zero.
    bool require_one = bit == equal;
    uint32_t m = mask_bit(number);
    bool tested = mask_word(r, 0, number) & m;
    bool tested_one = mask_word(r, 1, number) & m;
    // Repeating the same requirement is allowed; only the opposite requirement conflicts.
    if (tested && tested_one != require_one)
        return fail_with(r, "conflicting comparison", value_at);
    mask_word(r, 0, number) |= m;
    if (require_one)
        mask_word(r, 1, number) |= m;
    return true;
}

bool read_setting(reader &r) {
    int number;
    bool toggle;
    if (!read_name_and_operator(r, &number, "=", "^=", &toggle))
        return false;
    bool bit;
    if (!read_bit(r, &bit))
        return false;
    uint32_t m = mask_bit(number);
    if (toggle) {
        // A toggle leaves the assigned bit alone, so "x = 1, x ^= 1" ends as (1,1), the same as "x
        // = 0".
        if (bit)
            mask_word(r, 3, number) ^= m;
        return true;
    }
    // A plain assignment overwrites whatever an earlier toggle left in words[3].
    mask_word(r, 2, number) |= m;
    if (bit)
        mask_word(r, 3, number) &= ~m;
    else
        mask_word(r, 3, number) |= m;
    return true;
}

bool read_expression(reader &r) {
    skip_space(r);
    // Empty text, or text made only of white space and comments, is valid and changes nothing.
    if (r.pos == r.length)
        return true;
    // Without a leading "->", at least one condition must come first.
    if (!take(r, "->")) {
        do {
            if (!read_condition(r))
                return false;
        } while (take(r, "&&"));
        skip_space(r);
        if (r.pos == r.length)
            return true;
        if (!take(r, "->"))
            return fail(r);
    }
    do {
        if (!read_setting(r))
            return false;
    } while (take(r, ","));
    skip_space(r);
    // Any text left after the last setting fails, with fail filling in the error.
    return r.pos == r.length || fail(r);
}

} // namespace

void vornac_variables_init(vornac_variables *vars) {
    for (auto &name : vars->names)
        name.clear();
    for (int &b : vars->buckets)
        b = -1;
    for (int &c : vars->chain)
        c = -1;
    // "ignore" is entered directly, so it uses no next_number, and numbers 1 to 15 are never given
    // out.
    vars->names[0] = "ignore";
    vars->buckets[bucket_of("ignore")] = 0;
    vars->next_number = VORNAC_FIRST_VARIABLE;
    vars->highest = 0;
}

int vornac_variable_number(vornac_variables *vars, std::string_view name) {
    unsigned bucket = bucket_of(name);
    // The chain runs from the newest number to the oldest in the bucket.
    for (int n = vars->buckets[bucket]; n >= 0; n = vars->chain[n])
        if (vars->names[n] == name)
            return n;
    // The cap is checked only after the lookup, so names already numbered still resolve when the
    // table is full.
    if (vars->next_number >= VORNAC_MAX_VARIABLES)
        return -1;
    int n = vars->next_number++;
    vars->names[n] = name;
    vars->chain[n] = vars->buckets[bucket];
    vars->buckets[bucket] = n;
    // Numbers only increase, so the newest number is also the highest.
    vars->highest = n;
    return n;
}

int vornac_variables_in_use(const vornac_variables *vars) {
    return vars->highest + 1;
}

int vornac_mask_words(const vornac_variables *vars) {
    // With highest 40, 41 numbers are in use, and (41+31)/32 gives 2 words.
    return (vornac_variables_in_use(vars) + 31) / 32;
}

void vornac_masks_init(vornac_masks *masks) {
    for (auto &array : masks->words)
        for (uint32_t &w : array)
            w = 0;
    masks->offset_min = 0;
    masks->offset_max = 0xffffffffu;
}

int vornac_varexp_read(vornac_variables *vars, const char *text, size_t length, vornac_masks *masks,
                       vornac_varexp_error *error) {
    // The masks are not cleared here, so successive reads compose into them.
    reader r{vars, text, length, 0, masks, error};
    return read_expression(r) ? 0 : -1;
}
