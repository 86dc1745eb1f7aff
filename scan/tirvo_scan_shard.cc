/*
 * Turns an input's name, or a flow's protocol and two endpoints, into the 64-bit value that a
 * shard's `takes` reads. For a flow, each endpoint becomes a fixed-size key of address then port,
 * and the two keys are put in order before hashing, so both directions give the same value. Both
 * hashes run FNV-1a over their key and then pass through `finish`.
 */
#include "scan/tirvo_scan_shard.h"

#include <algorithm>
#include <array>

namespace {

// Each byte is XORed in and then multiplied by the FNV prime. Passing `h` back in lets the flow
// hash feed the protocol and both endpoints as one key.
uint64_t fnv1a(uint64_t h, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3u;
    }
    return h;
}

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325u;

// The xor-shift and multiply rounds spread every input bit over the low bits that `hash % n`
// reads.
uint64_t finish(uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9u;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebu;
    h ^= h >> 31;
    return h;
}

// An endpoint's part of a flow key: the address, then the port, both in
// network byte order. Hashed for every packet, so kept off the heap.
struct endpoint_key {
    std::array<uint8_t, 18> bytes{};
    size_t size = 0;

    endpoint_key(std::span<const uint8_t> addr, uint16_t port) {
        // The address is cut to 16 bytes so that the two port bytes always fit the 18-byte array.
        // An IPv4 endpoint ends with size 6 and an IPv6 endpoint with size 18.
        size = std::min(addr.size(), size_t{16});
        std::copy_n(addr.begin(), size, bytes.begin());
        bytes[size++] = static_cast<uint8_t>(port >> 8);
        bytes[size++] = static_cast<uint8_t>(port & 0xff);
    }
    std::span<const uint8_t> view() const { return std::span(bytes.data(), size); }
    bool operator<(const endpoint_key &o) const {
        return std::lexicographical_compare(bytes.begin(), bytes.begin() + size, o.bytes.begin(),
                                            o.bytes.begin() + o.size);
    }
};

} // namespace

uint64_t tirvo_scan_name_hash(std::string_view name) {
    return finish(
        fnv1a(FNV_OFFSET, std::span(reinterpret_cast<const uint8_t *>(name.data()), name.size())));
}

uint64_t tirvo_scan_flow_hash(uint8_t protocol, std::span<const uint8_t> addr_a, uint16_t port_a,
                              std::span<const uint8_t> addr_b, uint16_t port_b) {
    endpoint_key a(addr_a, port_a);
    endpoint_key b(addr_b, port_b);
    // The lower endpoint goes first, so (A, B) and (B, A) hash alike; equal endpoints stay as they
    // are.
    if (b < a)
        std::swap(a, b);
    uint64_t h = fnv1a(FNV_OFFSET, std::span(&protocol, 1));
    h = fnv1a(h, a.view());
    return finish(fnv1a(h, b.view()));
}
