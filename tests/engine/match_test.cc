// Matchers and stream feeding: compiled fingerprints fed whole, in blocks and
// byte at a time, with specials, gaps and clones.
#include "tests/engine/stream_fixture.h"

#include <gtest/gtest.h>

namespace {

class Match : public testing::Test {
  protected:
    captured_streams streams;
    void SetUp() override { ASSERT_EQ(tirvo_eng_thread_init(), 0); }
    void TearDown() override { tirvo_eng_thread_uninit(); }
};

TEST_F(Match, Smoke) {
    fp_engine e("(?I{7}).*abc");
    ASSERT_TRUE(e.ready()) << e.error;
    stream_run r(e);
    ASSERT_EQ(r.init_result, 0);
    r.block("xxabcyyabc");
    EXPECT_EQ(r.situations(), (std::vector<seen>{{7, 5}, {7, 10}}));
    EXPECT_EQ(streams.errors(), "");
}

} // namespace
