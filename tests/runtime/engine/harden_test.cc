// The engine against what a host cannot control: allocation failures while
// feeding, long random streams in random blocks, streams that try to pile
// up contexts, and the streams the engine fuzz targets found.
//
// The allocation-failure walk feeds a seed fingerprint's stream to a fresh
// matcher while the k-th allocation from the start of the stream fails, for
// k = 1, 2, ... until a stream runs without meeting the failure. Every run
// must end without a crash or a sanitizer report, release every block it
// obtained once the matcher is torn down, and leave the agent fit for a
// fresh matcher that finds what an undisturbed stream finds.
#include "tests/runtime/engine/seed_fingerprints.h"
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/runtime/loader/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct harden_test : ::testing::TestWithParam<seed_fingerprint> {
    void SetUp() override { ASSERT_EQ(tirvo_eng_thread_init(), 0); }
    void TearDown() override {
        restore_default_allocators();
        tirvo_eng_thread_uninit();
    }
};

std::string stream_of(const seed_fingerprint &seed) {
    return std::string(seed.stream, seed.stream_size);
}

// Feeds the seed's stream twice over in three blocks each, with a gap and a
// special character between, and ends it.
void feed(stream_run &r, const std::string &s) {
    r.blocks(s, {s.size() / 3, 2 * s.size() / 3});
    r.special(258);
    r.gap(1);
    r.blocks(s, {1, s.size() / 2});
    r.special(257);
}

std::vector<seen> undisturbed(const fp_engine &e, const std::string &s) {
    std::memset(e.shared, 0, static_cast<size_t>(tirvo_agent_shared_frame_size(e.agent)));
    stream_run r(e);
    EXPECT_EQ(r.init_result, 0);
    feed(r, s);
    return r.situations();
}

TEST_P(harden_test, AllocationFailureWhileFeeding) {
    const seed_fingerprint &seed = GetParam();
    captured_streams streams;
    fp_engine e(seed.text);
    ASSERT_TRUE(e.ready()) << e.error;
    const std::string s = stream_of(seed);
    const std::vector<seen> expected = undisturbed(e, s);
    ASSERT_FALSE(expected.empty()) << "the seed's stream reports nothing";

    install_counting_allocators();
    int k = 1;
    for (; k < 100000; ++k) {
        counter.fail_at = counter.total + k;
        {
            stream_run r(e);
            feed(r, s);
        }
        const bool failed = counter.total >= counter.fail_at;
        counter.fail_at = 0;
        ASSERT_TRUE(counter.live.empty()) << "blocks left after failing allocation " << k;
        ASSERT_EQ(undisturbed(e, s), expected) << "after failing allocation " << k;
        if (!failed)
            break;
    }
    EXPECT_GT(k, 1) << "the stream allocates nothing";
    EXPECT_EQ(counter.wrong_kind, 0);
}

// 10 MB of random bytes in random blocks of up to 65534 bytes, with now and
// then a special character or a gap, through every seed fingerprint: the
// engine neither crashes nor lets the contexts of one stream pile up.
TEST_P(harden_test, RandomMegabytes) {
    const seed_fingerprint &seed = GetParam();
    captured_streams streams;
    fp_engine e(seed.text);
    ASSERT_TRUE(e.ready()) << e.error;
    std::mt19937 rng(19);
    // Random bytes, salted with the seed's own stream so that the programs
    // start.
    std::string data(10 << 20, '\0');
    for (char &c : data)
        c = static_cast<char>(rng());
    const std::string s = stream_of(seed);
    for (size_t at = 0; at + s.size() < data.size(); at += 4096 + rng() % 65536)
        data.replace(at, s.size(), s);
    stream_run r(e);
    ASSERT_EQ(r.init_result, 0);
    size_t most = 0;
    for (size_t at = 0; at < data.size();) {
        const size_t n = std::min<size_t>(1 + rng() % 65534, data.size() - at);
        r.block(std::string_view(data).substr(at, n));
        at += n;
        if (rng() % 16 == 0)
            r.special(256 + rng() % 4);
        if (rng() % 16 == 0)
            r.gap(1 + rng() % 100);
        most = std::max(most, r.contexts());
    }
    r.special(257);
    // The hard limit of parallel contexts caps the list.
    EXPECT_LE(most, 32u);
}

// How many contexts a stream can make a matcher hold: a sub-expression
// started at every "a" waits for a "c" that never comes. Without an instance bound
// the hard limit of 32 parallel contexts caps the list (and is reported);
// with a bound of 2, two sub-expressions run beside the main DFA. Fed whole
// and byte by byte.
TEST(harden_bounds, ContextsStayWithinTheLimits) {
    struct row {
        const char *text;
        size_t most;      // contexts the list may hold
        bool limit_event; // TIRVO_EVENT_PARALLEL_LIMIT is reported
    };
    const row rows[] = {
        {"(?I{1}).*a(?>*.*c)", 32, true},
        {"(?I{1}).*a(?>{2}.*c)", 3, false},
    };
    ASSERT_EQ(tirvo_eng_thread_init(), 0);
    const std::string stream(1000, 'a');
    for (const row &r : rows) {
        captured_streams streams;
        fp_engine e(r.text);
        ASSERT_TRUE(e.ready()) << e.error;
        for (bool bytewise : {false, true}) {
            stream_run run(e);
            size_t most = 0;
            for (size_t at = 0; at < stream.size(); at += bytewise ? 1 : stream.size()) {
                run.block(std::string_view(stream).substr(at, bytewise ? 1 : stream.size()));
                most = std::max(most, run.contexts());
            }
            EXPECT_LE(most, r.most) << r.text;
            const bool limited =
                std::any_of(run.events.begin(), run.events.end(),
                            [](const seen &s) { return s.value == TIRVO_EVENT_PARALLEL_LIMIT; });
            EXPECT_EQ(limited, r.limit_event) << r.text;
        }
    }
    tirvo_eng_thread_uninit();
}

// Found by fuzz_scan: a record-marking normalizer fed its inner list the
// whole rest of a block at once, ahead of contexts that stand earlier in the
// stream, so its inner contexts ended (and freed their instance) before a
// start at an earlier offset asked for one. Here the normalizer started
// after the first "m" ends at offset 6; in one block the start asked for by
// the second "m" (offset 2) found its instance free and reported 16 at 7,
// cut after "mm" it was refused, as stream order demands.
TEST(harden_finding, RecordMarkingEndsAheadOfAnEarlierStart) {
    ASSERT_EQ(tirvo_eng_thread_init(), 0);
    {
        captured_streams streams;
        fp_engine e("(?I{6}).*m(?[record_marking(q(?[sid(16)]))])");
        ASSERT_TRUE(e.ready()) << e.error;
        stream_run whole(e), cut(e);
        whole.block("mmmqqmq");
        whole.special(257);
        cut.blocks("mmmqqmq", {2});
        cut.special(257);
        EXPECT_EQ(whole.situations(), cut.situations());
        EXPECT_EQ(whole.situations(), std::vector<seen>{});
    }
    tirvo_eng_thread_uninit();
}

// Found by fuzz_scan: the same run-ahead made a normalizer report a
// situation late in its fragment before a context outside it reported one
// earlier in the stream. Situations come in stream order, whole and cut.
TEST(harden_finding, RecordMarkingReportsInStreamOrder) {
    ASSERT_EQ(tirvo_eng_thread_init(), 0);
    {
        captured_streams streams;
        fp_engine e("(?I{3})(?[record_marking(.*ab(?[sid()]))])|(?I{6}).*m(?[record_marking(q(?["
                    "sid(16)]))])");
        ASSERT_TRUE(e.ready()) << e.error;
        // A fragment of 32 bytes from offset 4 holding "ab" at 20-21, and
        // inside it an "m" whose own fragment of one byte "q" sits at 10.
        const std::string s = std::string("\x80\0\0\x20xm\x80\0\0\x01q", 11) + "xxxxxxxxxab";
        stream_run whole(e), bytes(e);
        whole.block(s);
        bytes.bytes(s);
        const std::vector<seen> expected = {{16, 11}, {3, 22}};
        EXPECT_EQ(whole.situations(), expected);
        EXPECT_EQ(bytes.situations(), expected);
    }
    tirvo_eng_thread_uninit();
}

// Found by fuzz_scan: when a normalizer and a context created at a block end
// stood at the same stream position, the order between them depended on the
// cut. The normalizer started by the first "m" stands at 5 when the "m" at 4
// starts another (the same position, a later id). Whole, the normalizer
// takes the byte at 5 first: its inner DFA cannot match, it ends and frees
// its instance, the later start succeeds and reports 16 at 10. Cut after the
// second "m", the normalizer waited beyond the block end, the start ran
// first at the block end and was refused. Now a context at the block end
// waits behind a normalizer with a lower id waiting beyond it.
TEST(harden_finding, RecordMarkingLostItsTurnAtABlockEnd) {
    ASSERT_EQ(tirvo_eng_thread_init(), 0);
    {
        captured_streams streams;
        fp_engine e("(?I{6}).*m(?[record_marking(q(?[sid(16)]))])");
        ASSERT_TRUE(e.ready()) << e.error;
        const std::string s("m\0\0\0m\x01qq\x01q", 10);
        stream_run whole(e), cut(e), bytes(e);
        whole.block(s);
        whole.special(257);
        cut.blocks(s, {1, 5});
        cut.special(257);
        bytes.bytes(s);
        bytes.special(257);
        const std::vector<seen> expected = {{16, 10}};
        EXPECT_EQ(whole.situations(), expected);
        EXPECT_EQ(cut.situations(), expected);
        EXPECT_EQ(bytes.situations(), expected);
    }
    tirvo_eng_thread_uninit();
}

std::string seed_name(const ::testing::TestParamInfo<seed_fingerprint> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Seeds, harden_test, ::testing::ValuesIn(seed_fingerprints()), seed_name);

} // namespace
