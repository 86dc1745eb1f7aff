#include "scan/tirvo_scan_capture.h"
#include "scan/tirvo_scan_frag.h"
#include "scan/tirvo_scan_shard.h"

#include <pcap/pcap.h>
#include <tins/tcp_ip/stream_follower.h>
#include <tins/tins.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <unistd.h>

namespace {

using Tins::TCPIP::Flow;
using Tins::TCPIP::Stream;
using Tins::TCPIP::StreamFollower;

uint16_t be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// "ADDR.PORT", with an IPv6 address in brackets.
template <typename Addr>
std::string endpoint(const Addr &addr, uint16_t port, bool v6) {
    std::string a = addr.to_string();
    return (v6 ? "[" + a + "]" : a) + "." + std::to_string(port);
}

// The IP datagram inside an Ethernet-style payload of type `type` at `p`:
// itself for IPv4 and IPv6, empty otherwise.
std::span<const uint8_t> ip_of_type(uint16_t type, std::span<const uint8_t> p) {
    return type == 0x0800 || type == 0x86dd ? p : std::span<const uint8_t>();
}

// The IP datagram of an Ethernet frame, under any number of VLAN tags.
std::span<const uint8_t> ip_of_ethernet(std::span<const uint8_t> f) {
    if (f.size() < 14)
        return {};
    uint16_t type = be16(&f[12]);
    size_t at = 14;
    while ((type == 0x8100 || type == 0x88a8 || type == 0x9100) && at + 4 <= f.size()) {
        type = be16(&f[at + 2]);
        at += 4;
    }
    return ip_of_type(type, f.subspan(at));
}

// The IP datagram of a BSD loopback frame: a 4-byte address family, in the
// byte order of the capturing host (DLT_NULL) or in network order (DLT_LOOP).
std::span<const uint8_t> ip_of_loopback(std::span<const uint8_t> f, bool network_order) {
    if (f.size() < 4)
        return {};
    uint32_t family =
        network_order ? uint32_t{f[0]} << 24 | uint32_t{f[1]} << 16 | uint32_t{f[2]} << 8 | f[3]
                      : uint32_t{f[3]} << 24 | uint32_t{f[2]} << 16 | uint32_t{f[1]} << 8 | f[0];
    if (family > 0xffff) // the other byte order
        family = (family >> 24) | ((family >> 8) & 0xff00);
    bool ip = family == 2 || family == 24 || family == 28 || family == 30;
    return ip ? f.subspan(4) : std::span<const uint8_t>();
}

// A datagram of a raw-IP link: IPv4 or IPv6 by its version.
std::span<const uint8_t> ip_of_raw(std::span<const uint8_t> f) {
    if (f.empty() || (f[0] >> 4 != 4 && f[0] >> 4 != 6))
        return {};
    return f;
}

// The link types this reader takes apart itself; the rest that it knows go
// through libtins.
bool own_link_type(int dlt) {
    switch (dlt) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_NULL:
    case DLT_LOOP:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        return true;
    default:
        return false;
    }
}

bool tins_link_type(int dlt) {
    return dlt == DLT_IEEE802_11 || dlt == DLT_IEEE802_11_RADIO || dlt == DLT_PPI;
}

// The IP datagram of a frame of link type `dlt`; empty when there is none.
// Frames that libtins takes apart are serialised from its IP layer into
// `store`.
std::span<const uint8_t> ip_of_frame(int dlt, std::span<const uint8_t> f,
                                     std::vector<uint8_t> *store) {
    switch (dlt) {
    case DLT_EN10MB:
        return ip_of_ethernet(f);
    case DLT_LINUX_SLL:
        return f.size() < 16 ? std::span<const uint8_t>() : ip_of_type(be16(&f[14]), f.subspan(16));
    case DLT_LINUX_SLL2:
        return f.size() < 20 ? std::span<const uint8_t>() : ip_of_type(be16(&f[0]), f.subspan(20));
    case DLT_NULL:
        return ip_of_loopback(f, false);
    case DLT_LOOP:
        return ip_of_loopback(f, true);
    default:
        break;
    }
    if (own_link_type(dlt))
        return ip_of_raw(f);
    std::unique_ptr<Tins::PDU> pdu;
    auto size = static_cast<uint32_t>(f.size());
    if (dlt == DLT_IEEE802_11_RADIO)
        pdu = std::make_unique<Tins::RadioTap>(f.data(), size);
    else if (dlt == DLT_PPI)
        pdu = std::make_unique<Tins::PPI>(f.data(), size);
    else
        pdu.reset(Tins::Dot11::from_bytes(f.data(), size));
    if (pdu == nullptr)
        return {};
    const Tins::PDU *ip = pdu->find_pdu<Tins::IP>();
    if (ip == nullptr)
        ip = pdu->find_pdu<Tins::IPv6>();
    if (ip == nullptr)
        return {};
    *store = const_cast<Tins::PDU *>(ip)->serialize();
    return *store;
}

// The two streams of one TCP connection while it is followed.
struct connection {
    uint64_t to_server; // stream id, client to server
    uint64_t to_client; // stream id, server to client
    uint64_t order;     // when it began, for the end of the capture
};

// Hands on the data still buffered behind holes of `flow`: a gap for every
// hole, then the data; overlaps with data already delivered are cut.
void flush_holes(const Flow &flow, uint64_t id, const tirvo_scan_sink &sink) {
    uint32_t expected = flow.sequence_number();
    for (const auto &[seq, payload] : flow.buffered_payload()) {
        uint32_t ahead = seq - expected; // modulo 2^32, as sequence numbers are
        size_t skip = 0;
        if (ahead >= 0x80000000u) { // starts before `expected`: overlap
            skip = static_cast<size_t>(expected - seq);
            if (skip >= payload.size())
                continue;
            ahead = 0;
        }
        if (ahead != 0)
            sink.chunk(id, tirvo_scan_chunk{std::string(), ahead});
        sink.chunk(
            id, tirvo_scan_chunk{
                    std::string(payload.begin() + static_cast<ptrdiff_t>(skip), payload.end()), 0});
        expected = seq + static_cast<uint32_t>(payload.size());
    }
}

// Reads one capture.
class reader {
  public:
    reader(const std::string &name, const tirvo_scan_sink &sink, tirvo_scan_shard shard)
        : name_(name), sink_(sink), shard_(shard) {
        follower_.follow_partial_streams(true);
        follower_.new_stream_callback([this](Stream &s) { on_new(s); });
        follower_.stream_termination_callback(
            [this](Stream &s, StreamFollower::TerminationReason) { finish(s); });
    }

    // Takes one frame of link type `dlt` captured at `now_us`.
    void frame(int dlt, std::span<const uint8_t> f, uint64_t now_us) {
        std::vector<uint8_t> store;
        std::span<const uint8_t> ip = ip_of_frame(dlt, f, &store);
        if (ip.empty())
            return;
        std::vector<uint8_t> whole;
        switch (tirvo_scan_defrag_add(&defrag_, ip, now_us, &whole)) {
        case tirvo_scan_frag_whole:
            break;
        case tirvo_scan_frag_assembled:
            ip = whole;
            break;
        default:
            return;
        }
        auto size = static_cast<uint32_t>(ip.size());
        std::unique_ptr<Tins::PDU> pdu;
        if (ip[0] >> 4 == 4)
            pdu = std::make_unique<Tins::IP>(ip.data(), size);
        else
            pdu = std::make_unique<Tins::IPv6>(ip.data(), size);
        Tins::Timestamp ts(std::chrono::microseconds(static_cast<int64_t>(now_us)));
        Tins::Packet pkt(pdu.release(), ts, Tins::Packet::own_pdu());
        packet(pkt);
    }

    // Closes every stream still open, at the end of the capture.
    void end() {
        std::vector<std::pair<uint64_t, Stream *>> open;
        for (auto &[stream, conn] : connections_)
            open.emplace_back(conn.order, stream);
        std::sort(open.begin(), open.end());
        for (auto &[order, stream] : open)
            finish(*stream);
        for (uint64_t id : udp_order_)
            sink_.close(id);
        udp_order_.clear();
        udp_.clear();
    }

  private:
    // Whether the flow of `pdu` between ports `sport` and `dport` of IP
    // protocol `protocol` is in this reader's shard. Packets of other
    // shards are dropped before TCP reassembly, which they would only cost.
    bool in_shard(const Tins::PDU *pdu, uint8_t protocol, uint16_t sport, uint16_t dport) const {
        if (shard_.n == 0)
            return true;
        if (const Tins::IP *ip = pdu->find_pdu<Tins::IP>()) {
            // the conversion gives the address as stored: network byte order
            uint32_t src = ip->src_addr(), dst = ip->dst_addr();
            uint8_t s[4], d[4];
            std::memcpy(s, &src, 4);
            std::memcpy(d, &dst, 4);
            return shard_.takes(tirvo_scan_flow_hash(protocol, s, sport, d, dport));
        }
        if (const Tins::IPv6 *ip6 = pdu->find_pdu<Tins::IPv6>()) {
            Tins::IPv6Address src = ip6->src_addr(), dst = ip6->dst_addr();
            return shard_.takes(tirvo_scan_flow_hash(
                protocol, std::span(src.begin(), Tins::IPv6Address::address_size), sport,
                std::span(dst.begin(), Tins::IPv6Address::address_size), dport));
        }
        return false;
    }

    void packet(Tins::Packet &pkt) {
        Tins::PDU *pdu = pkt.pdu();
        if (const Tins::TCP *tcp = pdu->find_pdu<Tins::TCP>()) {
            if (in_shard(pdu, 6, tcp->sport(), tcp->dport()))
                follower_.process_packet(pkt);
            return;
        }
        const Tins::UDP *udp = pdu->find_pdu<Tins::UDP>();
        if (udp == nullptr || !in_shard(pdu, 17, udp->sport(), udp->dport()))
            return;
        const Tins::RawPDU *raw = udp->find_pdu<Tins::RawPDU>();
        if (raw == nullptr || raw->payload().empty())
            return;
        std::string key;
        if (const Tins::IP *ip = pdu->find_pdu<Tins::IP>())
            key = endpoint(ip->src_addr(), udp->sport(), false) + ">" +
                  endpoint(ip->dst_addr(), udp->dport(), false);
        else if (const Tins::IPv6 *ip6 = pdu->find_pdu<Tins::IPv6>())
            key = endpoint(ip6->src_addr(), udp->sport(), true) + ">" +
                  endpoint(ip6->dst_addr(), udp->dport(), true);
        else
            return;
        auto [it, added] = udp_.try_emplace(key, next_id_);
        if (added) {
            udp_order_.push_back(next_id_);
            sink_.open(next_id_++, name_ + "[" + key + "]", udp->dport());
        }
        const auto &bytes = raw->payload();
        sink_.chunk(it->second, tirvo_scan_chunk{std::string(bytes.begin(), bytes.end()), 0});
    }

    void on_new(Stream &s) {
        bool v6 = s.is_v6();
        std::string client = v6 ? endpoint(s.client_addr_v6(), s.client_port(), true)
                                : endpoint(s.client_addr_v4(), s.client_port(), false);
        std::string server = v6 ? endpoint(s.server_addr_v6(), s.server_port(), true)
                                : endpoint(s.server_addr_v4(), s.server_port(), false);
        uint64_t n = ++seen_[client + ">" + server];
        std::string suffix = n > 1 ? "#" + std::to_string(n) : "";
        connection conn{next_id_, next_id_ + 1, next_order_++};
        next_id_ += 2;
        sink_.open(conn.to_server, name_ + "[" + client + ">" + server + "]" + suffix,
                   s.server_port());
        sink_.open(conn.to_client, name_ + "[" + server + ">" + client + "]" + suffix,
                   s.client_port());
        connections_[&s] = conn;
        const tirvo_scan_sink &sink = sink_;
        s.client_data_callback([&sink, id = conn.to_server](Stream &st) {
            const auto &p = st.client_payload();
            if (!p.empty())
                sink.chunk(id, tirvo_scan_chunk{std::string(p.begin(), p.end()), 0});
        });
        s.server_data_callback([&sink, id = conn.to_client](Stream &st) {
            const auto &p = st.server_payload();
            if (!p.empty())
                sink.chunk(id, tirvo_scan_chunk{std::string(p.begin(), p.end()), 0});
        });
        s.stream_closed_callback([this](Stream &st) { finish(st); });
    }

    // Closes the two streams of `s` once, after the data behind holes.
    void finish(Stream &s) {
        auto it = connections_.find(&s);
        if (it == connections_.end())
            return;
        connection conn = it->second;
        connections_.erase(it);
        flush_holes(s.client_flow(), conn.to_server, sink_);
        flush_holes(s.server_flow(), conn.to_client, sink_);
        sink_.close(conn.to_server);
        sink_.close(conn.to_client);
    }

    std::string name_;                           // the INPUT
    const tirvo_scan_sink &sink_;                // the consumer
    tirvo_scan_shard shard_;                     // the flows handed on
    tirvo_scan_defrag defrag_;                   // IP fragments
    StreamFollower follower_;                    // TCP reassembly
    std::map<Stream *, connection> connections_; // followed connections
    std::map<std::string, uint64_t> seen_;       // connections so far per endpoint pair
    uint64_t next_order_ = 0;                    // order of the next connection
    uint64_t next_id_ = 0;                       // id of the next stream
    std::map<std::string, uint64_t> udp_;        // UDP stream ids by endpoints
    std::vector<uint64_t> udp_order_;            // UDP stream ids by first datagram
};

// Closes a pcap handle.
struct pcap_closer {
    void operator()(pcap_t *p) const { pcap_close(p); }
};

tirvo_scan_capture_result read_all(pcap_t *pcap, const std::string &name,
                                   const tirvo_scan_sink &sink, tirvo_scan_shard shard,
                                   std::string *error) {
    int dlt = pcap_datalink(pcap);
    if (!own_link_type(dlt) && !tins_link_type(dlt)) {
        const char *link = pcap_datalink_val_to_name(dlt);
        *error = "unsupported link type " + std::to_string(dlt);
        if (link != nullptr)
            *error += std::string(" (") + link + ")";
        return tirvo_scan_capture_unopened;
    }
    reader r(name, sink, shard);
    uint64_t records = 0;
    tirvo_scan_capture_result result = tirvo_scan_capture_ok;
    for (;;) {
        pcap_pkthdr *header = nullptr;
        const u_char *bytes = nullptr;
        int rc = pcap_next_ex(pcap, &header, &bytes);
        if (rc == PCAP_ERROR_BREAK)
            break;
        if (rc != 1) {
            *error = "record " + std::to_string(records + 1) + ": " + pcap_geterr(pcap);
            result = tirvo_scan_capture_cut;
            break;
        }
        ++records;
        uint64_t now_us = static_cast<uint64_t>(header->ts.tv_sec) * 1000000u +
                          static_cast<uint64_t>(header->ts.tv_usec);
        try {
            r.frame(dlt, std::span<const uint8_t>(bytes, header->caplen), now_us);
        } catch (const std::exception &) {
            // a malformed packet: skipped, as a network stack would
        }
    }
    r.end();
    return result;
}

} // namespace

tirvo_scan_capture_result tirvo_scan_read_capture_file(std::FILE *file, const std::string &name,
                                                       const tirvo_scan_sink &sink,
                                                       std::string *error, tirvo_scan_shard shard) {
    char errbuf[PCAP_ERRBUF_SIZE] = "";
    std::unique_ptr<pcap_t, pcap_closer> pcap(pcap_fopen_offline(file, errbuf));
    if (pcap == nullptr) {
        std::fclose(file);
        *error = errbuf[0] != '\0' ? errbuf : "not a capture file";
        return tirvo_scan_capture_unopened;
    }
    return read_all(pcap.get(), name, sink, shard, error);
}

tirvo_scan_capture_result tirvo_scan_read_capture(const std::string &path, const std::string &name,
                                                  const tirvo_scan_sink &sink, std::string *error,
                                                  tirvo_scan_shard shard) {
    std::FILE *file = path == "-" ? fdopen(dup(0), "rb") : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return tirvo_scan_capture_unopened;
    }
    return tirvo_scan_read_capture_file(file, name, sink, error, shard);
}
