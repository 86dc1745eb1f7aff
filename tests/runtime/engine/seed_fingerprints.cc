/*
 * Builds the table of seed fingerprints that the header declares, pairing each name and
 * fingerprint text with a stream literal and its exact length in bytes. The table is a
 * function-local static that is built on the first call, so every caller gets the same vector in
 * the same order. Streams may hold zero bytes, so their length is taken from the literal rather
 * than found by scanning for a terminator.
 */
#include "tests/runtime/engine/seed_fingerprints.h"

// sizeof(stream) - 1 counts every byte of a string literal except its terminating zero, so
// embedded zeros count. "\x80\x00\x00\x08xx" gives 6 where strlen would give 1. The argument must
// be a literal: a pointer would give the pointer's size.
#define SEED(name, text, stream)                                                                   \
    { name, text, stream, sizeof(stream) - 1 }

const std::vector<seed_fingerprint> &seed_fingerprints() {
    // Initialised once, on first use; entries keep their written order, which seed files and test
    // names depend on.
    static const std::vector<seed_fingerprint> seeds = {
        SEED("plain", "(?I{1}).*abc|(?I{2}).*x[0-9]+y|(?I{3})GET\\ /[a-z]*\\ HTTP",
             "GET /abc HTTP x12y abcabc"),
        SEED("counts", "(?I{1}).*[a-c]{20}|(?I{2}).*x{3,5}y|(?I{3}).*q{40,}z",
             "abcabcabcabcabcabcabcxxxxyqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqz"),
        SEED("variables",
             "(?I{4}).*ab(?[$n@32 += 1, sid()])|(?I{5}).*c(?[k@8 = 1])d(?{k == 1})|(?I{6}).*e(?["
             "f@1 = 1])g(?{k == 1 -> m = 1})",
             "abcdababcdeg"),
        SEED("parse",
             "(?I{5}).*x(?[$v@32 = parse_dec(4)])[0-9]{4}y(?[$w@32 = $v@32, sid()])|(?I{6}).*h(?["
             "$h@32 = parse_hex(3), $h@32 > 16 -> sid(7)])|(?I{8}).*b(?[$b@64 = parse_be(16) + "
             "parse_le(8), parse_int(8) > 3 -> sid(9)])",
             "x1234yhfffb\x01\x02\x03\x04\x05\x06\x07\x08 12 x99"),
        SEED("crc",
             "(?I{10}).*c(?[$c@32 = CRC(4), $c@32 != 0 -> sid(11)])|(?I{12}).*s(?[skip(3)])t",
             "cabcdsxyzt"),
        SEED(
            "subexp_bounds",
            "(?I{3}).*abc(?>{2}de+f)|(?I{4}).*ab(?>*g|h)|(?I{5}).*k(?>{1}(?{x == 1})mn)(?{y == 0})",
            "abcdeefabgabhkmnabcdef"),
        SEED("regex_arg",
             "(?I{14}).*ca?(?[regex([ab1](?[sid()]))])|(?I{15}).*r(?[regex{3}(s+(?[v=1])), sid()])",
             "cab1rsss"),
        SEED("record_marking",
             "(?I{3})(?[record_marking(.*ab(?[$v@32 = parse_dec(5), sid()]))])|(?I{6}).*m(?[record_"
             "marking(q(?[sid(16)]))])",
             "\x80\x00\x00\x08xxab12345mx\x80\x00\x00\x01q"),
        SEED("specials", "(?I{20}).*a\\m|(?I{21}).*d\\z|(?I{22}).*d\\M|(?I{23}).*b\\@|(?I{24}).*bc",
             "abcd"),
        SEED("http_admin",
             "(?I{1001})GET\\ /admin/[^\\ \\r\\n]*\\ "
             "HTTP/1\\.[01]\\r\\n|(?I{1002})(GET|POST|HEAD)\\ "
             "[^\\r\\n]*\\r\\n(?[lines@8 = 0])([^\\r\\n]+\\r\\n(?[lines@8 += 1])){3}",
             "GET /admin/x HTTP/1.1\r\nA: b\r\nC: d\r\nE: f\r\n\r\n"),
        // Gaps that start again while they run: counting sets of every kind
        // (youngest, oldest, bitmap) and a \m that the gaps count.
        SEED("counting_sets",
             "(?I{30}).*A.{0,6}B|(?I{31}).*X.{5}Y|(?I{32}).*a[^\\n]{3,8}b|(?I{33}).*q[^\\m]{4,}"
             "z|(?I{34}).*m[^x]{2,3}\\m",
             "AxAxxBXXaYYXYaxxAbqxqxxxzmAAmbb\nab\nXaaaaaYqzqzzzzzzm..m"),
    };
    return seeds;
}
