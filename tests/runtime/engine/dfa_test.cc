// DFA execution and the record-marking normalizer, on compiled fingerprints:
// where a context stands between blocks, yields before programs, count
// states, special transitions, the normalizer's framing, and the main loop
// entered at the very end of a block.
#include "runtime/engine/tirvo_eng.h"
#include "runtime/engine/tirvo_eng_ctx.h"
#include "runtime/engine/tirvo_eng_dfa.h"
#include "tests/runtime/engine/stream_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Dfa : public testing::Test {
  protected:
    captured_streams streams;
    void SetUp() override { ASSERT_EQ(tirvo_eng_thread_init(), 0); }
    void TearDown() override {
        tirvo_eng_debug_off();
        tirvo_eng_thread_uninit();
    }
};

tirvo_byc_ctx *first(stream_run &r) {
    return dl_list_empty(&r.m.list) ? nullptr : tirvo_byc_ctx_of(r.m.list.next);
}

// Where the walk stands after every cut of a stream over plain states.
TEST_F(Dfa, BlockEndingInsidePlainStatesWaitsBeyondIt) {
    fp_engine e("(?I{1})abcdef");
    ASSERT_TRUE(e.ready()) << e.error;
    for (size_t cut = 1; cut < 6; ++cut) {
        stream_run r(e);
        r.block(std::string("abcdef").substr(0, cut));
        tirvo_byc_ctx *c = first(r);
        ASSERT_NE(c, nullptr) << cut;
        EXPECT_EQ(c->pos, cut + 1) << cut;
        EXPECT_EQ(c->resume, tirvo_eng_resume_dfa16_main) << cut;
        r.block(std::string("abcdef").substr(cut));
        EXPECT_EQ(r.situations(), (std::vector<seen>{{1, 6}})) << cut;
    }
}

// A state with programs reached while an earlier program still reads the
// stream: the DFA context yields, and the second program starts only after
// the first has ended, at the position the DFA reached.
TEST_F(Dfa, YieldBeforeProgramsStartsThemBehindEarlierContexts) {
    fp_engine e("(?I{5})x(?[$v@32 = parse_dec(4)])[0-9]{4}y(?[$w@32 = $v@32, sid()])");
    ASSERT_TRUE(e.ready()) << e.error;
    tirvo_eng_debug_on(0);
    stream_run r(e);
    r.block("x1234y");
    tirvo_eng_debug_off();
    EXPECT_EQ(r.situations(), (std::vector<seen>{{5, 6}}));
    EXPECT_EQ(e.shared_var("w", 32), 1234u);
    const std::string trace = streams.debug();
    const size_t yield = trace.find("Yield\n");
    const size_t second = trace.find("new byc", trace.find("new byc") + 1);
    ASSERT_NE(yield, std::string::npos) << trace;
    ASSERT_NE(second, std::string::npos) << trace;
    EXPECT_LT(yield, second) << trace;
    EXPECT_LT(trace.find("terminate"), second) << trace;
}

// ab{3}c compiles to a count state of limit 3 for b after the a: the count
// loop keeps two b and the third goes through the ordinary transition.
TEST_F(Dfa, CountStateKeepsNMinusOneBytes) {
    fp_engine e("(?I{1})ab{3}c");
    ASSERT_TRUE(e.ready()) << e.error;
    {
        stream_run r(e);
        r.bytes("ab");
        ASSERT_NE(first(r), nullptr);
        EXPECT_EQ(first(r)->resume, tirvo_eng_resume_dfa16_count);
        EXPECT_EQ(first(r)->progress.count, 1u);
        r.block("b");
        EXPECT_EQ(first(r)->progress.count, 2u);
        r.block("b");
        // The third b left the loop and was read by the main loop.
        EXPECT_EQ(first(r)->resume, tirvo_eng_resume_dfa16_main);
        r.block("c");
        EXPECT_EQ(r.situations(), (std::vector<seen>{{1, 5}}));
    }
    struct count_case {
        const char *input;
        size_t situations;
    } cases[] = {{"abbc", 0}, {"abbbc", 1}, {"abbbbc", 0}, {"abc", 0}, {"ac", 0}};
    for (const count_case &c : cases) {
        stream_run whole(e), bytes(e);
        whole.block(c.input);
        bytes.bytes(c.input);
        EXPECT_EQ(whole.situations().size(), c.situations) << c.input;
        EXPECT_EQ(bytes.situations(), whole.situations()) << c.input;
    }
}

// A special character that leads back to the same state does not start the
// state's programs again; one that leads elsewhere moves `pos` by 2.
TEST_F(Dfa, SpecialBackToTheSameStateStartsNoPrograms) {
    fp_engine e("(?I{4})a\\m*");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run r(e);
    r.block("a");
    r.special(256);
    EXPECT_EQ(first(r)->pos, 2);
    r.special(256);
    EXPECT_EQ(r.situations(), (std::vector<seen>{{4, 1}}));
    // A byte after a leads to the cannot-match state, which ends the walk.
    r.block("b");
    EXPECT_EQ(r.contexts(), 0u);
}

// A DFA context never yields while a special character is fed, so meeting
// one of its yield resume points there is an engine fault: the process
// stops with "internal error".
using DfaDeath = Dfa;

TEST_F(DfaDeath, YieldPointInASpecialCallIsAnInternalError) {
    fp_engine e("(?I{1})ab");
    ASSERT_TRUE(e.ready()) << e.error;
    for (uint8_t resume : {5, 6, 7, 11, 12, 13}) {
        stream_run r(e);
        tirvo_eng_env env;
        std::memset(static_cast<void *>(&env), 0, sizeof env);
        env.agent = e.agent;
        env.list = &r.m.list;
        env.top_list = &r.m.list;
        env.block_end = UINT32_MAX;
        first(r)->resume = resume;
        EXPECT_DEATH(
            {
                tirvo_eng_set_error_stream(stderr);
                tirvo_eng_exec_special(&env, 257);
            },
            "internal error\n")
            << int{resume};
    }
}

// A sub-expression whose initial state has programs, started by the last
// byte of a block: its walk begins with no bytes left and must start those
// programs once.
TEST_F(Dfa, WalkStartedAtTheEndOfABlockStartsItsProgramsOnce) {
    fp_engine e("xy(?[regex((?[$n@32 += 1])z)])");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run r(e);
    r.block("xy");
    EXPECT_EQ(e.shared_var("n", 32), 1u);
    r.block("z");
    EXPECT_EQ(e.shared_var("n", 32), 1u);
}

// One step of a stream: bytes, or a special character when `special` is set.
struct step {
    std::string bytes;
    uint32_t special = 0;
};

void feed(stream_run &r, const std::vector<step> &steps, bool byte_at_a_time) {
    for (const step &s : steps) {
        if (s.special)
            r.special(s.special);
        else if (byte_at_a_time)
            r.bytes(s.bytes);
        else
            r.block(s.bytes);
    }
}

std::string rm_header(uint32_t size, bool last);

// The steps for 32-bit tables are those for 16-bit tables: the same
// automata, widened, walk the same way through plain states, programs,
// count states, special transitions, sub-expressions and the normalizer.
TEST_F(Dfa, BothTableWidthsWalkAlike) {
    struct width_case {
        const char *text;
        std::vector<step> steps;
        std::vector<seen> situations;
    } cases[] = {
        {"(?I{1})abcdef", {{"abc"}, {"def"}}, {{1, 6}}},
        {"(?I{1})ab{3}c", {{"abbbc"}}, {{1, 5}}},
        {"(?I{1})ab{3}c", {{"abbbbc"}}, {}},
        {"(?I{4})a\\m*", {{"a"}, {"", 256}, {"", 256}}, {{4, 1}}},
        {"(?I{4})a\\m*", {{"a"}, {"", 256}, {"b"}}, {{4, 1}}},
        // A special character takes no stream position of its own.
        {"(?I{2}).*a(b|\\m){3}c", {{"ab"}, {"", 256}, {"bc"}}, {{2, 4}}},
        {"(?I{5})x(?[$v@32 = parse_dec(4)])[0-9]{4}y(?[$w@32 = $v@32, sid()])",
         {{"x1234y"}},
         {{5, 6}}},
        {"(?I{7})xy(?[regex(z(?[sid()]))])", {{"xy"}, {"z"}}, {{7, 3}}},
        {"(?I{3})(?[record_marking(.*abc(?[sid()]))])",
         {{rm_header(3, true) + "xab" + rm_header(2, false) + "cz"}},
         {{3, 12}}},
        {"(?I{6})(?[record_marking(ab\\z(?[sid()]))])",
         {{rm_header(2, true) + "ab"}, {"", 257}},
         {{6, 7}}},
    };
    for (const width_case &c : cases) {
        fp_engine e(c.text);
        ASSERT_TRUE(e.ready()) << e.error << "\n" << c.text;
        for (bool byte_at_a_time : {false, true}) {
            stream_run narrow(e);
            feed(narrow, c.steps, byte_at_a_time);
            EXPECT_EQ(narrow.situations(), c.situations) << c.text << ", 16-bit";
            wide_tables wide(e);
            stream_run r(e);
            ASSERT_NE(first(r), nullptr);
            EXPECT_EQ(first(r)->resume,
                      tirvo_eng_resume_dfa16_examine + TIRVO_ENG_RESUME_DFA32_SHIFT);
            feed(r, c.steps, byte_at_a_time);
            EXPECT_EQ(r.situations(), c.situations) << c.text << ", 32-bit";
        }
    }
    EXPECT_EQ(streams.errors(), "");
}

// A record-marking header: bit 31 marks the last fragment, the other bits
// give the fragment's length.
std::string rm_header(uint32_t size, bool last) {
    const uint32_t w = size | (last ? 0x80000000u : 0);
    return std::string{static_cast<char>(w >> 24), static_cast<char>(w >> 16),
                       static_cast<char>(w >> 8), static_cast<char>(w)};
}

// The inner walk sees only the fragment bodies; its situations carry their
// real stream positions, headers included.
TEST_F(Dfa, NormalizerFeedsFragmentBodiesOnly) {
    fp_engine e("(?I{3})(?[record_marking(.*abc(?[sid()]))])");
    ASSERT_TRUE(e.ready()) << e.error;
    const std::string stream = rm_header(3, true) + "xab" + rm_header(2, false) + "cz";
    // Every cut of the stream into two blocks, and byte at a time.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        stream_run r(e);
        r.blocks(stream, {cut});
        EXPECT_EQ(r.situations(), (std::vector<seen>{{3, 12}})) << cut;
        EXPECT_EQ(r.contexts(), 1u) << cut; // the normalizer waits for the next header
    }
    stream_run bytes(e);
    bytes.bytes(stream);
    EXPECT_EQ(bytes.situations(), (std::vector<seen>{{3, 12}}));
    EXPECT_EQ(streams.errors(), "");
}

TEST_F(Dfa, NormalizerHeaderCases) {
    fp_engine e("(?I{3})(?[record_marking(abc(?[sid()]).*)])");
    ASSERT_TRUE(e.ready()) << e.error;
    struct rm_case {
        const char *name;
        std::string stream;
        std::vector<size_t> cuts;
        std::vector<seen> situations;
        size_t contexts; // left in the matcher's list
    } cases[] = {
        {"80 00 00 03 and three bytes", rm_header(3, true) + "abc", {}, {{3, 7}}, 1},
        {"the inner walk ends in a second fragment, and the normalizer with it",
         rm_header(3, true) + "abc" + rm_header(1, true) + "d",
         {},
         {{3, 7}},
         0},
        {"header split two and two", rm_header(3, true) + "abc", {2}, {{3, 7}}, 1},
        {"four zero bytes end the normalizer", std::string(4, '\0') + "abc", {}, {}, 0},
        {"zero header after a fragment",
         rm_header(3, false) + "abc" + std::string(4, '\0') + "x",
         {9},
         {{3, 7}},
         0},
        {"body split over blocks", rm_header(3, true) + "abc", {5, 6}, {{3, 7}}, 1},
    };
    for (const rm_case &c : cases) {
        stream_run r(e);
        r.blocks(c.stream, c.cuts);
        EXPECT_EQ(r.situations(), c.situations) << c.name;
        EXPECT_EQ(r.contexts(), c.contexts) << c.name;
    }
}

// Special characters pass through the framing to the inner walk.
TEST_F(Dfa, NormalizerPassesSpecialsThrough) {
    fp_engine e("(?I{6})(?[record_marking(ab\\z(?[sid()]))])");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run r(e);
    r.block(rm_header(2, true) + "ab");
    r.special(257);
    EXPECT_EQ(r.situations(), (std::vector<seen>{{6, 7}}));
}

// $offset inside the normalizer counts the real stream, headers included.
TEST_F(Dfa, NormalizerOffsetCountsHeaders) {
    fp_engine e("(?[record_marking(.*c(?[$o@32 = $offset]))])");
    ASSERT_TRUE(e.ready()) << e.error;
    const std::string stream = rm_header(2, false) + "ab" + rm_header(2, true) + "xc";
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        stream_run r(e);
        r.blocks(stream, {cut});
        EXPECT_EQ(e.shared_var("o", 32), 11u) << cut;
    }
}

// Effects happen in stream order however the stream is cut. A walk that
// runs ahead inside a block ends on cannot-match only behind the earlier
// program that may still start a sub-expression (whose bound of one it
// holds); a step at the very end of a block waits behind a text parse that
// may end there without reading on, also when the end character comes next.
TEST_F(Dfa, EffectsKeepStreamOrderAtEveryCut) {
    struct order_case {
        const char *name;
        const char *text;
        std::string stream;
        std::vector<seen> situations;
        const char *var; // shared 32-bit variable to check, or null
        uint64_t value;
    } cases[] = {
        // clang-format off
        {"a walk ends behind a start of its own sub-expression",
         "(?I{14}).*ca?(?[regex([ab1](?[sid()]))])", "caa", {{14, 2}}, nullptr, 0},
        {"a read at the block end waits for the parse before it",
         ".*x(?[$v@32 = parse_dec(3)])(?[$w@32 = $v@32 + 1])", "x7xy", {}, "w", 1},
        {"the end character completes the parse before the read that waits for it",
         ".*x(?[$v@32 = parse_dec(3)])(?[$w@32 = $v@32 + 1])", "x7x", {}, "w", 1},
        // clang-format on
    };
    for (const order_case &c : cases) {
        fp_engine e(c.text);
        ASSERT_TRUE(e.ready()) << e.error;
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            std::memset(e.shared, 0, static_cast<size_t>(tirvo_agent_shared_frame_size(e.agent)));
            stream_run r(e);
            r.blocks(c.stream, {cut});
            r.special(257);
            EXPECT_EQ(r.situations(), c.situations) << c.name << ", cut " << cut;
            if (c.var) {
                EXPECT_EQ(e.shared_var(c.var, 32), c.value) << c.name << ", cut " << cut;
            }
        }
    }
}

// The contexts inside a normalizer count toward the hard limit of 32
// parallel contexts at the start of every call. After the header, 29 walks
// of their own, the normalizer and its walk make 31, so the first parse
// starts; with it waiting they make 32 in the next call, and the second
// parse is refused (event 0x11501 at the walk's position), where it would
// start if the inner list were not counted.
TEST_F(Dfa, NormalizerInnerContextsCountTowardTheParallelLimit) {
    std::vector<std::string> texts(29, "(?I{1}).*q");
    texts.push_back("(?[record_marking(.*1(?[$v@32 = parse_dec(9)]))])");
    fp_engine e(texts);
    ASSERT_TRUE(e.ready()) << e.error;
    auto refusals = [](const stream_run &r) {
        std::vector<seen> out;
        for (const seen &s : r.events)
            if (s.value == TIRVO_EVENT_PARALLEL_LIMIT)
                out.push_back(s);
        return out;
    };
    stream_run r(e);
    r.block(rm_header(100, true));
    EXPECT_EQ(r.contexts(), 30u);
    r.block("1");
    EXPECT_EQ(refusals(r), std::vector<seen>{});
    r.block("1");
    EXPECT_EQ(refusals(r), (std::vector<seen>{{TIRVO_EVENT_PARALLEL_LIMIT, 6}}));
}

TEST_F(Dfa, NormalizerDebugLines) {
    fp_engine e("(?[record_marking(.*a(?[$n@32 += 1]))])");
    ASSERT_TRUE(e.ready()) << e.error;
    tirvo_eng_debug_on(0);
    {
        stream_run r(e);
        r.block(rm_header(2, true) + "xy" + rm_header(1, false));
        std::string second(5, '\0');
        second[0] = 'z';
        r.block(second);
    }
    tirvo_eng_debug_off();
    const std::string trace = streams.debug();
    for (const char *line :
         {"@4: RM frag size: 2, last frag: yes\n", "@10: RM frag size: 1, last frag: no\n",
          "@15: RM frag size: 0, last frag: no\n", "@15: does not look like RM\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

} // namespace
