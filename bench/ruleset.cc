#include "bench/ruleset.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// Draws the names and the rules of one set; the order of the draws is part
// of every set.
struct drawing {
    std::mt19937 rng;
    std::set<std::string> used; // product names given out so far

    explicit drawing(uint32_t seed) : rng(seed) {}

    uint32_t below(uint32_t n) { return rng() % n; }

    // A product name: two or three syllables, capitalised, never given out
    // before in this set (a number is added when the syllables repeat one).
    std::string product() {
        static const char *const syllables[] = {
            "ka",  "ro", "vex", "lin", "tor", "da", "mi",  "zen", "qua", "pha", "nor", "sel",
            "gra", "bu", "tic", "wen", "ox",  "ly", "fer", "gan", "sto", "rim", "jel", "pud"};
        std::string w;
        for (uint32_t k = 0, n = 2 + below(2); k < n; ++k)
            w += syllables[below(std::size(syllables))];
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        std::string name = w;
        while (!used.insert(name).second)
            name = w + std::to_string(below(100));
        return name;
    }

    // A version number of two or three parts ("2.4", "8.1.17").
    std::string version() {
        std::string v = std::to_string(1 + below(9));
        v += '.';
        v += std::to_string(below(20));
        if (below(2)) {
            v += '.';
            v += std::to_string(below(40));
        }
        return v;
    }
};

// One template: the body, the same text for tirvo and the peer before the
// start that tells them apart, and the witness, with @1 to @3 standing for
// the rule's product names and @v for a version number.
struct rule_template {
    const char *kind;         // the template's name
    uint32_t weight;          // how often it is drawn, against the others' weights
    bool anchored;            // matches from the stream's start only
    bool may_be_caseless;     // a quarter of its rules are caseless
    const char *body;         // the expression
    std::string_view witness; // bytes the expression matches (NUL bytes included)
};

// A little over half of the rules anchored, as in banner sets; the rest
// search, a few with `.*` or a bounded gap between two words.
const rule_template templates[] = {
    {"ssh", 3, true, false, "SSH-2\\.0-@1_[\\d.]+", "SSH-2.0-@1_@v\r\n"},
    {"ssh 1.99", 1, true, false, "SSH-1\\.99-@1_[\\d.]+", "SSH-1.99-@1_@v\r\n"},
    {"ftp [^\\r\\n]{0,60}", 3, true, false, "220[\\ \\-][^\\r\\n]{0,60}@1\\ FTP",
     "220 ftp.example.net @1 FTP ready\r\n"},
    {"smtp", 3, true, false, "220\\ [\\w.\\-]+\\ ESMTP\\ @1",
     "220 mail.example.org ESMTP @1 @v\r\n"},
    {"http status .* server", 2, true, false,
     "HTTP/1\\.[01]\\ \\d\\d\\d\\ .*\\r\\nServer:\\ @1/[\\d.]+",
     "HTTP/1.1 200 OK\r\nDate: today\r\nServer: @1/@v\r\n"},
    {"pop [\\x20-\\x7e]{2,50}", 2, true, false, "\\+OK\\ [\\x20-\\x7e]{2,50}\\ @1\\ ready",
     "+OK pop.example.com @1 ready\r\n"},
    {"binary", 2, true, false, "\\x00\\x00\\x00[\\x00-\\x20]@1\\x00",
     "\x00\x00\x00\x05@1\x00\r\n"sv},
    {".*server", 4, false, true, "\\r\\nServer:\\ @1/[\\d.]+", "\r\nServer: @1/@v\r\n"},
    {".*A.*B", 2, false, false, "@1.*@2", "@1 serves @2\r\n"},
    {".*A[^\\r\\n]{0,40}B", 1, false, false, "@1[^\\r\\n]{0,40}@2", "@1 on host @2\r\n"},
    {".*(A|B|C) word", 1, false, false, "(@1|@2|@3)\\ (server|daemon|service)\\ v?[\\d.]+",
     "@2 daemon v@v\r\n"},
    {".*literal", 2, false, true, "X-Powered-By:\\ @1", "X-Powered-By: @1\r\n"},
};

// `text` with @1 to @3 replaced by `names` and @v by a version number.
std::string filled(drawing &d, std::string_view text, const std::string (&names)[3]) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '@' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 'v' ? d.version() : names[c - '1'];
        } else {
            out += text[i];
        }
    }
    return out;
}

ruleset_rule draw_rule(drawing &d, unsigned id) {
    uint32_t total = 0;
    for (const rule_template &t : templates)
        total += t.weight;
    uint32_t r = d.below(total);
    const rule_template *t = templates;
    while (r >= t->weight)
        r -= t++->weight;
    const std::string names[3] = {d.product(), d.product(), d.product()};
    ruleset_rule rule;
    rule.id = id;
    rule.kind = t->kind;
    rule.anchored = t->anchored;
    rule.caseless = t->may_be_caseless && d.below(4) == 0;
    const std::string body = filled(d, t->body, names);
    rule.witness = filled(d, t->witness, names);
    rule.branch = "(?I{" + std::to_string(id) + "})" + (rule.caseless ? "(?i)" : "") +
                  (rule.anchored ? "" : ".*") + body;
    rule.peer = (rule.anchored ? "^" : "") + body;
    return rule;
}

// Lower-case words and blanks up to a line end.
void background_line(std::mt19937 &rng, std::vector<uint8_t> *out) {
    for (uint32_t k = 0, words = 2 + rng() % 12; k < words; ++k) {
        if (k)
            out->push_back(' ');
        for (uint32_t i = 0, len = 1 + rng() % 9; i < len; ++i)
            out->push_back(static_cast<uint8_t>('a' + rng() % 26));
    }
    out->push_back('\r');
    out->push_back('\n');
}

void append(std::vector<uint8_t> *out, const std::string &s) {
    out->insert(out->end(), s.begin(), s.end());
}

} // namespace

ruleset ruleset_make(int branches, uint32_t seed) {
    ruleset rs;
    drawing d(seed);
    for (int i = 0; i < branches; ++i)
        rs.rules.push_back(draw_rule(d, static_cast<unsigned>(i + 1)));
    // About 3 % of the rules, at least two, one anchored and one not where
    // the set has both.
    const size_t want = std::max<size_t>(2, rs.rules.size() * 3 / 100);
    std::vector<size_t> anchored, searching;
    for (size_t i = 0; i < rs.rules.size(); ++i)
        (rs.rules[i].anchored ? anchored : searching).push_back(i);
    for (auto *pool : {&anchored, &searching})
        if (!pool->empty())
            rs.hits.push_back((*pool)[d.below(static_cast<uint32_t>(pool->size()))]);
    while (rs.hits.size() < std::min(want, rs.rules.size())) {
        const size_t i = d.below(static_cast<uint32_t>(rs.rules.size()));
        if (std::find(rs.hits.begin(), rs.hits.end(), i) == rs.hits.end())
            rs.hits.push_back(i);
    }
    return rs;
}

std::string ruleset_fingerprint(const ruleset &rs) {
    std::string fp;
    for (const ruleset_rule &r : rs.rules) {
        if (!fp.empty())
            fp += '|';
        fp += r.branch;
    }
    return fp;
}

void ruleset_stream(const ruleset &rs, std::mt19937 &rng, size_t n, std::vector<uint8_t> *out) {
    const size_t end = out->size() + n;
    std::vector<size_t> anchored, searching;
    for (size_t i : rs.hits)
        (rs.rules[i].anchored ? anchored : searching).push_back(i);
    if (!anchored.empty() && rng() % 2)
        append(out, rs.rules[anchored[rng() % anchored.size()]].witness);
    else
        append(out, "* service ready\r\n");
    while (out->size() < end) {
        if (!searching.empty() && rng() % 64 == 0)
            append(out, rs.rules[searching[rng() % searching.size()]].witness);
        else
            background_line(rng, out);
    }
    out->resize(end);
}
