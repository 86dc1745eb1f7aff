#include "scan/tirvo_scan_capture.h"

#include <tins/tcp_ip/stream_follower.h>
#include <tins/tins.h>

#include <map>
#include <memory>
#include <vector>

namespace {

using Tins::TCPIP::Flow;
using Tins::TCPIP::Stream;
using Tins::TCPIP::StreamFollower;

// "ADDR.PORT", with an IPv6 address in brackets.
template <typename Addr>
std::string endpoint(const Addr &addr, uint16_t port, bool v6) {
    std::string a = addr.to_string();
    return (v6 ? "[" + a + "]" : a) + "." + std::to_string(port);
}

// The two streams of one TCP connection while it is followed.
struct connection {
    tirvo_scan_stream to_server; // client to server
    tirvo_scan_stream to_client; // server to client
    uint64_t order;              // when it began, for the end of the capture
};

// Appends the data still buffered behind holes of `flow` to `out`: a gap for
// every hole, then the data; overlaps with data already delivered are cut.
void flush_holes(const Flow &flow, tirvo_scan_stream &out) {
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
            out.chunks.push_back(tirvo_scan_chunk{std::string(), ahead});
        out.chunks.push_back(tirvo_scan_chunk{
            std::string(payload.begin() + static_cast<ptrdiff_t>(skip), payload.end()), 0});
        expected = seq + static_cast<uint32_t>(payload.size());
    }
}

// Reads one capture.
class reader {
  public:
    reader(const std::string &name, const std::function<void(tirvo_scan_stream &&)> &emit)
        : name_(name), emit_(emit) {
        follower_.follow_partial_streams(true);
        follower_.new_stream_callback([this](Stream &s) { on_new(s); });
        follower_.stream_termination_callback(
            [this](Stream &s, StreamFollower::TerminationReason) { finish(s); });
    }

    void packet(Tins::Packet &pkt) {
        Tins::PDU *pdu = pkt.pdu();
        if (pdu == nullptr)
            return;
        if (pdu->find_pdu<Tins::TCP>() != nullptr) {
            follower_.process_packet(pkt);
            return;
        }
        const Tins::UDP *udp = pdu->find_pdu<Tins::UDP>();
        if (udp == nullptr)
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
        auto [it, added] = udp_index_.try_emplace(key, udp_.size());
        if (added)
            udp_.push_back(tirvo_scan_stream{name_ + "[" + key + "]", udp->dport(), {}});
        const auto &bytes = raw->payload();
        udp_[it->second].chunks.push_back(
            tirvo_scan_chunk{std::string(bytes.begin(), bytes.end()), 0});
    }

    // Hands on every stream still held, at the end of the capture.
    void end() {
        std::vector<std::pair<uint64_t, Stream *>> open;
        for (auto &[stream, conn] : connections_)
            open.emplace_back(conn->order, stream);
        std::sort(open.begin(), open.end());
        for (auto &[order, stream] : open)
            finish(*stream);
        for (tirvo_scan_stream &s : udp_)
            emit_(std::move(s));
        udp_.clear();
    }

  private:
    void on_new(Stream &s) {
        bool v6 = s.is_v6();
        std::string client = v6 ? endpoint(s.client_addr_v6(), s.client_port(), true)
                                : endpoint(s.client_addr_v4(), s.client_port(), false);
        std::string server = v6 ? endpoint(s.server_addr_v6(), s.server_port(), true)
                                : endpoint(s.server_addr_v4(), s.server_port(), false);
        auto conn = std::make_unique<connection>();
        conn->to_server =
            tirvo_scan_stream{name_ + "[" + client + ">" + server + "]", s.server_port(), {}};
        conn->to_client =
            tirvo_scan_stream{name_ + "[" + server + ">" + client + "]", s.client_port(), {}};
        conn->order = next_order_++;
        connection *c = conn.get();
        connections_[&s] = std::move(conn);
        s.client_data_callback([c](Stream &st) {
            const auto &p = st.client_payload();
            if (!p.empty())
                c->to_server.chunks.push_back(tirvo_scan_chunk{std::string(p.begin(), p.end()), 0});
        });
        s.server_data_callback([c](Stream &st) {
            const auto &p = st.server_payload();
            if (!p.empty())
                c->to_client.chunks.push_back(tirvo_scan_chunk{std::string(p.begin(), p.end()), 0});
        });
        s.stream_closed_callback([this](Stream &st) { finish(st); });
    }

    // Hands on the two streams of `s` once, with the data behind holes.
    void finish(Stream &s) {
        auto it = connections_.find(&s);
        if (it == connections_.end())
            return;
        std::unique_ptr<connection> conn = std::move(it->second);
        connections_.erase(it);
        flush_holes(s.client_flow(), conn->to_server);
        flush_holes(s.server_flow(), conn->to_client);
        emit_(std::move(conn->to_server));
        emit_(std::move(conn->to_client));
    }

    std::string name_;                                            // the INPUT
    const std::function<void(tirvo_scan_stream &&)> &emit_;       // the consumer
    StreamFollower follower_;                                     // TCP reassembly
    std::map<Stream *, std::unique_ptr<connection>> connections_; // followed connections
    uint64_t next_order_ = 0;                                     // order of the next one
    std::vector<tirvo_scan_stream> udp_;                          // UDP streams by first datagram
    std::map<std::string, size_t> udp_index_;                     // their index by endpoints
};

} // namespace

bool tirvo_scan_read_capture(const std::string &path, const std::string &name,
                             const std::function<void(tirvo_scan_stream &&)> &emit,
                             std::string *error) {
    std::unique_ptr<Tins::FileSniffer> sniffer;
    try {
        sniffer = std::make_unique<Tins::FileSniffer>(path);
    } catch (const std::exception &e) {
        *error = e.what();
        return false;
    }
    reader r(name, emit);
    try {
        sniffer->sniff_loop([&r](Tins::Packet &pkt) {
            r.packet(pkt);
            return true;
        });
    } catch (const std::exception &e) {
        *error = e.what();
        return false;
    }
    r.end();
    return true;
}
