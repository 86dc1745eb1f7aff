// Streams for engine tests: fingerprint texts compiled in process, loaded as
// a host loads them and bound into an agent of one matchable, and a matcher
// whose callbacks are recorded with their positions in the stream.
#ifndef TIRVO_TESTS_ENGINE_STREAM_FIXTURE_H
#define TIRVO_TESTS_ENGINE_STREAM_FIXTURE_H

#include "tests/store/fp_compiled.h"
#include "tests/support/random_fp.h"
#include "tests/support/reference_nfa.h"
#include "tests/support/temp_file.h"

#include <tirvo/tirvo_inspect.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Fingerprint texts compiled, loaded and bound: one matchable holding one
// file per text, in order, in an agent of its own, and a shared frame.
struct fp_engine {
    temp_dir dir;
    std::vector<tirvo_fingerprint *> files;
    tirvo_matchable *matchable = nullptr; // owned by the agent once bound
    tirvo_agent *agent = nullptr;
    void *shared = nullptr; // the agent's shared frame
    std::string error;      // what went wrong, empty when ready

    explicit fp_engine(const std::vector<std::string> &texts, fp_compile_setup setup = nullptr);
    explicit fp_engine(const std::string &text, fp_compile_setup setup = nullptr)
        : fp_engine(std::vector<std::string>{text}, setup) {}
    // Files loaded by the caller, in order; the record owns them from here
    // on. `error` is "add file failed: " and the call's result when the
    // matchable refuses one.
    explicit fp_engine(std::vector<tirvo_fingerprint *> loaded);
    ~fp_engine();
    fp_engine(const fp_engine &) = delete;
    fp_engine &operator=(const fp_engine &) = delete;

    bool ready() const { return error.empty(); }
    // The value of the shared variable `name` of `size` bits.
    uint64_t shared_var(const char *name, int32_t size) const;

  private:
    // Puts the files into the matchable and binds it; sets `error` when a
    // step fails.
    void bind();
};

// Gives every DFA of the files of `e` 32-bit transitions and special
// targets, as a DFA of more than 65536 states has, for as long as the record
// lives: matchers made meanwhile walk the same automata through the steps
// for wide tables. (The state count is raised past 65536 to select the
// width; only the real states are ever reached.)
struct wide_tables {
    struct widened {
        tirvo_fp_dfa *dfa;           // the DFA as the engine reads it
        tirvo_fp_dfa before;         // its fields before widening, put back at the end
        std::vector<uint32_t> table; // the 32-bit transition table
        std::vector<uint32_t> block; // state records, overflow area, moved id lists
    };
    std::vector<widened> dfas;

    explicit wide_tables(const fp_engine &e);
    ~wide_tables();
    wide_tables(const wide_tables &) = delete;
    wide_tables &operator=(const wide_tables &) = delete;
};

// One callback: the value and the stream offset (block offset + position).
struct seen {
    uint32_t value;
    uint64_t at;
    bool operator==(const seen &o) const { return value == o.value && at == o.at; }
};
void PrintTo(const seen &s, std::ostream *os);

// Sorts situations by position, then by value.
void sort_by_position(std::vector<seen> &v);

// The situations the reference expects over `in`: its markers, numbered as
// situations, by position and sorted within a position.
std::vector<seen> reference_situations(const reference_nfa &ref, std::string_view in);

// The situations of `all` at positions up to `n` (the end character fed
// after n bytes may add some beyond) as a set, sorted as reference_reports
// sorts its markers: a repetition that the compiler writes out holds a
// marker more than once, and a state that reaches two copies starts both;
// the reference knows markers only.
std::vector<seen> situations_up_to(std::vector<seen> all, size_t n);

// A matcher of `e` whose callbacks are recorded. Blocks are fed as given
// (at most 65534 bytes each, so that positions are exact).
struct stream_run {
    const fp_engine &e;
    tirvo_matcher m;
    std::vector<seen> events;
    uint64_t offset = 0; // stream bytes fed so far
    int init_result;

    explicit stream_run(const fp_engine &engine);
    ~stream_run();
    stream_run(const stream_run &) = delete;
    stream_run &operator=(const stream_run &) = delete;

    void block(std::string_view data);
    // Feeds `data` cut before every offset in `cuts` (ascending).
    void blocks(std::string_view data, const std::vector<size_t> &cuts);
    void bytes(std::string_view data); // one byte per call
    void special(uint32_t c);
    void gap(uint64_t n);
    // A clone of this stream's matcher, recording into the same kind of run.
    std::unique_ptr<stream_run> clone() const;
    // The situations, without the two events of parallel contexts.
    std::vector<seen> situations() const;
    // Number of contexts in the matcher's list.
    size_t contexts() const;
};

// Feeds `input` to a new matcher of `e` cut as plan_feeding(mode,
// input.size(), seed) cuts it, then the end symbol (257). In cloned mode the
// matcher is copied where the plan says and the copy fed the rest too.
// Returns the situations of the matcher and those of the copy (empty in the
// other modes).
std::pair<std::vector<seen>, std::vector<seen>>
run_feeding(const fp_engine &e, std::string_view input, feeding_mode mode, uint32_t seed);

// Captures the engine's error stream (and optionally the debug stream) in a
// temporary file for the lifetime of the record.
struct captured_streams {
    FILE *err;
    FILE *dbg;
    captured_streams();
    ~captured_streams();
    std::string errors() const;
    std::string debug() const;
};

#endif
