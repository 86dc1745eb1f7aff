// Matching on several threads over one agent gives what one thread gives.
//
// The seed fingerprints, bound as one matchable of one agent, scan a set of
// streams (the seeds' streams in a shuffled order between random bytes, in
// random blocks, with specials and gaps): once on the calling thread, and
// once on four threads that take every fourth stream, each with its own
// thread set-up and its own shared frame (zeroed before every stream, so
// that every stream starts alike). The situations of every stream must be
// the same. Then tirvo_scan scans the same streams with -j 4 and with -j 1,
// and must print the same lines. The suite runs this test in the
// ThreadSanitizer build (preset tsan) too, where a data race fails it.
#include "tests/runtime/engine/seed_fingerprints.h"
#include "tests/runtime/engine/stream_fixture.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int NUM_STREAMS = 16;
constexpr int NUM_THREADS = 4;

// One step of feeding a stream.
struct step {
    std::string data; // a block, or empty for a special or a gap
    uint32_t special; // 256-259, or 0
    uint64_t gap;     // missing bytes, or 0
};

std::vector<step> make_stream(std::mt19937 &rng, std::string *bytes) {
    std::vector<size_t> order(seed_fingerprints().size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::string s;
    for (size_t i : order) {
        for (int n = static_cast<int>(rng() % 64); n > 0; --n)
            s += static_cast<char>(rng() % 128);
        s.append(seed_fingerprints()[i].stream, seed_fingerprints()[i].stream_size);
    }
    *bytes = s;
    std::vector<step> steps;
    for (size_t at = 0; at < s.size();) {
        const size_t n = std::min<size_t>(1 + rng() % 40, s.size() - at);
        steps.push_back({s.substr(at, n), 0, 0});
        at += n;
        if (rng() % 8 == 0)
            steps.push_back({{}, 258 + static_cast<uint32_t>(rng() % 2), 0});
        if (rng() % 16 == 0)
            steps.push_back({{}, 0, 1 + rng() % 5});
    }
    steps.push_back({{}, 257, 0});
    return steps;
}

struct recorder {
    std::vector<seen> seen_list;
    uint64_t offset = 0;
};

int record(void *user, uint32_t value, uint16_t pos) {
    auto *r = static_cast<recorder *>(user);
    if (value != TIRVO_EVENT_NEW_MAX_PARALLEL && value != TIRVO_EVENT_PARALLEL_LIMIT)
        r->seen_list.push_back({value, r->offset + pos});
    return 0;
}

// Scans one stream with the calling thread's set-up and `frame`.
std::vector<seen> scan(const fp_engine &e, void *frame, const std::vector<step> &steps) {
    std::memset(frame, 0, static_cast<size_t>(tirvo_agent_shared_frame_size(e.agent)));
    tirvo_matcher m;
    recorder r;
    if (tirvo_matcher_init(&m, e.matchable) != 0)
        return {{0xFFFFFFFFu, 0}};
    for (const step &s : steps) {
        tirvo_eng_set_stream_offset(static_cast<int64_t>(r.offset));
        if (!s.data.empty()) {
            tirvo_match_block(e.agent, frame, &m, nullptr,
                              reinterpret_cast<const uint8_t *>(s.data.data()), s.data.size(),
                              record, &r);
            r.offset += s.data.size();
        } else if (s.special) {
            tirvo_match_special(e.agent, frame, &m, nullptr, s.special, record, &r);
        } else {
            tirvo_match_gap(e.agent, frame, &m, nullptr, s.gap, record, &r);
            r.offset += s.gap;
        }
    }
    tirvo_matcher_uninit(&m);
    return r.seen_list;
}

std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const seed_fingerprint &s : seed_fingerprints())
        out.emplace_back(s.text);
    return out;
}

struct thread_test : ::testing::Test {
    captured_streams streams;
    fp_engine e{texts()};
    std::vector<std::vector<step>> plans;
    std::vector<std::string> bytes;

    void SetUp() override {
        ASSERT_TRUE(e.ready()) << e.error;
        std::mt19937 rng(4);
        bytes.resize(NUM_STREAMS);
        for (int i = 0; i < NUM_STREAMS; ++i)
            plans.push_back(make_stream(rng, &bytes[static_cast<size_t>(i)]));
    }
};

TEST_F(thread_test, FourThreadsOverOneAgentFindWhatOneFinds) {
    std::vector<std::vector<seen>> one(NUM_STREAMS), four(NUM_STREAMS);
    ASSERT_EQ(tirvo_eng_thread_init(), 0);
    for (int i = 0; i < NUM_STREAMS; ++i)
        one[static_cast<size_t>(i)] = scan(e, e.shared, plans[static_cast<size_t>(i)]);
    tirvo_eng_thread_uninit();

    std::vector<std::thread> threads;
    for (int t = 0; t < NUM_THREADS; ++t)
        threads.emplace_back([&, t] {
            if (tirvo_eng_thread_init() != 0)
                return;
            void *frame = tirvo_agent_new_shared_frame(e.agent);
            for (int i = t; frame && i < NUM_STREAMS; i += NUM_THREADS)
                four[static_cast<size_t>(i)] = scan(e, frame, plans[static_cast<size_t>(i)]);
            tirvo_agent_free_shared_frame(frame);
            tirvo_eng_thread_uninit();
        });
    for (std::thread &t : threads)
        t.join();
    size_t total = 0;
    for (int i = 0; i < NUM_STREAMS; ++i) {
        EXPECT_EQ(four[static_cast<size_t>(i)], one[static_cast<size_t>(i)]) << "stream " << i;
        total += one[static_cast<size_t>(i)].size();
    }
    EXPECT_GT(total, static_cast<size_t>(NUM_STREAMS) * 10);
}

#ifdef TIRVO_SCAN_PATH
// The situation lines of `text`, sorted. The events of parallel contexts are
// left out: which stream first reaches a new maximum depends on how the
// threads interleave.
std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find(": event ") == std::string::npos)
            lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(thread_test, ScanWithFourThreadsPrintsWhatOneThreadPrints) {
    std::vector<std::string> args = {TIRVO_SCAN_PATH, "-b", "7", "--random-blocks=3"};
    for (size_t i = 0; i < seed_fingerprints().size(); ++i) {
        args.push_back("-F");
        args.push_back(e.dir.file("fp" + std::to_string(i) + ".out"));
    }
    for (int i = 0; i < NUM_STREAMS; ++i) {
        const std::string path = e.dir.file("stream" + std::to_string(i));
        ASSERT_TRUE(write_file(path, bytes[static_cast<size_t>(i)]));
        args.push_back(path);
    }
    const run_result one = run_program(args);
    args.insert(args.begin() + 1, {"-j", "4"});
    const run_result four = run_program(args);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(four.status, 0) << four.err;
    EXPECT_GT(sorted_lines(one.out).size(), static_cast<size_t>(NUM_STREAMS) * 10);
    EXPECT_EQ(sorted_lines(four.out), sorted_lines(one.out));
}
#endif

} // namespace
