// Rule sets for the benchmarks: one fingerprint whose main expression has a
// branch per rule, shaped like the regex sets that recognise network
// services by their banners, and stream data in which a few percent of the
// rules match.
//
// Every rule is drawn from a fixed seed out of a handful of templates, each
// with its own product names (pseudo-words, unique per set):
// - anchored at the stream's start: an SSH version line, an FTP greeting with
//   a bounded run of any text before the product (`[^\r\n]{0,60}`), an SMTP
//   greeting, an HTTP status line with `.*` in the middle before its Server
//   header, a POP greeting with a bounded printable class
//   (`[\x20-\x7e]{2,50}`), a binary greeting;
// - unanchored (`.*` first): a Server header with a version, two words in
//   order with anything between them (`.*A.*B`), two words with a bounded
//   gap (`.*A[^\r\n]{0,40}B`), an alternation of products and daemon words,
//   a header literal; a quarter of the header rules are caseless.
// The share of unanchored rules and of `.*` in the middle is what multiplies
// the superstates of one union automaton.
//
// Each rule carries the same expression for the peer streaming matcher
// (`^` for anchored rules, the dot matching every byte, a caseless flag),
// and a witness: bytes it matches (from the stream's start when anchored).
// The stream data is lines of lower-case words; the witnesses of the set's
// hit rules (about 3 % of the rules) are put among them, and a stream opens
// with the witness of an anchored hit rule half of the time.
#ifndef TIRVO_BENCH_RULESET_H
#define TIRVO_BENCH_RULESET_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// One rule: a branch of the fingerprint and the peer's pattern.
struct ruleset_rule {
    unsigned id = 0;     // situation id of the branch and the peer's pattern id (1 upward)
    const char *kind;    // the template it was drawn from
    bool anchored;       // matches from the stream's start only
    bool caseless;       // letters match either case
    std::string branch;  // the branch as tirvo reads it, from its "(?I{id})" on
    std::string peer;    // the peer's expression (its flags: the dot matches every byte,
                         // and caseless when `caseless`)
    std::string witness; // bytes the rule matches; for an anchored rule at the stream's start
};

// A drawn rule set.
struct ruleset {
    std::vector<ruleset_rule> rules; // in branch order; rules[i].id == i + 1
    std::vector<size_t> hits;        // indices of the rules whose witnesses the streams hold
};

// The set sizes the benchmarks measure (branches).
constexpr int ruleset_sizes[] = {50, 57, 66, 85, 241, 2048, 3600};

// A set of `branches` rules drawn from `seed`. The same arguments give the
// same set on every run.
ruleset ruleset_make(int branches, uint32_t seed = 27);

// The fingerprint of `rs`: its branches joined by "|".
std::string ruleset_fingerprint(const ruleset &rs);

// Appends `n` bytes of one stream's data drawn from `rng` to `out`: a
// greeting (half of the time the witness of an anchored hit rule), then
// lines with a hit rule's witness about every 4 KB. The data is cut at `n`
// bytes, so a witness at the end may be cut short.
void ruleset_stream(const ruleset &rs, std::mt19937 &rng, size_t n, std::vector<uint8_t> *out);

#endif
