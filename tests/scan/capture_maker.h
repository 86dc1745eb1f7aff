// Builds capture files in memory for the capture tests, the program tests
// and the capture fuzz target's seeds: pcap and pcapng files written byte by
// byte (so that a test can cut a record or lie about a length), frames built
// with libtins, and IPv4 and IPv6 datagrams cut into fragments by hand.
#ifndef TIRVO_TESTS_SCAN_CAPTURE_MAKER_H
#define TIRVO_TESTS_SCAN_CAPTURE_MAKER_H

#include <cstdint>
#include <string>
#include <vector>

// One record of a capture: the frame's bytes and when it was seen.
struct capture_record {
    std::string frame;     // the bytes captured
    uint64_t time_us = 0;  // capture time in microseconds
    uint32_t wire_len = 0; // length on the wire; 0: the frame's length
    uint32_t caplen = 0;   // stored captured length; 0: the frame's length (a lie when not)
};

// Link types used here.
constexpr uint32_t LINK_ETHERNET = 1;
constexpr uint32_t LINK_RAW = 101;
constexpr uint32_t LINK_SLL = 113;

// A classic pcap file (microsecond times, little-endian, snaplen 262144).
std::string pcap_file(const std::vector<capture_record> &records, uint32_t link = LINK_ETHERNET);

// A pcapng file: a section header, one interface, one enhanced packet block
// per record.
std::string pcapng_file(const std::vector<capture_record> &records, uint32_t link = LINK_ETHERNET);

// TCP flags.
constexpr uint16_t TCP_FIN = 1, TCP_SYN = 2, TCP_RST = 4, TCP_PSH = 8, TCP_ACK = 16;

// An IPv4 datagram (no options) carrying a TCP segment, checksums set.
std::string tcp4(const char *src, uint16_t sport, const char *dst, uint16_t dport, uint32_t seq,
                 uint32_t ack, uint16_t flags, const std::string &data, uint16_t ip_id = 1);

// An IPv6 datagram carrying a TCP segment.
std::string tcp6(const char *src, uint16_t sport, const char *dst, uint16_t dport, uint32_t seq,
                 uint32_t ack, uint16_t flags, const std::string &data);

// An IPv4 datagram carrying a UDP datagram.
std::string udp4(const char *src, uint16_t sport, const char *dst, uint16_t dport,
                 const std::string &data, uint16_t ip_id = 1);

// An IPv6 datagram carrying a UDP datagram.
std::string udp6(const char *src, uint16_t sport, const char *dst, uint16_t dport,
                 const std::string &data);

// `ip` (an IPv4 datagram without options) cut into fragments whose payloads
// hold `piece` bytes (a multiple of 8) but the last.
std::vector<std::string> fragments4(const std::string &ip, size_t piece);

// `ip` (an IPv6 datagram without extension headers) cut into fragments with
// fragment id `id`, payloads of `piece` bytes (a multiple of 8) but the last.
std::vector<std::string> fragments6(const std::string &ip, size_t piece, uint32_t id);

// `ip` in an Ethernet frame (type by the IP version), under `vlans` 802.1Q
// tags.
std::string ethernet(const std::string &ip, int vlans = 0);

// A DNS query for `name` (type A), as a UDP payload.
std::string dns_query(const std::string &name, uint16_t id);

#endif
