// Matchers and stream feeding: compiled fingerprints fed whole, in blocks and
// byte at a time, with specials, gaps and clones; the matcher's life cycle,
// the stream-offset word and the debug lines.
#include "runtime/engine/tirvo_agent.h"
#include "runtime/engine/tirvo_eng_ctx.h"
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/runtime/loader/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Match : public testing::Test {
  protected:
    captured_streams streams;
    void SetUp() override { ASSERT_EQ(tirvo_eng_thread_init(), 0); }
    void TearDown() override {
        tirvo_eng_debug_off();
        tirvo_eng_thread_uninit();
    }
};

// The word of the local frame that $offset reads.
uint32_t offset_word(const fp_engine &e, const stream_run &r) {
    const int32_t p = e.matchable->offset_position;
    if (p < 0 || !r.m.local_frame)
        return 0xDEADBEEF;
    uint32_t w;
    std::memcpy(&w, r.m.local_frame + p / 32 * 4, 4);
    return w;
}

TEST_F(Match, CutsDoNotChangeSituationsOrTheOffsetWord) {
    fp_engine e("(?I{7}).*c(?[$o@32 = $offset, sid()])|(?I{8}).*b");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run whole(e), split(e), bytes(e);
    whole.block("abc");
    split.blocks("abc", {2});
    bytes.bytes("abc");
    const std::vector<seen> expected{{8, 2}, {7, 3}};
    EXPECT_EQ(whole.situations(), expected);
    EXPECT_EQ(split.situations(), expected);
    EXPECT_EQ(bytes.situations(), expected);
    for (const stream_run *r : {&whole, &split, &bytes})
        EXPECT_EQ(offset_word(e, *r), 3u);
    EXPECT_EQ(e.shared_var("o", 32), 2u);
}

TEST_F(Match, EmptyBlockAndEmptiedMatcherChangeNothing) {
    fp_engine e("(?I{7})ab(?[$o@32 = $offset, sid()])");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run r(e);
    r.block("a");
    r.block("");
    EXPECT_EQ(offset_word(e, r), 1u);
    EXPECT_EQ(r.contexts(), 1u);
    r.block("bx"); // x leads to cannot-match: the list empties
    EXPECT_EQ(r.contexts(), 0u);
    EXPECT_EQ(offset_word(e, r), 3u);
    r.block("abab");
    r.gap(10);
    r.special(257);
    EXPECT_EQ(offset_word(e, r), 3u);
    EXPECT_EQ(r.situations(), (std::vector<seen>{{7, 2}}));
}

// A gap ends every context that waits inside a stream-reading instruction
// (result 2, an ordinary result) and moves the offset word.
TEST_F(Match, GapEndsStreamReadersAndMovesTheOffset) {
    fp_engine e("x(?[$v@32 = parse_dec(9)])[0-9]*y|.*q(?[$o@32 = $offset])");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run r(e);
    r.block("x12");
    ASSERT_EQ(r.contexts(), 2u);
    tirvo_eng_debug_on(0);
    r.gap(100);
    tirvo_eng_debug_off();
    EXPECT_EQ(offset_word(e, r), 103u);
    EXPECT_NE(streams.debug().find("): Context cannot be continued with missing character\n"),
              std::string::npos);
    EXPECT_EQ(streams.errors(), "");
    EXPECT_EQ(e.shared_var("v", 32), 0u);
}

// The offset word saturates at 0xFFFFFFFF, by a gap or by blocks, and
// $offset then reads the saturated value.
TEST_F(Match, OffsetWordSaturates) {
    fp_engine e("(?I{7}).*c(?[$o@32 = $offset, sid()])");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run r(e);
    r.block("ab");
    r.gap(0xFFFFFFFAu);
    EXPECT_EQ(offset_word(e, r), 0xFFFFFFFCu);
    r.block("abcd");
    EXPECT_EQ(e.shared_var("o", 32), 0xFFFFFFFEu);
    EXPECT_EQ(offset_word(e, r), 0xFFFFFFFFu);
    r.gap(uint64_t{1} << 40);
    r.block("c");
    EXPECT_EQ(offset_word(e, r), 0xFFFFFFFFu);
    EXPECT_EQ(e.shared_var("o", 32), 0xFFFFFFFFu);
}

TEST_F(Match, FingerprintingErrorsAreReportedAndMatchingGoesOn) {
    fp_engine e("(?I{9}).*a(?[$x@32 = 7 / $y@32])(?[sid()])");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run r(e);
    r.block("aa");
    EXPECT_EQ(streams.errors(), "fingerprinting error: 11\nfingerprinting error: 11\n");
    EXPECT_EQ(r.situations(), (std::vector<seen>{{9, 1}, {9, 2}}));
}

TEST_F(Match, CloneInMidStreamMatchesLikeTheSource) {
    fp_engine e("(?I{1}).*ab{2,4}c(?[$n@32 += 1])|(?I{2}).*x(?[$v@32 = parse_dec(3)])");
    ASSERT_TRUE(e.ready()) << e.error;
    const std::string stream = "zabbbcqx12abbcx999";
    for (size_t at = 0; at <= stream.size(); ++at) {
        stream_run source(e);
        source.block(stream.substr(0, at));
        std::unique_ptr<stream_run> copy = source.clone();
        ASSERT_EQ(copy->init_result, 0);
        copy->block(stream.substr(at));
        source.block(stream.substr(at));
        EXPECT_EQ(copy->situations(), source.situations()) << at;
        EXPECT_EQ(source.situations().size(), 0u);
    }
}

// The copies inside a normalizer point at the copy of their DFA context,
// not into the source, which may be torn down first.
TEST_F(Match, CloneInsideARecordMarkingStreamOutlivesItsSource) {
    fp_engine e("(?I{3})(?[record_marking(.*ab(?[$v@32 = parse_dec(5), sid()]))])");
    ASSERT_TRUE(e.ready()) << e.error;
    const std::string header = {'\x80', '\0', '\0', '\x0a'};
    const std::string stream = header + "xab123" + "45yz";
    auto source = std::make_unique<stream_run>(e);
    source->block(stream.substr(0, 9)); // inside the parse, with its parent alive
    std::unique_ptr<stream_run> copy = source->clone();
    ASSERT_EQ(copy->init_result, 0);
    source.reset();
    copy->block(stream.substr(9));
    EXPECT_EQ(copy->situations(), (std::vector<seen>{{3, 12}}));
    EXPECT_EQ(e.shared_var("v", 32), 12345u);
}

// Seventy programs started a thousand times in one block: more contexts than
// 16-bit ids can number. The programs fold their number into a hash, so any
// change in their order shows, and the list keeps its order.
TEST_F(Match, IdsThatWrapWithinOneCallKeepTheOrder) {
    std::string programs = ".*a";
    for (int k = 1; k <= 70; ++k)
        programs += "(?[$h@32 = $h@32 * 31 + " + std::to_string(k) + "])";
    // The same inside a normalizer, whose inner list is renumbered with the
    // matcher's: one fragment header, then the bytes of both blocks.
    const std::string header = {'\x80', '\0', '\x07', '\xd0'}; // last fragment, 2000 bytes
    for (bool framed : {false, true}) {
        fp_engine e(framed ? "(?[record_marking(" + programs + ")])" : programs);
        ASSERT_TRUE(e.ready()) << e.error;
        uint32_t expected = 0;
        stream_run r(e);
        for (int block = 0; block < 2; ++block) {
            r.block((framed && block == 0 ? header : "") + std::string(1000, 'a'));
            for (int i = 0; i < 1000; ++i)
                for (uint32_t k = 1; k <= 70; ++k)
                    expected = expected * 31 + k;
            EXPECT_EQ(e.shared_var("h", 32), expected) << framed << ", block " << block;
        }
        EXPECT_EQ(r.contexts(), 1u);
    }
    EXPECT_EQ(streams.errors(), "");
}

// What a host's callback received: the values with their block positions.
struct received {
    std::vector<std::pair<uint32_t, uint16_t>> calls;
    static int add(void *user, uint32_t value, uint16_t pos) {
        static_cast<received *>(user)->calls.emplace_back(value, pos);
        return 0;
    }
};

// A block longer than 65534 bytes goes in pieces of 65534 bytes: the same
// callbacks with the same positions (relative to the piece), the same
// variables and the same offset word as when the host feeds the pieces.
TEST_F(Match, LongBlockIsFedInPieces) {
    fp_engine e("(?I{4}).*ab(?[$n@32 += 1, $o@32 = $offset, sid()])");
    ASSERT_TRUE(e.ready()) << e.error;
    std::string data(200000, 'x');
    for (size_t i = 0; i + 1 < data.size(); i += 997) {
        data[i] = 'a';
        data[i + 1] = 'b';
    }
    // Pairs across the piece boundaries, and one ending a piece.
    data[65533] = 'a';
    data[65534] = 'b';
    data[131066] = 'a';
    data[131067] = 'b';
    data[131068] = 'a';
    data[131069] = 'b';
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.data());
    struct result {
        received r;
        uint64_t n, o;
        uint32_t offset;
    };
    auto run = [&](size_t piece) {
        std::memset(e.shared, 0, static_cast<size_t>(tirvo_agent_shared_frame_size(e.agent)));
        result out;
        tirvo_matcher m;
        EXPECT_EQ(tirvo_matcher_init(&m, e.matchable), 0);
        for (size_t at = 0; at < data.size(); at += piece)
            tirvo_match_block(e.agent, e.shared, &m, nullptr, bytes + at,
                              std::min(piece, data.size() - at), received::add, &out.r);
        out.n = e.shared_var("n", 32);
        out.o = e.shared_var("o", 32);
        std::memcpy(&out.offset, m.local_frame + e.matchable->offset_position / 32 * 4, 4);
        tirvo_matcher_uninit(&m);
        return out;
    };
    const result pieces = run(65534);
    const result whole = run(data.size());
    ASSERT_GT(pieces.n, 200u);
    EXPECT_EQ(whole.n, pieces.n);
    EXPECT_EQ(whole.r.calls, pieces.r.calls);
    // $offset is the stream index of the last byte read: the b of the last
    // pair, at 997 * 200 + 1.
    EXPECT_EQ(pieces.o, 199401u);
    EXPECT_EQ(whole.o, pieces.o);
    EXPECT_EQ(pieces.offset, 200000u);
    EXPECT_EQ(whole.offset, 200000u);
    EXPECT_EQ(streams.errors(), "");
}

// Contexts and local frames obtained through a pair that can fail the k-th
// obtain, counting what is obtained and released.
struct failing_storage {
    int attempts = 0; // obtains tried
    int fail_at = 0;  // the attempt that fails; 0: none
    int live = 0;     // blocks obtained and not yet released
} storage;

void *failing_obtain(size_t size) {
    if (++storage.attempts == storage.fail_at)
        return nullptr;
    ++storage.live;
    return std::malloc(size);
}

void failing_release(void *block) {
    if (block)
        --storage.live;
    std::free(block);
}

// Routes engine contexts and local frames through failing_obtain while it
// lives; every other kind keeps the default pair.
struct failing_contexts {
    failing_contexts() {
        storage = failing_storage{};
        set(failing_obtain, failing_release);
    }
    ~failing_contexts() { set(nullptr, nullptr); }
    static void set(tirvo_obtain_fn obtain, tirvo_release_fn release) {
        set_allocator_pairs({{tirvo_alloc_kind_eng_ctx, obtain, release},
                             {tirvo_alloc_kind_local_frame, obtain, release}});
    }
};

// Without storage, init and clone return -1, leave the new matcher empty and
// keep nothing they had obtained; the source of a clone is untouched. The
// clone fails at every obtain in turn, inside a normalizer's inner list too.
TEST_F(Match, InitAndCloneWithoutStorageLeaveTheMatcherEmpty) {
    fp_engine e(std::vector<std::string>{
        "(?I{1}).*a(?[x@8 = 1])b",
        "(?I{3})(?[record_marking(.*ab(?[$v@32 = parse_dec(5), sid()]))])"});
    ASSERT_TRUE(e.ready()) << e.error;
    const std::string stream = std::string{'\x80', '\0', '\0', '\x0a'} + "xab123" + "45yz";
    failing_contexts guard;
    int failures = 0;
    for (int k = 1;; ++k) {
        storage.fail_at = storage.attempts + k;
        tirvo_matcher m;
        const int r = tirvo_matcher_init(&m, e.matchable);
        if (r == 0) {
            tirvo_matcher_uninit(&m);
            break;
        }
        ++failures;
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(dl_list_empty(&m.list));
        EXPECT_EQ(m.local_frame, nullptr);
        EXPECT_EQ(storage.live, 0) << k;
    }
    EXPECT_EQ(failures, 3); // the frame and the two DFA contexts
    {
        storage.fail_at = 0;
        stream_run source(e);
        source.block(stream.substr(0, 9)); // the parse runs inside the normalizer
        const int live = storage.live;
        int clone_failures = 0;
        for (int k = 1;; ++k) {
            const int before = storage.attempts;
            storage.fail_at = before + k;
            tirvo_matcher copy;
            const int r = tirvo_matcher_clone(&copy, &source.m, e.matchable);
            if (r == 0) {
                // Every obtain of a whole clone failed once before.
                EXPECT_EQ(clone_failures, storage.attempts - before);
                tirvo_matcher_uninit(&copy);
                break;
            }
            ++clone_failures;
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(dl_list_empty(&copy.list));
            EXPECT_EQ(copy.local_frame, nullptr);
            EXPECT_EQ(storage.live, live) << k;
            EXPECT_EQ(source.contexts(), 2u);
        }
        // The walk of the first file, the normalizer, its walk and the parse
        // inside, the frame.
        EXPECT_EQ(clone_failures, 5);
        storage.fail_at = 0;
        std::unique_ptr<stream_run> copy = source.clone();
        ASSERT_EQ(copy->init_result, 0);
        copy->block(stream.substr(9));
        source.block(stream.substr(9));
        EXPECT_EQ(copy->situations(), (std::vector<seen>{{1, 7}, {3, 12}}));
        EXPECT_EQ(source.situations(), copy->situations());
    }
    EXPECT_EQ(storage.live, 0);
}

TEST_F(Match, LifeCycle) {
    fp_engine e(std::vector<std::string>{"(?I{1})a(?[x@8 = 1])b", "(?I{2}).*q"});
    ASSERT_TRUE(e.ready()) << e.error;
    tirvo_matcher m;
    std::memset(&m, 0, sizeof m);
    tirvo_matcher_uninit(&m); // a zero-filled record is empty
    ASSERT_EQ(tirvo_matcher_init(&m, e.matchable), 0);
    EXPECT_EQ(dl_list_len(&m.list), 2u);
    EXPECT_NE(m.local_frame, nullptr);
    int j = 0;
    dl_list_for_each(n, &m.list) {
        const tirvo_byc_ctx *c = tirvo_byc_ctx_of(n);
        EXPECT_EQ(c->file_ix, j);
        EXPECT_EQ(c->prog_ix, 0);
        EXPECT_EQ(c->ctx_type, tirvo_byc_ctx_type_dfa);
        ++j;
    }
    EXPECT_EQ(tirvo_matcher_reinit(&m, e.matchable), 0);
    EXPECT_EQ(dl_list_len(&m.list), 2u);
    tirvo_matcher_uninit(&m);
    EXPECT_TRUE(dl_list_empty(&m.list));
    EXPECT_EQ(m.local_frame, nullptr);
    tirvo_matcher_uninit(&m);

    // A thread without its instance-count table does not feed.
    ASSERT_EQ(tirvo_matcher_init(&m, e.matchable), 0);
    tirvo_eng_thread_uninit();
    const uint8_t q = 'q';
    tirvo_match_block(e.agent, e.shared, &m, nullptr, &q, 1, tirvo_match_default_callback, nullptr);
    EXPECT_EQ(streams.errors(), "tirvo: feeding call on a thread without tirvo_eng_thread_init\n");
    EXPECT_EQ(dl_list_len(&m.list), 2u);
    ASSERT_EQ(tirvo_eng_thread_init(), 0);
    tirvo_matcher_uninit(&m);

    tirvo_matchable *unbound = tirvo_matchable_new();
    EXPECT_EQ(tirvo_matcher_init(&m, unbound), -1);
    EXPECT_TRUE(dl_list_empty(&m.list));
    tirvo_matchable_free(unbound);
}

// A matchable holds at most 32 files, so init fills the hard limit of 32
// parallel contexts exactly without being refused (nothing for the set-up's
// default callback to name), and the 32 walks all run.
TEST_F(Match, InitOfAFullMatchableFillsTheHardLimit) {
    fp_engine e(std::vector<std::string>(32, "(?I{1}).*q"));
    ASSERT_TRUE(e.ready()) << e.error;
    const size_t before = streams.errors().size(); // the matchable's warning on 8 files
    stream_run r(e);
    EXPECT_EQ(r.init_result, 0);
    EXPECT_EQ(r.contexts(), 32u);
    r.block("xq");
    EXPECT_EQ(r.situations(), std::vector<seen>(32, seen{1, 2}));
    EXPECT_EQ(streams.errors().substr(before), "");
}

// Two programs that read no stream data and need six stack cells each (the
// most an immediate slot holds) start together after "a": both run from
// slots of the feeding call, so the call obtains no context storage, and
// each fills its whole stack beside the other without touching it.
TEST_F(Match, ProgramsOfSixCellsRunSideBySideFromSlots) {
    fp_engine e("(?I{1})a(?[$a@32 = 1, sid($a@32 + ($a@32 + ($a@32 + ($a@32 + ($a@32 + "
                "$a@32)))))])|(?I{2})a(?[$b@32 = 2, sid($b@32 + ($b@32 + ($b@32 + ($b@32 + "
                "($b@32 + $b@32)))))])");
    ASSERT_TRUE(e.ready()) << e.error;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(e.files[0]->bycps[i].required_stack_size, 24) << "program " << i;
        ASSERT_EQ(e.files[0]->bycps[i].bound, -1) << "program " << i;
    }
    failing_contexts guard;
    stream_run r(e);
    ASSERT_EQ(r.init_result, 0);
    const int obtained_by_init = storage.attempts;
    r.block("a");
    EXPECT_EQ(storage.attempts, obtained_by_init);
    EXPECT_EQ(r.situations(), (std::vector<seen>{{6, 1}, {12, 1}}));
    EXPECT_EQ(streams.errors(), "");
}

TEST_F(Match, DefaultCallbackNamesTheParallelLimitOnly) {
    EXPECT_EQ(tirvo_match_default_callback(nullptr, TIRVO_EVENT_NEW_MAX_PARALLEL, 3), 0);
    EXPECT_EQ(tirvo_match_default_callback(nullptr, 42, 3), 0);
    EXPECT_EQ(streams.errors(), "");
    EXPECT_EQ(tirvo_match_default_callback(nullptr, TIRVO_EVENT_PARALLEL_LIMIT, 3), 0);
    EXPECT_EQ(streams.errors(), "Too many files in a matchable");
}

TEST_F(Match, DebugLines) {
    fp_engine e("(?I{1}).*q");
    fp_engine ends("(?I{2})ab");
    ASSERT_TRUE(e.ready()) << e.error;
    ASSERT_TRUE(ends.ready()) << ends.error;
    tirvo_eng_debug_on(0);
    {
        stream_run r(e);
        r.block("a \n");
        r.special(259);
        r.special(300);
        auto copy = r.clone();
        stream_run x(ends);
        x.block("ax");
    }
    tirvo_eng_debug_off();
    const std::string trace = streams.debug();
    for (const char *line : {
             "tirvo((nil):-): matcher init\n",
             "tirvo((nil):0..0): ============= next block (3 bytes) @0: \"a\\x20\\x0a\"\n",
             // A context that waits shows its position: 3 bytes and 1 for
             // waiting, then 2 more for the special character.
             "tirvo((nil):0): @4: Reached end of input block\n",
             "tirvo((nil):0..0): ============= special @3: \\@\n",
             "tirvo((nil):0): @5: Reached end of input block\n",
             // One that ended does not.
             "tirvo((nil):0): End of byte code program\n",
             "tirvo((nil):0..0): ============= special @3: WARNING: unknown special char: "
             "\\x12c\n",
             "tirvo((nil):-): cloning matcher\n",
             "tirvo((nil):-): matcher cloned from (nil)\n",
             "tirvo((nil):-): matcher uninit\n",
         })
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

} // namespace
