// Feeds for the property tests of the engine: a stream given as blocks of
// bytes and special symbols between them, fed to a matcher in every feeding
// mode (whole, random blocks, one byte at a time, cloned at a random step
// with both the source and the copy going on) and with its tables widened
// to 32 bits, each way expected to report the same situations.
#ifndef TIRVO_TESTS_ENGINE_FEEDS_H
#define TIRVO_TESTS_ENGINE_FEEDS_H

#include "tests/runtime/engine/stream_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// One step of a feed: a block of bytes or one special symbol.
struct feed_step {
    std::string bytes;    // a block, when not empty
    uint32_t special = 0; // otherwise the special symbol, 256 to 259 (0 with no bytes: nothing)
    uint64_t gap = 0;     // 256 only: fed as a gap of this many lost bytes when not 0
};

using feed = std::vector<feed_step>;

// Feeds `f` to `e` in every feeding mode and, split, with 32-bit tables,
// each followed by the end symbol; expects (through the test framework)
// every way to give the situations of the whole feed, which it returns.
// `seed` picks the cuts; `what` names the case in a failure.
std::vector<seen> situations_every_way(const fp_engine &e, const feed &f, uint32_t seed,
                                       const std::string &what);

// The text of a feed for failure messages: bytes as they are, special
// symbols as the fingerprint language writes them, a gap as "<gap n>".
std::string feed_text(const feed &f);

// A test that feeds: the engine's thread set up around it, and its error
// stream captured and expected to stay empty.
class FeedProperty : public testing::Test {
  protected:
    captured_streams streams;
    void SetUp() override { ASSERT_EQ(tirvo_eng_thread_init(), 0); }
    void TearDown() override {
        EXPECT_EQ(streams.errors(), "");
        tirvo_eng_thread_uninit();
    }
};

#endif
