// The compile context: option setters, validation, the pool, the situation
// container and the progress report.
#include "compiler/tirvo_compile_ctx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

namespace {

// Each test gets a freshly initialised context. Its pool is set up only after
// tirvo_compile_ctx_init, because the init leaves the pool unset, and allocating from an unset
// pool aborts (see the death test below).
struct ctx_fixture : testing::Test {
    tirvo_compile_ctx ctx;
    void SetUp() override {
        tirvo_compile_ctx_init(&ctx);
        tirvo_pool_setup(&ctx.pool, std::malloc, std::free);
    }
    void TearDown() override { tirvo_compile_cleanup(&ctx); }
};

using CompileCtx = ctx_fixture;

TEST_F(CompileCtx, InitialState) {
    EXPECT_EQ(ctx.alphabet_size, 260);
    EXPECT_TRUE(dl_list_empty(&ctx.regex_entries));
    EXPECT_TRUE(dl_list_empty(&ctx.varexp_entries));
    EXPECT_TRUE(dl_list_empty(&ctx.new_nfa_states));
    EXPECT_EQ(ctx.error, 0);
    EXPECT_EQ(ctx.num_situations, 0);
    EXPECT_EQ(ctx.file_id, 0u);
    uint16_t bits;
    // The flags are read as 16 raw bits through memcpy, so a bit set in any field, named or not,
    // shows up as a nonzero value.
    std::memcpy(&bits, &ctx.flags, sizeof bits);
    EXPECT_EQ(bits, 0);
}

// Each setter must leave exactly this bit pattern on a fresh context. Two setters set two bits:
// vgr_output adds quiet (0x0008), and low_level_dfa adds no_count_extension (0x0200).
TEST_F(CompileCtx, FlagBitsSitWhereTheFileAndTheSettersExpectThem) {
    struct {
        void (*set)(tirvo_compile_ctx *);
        uint16_t bits;
    } cases[] = {
        {tirvo_compile_set_vgr_output, 0x0001 | 0x0008},
        {tirvo_compile_set_syntax_check, 0x0002},
        {tirvo_compile_set_case_insensitive, 0x0004},
        {tirvo_compile_set_quiet, 0x0008},
        {tirvo_compile_set_show_parse_tree, 0x0010},
        {tirvo_compile_set_parser_debug, 0x0020},
        {tirvo_compile_set_show_byc, 0x0040},
        {tirvo_compile_set_show_nfa, 0x0080},
        {tirvo_compile_set_show_superstates, 0x0100},
        {tirvo_compile_set_no_count_extension, 0x0200},
        {tirvo_compile_set_no_count_superstates, 0x0400},
        {tirvo_compile_set_show_variables, 0x0800},
        {tirvo_compile_set_progress, 0x1000},
        {tirvo_compile_set_no_main_count_extension, 0x2000},
        {tirvo_compile_set_low_level_dfa, 0x4000 | 0x0200},
    };
    for (const auto &c : cases) {
        // A new context for each case keeps the bits of earlier setters from adding up.
        tirvo_compile_ctx fresh;
        tirvo_compile_ctx_init(&fresh);
        c.set(&fresh);
        uint16_t bits;
        std::memcpy(&bits, &fresh.flags, sizeof bits);
        EXPECT_EQ(bits, c.bits);
    }
}

// The low-level layout shrinks the alphabet from the default 260 to 256. It also sets
// no_count_extension, matching the flag table above.
TEST_F(CompileCtx, LowLevelDfaNarrowsTheAlphabet) {
    tirvo_compile_set_low_level_dfa(&ctx);
    EXPECT_EQ(ctx.alphabet_size, 256);
    EXPECT_TRUE(ctx.flags.no_count_extension);
}

// A second input is refused with 1, and the first name is kept.
TEST_F(CompileCtx, SecondInputIsRefused) {
    EXPECT_EQ(tirvo_compile_set_input(&ctx, stdin, "first"), 0);
    EXPECT_EQ(tirvo_compile_set_input(&ctx, stdin, "second"), 1);
    EXPECT_STREQ(ctx.input_name, "first");
    ctx.input_file = nullptr; // stdin is never closed, but keep the fixture tidy
}

// Validation reports the first missing piece in a fixed order: 7 for no input name, 8 for no input
// file, 9 for no output. Either a syntax check alone or an output file name is enough to pass.
TEST_F(CompileCtx, ValidateCodes) {
    EXPECT_EQ(tirvo_compile_validate(&ctx), 7);
    ctx.input_name = "x";
    EXPECT_EQ(tirvo_compile_validate(&ctx), 8);
    ctx.input_file = stdin;
    EXPECT_EQ(tirvo_compile_validate(&ctx), 9);
    tirvo_compile_set_syntax_check(&ctx);
    EXPECT_EQ(tirvo_compile_validate(&ctx), 0);
    ctx.flags.syntax_check = 0;
    tirvo_compile_set_dfa_file_name(&ctx, "out.fp");
    EXPECT_EQ(tirvo_compile_validate(&ctx), 0);
    ctx.input_file = nullptr;
}

// The sizes fall on both sides of 16384 and well above it. Each block is filled with 0xab after
// the check, so memory handed out again would fail the next block's zero test unless it is zeroed
// once more.
TEST_F(CompileCtx, ZallocGivesZeroedAlignedBlocksOfEverySize) {
    for (std::size_t n : {1u, 7u, 16u, 100u, 16383u, 16385u, 70000u, 1u << 20}) {
        auto *p = static_cast<unsigned char *>(tirvo_compile_zalloc(&ctx, n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(p[i], 0) << "n=" << n << " i=" << i;
        std::memset(p, 0xab, n);
    }
    EXPECT_EQ(ctx.error, 0);
}

// This counts the mallocs that still succeed, using a post-decrement. With 1, the first call sees
// 1 > 0 and allocates; the second sees 0 and returns null.
int failing_after = 0;
void *limited_malloc(std::size_t n) {
    return failing_after-- > 0 ? std::malloc(n) : nullptr;
}

// The one allowed malloc serves the 100-byte block. The 1 MiB request needs another malloc, which
// fails, so zalloc returns null and sets error 2.
TEST_F(CompileCtx, ExhaustedPoolSetsErrorTwo) {
    tirvo_pool_release_all(&ctx.pool);
    failing_after = 1;
    tirvo_pool_setup(&ctx.pool, limited_malloc, std::free);
    EXPECT_NE(tirvo_compile_zalloc(&ctx, 100), nullptr);
    EXPECT_EQ(ctx.error, 0);
    EXPECT_EQ(tirvo_compile_zalloc(&ctx, 1 << 20), nullptr);
    EXPECT_EQ(ctx.error, 2);
}

// release_all frees the memory but keeps the pool set up, so it can allocate again without a new
// setup.
TEST_F(CompileCtx, ReleaseLeavesThePoolUsable) {
    ASSERT_NE(tirvo_compile_zalloc(&ctx, 1000), nullptr);
    tirvo_pool_release_all(&ctx.pool);
    EXPECT_NE(tirvo_compile_zalloc(&ctx, 1000), nullptr);
}

// Blocks the counting allocation functions hold, for the rollback test.
std::set<void *> live_chunks;
// Each block these functions hold is tracked in live_chunks, so the test can compare exactly which
// blocks survive a rollback.
void *counted_malloc(std::size_t n) {
    void *p = std::malloc(n);
    live_chunks.insert(p);
    return p;
}
void counted_free(void *p) {
    live_chunks.erase(p);
    std::free(p);
}

// A rollback gives back exactly what came after the mark: new chunks, blocks
// of their own linked behind the chunk that was newest, and the bump space;
// what came before stays and is written on afterwards without harm. Each
// case allocates (size, count) pairs before and after the mark.
TEST(CompilePool, RollbackReleasesWhatCameAfterTheMark) {
    struct rollback_case {
        const char *name;
        std::vector<std::pair<std::size_t, int>> before, after;
    } const cases[] = {
        {"EmptyPool", {}, {{100, 3}, {40000, 2}, {100, 1000}}},
        {"InsideOneChunk", {{100, 3}}, {{100, 3}}},
        {"NewChunks", {{100, 3}}, {{1000, 200}}},
        {"OwnBlocksBehindTheHead", {{100, 3}, {40000, 1}}, {{40000, 3}, {100, 2}}},
        {"OwnBlocksBehindNewChunks", {{100, 3}}, {{1000, 100}, {50000, 2}, {1000, 100}}},
    };
    // Each case uses a pool of its own, so the held set starts empty apart from what the case
    // allocates.
    for (const rollback_case &c : cases) {
        SCOPED_TRACE(c.name);
        tirvo_pool pool;
        tirvo_pool_setup(&pool, counted_malloc, counted_free);
        std::vector<char *> old_blocks;
        for (auto [n, k] : c.before)
            for (int i = 0; i < k; ++i) {
                old_blocks.push_back(static_cast<char *>(tirvo_pool_alloc(&pool, n)));
                // Only the first 64 bytes are stamped; after the rollback, the test checks that
                // they are untouched.
                std::memset(old_blocks.back(), 0x5a, n < 64 ? n : 64);
            }
        // This snapshot holds the blocks that existed at the mark. A rollback must leave exactly
        // these.
        const std::set<void *> held = live_chunks;
        const tirvo_pool_mark mark = tirvo_pool_get_mark(&pool);
        char *first_after = nullptr;
        for (auto [n, k] : c.after)
            for (int i = 0; i < k; ++i) {
                auto *p = static_cast<char *>(tirvo_pool_alloc(&pool, n));
                std::memset(p, 0xa5, n);
                if (!first_after)
                    first_after = p;
            }
        tirvo_pool_rollback(&pool, mark);
        EXPECT_EQ(live_chunks, held);
        // The bump space after the mark is handed out again (a pool that
        // was empty gets a fresh chunk).
        if (!c.before.empty() && c.after.front().first < 1000) {
            // The first small allocation after the mark came from the restored bump space, so the
            // same size must get the same address back.
            EXPECT_EQ(tirvo_pool_alloc(&pool, c.after.front().first), first_after);
        }
        for (char *p : old_blocks)
            EXPECT_EQ(p[0], 0x5a);
        // release_all also frees the chunks from before the mark, leaving no block live.
        tirvo_pool_release_all(&pool);
        EXPECT_TRUE(live_chunks.empty());
    }
}

// A zeroed pool has state 0, so the pool's own assertion stops the allocation.
TEST(CompilePoolDeathTest, UseBeforeSetUpAborts) {
    tirvo_pool pool{};
    EXPECT_DEATH(tirvo_pool_alloc(&pool, 8), "tirvo_pool: assertion failed: pool->state == 1");
}

// Returning 0 tells the walk to go on.
int collect(uint32_t s, void *user) {
    static_cast<std::vector<uint32_t> *>(user)->push_back(s);
    return 0;
}

// Seven adds, with 5 and 3 repeated, keep five situations; a repeated add still returns 0. The
// walk treats ids as signed: 0x80000000 is the most negative, and 0xffffffff is -1, so both come
// before 0, 3 and 5.
TEST_F(CompileCtx, SituationsAreKeptOnceInSignedOrder) {
    for (uint32_t s : {5u, 0x80000000u, 3u, 5u, 0xffffffffu, 3u, 0u})
        EXPECT_EQ(tirvo_compile_add_situation(&ctx, s), 0);
    EXPECT_EQ(ctx.num_situations, 5);
    std::vector<uint32_t> seen;
    EXPECT_EQ(tirvo_compile_walk_situations(&ctx, collect, &seen), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x80000000u, 0xffffffffu, 0u, 3u, 5u}));
}

// The second call returns 7. The walk hands back that nonzero value and makes no third call.
int stop_at_second(uint32_t, void *user) {
    return ++*static_cast<int *>(user) == 2 ? 7 : 0;
}

TEST_F(CompileCtx, SituationWalkStopsWhenTheCallbackAsks) {
    for (uint32_t s : {1u, 2u, 3u})
        tirvo_compile_add_situation(&ctx, s);
    int calls = 0;
    EXPECT_EQ(tirvo_compile_walk_situations(&ctx, stop_at_second, &calls), 7);
    EXPECT_EQ(calls, 2);
}

// With failing_after at 0, even the first malloc fails. The add returns -1, leaves the count at 0
// and sets error 2.
TEST_F(CompileCtx, SituationWithoutMemoryFails) {
    tirvo_pool_release_all(&ctx.pool);
    failing_after = 0;
    tirvo_pool_setup(&ctx.pool, limited_malloc, std::free);
    EXPECT_EQ(tirvo_compile_add_situation(&ctx, 9), -1);
    EXPECT_EQ(ctx.num_situations, 0);
    EXPECT_EQ(ctx.error, 2);
}

// Outside vgr mode, nothing is printed. In vgr mode, each line printed is num_superstates.
TEST_F(CompileCtx, ProgressIsPrintedOnlyInVgrModeAndAtMostOncePerSecond) {
    ctx.num_superstates = 42;
    testing::internal::CaptureStdout();
    tirvo_compile_report_progress(&ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    tirvo_compile_set_vgr_output(&ctx);
    testing::internal::CaptureStdout();
    tirvo_compile_report_progress(&ctx);
    ctx.num_superstates = 43;
    // Pretend the previous line was printed in this very second.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    // The stored second is set to now, so the next call counts as printed in this same second.
    ctx.progress_second = before;
    tirvo_compile_report_progress(&ctx);
    const bool same_second = static_cast<int64_t>(std::time(nullptr)) == before;
    std::string out = testing::internal::GetCapturedStdout();
    // The second call prints only when the clock moved on in between; when
    // the second changed around the call, either outcome is right.
    if (same_second)
        EXPECT_EQ(out, "42\n");
    else
        EXPECT_TRUE(out == "42\n" || out == "42\n43\n") << out;

    // Moving the stored second five seconds back makes the next call print.
    ctx.progress_second -= 5;
    testing::internal::CaptureStdout();
    tirvo_compile_report_progress(&ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "43\n");
}

} // namespace

namespace {

// Outside vgr mode, the text joins the first and third fields, then the second and fourth, and the
// message is prefixed with the input name. In vgr mode, only the fifth and sixth fields are used,
// with no name.
TEST_F(CompileCtx, LocationTextAndMessagePrefix) {
    tirvo_location loc{3, 7, 4, 12, 40, 55};
    char buf[TIRVO_LOCATION_TEXT_SIZE];
    ctx.input_name = "fp.txt";
    EXPECT_STREQ(tirvo_location_text(&ctx, &loc, buf), "3-4,7-12");
    testing::internal::CaptureStderr();
    tirvo_loc_message(&ctx, &loc, "too large bound\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fp.txt:3-4,7-12: too large bound\n");

    tirvo_compile_set_vgr_output(&ctx);
    EXPECT_STREQ(tirvo_location_text(&ctx, &loc, buf), "40-55");
    testing::internal::CaptureStderr();
    tirvo_loc_message(&ctx, &loc, "expected integer, got %s\n", "09");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "40-55: expected integer, got 09\n");
}

// Each field takes 11 characters, so the text is 23 + 1 + 23 = 47 characters, and the buffer must
// hold these plus the terminator.
TEST_F(CompileCtx, LongestLocationTextsFitTheBuffer) {
    tirvo_location loc{-2000000000, -2000000000, -2000000000,
                       -2000000000, -2000000000, -2000000000};
    char buf[TIRVO_LOCATION_TEXT_SIZE];
    EXPECT_EQ(std::strlen(tirvo_location_text(&ctx, &loc, buf)), 47u);
    tirvo_compile_set_vgr_output(&ctx);
    EXPECT_STREQ(tirvo_location_text(&ctx, &loc, buf), "-2000000000--2000000000");
}

} // namespace
