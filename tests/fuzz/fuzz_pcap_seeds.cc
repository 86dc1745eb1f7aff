// Writes the seed corpus of fuzz_pcap into the folder given as the only
// argument: small captures that reach every part of the reader (pcap and
// pcapng, Ethernet with VLAN tags, raw IP and cooked links, a TCP connection
// with a retransmission, a segment out of order and a hole, a connection
// reset and opened again, IPv4 and IPv6 fragments out of order, UDP, and a
// file cut in the middle of a record).
#include "tests/fuzz/fuzz_engine_support.h"
#include "tests/scan/capture_maker.h"
#include "tests/support/temp_file.h"

#include <string>
#include <vector>

namespace {

const char C[] = "10.0.0.1", S[] = "10.0.0.2";

std::vector<capture_record> connection() {
    std::vector<std::string> ips = {
        tcp4(C, 1234, S, 80, 100, 0, TCP_SYN, ""),
        tcp4(S, 80, C, 1234, 500, 101, TCP_SYN | TCP_ACK, ""),
        tcp4(C, 1234, S, 80, 101, 501, TCP_ACK | TCP_PSH, "GET /abc HTTP"),
        tcp4(C, 1234, S, 80, 101, 501, TCP_ACK | TCP_PSH, "GET /abc HTTP"),
        tcp4(C, 1234, S, 80, 120, 501, TCP_ACK | TCP_PSH, "abcd"),
        tcp4(C, 1234, S, 80, 114, 501, TCP_ACK | TCP_PSH, " x12y"),
        tcp4(S, 80, C, 1234, 501, 124, TCP_ACK | TCP_PSH, "ababcdeg"),
        tcp4(C, 1234, S, 80, 140, 501, TCP_ACK | TCP_PSH, "after a hole"),
        tcp4(C, 1234, S, 80, 152, 501, TCP_RST, ""),
        tcp4(C, 1234, S, 80, 900, 0, TCP_SYN, ""),
        tcp4(C, 1234, S, 80, 901, 0, TCP_ACK | TCP_PSH, "abcabc"),
    };
    std::vector<capture_record> out;
    uint64_t t = 1000000;
    for (const std::string &ip : ips)
        out.push_back({ethernet(ip, out.size() % 3 == 0 ? 1 : 0), t += 1000, 0, 0});
    return out;
}

std::vector<capture_record> fragmented() {
    std::vector<capture_record> out;
    std::vector<std::string> f4 =
        fragments4(udp4(C, 5353, S, 53, dns_query("abcabc.x12y.example", 7), 77), 16);
    std::vector<std::string> f6 = fragments6(
        udp6("2001:db8::1", 4000, "2001:db8::2", 53, dns_query("ababcdeg.example", 8)), 16, 99);
    uint64_t t = 2000000;
    for (size_t i = f4.size(); i-- > 0;)
        out.push_back({ethernet(f4[i]), t += 10, 0, 0});
    for (const std::string &f : f6)
        out.push_back({ethernet(f, 2), t += 10, 0, 0});
    out.push_back({ethernet(udp4(C, 5353, S, 53, "x12y")), t += 10, 0, 0});
    return out;
}

std::vector<capture_record> raw_link() {
    return {
        {tcp6("2001:db8::1", 4000, "2001:db8::2", 443, 1, 0, TCP_SYN, ""), 1, 0, 0},
        {tcp6("2001:db8::1", 4000, "2001:db8::2", 443, 2, 0, TCP_PSH | TCP_ACK, "abc"), 2, 0, 0}};
}

} // namespace

int main(int argc, char **argv) {
    std::string dir;
    if (const int status = seed_folder_of(argc, argv, &dir))
        return status;
    std::vector<capture_record> sll;
    for (const capture_record &r : connection())
        sll.push_back({std::string("\x00\x00\x00\x01\x00\x06\x02\x00\x00\x00\x00\x01\x00\x00", 14) +
                           std::string("\x08\x00", 2) +
                           r.frame.substr(r.frame[12] == '\x81' ? 18 : 14),
                       r.time_us, 0, 0});
    std::string cut = pcap_file(connection());
    cut.resize(cut.size() - 20);
    return fuzz_write_seed(dir, "tcp.pcap", pcap_file(connection())) &&
                   fuzz_write_seed(dir, "tcp.pcapng", pcapng_file(connection())) &&
                   fuzz_write_seed(dir, "fragments.pcap", pcap_file(fragmented())) &&
                   fuzz_write_seed(dir, "fragments.pcapng", pcapng_file(fragmented())) &&
                   fuzz_write_seed(dir, "raw.pcap", pcap_file(raw_link(), LINK_RAW)) &&
                   fuzz_write_seed(dir, "sll.pcap", pcap_file(sll, LINK_SLL)) &&
                   fuzz_write_seed(dir, "cut.pcap", cut)
               ? 0
               : 1;
}
