// Fingerprint files the loader accepts although no compiler of ours would
// write them, pushed on through a matchable, an agent and matchers: the
// loader tests' own odd files (a state of an unknown type, count runs past
// the alphabet, programs on states below the first active one, a wide
// table, a stream-reading program with the largest bound) and files built to
// push the engine: a sub-expression or a record-marking normalizer that
// starts itself, a program whose stack is smaller than its code needs,
// stream-reading instructions without operands or with counts of every
// sign, count states over every symbol, a state with a thousand programs.
//
// Each file that the engine takes is fed one stream twice: in random blocks
// with a clone of the matcher halfway, and in blocks as long as the stream
// allows with the same special characters and gaps at the same offsets.
// Both feedings must report the same situations at the same offsets, only
// situations a program of the file can report, and never hold more
// contexts than the hard limit of parallel contexts allows. Errors of single
// programs end only their own context: the other programs of the same state
// go on reporting. (The sanitizer build checks memory and leaks.)
#include "tests/runtime/engine/seed_fingerprints.h"
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/runtime/loader/fp_test_file.h"

#include "runtime/loader/tirvo_byc_insn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Building the files.

std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> push64(uint64_t v) {
    std::vector<uint8_t> code{TIRVO_BYC_PUSH64_LIT};
    for (int i = 0; i < 8; ++i)
        code.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return code;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// SID_LIT `sid`, with the relocation of its literal, unlimited bound.
fp_test_program sid_program(int32_t id, int32_t sid) {
    fp_test_program p;
    p.id = id;
    p.code = std::vector<uint8_t>{TIRVO_BYC_SID_LIT} + le32(static_cast<uint32_t>(sid));
    p.relocs = {{1, 1, 0}};
    return p;
}

// SUBDFA or RMDFA of DFA `dfa`.
fp_test_program start_program(int32_t id, uint8_t opcode, int32_t dfa, int32_t bound) {
    fp_test_program p;
    p.id = id;
    p.code = {opcode, static_cast<uint8_t>(dfa), 0, 0};
    p.relocs = {{2, 1, 0}};
    p.bound = bound;
    return p;
}

// A program of `code` (no relocations) with `stack` bytes and `bound`.
fp_test_program plain_program(int32_t id, std::vector<uint8_t> code, int32_t stack, int32_t bound) {
    fp_test_program p;
    p.id = id;
    p.code = std::move(code);
    p.required_stack_size = stack;
    p.bound = bound;
    return p;
}

// A DFA that waits in state 0 until `trigger`, then enters state 1 with
// the programs `ids`, which goes back to 0 on every symbol but `trigger`.
fp_test_dfa trigger_dfa(int32_t id, uint32_t trigger, std::vector<int32_t> ids, int32_t bound) {
    fp_test_dfa d;
    d.id = id;
    d.plain = 1;
    d.bound = bound;
    d.states = {fp_test_plain_state(0, 0, {{trigger, 1}}),
                fp_test_plain_state(1, 0, {{trigger, 1}}, std::move(ids))};
    return d;
}

// A sub-expression started at every 'a' that reports 41 at every 'b' and
// starts a further one of itself there, with `opcode` (SUBDFA or RMDFA); no
// instance bound anywhere, so only the hard limit stops the growth.
fp_test_file self_starting(uint8_t opcode) {
    fp_test_file f;
    f.situations = {41};
    f.programs = {start_program(0, opcode, 1, -1), sid_program(1, 41)};
    f.dfas = {trigger_dfa(0, 'a', {0}, -1), trigger_dfa(1, 'b', {0, 1}, -1)};
    return f;
}

// ---------------------------------------------------------------------------
// The cases.

struct hostile_case {
    const char *name;
    std::function<fp_test_file()> file;
    bool matchable_takes_it;    // tirvo_matchable_add_file accepts the file
    std::set<uint32_t> reports; // situations a program of the file can report
    bool must_report;           // the stream makes it report something
    const char *error;          // a line the error stream must hold, or null
};

const hostile_case cases[] = {
    // Unknown state type, a count run past the alphabet, programs on a state
    // below the first active state, a sub-expression of a single state that
    // never ends.
    {"LoaderSampleFile", fp_test_sample_file, true, {30}, false, nullptr},
    {"LoaderSampleFileWithEveryStateActive",
     [] {
         fp_test_file f = fp_test_sample_file();
         f.dfas[0].plain = 0;
         // The unknown state is reached on 'b' as well as on 257.
         f.dfas[0].states[0].next['b'] = 3;
         return f;
     },
     true,
     {30},
     true,
     nullptr},
    {"StreamReadingProgramOfTheLargestBound",
     [] {
         fp_test_file f = fp_test_sample_file();
         f.dfas[0].plain = 0;
         f.programs[2] = plain_program(2, push64(5) + std::vector<uint8_t>{TIRVO_BYC_SKIP_STREAM},
                                       8, static_cast<int32_t>(0xfffffffe));
         f.programs[2].location = {5, 1, 6, 2};
         return f;
     },
     true,
     {30},
     true,
     nullptr},
    // 65537 states: 32-bit transitions and special targets.
    {"WideTable",
     [] {
         fp_test_file f;
         f.situations = {44};
         f.programs = {sid_program(0, 44)};
         fp_test_dfa d = fp_test_self_loop_dfa(65537, false);
         d.plain = 65536;
         d.states[0] = fp_test_plain_state(0, 0, {{'a', 65536}, {258, 65535}});
         d.states[65535] = fp_test_plain_state(65535, 0);
         d.states[65536] = fp_test_plain_state(65536, 0, {{'a', 65536}}, {0});
         f.dfas = {d};
         return f;
     },
     true,
     {44},
     true,
     nullptr},
    {"SubexpressionStartsItself",
     [] { return self_starting(TIRVO_BYC_SUBDFA); },
     true,
     {41},
     true,
     nullptr},
    {"RecordMarkingStartsItself",
     [] { return self_starting(TIRVO_BYC_RMDFA); },
     true,
     {41},
     false,
     nullptr},
    // The top-level DFA started again as a sub-expression of itself.
    {"TopLevelDfaStartsItself",
     [] {
         fp_test_file f;
         f.situations = {42};
         f.programs = {start_program(0, TIRVO_BYC_SUBDFA, 0, 2), sid_program(1, 42)};
         f.dfas = {trigger_dfa(0, 'a', {0, 1}, 3)};
         return f;
     },
     true,
     {42},
     true,
     nullptr},
    // The second push passes the stack of one cell: that program ends with 9
    // before its report; the next program of the state reports.
    {"StackSmallerThanTheCode",
     [] {
         fp_test_file f;
         f.situations = {41, 42};
         fp_test_program p =
             plain_program(0,
                           std::vector<uint8_t>{TIRVO_BYC_PUSH32_LIT} + le32(1) +
                               std::vector<uint8_t>{TIRVO_BYC_PUSH32_LIT} + le32(2) +
                               std::vector<uint8_t>{TIRVO_BYC_SID_LIT} + le32(41),
                           4, -1);
         p.relocs = {{1, 11, 0}};
         f.programs = {p, sid_program(1, 42)};
         f.dfas = {trigger_dfa(0, 'a', {0, 1}, -1)};
         return f;
     },
     true,
     {42},
     true,
     "fingerprinting error: 9"},
    // Stream-reading instructions without their operands (a fingerprinting
    // error, 8), with a negative count (the program ends quietly with 3), and
    // with counts longer than the stream (they wait until the gap ends them);
    // none of them reaches its report.
    {"StreamReadersWithoutOrWithWildCounts",
     [] {
         fp_test_file f;
         f.situations = {41, 42};
         auto then_41 = [](std::vector<uint8_t> code) {
             return code + std::vector<uint8_t>{TIRVO_BYC_SID_LIT} + le32(41);
         };
         f.programs = {
             plain_program(0, then_41({TIRVO_BYC_PARSE_DEC}), 64, 4),
             plain_program(
                 1, then_41(push64(~uint64_t{0}) + std::vector<uint8_t>{TIRVO_BYC_SKIP_STREAM}), 8,
                 4),
             plain_program(
                 2,
                 then_41(push64(uint64_t{1} << 62) + std::vector<uint8_t>{TIRVO_BYC_SKIP_STREAM}),
                 8, 4),
             plain_program(3,
                           then_41(std::vector<uint8_t>{TIRVO_BYC_ZERO64, TIRVO_BYC_PUSH32_LIT} +
                                   le32(0xffffffff) + std::vector<uint8_t>{TIRVO_BYC_CRC}),
                           12, 4),
             sid_program(4, 42)};
         for (int i = 0; i < 4; ++i)
             f.programs[static_cast<size_t>(i)].relocs = {
                 {1, static_cast<int32_t>(f.programs[static_cast<size_t>(i)].code.size()) - 4, 0}};
         f.dfas = {trigger_dfa(0, 'a', {0, 1, 2, 3, 4}, -1)};
         return f;
     },
     true,
     {42},
     true,
     "fingerprinting error: 8"},
    // Count states whose runs cover every symbol (and more), with the
    // largest count and with count 0.
    {"CountStatesOverEverySymbol",
     [] {
         fp_test_file f;
         f.situations = {43};
         f.programs = {sid_program(0, 43)};
         fp_test_dfa d;
         d.plain = 1;
         d.bound = -1;
         fp_test_state wide;
         wide.id = 1;
         wide.type = 3;
         wide.next.assign(260, 2);
         wide.ids = {0};
         wide.count = INT32_MAX;
         wide.runs = {{0, 260}, {100, 500}};
         fp_test_state zero = wide;
         zero.id = 2;
         zero.next.assign(260, 0);
         zero.count = 0;
         zero.runs = {{0, 1000}};
         d.states = {fp_test_plain_state(0, 0, {{'c', 1}, {'z', 2}}), wide, zero};
         f.dfas = {d};
         return f;
     },
     true,
     {43},
     false,
     nullptr},
    // A thousand starts of one bounded program on one state.
    {"ThousandProgramsOnOneState",
     [] {
         fp_test_file f;
         f.situations = {45};
         f.programs = {start_program(0, TIRVO_BYC_SUBDFA, 1, 3), sid_program(1, 45)};
         std::vector<int32_t> ids(1000, 0);
         ids.push_back(1);
         fp_test_dfa waiting;
         waiting.id = 1;
         waiting.bound = 2;
         waiting.states = {fp_test_plain_state(0, 0)};
         f.dfas = {trigger_dfa(0, 'a', ids, -1), waiting};
         return f;
     },
     true,
     {45},
     true,
     nullptr},
    // Files this engine cannot run.
    {"LowLevelFile",
     [] {
         fp_test_file f;
         f.low_level = true;
         f.dfas = {fp_test_self_loop_dfa(2, true)};
         return f;
     },
     false,
     {},
     false,
     nullptr},
    {"FileWithoutDfas", [] { return fp_test_file{}; }, false, {}, false, nullptr},
};

void PrintTo(const hostile_case &c, std::ostream *os) {
    *os << c.name;
}

// ---------------------------------------------------------------------------
// Feeding.

// The stream: text with the triggers of the cases a hundred times, every
// seed fingerprint's stream and every byte value; kept below 65534 bytes so
// that it fits one block.
std::string test_stream() {
    std::string s;
    static const char text[] = "abcabbz cccc 0x7fff 123 \x80\x00\x00\x05hello\x00\x00\x00\x00 ab";
    for (int i = 0; i < 100; ++i)
        s.append(text, sizeof text - 1);
    for (const seed_fingerprint &seed : seed_fingerprints())
        s.append(seed.stream, seed.stream_size);
    for (int c = 0; c < 256; ++c)
        s += static_cast<char>(c);
    return s.substr(0, 60000);
}

// One feeding step: a block, a special character or a gap.
struct step {
    enum { data, special, gap } kind;
    size_t from, to; // data: the bytes [from, to) of the stream
    uint32_t n;      // special: the character; gap: the missing bytes
};

// The stream cut into random blocks, with specials and a gap between them.
std::vector<step> random_plan(size_t size, std::mt19937 &rng) {
    std::vector<step> plan;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min<size_t>(1 + rng() % 3000, size - at);
        plan.push_back({step::data, at, at + n, 0});
        at += n;
    }
    const size_t third = plan.size() / 3;
    plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(third), {step::special, 0, 0, 258});
    plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(2 * third), {step::gap, 0, 0, 7});
    plan.insert(plan.end() - 1, {step::special, 0, 0, 259});
    plan.push_back({step::special, 0, 0, 256});
    plan.push_back({step::special, 0, 0, 257});
    return plan;
}

// The same plan with consecutive data blocks joined.
std::vector<step> joined(const std::vector<step> &plan) {
    std::vector<step> out;
    for (const step &s : plan) {
        if (s.kind == step::data && !out.empty() && out.back().kind == step::data)
            out.back().to = s.to;
        else
            out.push_back(s);
    }
    return out;
}

struct feeding {
    std::vector<seen> situations;
    size_t most = 0; // the most contexts the matcher held after a call
};

// Feeds `plan` over `stream` to a fresh matcher with a zeroed shared frame;
// with `clone_halfway`, the stream goes on in a clone made after half the
// steps and the original is torn down.
feeding feed(const fp_engine &e, const std::string &stream, const std::vector<step> &plan,
             bool clone_halfway) {
    if (e.shared)
        std::memset(e.shared, 0, static_cast<size_t>(tirvo_agent_shared_frame_size(e.agent)));
    auto run = std::make_unique<stream_run>(e);
    EXPECT_EQ(run->init_result, 0);
    feeding out;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (clone_halfway && i == plan.size() / 2) {
            run = run->clone();
            EXPECT_EQ(run->init_result, 0);
        }
        const step &s = plan[i];
        switch (s.kind) {
        case step::data:
            run->block(std::string_view(stream).substr(s.from, s.to - s.from));
            break;
        case step::special:
            run->special(s.n);
            break;
        case step::gap:
            run->gap(s.n);
            break;
        }
        out.most = std::max(out.most, run->contexts());
    }
    out.situations = run->situations();
    return out;
}

class hostile_files_test : public ::testing::TestWithParam<hostile_case> {
  protected:
    void SetUp() override { ASSERT_EQ(tirvo_eng_thread_init(), 0); }
    void TearDown() override { tirvo_eng_thread_uninit(); }
};

TEST_P(hostile_files_test, RunsOrIsRefusedCleanly) {
    const hostile_case &c = GetParam();
    captured_streams streams;
    tirvo_fingerprint *fp = nullptr;
    {
        FILE *f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        const std::string bytes = fp_test_gzip(fp_test_records(c.file()));
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
        const int loaded = tirvo_load_fingerprint(f, &fp, "hostile.fp");
        std::fclose(f);
        ASSERT_EQ(loaded, 0) << streams.errors();
    }
    const fp_engine e(std::vector<tirvo_fingerprint *>{fp});
    if (!c.matchable_takes_it) {
        EXPECT_EQ(e.error, "add file failed: -1");
        EXPECT_EQ(tirvo_matchable_num_files(e.matchable), 0);
        EXPECT_NE(streams.errors(), "");
        return;
    }
    ASSERT_TRUE(e.ready()) << e.error << ": " << streams.errors();

    const std::string stream = test_stream();
    // Cuts of the case's own, the same on every run.
    uint32_t seed = 2166136261u;
    for (const char *p = c.name; *p; ++p)
        seed = (seed ^ static_cast<uint8_t>(*p)) * 16777619u;
    std::mt19937 rng(seed);
    const std::vector<step> plan = random_plan(stream.size(), rng);
    const feeding cut = feed(e, stream, plan, true);
    const feeding whole = feed(e, stream, joined(plan), false);

    EXPECT_EQ(cut.situations, whole.situations);
    for (const feeding *f : {&cut, &whole}) {
        EXPECT_LE(f->most, 32u);
        for (const seen &s : f->situations)
            ASSERT_TRUE(c.reports.count(s.value)) << "reported " << s.value << " at " << s.at;
    }
    if (c.must_report) {
        EXPECT_FALSE(whole.situations.empty());
    }
    if (c.error) {
        EXPECT_NE(streams.errors().find(c.error), std::string::npos) << streams.errors();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, hostile_files_test, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<hostile_case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
