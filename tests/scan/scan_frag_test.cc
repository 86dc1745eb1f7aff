// The IP fragment reassembler: whole datagrams pass, fragments in any order
// give back the datagram they were cut from, bytes that arrived first win an
// overlap, contradicting fragments drop their datagram, and the bounds on
// datagrams held and on their age drop the oldest.
#include "scan/tirvo_scan_frag.h"
#include "tests/scan/capture_maker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr tirvo_scan_frag_result W = tirvo_scan_frag_whole, H = tirvo_scan_frag_held,
                                 A = tirvo_scan_frag_assembled, D = tirvo_scan_frag_dropped;

const std::string V4 = udp4("10.0.0.1", 5353, "10.0.0.2", 53, std::string(40, 'q'), 5);
const std::string V4_OTHER = udp4("10.0.0.1", 5353, "10.0.0.2", 53, std::string(40, 'r'), 6);
const std::string V4_THIRD = udp4("10.0.0.1", 5353, "10.0.0.2", 53, std::string(40, 's'), 7);
const std::string V6 = udp6("2001:db8::1", 4000, "2001:db8::2", 53, std::string(50, 'v'));
const std::vector<std::string> F4 = fragments4(V4, 16); // 48 bytes: 16, 16, 16
// the same id with 8 payload bytes less: its last fragment ends at 40
const std::vector<std::string> F4_SHORT =
    fragments4(udp4("10.0.0.1", 5353, "10.0.0.2", 53, std::string(32, 'q'), 5), 16);
const std::vector<std::string> F4_OTHER = fragments4(V4_OTHER, 16);
const std::vector<std::string> F4_THIRD = fragments4(V4_THIRD, 16);
const std::vector<std::string> F6 = fragments6(V6, 24, 3); // 58 bytes: 24, 24, 10

// The IPv4 fragment `f` with only `n` payload bytes, its length set to match.
std::string shortened4(std::string f, size_t n) {
    f.resize(20 + n);
    f[2] = static_cast<char>(f.size() >> 8);
    f[3] = static_cast<char>(f.size());
    return f;
}

// `f` with payload byte `at` set to `c` (a fragment that lies about bytes).
std::string with_byte(std::string f, size_t header, size_t at, char c) {
    f[header + at] = c;
    return f;
}

struct frag_case {
    const char *what;
    std::vector<std::string> in;                 // datagrams in arrival order
    std::vector<uint64_t> times;                 // arrival times in µs (empty: all 0)
    std::vector<tirvo_scan_frag_result> results; // what each gives
    std::string assembled;                       // the datagram of the last A
    size_t max_pending = 1024;
};

class scan_frag : public ::testing::TestWithParam<frag_case> {};

TEST_P(scan_frag, Reassembles) {
    const frag_case &c = GetParam();
    tirvo_scan_defrag d;
    d.limits.max_pending = c.max_pending;
    std::string last;
    ASSERT_EQ(c.in.size(), c.results.size());
    for (size_t i = 0; i < c.in.size(); ++i) {
        std::vector<uint8_t> out;
        std::span<const uint8_t> ip(reinterpret_cast<const uint8_t *>(c.in[i].data()),
                                    c.in[i].size());
        uint64_t t = c.times.empty() ? 0 : c.times[i];
        EXPECT_EQ(tirvo_scan_defrag_add(&d, ip, t, &out), c.results[i]) << "datagram " << i;
        if (c.results[i] == A)
            last.assign(out.begin(), out.end());
    }
    EXPECT_EQ(last, c.assembled);
}

const frag_case cases[] = {
    {"whole datagrams pass", {V4, V6}, {}, {W, W}, ""},
    {"IPv4 in order", F4, {}, {H, H, A}, V4},
    {"IPv4 in reverse order, a duplicate", {F4[2], F4[1], F4[1], F4[0]}, {}, {H, H, H, A}, V4},
    {"IPv6 out of order", {F6[1], F6[2], F6[0]}, {}, {H, H, A}, V6},
    {"the first bytes win an overlap",
     {F4[0], with_byte(F4[0], 20, 3, 'X'), F4[1], F4[2]},
     {},
     {H, H, H, A},
     V4},
    {"a second end at another length drops the datagram",
     {F4[2], F4_SHORT.back(), F4[0], F4[1]},
     {},
     {H, D, H, H},
     ""},
    {"a non-final fragment of 12 bytes is dropped", {shortened4(F4[0], 12)}, {}, {D}, ""},
    {"a fragment captured short of its length is dropped", {F4[1].substr(0, 30)}, {}, {D}, ""},
    {"datagrams beyond the bound drop the oldest",
     {F4[0], F4_OTHER[0], F4_THIRD[0], F4[1], F4[2], F4_THIRD[1], F4_THIRD[2]},
     {},
     {H, H, H, H, H, H, A},
     V4_THIRD,
     2},
    {"a datagram older than the timeout is dropped",
     {F4[0], F4[1], F4[2], F4_OTHER[0], F4_OTHER[1], F4_OTHER[2]},
     {0, 0, 61000000, 0, 0, 0},
     {H, H, H, H, H, A},
     V4_OTHER},
};

INSTANTIATE_TEST_SUITE_P(Cases, scan_frag, ::testing::ValuesIn(cases));

} // namespace
