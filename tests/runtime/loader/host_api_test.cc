// The host header's own entries: the version a host can check its header
// against, and the per-kind allocation hook.
#include <tirvo/tirvo.h>

#include "tests/runtime/loader/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(host_api, VersionOfTheLibraryIsTheHeadersAndTheProjects) {
    EXPECT_STREQ(tirvo_version(), TIRVO_VERSION_STRING);
    EXPECT_STREQ(tirvo_version(), TIRVO_PROJECT_VERSION);
    EXPECT_EQ(tirvo_version_number(), TIRVO_VERSION_NUMBER);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", TIRVO_VERSION_MAJOR, TIRVO_VERSION_MINOR,
                  TIRVO_VERSION_PATCH);
    EXPECT_EQ(std::string(text), TIRVO_VERSION_STRING);
}

// A pair set for one kind serves that kind's blocks and no other; a kind out
// of range changes nothing; null functions give the default pair back.
TEST(host_api, OneKindsAllocatorServesThatKindAlone) {
    tirvo_eng_thread_uninit();
    install_counting_allocators();
    restore_default_allocators();
    EXPECT_EQ(tirvo_set_allocator(-1, counting_obtain<0>, counting_release<0>), -1);
    EXPECT_EQ(tirvo_set_allocator(tirvo_alloc_kind_count, counting_obtain<0>, counting_release<0>),
              -1);
    ASSERT_EQ(tirvo_set_allocator(tirvo_alloc_kind_inst_bound,
                                  counting_obtain<tirvo_alloc_kind_inst_bound>,
                                  counting_release<tirvo_alloc_kind_inst_bound>),
              0);
    ASSERT_EQ(tirvo_eng_thread_init(), 0);
    tirvo_eng_thread_uninit();
    EXPECT_EQ(counter.obtains[tirvo_alloc_kind_inst_bound], 1);
    EXPECT_EQ(counter.releases[tirvo_alloc_kind_inst_bound], 1);
    int others = 0;
    for (int k = 0; k < tirvo_alloc_kind_count; ++k)
        if (k != tirvo_alloc_kind_inst_bound)
            others += counter.obtains[k];
    EXPECT_EQ(others, 0);
    ASSERT_EQ(tirvo_set_allocator(tirvo_alloc_kind_inst_bound, nullptr, nullptr), 0);
    ASSERT_EQ(tirvo_eng_thread_init(), 0);
    tirvo_eng_thread_uninit();
    EXPECT_EQ(counter.obtains[tirvo_alloc_kind_inst_bound], 1);
    EXPECT_TRUE(counter.live.empty());
}
