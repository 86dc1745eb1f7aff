// The shard hash is fixed so that runs on different machines, and tools
// that predict a shard, agree: the values below were worked out apart from
// this code (FNV-1a 64 over the documented key, then splitmix64's
// finaliser).
#include "scan/tirvo_scan_shard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <vector>

namespace {

std::vector<uint8_t> addr(const char *text) {
    std::array<uint8_t, 16> out{};
    if (inet_pton(AF_INET, text, out.data()) == 1)
        return {out.begin(), out.begin() + 4};
    EXPECT_EQ(inet_pton(AF_INET6, text, out.data()), 1) << text;
    return {out.begin(), out.end()};
}

TEST(ScanShard, FlowsHashAlikeInBothDirectionsToTheDocumentedValue) {
    struct row {
        uint8_t protocol;
        const char *a;
        uint16_t port_a;
        const char *b;
        uint16_t port_b;
        uint64_t hash;
    };
    const row rows[] = {
        {6, "10.0.0.1", 1234, "10.0.0.2", 80, 0x853bb9c83935f135u},
        {17, "10.0.0.1", 1234, "10.0.0.2", 80, 0xe3a955017df88794u},
        {6, "2001:db8::1", 40000, "2001:db8::2", 443, 0x9f00f91136ac9059u},
    };
    for (const row &r : rows) {
        std::vector<uint8_t> a = addr(r.a), b = addr(r.b);
        EXPECT_EQ(tirvo_scan_flow_hash(r.protocol, a, r.port_a, b, r.port_b), r.hash) << r.a;
        EXPECT_EQ(tirvo_scan_flow_hash(r.protocol, b, r.port_b, a, r.port_a), r.hash) << r.a;
    }
    // 0x853bb9c83935f135 mod 4 is 1: the second of four shards
    EXPECT_TRUE((tirvo_scan_shard{2, 4}.takes(0x853bb9c83935f135u)));
    EXPECT_FALSE((tirvo_scan_shard{1, 4}.takes(0x853bb9c83935f135u)));
    EXPECT_TRUE(tirvo_scan_shard{}.takes(0x853bb9c83935f135u));
}

TEST(ScanShard, InputsHashByName) {
    EXPECT_EQ(tirvo_scan_name_hash("in.txt"), 0x33c86088ca5aeac0u);
    EXPECT_EQ(tirvo_scan_name_hash(""), 0xf52a15e9a9b5e89bu);
}

} // namespace
