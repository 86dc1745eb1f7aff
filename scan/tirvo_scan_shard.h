// Sharding a scan: one run takes only its share of the streams, so that a
// scheduler can split one large capture, or a folder of them, over several
// runs whose lines together are those of one whole run.
//
// A capture's streams are shared out by flow: both directions of a TCP
// connection or a UDP flow (and every connection between the same two
// endpoints) hash alike, whichever way a packet goes, so a connection is
// never split between runs. Other inputs are shared out whole, by their name
// as given.
//
// The hash is fixed, so that runs on different machines agree: 64-bit FNV-1a
// over a key, then the 64-bit finaliser of splitmix64 (FNV-1a alone leaves
// its low bits, which the remainder reads, poorly mixed for keys that differ
// in one byte). A flow's key is the IP protocol number (6 or 17), then its
// two endpoints, the lower first, each as the address in network byte order
// (4 or 16 bytes) followed by the port in network byte order; endpoints
// compare byte by byte. An input's key is its name's bytes. Shard K of N
// (1 <= K <= N) takes what hashes to K - 1 modulo N.
#ifndef TIRVO_SCAN_TIRVO_SCAN_SHARD_H
#define TIRVO_SCAN_TIRVO_SCAN_SHARD_H

#include <cstdint>
#include <span>
#include <string_view>

// Shard `k` of `n`; n == 0 takes everything.
struct tirvo_scan_shard {
    uint32_t k = 0;
    uint32_t n = 0;

    // Whether this shard takes what hashes to `hash`.
    bool takes(uint64_t hash) const { return n == 0 || hash % n == k - 1; }
};

// The hash of an input named `name`.
uint64_t tirvo_scan_name_hash(std::string_view name);

// The hash of the flow between endpoints a and b of IP protocol `protocol`,
// whichever is the source; addresses are 4 or 16 bytes in network byte order.
uint64_t tirvo_scan_flow_hash(uint8_t protocol, std::span<const uint8_t> addr_a, uint16_t port_a,
                              std::span<const uint8_t> addr_b, uint16_t port_b);

#endif
