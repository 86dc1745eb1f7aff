// Random small fingerprints and inputs for differential tests, the ways of
// feeding an input to a matcher, and the table of cases that every such test
// runs.
//
// A fingerprint is drawn from a seed and a shape: alternatives of branches
// made of character sets over the symbols a, b, c and d (d stands for every
// byte other than a, b and c), groups, the repetitions ?, *, +, {m}, {m,n}
// and {m,}, and markers at random places. A marker is a variable expression
// that shows where the expression has got to: "(?[vK=1])" sets a variable of
// its own, "(?[sid(K)])" reports situation K. Expressions whose
// deterministic automaton over the four symbols would have more states than
// the shape allows are drawn again, so that every case compiles quickly.
// Besides the text, a drawn fingerprint keeps its tree, which the reference
// (reference_nfa) reads; the reference never parses the text.
//
// A gap shape draws something else: branches that count a bounded
// repetition after an unbounded one, ".*P S{m,n} Q" and its kin. An
// unanchored start (".*", "Y.*", "YX*" or "X*") comes first, then a piece P of
// one or two sets, then a bounded repetition S{m}, S{m,}, S{0,n} or S{m,n}
// of a set S that holds P's last symbols (so that P can start again while an
// earlier start still counts) or shares none of P's symbols, then a set Q
// and a marker; now and then a second gap follows in the same branch, after
// a ".*" or "X*" or directly, and now and then the expression has two such
// alternatives. A written-out repetition of a large bound has a deterministic
// automaton far beyond any `max_states`, so a gap shape keeps an expression
// by the size of its reference automaton (`max_nfa_states`) and checks the
// deterministic size only when `max_states` is not 0. A gap shape may also
// write special symbols into the text (\m in P, S and Q; \z, \M and \@ in P
// and Q), which the tree, and so the reference, does not hold; such an
// expression is sized with one more symbol standing for them.
//
// A rule-set shape draws what one fingerprint often carries: a whole set of
// rules, one branch of the main expression each, every branch reporting its
// own situation "(?I{K})". Branches mix the kinds that make a union
// automaton grow: anchored words (matched from the stream's start only),
// unanchored starts (".*" and a word), ".*" in the middle (".*A.*B", and
// anchored "A.*B"), bounded repetitions of a set between two words
// ("a[^a]{0,4}c"), alternations of words ("(ab|c|ba)c") and words followed
// by a repeated set ("ab[bc]+"). Words are one to four sets, mostly single
// symbols, so that random inputs over "abcd" hit them; no branch matches the
// empty text.
//
// Inputs are random strings over the fingerprint's alphabet "abcd". Every
// seed is fixed: the same seed, shape and standard library give the same
// fingerprints and inputs on every run, and a failure can print the
// fingerprint and the input that show it.
//
// A matcher must not depend on how a stream is cut, so an engine test runs
// every input in every feeding mode: whole, split into random blocks, one
// byte at a time, and cloned (the matcher is copied between two blocks and
// the copy fed the rest too); plan_feeding cuts an input for a mode.
#ifndef TIRVO_TESTS_SUPPORT_RANDOM_FP_H
#define TIRVO_TESTS_SUPPORT_RANDOM_FP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

// What the markers of a fingerprint are.
enum class random_marker : uint8_t {
    variable,  // "(?[vK=1])": sets the one-bit local variable vK
    situation, // "(?[sid(K)])": reports situation K
    branch,    // "(?I{K})" before a branch of the whole expression whose last piece is marker K
               // (the branch reports situation K where it ends); other markers as situation
};

// Gap shapes: bounded repetitions after unbounded ones.
struct random_gaps {
    bool on = false;                   // draw gap branches instead of the general shape
    int min_bound = 2;                 // smallest bound m or n of a counted repetition
    int max_bound = 6;                 // largest bound m or n of a counted repetition
    std::size_t max_nfa_states = 3000; // largest reference automaton kept (repetitions written out)
    bool specials = false;             // the texts may use \m, \z, \M and \@
};

// Rule-set shapes: a branch per rule, each with its own situation.
struct random_rules {
    bool on = false;      // draw rule sets instead of the general shape
    int min_branches = 2; // branches of the whole expression: min_branches to max_branches
    int max_branches = 8;
    int max_bound = 4; // largest bound n of a bounded repetition S{m,n}
};

// The shape of the fingerprints a generator draws.
struct random_shape {
    int max_branches = 3;       // alternatives of the whole expression: 1 to this
    int max_group_branches = 2; // alternatives of a group: 1 to this
    int max_depth = 2;          // groups nest at most this deep
    int max_pieces = 4;         // pieces of a branch: 1 to this
    int marker_tenths = 2;      // chance of a piece being a marker, in tenths
    int group_tenths = 2;       // chance of a piece being a group (where one may nest)
    random_marker markers = random_marker::variable; // how markers are written
    int first_marker = 0;                            // number K of the first marker
    std::size_t max_states = 400; // largest deterministic automaton kept over a, b, c, d;
                                  // for a gap shape 0 keeps any
    random_gaps gaps;             // gap shapes: off for the general shape
    random_rules rules;           // rule-set shapes: off for the general shape
};

// A gap shape with situation markers numbered from 1, as engine tests use
// it: bounds `min_bound` to `max_bound`, the deterministic size checked up
// to `max_states` (0: not at all), special symbols when `specials`.
random_shape random_gap_shape(int min_bound, int max_bound, std::size_t max_states, bool specials);

// A rule-set shape: `min_branches` to `max_branches` branches, their
// situations "(?I{K})" numbered from 1, the deterministic size checked up
// to `max_states` (0: not at all; a union of searching branches grows fast).
random_shape random_rule_set_shape(int min_branches, int max_branches, std::size_t max_states);

struct random_regex;

// What a piece of a branch is.
enum class random_piece_kind : uint8_t { chars, group, marker };

// One element of a branch: a character set, a group or a marker, with its
// repetition bounds.
struct random_piece {
    random_piece_kind kind = random_piece_kind::chars; // what the piece is
    uint8_t set = 0;                                   // chars: members, bit i = symbol i of "abcd"
    std::string set_text;              // chars: the set as written ("a", ".", "[^a]", ...)
    std::shared_ptr<random_regex> sub; // group: its alternatives
    int min = 1;                       // repetitions at least
    int max = 1;                       // repetitions at most; -1 for no limit
    int marker = -1;                   // marker: its number K
};

// Alternatives, each a sequence of pieces.
struct random_regex {
    std::vector<std::vector<random_piece>> branches; // the alternatives in written order
};

// A marker piece numbered `k`, for trees built by hand.
random_piece random_marker_piece(int k);

// The text of `r` as a compiler reads it: alternatives joined by "|", groups
// in parentheses, each piece followed by its bounds ("", "?", "*", "+",
// "{m}", "{m,}" or "{m,n}"), markers written as `markers` says (for
// random_marker::branch, the marker that ends a branch of `r` as "(?I{K})"
// before the branch).
std::string random_regex_text(const random_regex &r, random_marker markers);

// One counted gap of a gap fingerprint: what comes before it, what it counts
// and what ends it, as sets over the alphabet (bit i = symbol i), for inputs
// that exercise it.
struct random_gap {
    std::vector<uint8_t> before; // the sets of P in order
    uint8_t counted = 0;         // S
    uint8_t after = 0;           // Q
    int min = 0;                 // m
    int max = 0;                 // n; -1 for no limit
};

// One drawn fingerprint.
struct random_fingerprint {
    std::string text;             // the fingerprint as a compiler reads it
    random_regex regex;           // its tree
    random_marker markers;        // how its markers are written
    int first_marker;             // number of its first marker
    int num_markers;              // markers first_marker to first_marker + num_markers - 1
    std::string alphabet;         // its symbols, the last for every other byte ("abcd" when drawn)
    std::vector<random_gap> gaps; // gap shapes: its counted gaps, in written order
    bool specials = false; // the text holds special symbols the tree lacks: no reference applies
};

// Draws fingerprints of one shape from one seed, one after the other.
struct random_fp_generator {
    std::mt19937 rng;   // the draws
    random_shape shape; // what is drawn

    random_fp_generator(uint32_t seed, const random_shape &shape);

    // The next fingerprint whose automaton fits the shape's `max_states`
    // (and, for a gap shape, `max_nfa_states`).
    random_fingerprint next();

  private:
    random_fingerprint next_gapped();   // next() for a gap shape
    random_fingerprint next_rule_set(); // next() for a rule-set shape
};

// Draws inputs from one seed, one after the other.
struct random_input_generator {
    std::mt19937 rng; // the draws

    explicit random_input_generator(uint32_t seed);

    // `count` inputs of 0 to `max_len` symbols each, over the alphabet of `fp`.
    std::vector<std::string> next(const random_fingerprint &fp, int count, int max_len);

    // `count` inputs of up to `max_len` symbols each that make the gaps of
    // `fp` matter: P again and again, every few symbols, runs of S just
    // below, at and beyond the bounds (longer than n), symbols outside S that
    // end a count, and Q. A fingerprint without gaps gets next()'s inputs.
    std::vector<std::string> next_gapped(const random_fingerprint &fp, int count, int max_len);
};

// The ways of feeding one input to a matcher; every mode must give the same
// situations at the same stream positions.
enum class feeding_mode : uint8_t {
    whole,          // one block
    split,          // random blocks of 1 to 5 bytes
    byte_at_a_time, // one block per byte
    cloned,         // two blocks; after the first the matcher is cloned and both get the second
};

// Every feeding mode, for tests that run them all.
constexpr feeding_mode all_feeding_modes[] = {feeding_mode::whole, feeding_mode::split,
                                              feeding_mode::byte_at_a_time, feeding_mode::cloned};

// The mode's name as the enumerator writes it ("byte_at_a_time").
const char *feeding_mode_name(feeding_mode mode);

// How one input is fed: the blocks in order and, in cloned mode, where the
// matcher is cloned.
struct feeding_plan {
    std::vector<std::size_t>
        blocks;              // block lengths in feeding order; their sum is the input's length
    std::size_t clone_after; // cloned: number of blocks fed before the clone; else the block count
};

// Cuts an input of `length` bytes for `mode`; `seed` picks the cuts of the
// split and cloned modes. No block is empty: an empty input has no blocks,
// and an input too short to be cut in two is cloned before its first block.
feeding_plan plan_feeding(feeding_mode mode, std::size_t length, uint32_t seed);

// One case of the differential tests: which fingerprints and inputs.
struct random_case {
    uint32_t fp_seed;    // seed of the fingerprints
    uint32_t input_seed; // seed of the inputs
    random_shape shape;  // shape of the fingerprints
    int fingerprints;    // fingerprints drawn
    int inputs;          // inputs per fingerprint
    int max_input_len;   // longest input
};

// The cases every differential test runs: batches of fingerprints with
// variable markers, then batches with situation markers (numbered from 1),
// which the engine reports to its host.
const std::vector<random_case> &random_cases();

#endif
