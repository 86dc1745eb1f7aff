/*
 * Writes pcap and pcapng files byte by byte in little-endian order, builds IPv4 and IPv6 TCP and
 * UDP datagrams through libtins, and cuts datagrams into fragments by hand. put32 and put16 append
 * little-endian fields for the file formats. set_be16 and get_be16 read and patch big-endian
 * network header fields in place. The pieces compose: a datagram from tcp4 or udp4 can be cut by
 * fragments4, wrapped by ethernet, and stored as a capture_record frame for pcap_file or
 * pcapng_file.
 */
#include "tests/scan/capture_maker.h"

#include <tins/tins.h>

namespace {

// Appends the low byte first, so 0xa1b2c3d4 goes out as d4 c3 b2 a1, the byte order both file
// formats declare through their magic numbers.
void put32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

void put16(std::string &out, uint16_t v) {
    out += static_cast<char>(v);
    out += static_cast<char>(v >> 8);
}

// Only the low 16 bits of `v` are kept, and `s` must already hold at least at+2 bytes.
void set_be16(std::string &s, size_t at, size_t v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
}

uint16_t get_be16(const std::string &s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 |
                                 static_cast<uint8_t>(s[at + 1]));
}

std::string bytes_of(Tins::PDU &pdu) {
    Tins::PDU::serialization_type b = pdu.serialize();
    return std::string(b.begin(), b.end());
}

// Sets the IPv4 header checksum of the header at the start of `ip`.
void checksum4(std::string &ip) {
    // The header length is the low nibble of the first byte in 32-bit words, e.g. 0x45 gives 20
    // bytes.
    size_t ihl = (static_cast<uint8_t>(ip[0]) & 0x0fu) * 4;
    // The checksum field must be zero while summing, or its old value would be folded into the new
    // one.
    set_be16(ip, 10, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < ihl; i += 2)
        sum += get_be16(ip, i);
    // Folds carries back in (ones' complement addition): 0x1a005 becomes 0xa005 + 1 = 0xa006.
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    set_be16(ip, 10, ~sum & 0xffff);
}

// A zero caplen means the frame's own size; any other value is written as given, even when it
// disagrees with the frame, so the file can claim more or fewer bytes than follow.
uint32_t caplen_of(const capture_record &r) {
    return r.caplen != 0 ? r.caplen : static_cast<uint32_t>(r.frame.size());
}

uint32_t wire_of(const capture_record &r) {
    return r.wire_len != 0 ? r.wire_len : static_cast<uint32_t>(r.frame.size());
}

} // namespace

std::string pcap_file(const std::vector<capture_record> &records, uint32_t link) {
    std::string out;
    // Classic pcap global header: magic, version 2.4, time zone, timestamp accuracy, snapshot
    // length and link type.
    put32(out, 0xa1b2c3d4);
    put16(out, 2);
    put16(out, 4);
    put32(out, 0); // time zone
    put32(out, 0); // accuracy
    put32(out, 262144);
    put32(out, link);
    for (const capture_record &r : records) {
        // Microseconds split into seconds and the remainder, e.g. 2500000 becomes 2 and 500000.
        put32(out, static_cast<uint32_t>(r.time_us / 1000000));
        put32(out, static_cast<uint32_t>(r.time_us % 1000000));
        put32(out, caplen_of(r));
        put32(out, wire_of(r));
        out += r.frame;
    }
    return out;
}

std::string pcapng_file(const std::vector<capture_record> &records, uint32_t link) {
    std::string out;
    // section header block
    put32(out, 0x0a0d0d0a);
    // Every block carries its total length at both ends; 28 is a section header with no options.
    put32(out, 28);
    put32(out, 0x1a2b3c4d);
    put16(out, 1);
    put16(out, 0);
    put32(out, 0xffffffff); // section length unknown
    put32(out, 0xffffffff);
    put32(out, 28);
    // interface description block
    put32(out, 1);
    put32(out, 20);
    put16(out, static_cast<uint16_t>(link));
    put16(out, 0);
    put32(out, 262144);
    put32(out, 20);
    for (const capture_record &r : records) {
        // Frame data is padded to a 4-byte boundary; the 32 fixed bytes are type, length,
        // interface id, two timestamp halves, the two lengths and the trailing length, so a 5-byte
        // frame gives padded 8 and total 40.
        size_t padded = (r.frame.size() + 3) / 4 * 4;
        uint32_t total = static_cast<uint32_t>(32 + padded);
        put32(out, 6);
        put32(out, total);
        put32(out, 0); // interface 0
        // The 64-bit timestamp is stored high word first in microseconds, the default resolution
        // when the interface block has no options.
        put32(out, static_cast<uint32_t>(r.time_us >> 32));
        put32(out, static_cast<uint32_t>(r.time_us));
        put32(out, caplen_of(r));
        put32(out, wire_of(r));
        out += r.frame;
        out.append(padded - r.frame.size(), '\0');
        put32(out, total);
    }
    return out;
}

std::string tcp4(const char *src, uint16_t sport, const char *dst, uint16_t dport, uint32_t seq,
                 uint32_t ack, uint16_t flags, const std::string &data, uint16_t ip_id) {
    // libtins constructors take the destination first: TCP(dport, sport) and IP(dst, src).
    Tins::TCP tcp(dport, sport);
    tcp.seq(seq);
    tcp.ack_seq(ack);
    tcp.flags(static_cast<Tins::small_uint<12>>(flags));
    Tins::IP ip(dst, src);
    ip.id(ip_id);
    // Checksums and lengths are filled in by libtins when the stack is serialized in bytes_of.
    ip /= tcp;
    // An empty payload adds no layer, leaving a bare TCP header.
    if (!data.empty())
        ip /= Tins::RawPDU(data);
    return bytes_of(ip);
}

std::string tcp6(const char *src, uint16_t sport, const char *dst, uint16_t dport, uint32_t seq,
                 uint32_t ack, uint16_t flags, const std::string &data) {
    Tins::TCP tcp(dport, sport);
    tcp.seq(seq);
    tcp.ack_seq(ack);
    tcp.flags(static_cast<Tins::small_uint<12>>(flags));
    Tins::IPv6 ip(dst, src);
    ip /= tcp;
    if (!data.empty())
        ip /= Tins::RawPDU(data);
    return bytes_of(ip);
}

std::string udp4(const char *src, uint16_t sport, const char *dst, uint16_t dport,
                 const std::string &data, uint16_t ip_id) {
    Tins::IP ip(dst, src);
    ip.id(ip_id);
    // Unlike tcp4, the raw payload layer is added even when `data` is empty.
    ip /= Tins::UDP(dport, sport) / Tins::RawPDU(data);
    return bytes_of(ip);
}

std::string udp6(const char *src, uint16_t sport, const char *dst, uint16_t dport,
                 const std::string &data) {
    Tins::IPv6 ip(dst, src);
    ip /= Tins::UDP(dport, sport) / Tins::RawPDU(data);
    return bytes_of(ip);
}

std::vector<std::string> fragments4(const std::string &ip, size_t piece) {
    const size_t ihl = (static_cast<uint8_t>(ip[0]) & 0x0fu) * 4;
    const std::string header = ip.substr(0, ihl);
    const std::string payload = ip.substr(ihl);
    std::vector<std::string> out;
    // An empty payload yields no fragments at all.
    for (size_t at = 0; at < payload.size(); at += piece) {
        std::string f = header + payload.substr(at, piece);
        // Every fragment but the last gets the more-fragments bit, and the offset counts 8-byte
        // units: with a 28-byte payload and piece 16, the second fragment carries 12 bytes at
        // offset 2.
        bool more = at + piece < payload.size();
        set_be16(f, 2, f.size());
        set_be16(f, 6, (more ? 0x2000u : 0u) | at / 8);
        // Only the header changed, so only its checksum is recomputed; the transport checksum
        // still covers the whole reassembled payload.
        checksum4(f);
        out.push_back(f);
    }
    return out;
}

std::vector<std::string> fragments6(const std::string &ip, size_t piece, uint32_t id) {
    std::string header = ip.substr(0, 40);
    const std::string payload = ip.substr(40);
    // The original next header moves into the fragment header, and the base header's next header
    // becomes 44, the fragment extension header.
    const char next = header[6];
    header[6] = 44;
    std::vector<std::string> out;
    for (size_t at = 0; at < payload.size(); at += piece) {
        bool more = at + piece < payload.size();
        std::string frag(8, '\0');
        frag[0] = next;
        // The offset occupies the top 13 bits in 8-byte units, which equals the byte offset itself
        // when that is a multiple of 8; the low bit is the more-fragments flag.
        set_be16(frag, 2, at | (more ? 1u : 0u));
        for (int i = 0; i < 4; ++i)
            frag[4 + i] = static_cast<char>(id >> (24 - 8 * i));
        std::string f = header + frag + payload.substr(at, piece);
        // Payload length counts the 8-byte fragment header plus this piece, excluding the 40-byte
        // base header.
        set_be16(f, 4, f.size() - 40);
        out.push_back(f);
    }
    return out;
}

std::string ethernet(const std::string &ip, int vlans) {
    std::string f = std::string("\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01", 12);
    // Each tag is TPID 0x8100 followed by a tag control field whose VLAN id is 10, 11, and so on.
    for (int i = 0; i < vlans; ++i)
        f += std::string("\x81\x00\x00", 3) + static_cast<char>(10 + i);
    // The EtherType follows the IP version nibble; an empty or non-6 datagram is labelled IPv4.
    bool v6 = !ip.empty() && (static_cast<uint8_t>(ip[0]) >> 4) == 6;
    f += v6 ? std::string("\x86\xdd", 2) : std::string("\x08\x00", 2);
    return f + ip;
}

std::string dns_query(const std::string &name, uint16_t id) {
    std::string q;
    q += static_cast<char>(id >> 8);
    q += static_cast<char>(id);
    q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    size_t start = 0;
    // Each dot-separated part becomes a length byte followed by its characters, e.g. "a.bc" gives
    // 1 a 2 b c; the terminating zero label comes from the trailing bytes below.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        q += static_cast<char>(dot - start);
        q += name.substr(start, dot - start);
        start = dot + 1;
    }
    // Zero-length root label, then the query type and class.
    q += std::string("\x00\x00\x01\x00\x01", 5);
    return q;
}
