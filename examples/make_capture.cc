// Writes the example capture examples/http_admin.pcap: one TCP connection
// from 192.0.2.10:40000 to 192.0.2.80:80 whose client sends a GET of an
// administration page in two segments and whose server answers 403.
//
//     make_capture OUTPUT.pcap
#include <tins/tins.h>

#include <cstdio>
#include <string>

namespace {

using namespace Tins;

// Writes one segment inside an Ethernet frame.
void put(PacketWriter &w, const char *src, uint16_t sport, const char *dst, uint16_t dport,
         uint32_t seq, uint32_t ack, uint16_t flags, const std::string &data) {
    // libtins takes the destination port before the source port, and the IP constructor likewise
    // takes the destination first, so put's arguments are swapped here.
    TCP tcp(dport, sport);
    tcp.seq(seq);
    tcp.ack_seq(ack);
    tcp.flags(flags);
    EthernetII eth;
    // Handshake and teardown segments carry no payload, so no raw layer is appended for them.
    if (data.empty())
        eth /= IP(dst, src) / tcp;
    else
        eth /= IP(dst, src) / tcp / RawPDU(data);
    w.write(eth);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_capture OUTPUT.pcap\n");
        return 2;
    }
    PacketWriter w(argv[1], DataLinkType<EthernetII>());
    const char *c = "192.0.2.10", *s = "192.0.2.80";
    // The request is split inside "HTTP", so that word only appears when both segments are joined.
    const std::string part1 = "GET /admin/users HTT";
    const std::string part2 = "P/1.1\r\nHost: example\r\n\r\n";
    const std::string answer = "HTTP/1.1 403 Forbidden\r\n\r\n";
    // The SYN uses one sequence number, so the client's data starts at 1001 and its second part at
    // 1001 + 20 = 1021.
    uint32_t cs = 1000, ss = 5000;
    put(w, c, 40000, s, 80, cs, 0, TCP::SYN, "");
    put(w, s, 80, c, 40000, ss, cs + 1, TCP::SYN | TCP::ACK, "");
    put(w, c, 40000, s, 80, cs + 1, ss + 1, TCP::ACK, "");
    put(w, c, 40000, s, 80, cs + 1, ss + 1, TCP::PSH | TCP::ACK, part1);
    put(w, c, 40000, s, 80, cs + 1 + part1.size(), ss + 1, TCP::PSH | TCP::ACK, part2);
    // 1021 + 24 bytes of part2 gives 1045, the client's next sequence number.
    uint32_t cend = cs + 1 + static_cast<uint32_t>(part1.size() + part2.size());
    put(w, s, 80, c, 40000, ss + 1, cend, TCP::PSH | TCP::ACK, answer);
    uint32_t send = ss + 1 + static_cast<uint32_t>(answer.size());
    put(w, c, 40000, s, 80, cend, send, TCP::FIN | TCP::ACK, "");
    // Each FIN uses one sequence number, so the other side acknowledges cend + 1.
    put(w, s, 80, c, 40000, send, cend + 1, TCP::FIN | TCP::ACK, "");
    put(w, c, 40000, s, 80, cend + 1, send + 1, TCP::ACK, "");
    return 0;
}
