// Streams read from capture files that the test writes with libtins: TCP
// reassembly (in order, out of order, retransmitted, a hole), two
// connections, both directions, IPv6, a UDP flow, and a file that is not a
// capture.
#include "scan/tirvo_scan_capture.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>
#include <tins/tins.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace Tins;

// Writes packets to a pcap file.
struct capture {
    std::string path;
    // The writer declares the Ethernet link type; each test closes a block scope around the
    // capture, so it is destroyed and the file finished before read_all opens it.
    PacketWriter writer;
    explicit capture(const std::string &p) : path(p), writer(p, DataLinkType<EthernetII>()) {}
    void add(PDU &&pdu) {
        // Each packet gets a default Ethernet header to match the file's link type.
        EthernetII eth;
        eth /= pdu;
        writer.write(eth);
    }
};

// A TCP segment from (src, sport) to (dst, dport).
template <typename IPType, typename Addr>
IPType segment(const Addr &src, uint16_t sport, const Addr &dst, uint16_t dport, uint32_t seq,
               uint32_t ack, uint16_t flags, const std::string &data) {
    TCP tcp(dport, sport);
    tcp.seq(seq);
    tcp.ack_seq(ack);
    tcp.flags(flags);
    IPType ip(dst, src);
    // Without data the segment carries no raw layer, so SYN, FIN and bare ACK packets add nothing
    // to a stream.
    if (data.empty())
        ip /= tcp;
    else
        ip /= tcp / RawPDU(data);
    return ip;
}

// One line per stream as it closes: name, port, and its chunks ("text" or
// <gap N>); "failed" when the capture cannot be opened, and "cut" after the
// lines when it ends early.
std::string read_all(const std::string &path, std::string *error = nullptr) {
    std::string out;
    std::string err;
    // Streams opened but not yet closed, keyed by stream id; the sink callbacks are open, chunk
    // and close.
    std::map<uint64_t, tirvo_scan_stream> open;
    tirvo_scan_sink sink{[&](uint64_t id, const std::string &name, uint32_t dport) {
                             // A stream id must not be opened again while it is still open.
                             EXPECT_EQ(open.count(id), 0u) << id;
                             open[id] = tirvo_scan_stream{name, dport, {}};
                         },
                         [&](uint64_t id, tirvo_scan_chunk &&chunk) {
                             // ASSERT inside a lambda returns only from the lambda, so a chunk for
                             // an unknown stream fails the test without stopping the read.
                             ASSERT_EQ(open.count(id), 1u) << id;
                             open[id].chunks.push_back(std::move(chunk));
                         },
                         [&](uint64_t id) {
                             ASSERT_EQ(open.count(id), 1u) << id;
                             const tirvo_scan_stream &s = open[id];
                             // Produces lines like cap[10.0.0.1.1000>10.0.0.2.80] 80: "abc" <gap
                             // 6>, with the gap size shown in place of data for a gap chunk.
                             out += s.name + " " + std::to_string(s.dport) + ":";
                             for (const tirvo_scan_chunk &c : s.chunks)
                                 out += c.gap ? " <gap " + std::to_string(c.gap) + ">"
                                              : " \"" + c.data + "\"";
                             out += "\n";
                             open.erase(id);
                         }};
    tirvo_scan_capture_result r = tirvo_scan_read_capture(path, "cap", sink, &err);
    // Every opened stream must be closed by the time the read returns, including connections that
    // never sent FIN.
    EXPECT_TRUE(open.empty());
    if (error != nullptr)
        *error = err;
    // An unopened file reports only "failed", whatever lines were collected.
    if (r == tirvo_scan_capture_unopened)
        return "failed";
    return r == tirvo_scan_capture_cut ? out + "cut\n" : out;
}

constexpr uint16_t SYN = TCP::SYN, ACK = TCP::ACK, FIN = TCP::FIN, PSH = TCP::PSH;

TEST(ScanCapture, ReassemblesTcpInOrderOutOfOrderAndRetransmitted) {
    temp_dir dir;
    std::string path = dir.file("scan_tcp.pcap");
    {
        capture cap(path);
        IPv4Address c("10.0.0.1"), s("10.0.0.2");
        auto to_s = [&](uint32_t seq, uint16_t flags, const std::string &d) {
            cap.add(segment<IP>(c, 1234, s, 80, seq, 5001, flags, d));
        };
        auto to_c = [&](uint32_t seq, uint16_t flags, const std::string &d) {
            cap.add(segment<IP>(s, 80, c, 1234, seq, 1001, flags, d));
        };
        // Client data starts at 1001 after the SYN: "GET " covers 1001-1004, "/a" 1005-1006 and "x
        // HTTP" 1007-1012, so the FIN sits at 1013.
        to_s(1000, SYN, "");
        to_c(5000, SYN | ACK, "");
        to_s(1001, ACK, "");
        to_s(1001, PSH | ACK, "GET ");
        to_s(1001, PSH | ACK, "GET ");   // retransmitted
        // This is held until "/a" fills 1005-1006, then delivered joined as "/ax HTTP"; the
        // duplicate "GET " adds nothing.
        to_s(1007, PSH | ACK, "x HTTP"); // out of order: after "/a"
        to_s(1005, PSH | ACK, "/a");
        // Server data starts at 5001 after its SYN; three bytes put its FIN at 5004.
        to_c(5001, PSH | ACK, "200");
        to_s(1013, FIN | ACK, "");
        to_c(5004, FIN | ACK, "");
        to_s(1014, ACK, "");
    }
    std::string got = read_all(path);
    EXPECT_EQ(got, "cap[10.0.0.1.1234>10.0.0.2.80] 80: \"GET \" \"/ax HTTP\"\n"
                   "cap[10.0.0.2.80>10.0.0.1.1234] 1234: \"200\"\n");
}

TEST(ScanCapture, HolesBecomeGapsAndOpenConnectionsEndWithTheCapture) {
    temp_dir dir;
    std::string path = dir.file("scan_hole.pcap");
    {
        capture cap(path);
        IPv4Address a("10.0.0.1"), b("10.0.0.2"), d("10.0.0.3");
        cap.add(segment<IP>(a, 1000, b, 80, 100, 0, SYN, ""));
        cap.add(segment<IP>(a, 2000, d, 25, 700, 0, SYN, ""));
        cap.add(segment<IP>(a, 1000, b, 80, 101, 0, PSH | ACK, "abc"));
        // bytes 104 to 109 never arrive
        cap.add(segment<IP>(a, 1000, b, 80, 110, 0, PSH | ACK, "xyz"));
        cap.add(segment<IP>(a, 2000, d, 25, 701, 0, PSH | ACK, "HELO"));
    }
    // Neither connection sends FIN, yet both directions of each are closed when the capture ends;
    // the reverse directions carried no data and print no chunks.
    EXPECT_EQ(read_all(path), "cap[10.0.0.1.1000>10.0.0.2.80] 80: \"abc\" <gap 6> \"xyz\"\n"
                              "cap[10.0.0.2.80>10.0.0.1.1000] 1000:\n"
                              "cap[10.0.0.1.2000>10.0.0.3.25] 25: \"HELO\"\n"
                              "cap[10.0.0.3.25>10.0.0.1.2000] 2000:\n");
}

TEST(ScanCapture, Ipv6AndUdpFlows) {
    temp_dir dir;
    std::string path = dir.file("scan_v6_udp.pcap");
    {
        capture cap(path);
        IPv6Address a("2001:db8::1"), b("2001:db8::2");
        cap.add(segment<IPv6>(a, 4000, b, 443, 1, 0, SYN, ""));
        cap.add(segment<IPv6>(a, 4000, b, 443, 2, 0, PSH | ACK, "hi"));
        IPv4Address x("192.168.1.1"), y("192.168.1.2");
        cap.add(IP(y, x) / UDP(53, 5353) / RawPDU("q1"));
        cap.add(IP(x, y) / UDP(5353, 53) / RawPDU("r1"));
        cap.add(IP(y, x) / UDP(53, 5353) / RawPDU("q2"));
    }
    // IPv6 addresses appear bracketed in stream names.
    EXPECT_EQ(read_all(path), "cap[[2001:db8::1].4000>[2001:db8::2].443] 443: \"hi\"\n"
                              "cap[[2001:db8::2].443>[2001:db8::1].4000] 4000:\n"
                              "cap[192.168.1.1.5353>192.168.1.2.53] 53: \"q1\" \"q2\"\n"
                              "cap[192.168.1.2.53>192.168.1.1.5353] 5353: \"r1\"\n");
}

TEST(ScanCapture, RefusesWhatIsNotACapture) {
    temp_dir dir;
    std::string path = dir.file("scan_not.pcap");
    ASSERT_TRUE(write_file(path, "this is not a capture\n"));
    std::string error;
    EXPECT_EQ(read_all(path, &error), "failed");
    EXPECT_FALSE(error.empty());
    // A path that cannot be opened also reports "failed".
    EXPECT_EQ(read_all("/nonexistent/x.pcap", &error), "failed");
}

} // namespace
