#include "scan/tirvo_scan_frag.h"

#include <algorithm>

namespace {

constexpr size_t MAX_PAYLOAD = 65535; // no datagram carries more

uint16_t be16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put_be16(uint8_t *p, size_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// One fragment as read from its header.
struct fragment {
    std::string key;                  // addresses, id and version
    std::span<const uint8_t> header;  // v4: the IP header; v6: bytes before the fragment header
    size_t next_header_at = 0;        // v6: where the next header before the fragment header is
    uint8_t next_header = 0;          // v6: the next header after the fragment header
    size_t offset = 0;                // payload offset in bytes
    bool more = false;                // more fragments follow
    std::span<const uint8_t> payload; // the fragment's bytes
    bool cut = false;                 // captured short of its length: unusable
};

// Reads an IPv4 fragment; false when `ip` is not one (or is malformed).
bool read_v4(std::span<const uint8_t> ip, fragment *f) {
    if (ip.size() < 20)
        return false;
    size_t ihl = size_t{ip[0] & 0x0fu} * 4;
    size_t total = be16(&ip[2]);
    uint16_t frag = be16(&ip[6]);
    f->more = (frag & 0x2000) != 0;
    f->offset = size_t{frag & 0x1fffu} * 8;
    if ((!f->more && f->offset == 0) || ihl < 20 || total < ihl)
        return false;
    f->cut = total > ip.size();
    if (f->cut)
        return true;
    // source, destination, protocol and id
    f->key.assign("4");
    f->key.append(reinterpret_cast<const char *>(&ip[12]), 8);
    f->key += static_cast<char>(ip[9]);
    f->key.append(reinterpret_cast<const char *>(&ip[4]), 2);
    f->header = ip.subspan(0, ihl);
    f->payload = ip.subspan(ihl, total - ihl);
    return true;
}

// Reads an IPv6 fragment; false when `ip` has no fragment header before its
// upper layer (or is malformed).
bool read_v6(std::span<const uint8_t> ip, fragment *f) {
    if (ip.size() < 40)
        return false;
    size_t length = 40 + size_t{be16(&ip[4])};
    if (length == 40 || length > ip.size()) // a jumbogram or cut: not ours to judge
        return false;
    size_t at = 40;
    size_t next_at = 6;
    uint8_t next = ip[6];
    while (next == 0 || next == 43 || next == 60) { // hop-by-hop, routing, destination
        if (at + 8 > length)
            return false;
        size_t len = (size_t{ip[at + 1]} + 1) * 8;
        next_at = at;
        next = ip[at];
        at += len;
    }
    if (next != 44 || at + 8 > length)
        return false;
    uint16_t frag = be16(&ip[at + 2]);
    f->offset = frag & 0xfff8u;
    f->more = (frag & 1) != 0;
    f->next_header = ip[at];
    f->next_header_at = next_at;
    f->key.assign("6");
    f->key.append(reinterpret_cast<const char *>(&ip[8]), 32);
    f->key.append(reinterpret_cast<const char *>(&ip[at + 4]), 4);
    f->header = ip.subspan(0, at);
    f->payload = ip.subspan(at + 8, length - at - 8);
    return true;
}

void drop(tirvo_scan_defrag *d, std::map<std::string, tirvo_scan_frag_pending>::iterator it) {
    d->held_bytes -= it->second.data.size();
    d->ages.erase(it->second.age);
    d->held.erase(it);
    ++d->dropped;
}

// Drops the datagrams whose first fragment is older than the timeout.
void expire(tirvo_scan_defrag *d, uint64_t now_us) {
    while (!d->ages.empty()) {
        auto it = d->held.find(d->ages.front());
        uint64_t first = it->second.first_seen_us;
        if (now_us <= first || now_us - first <= d->limits.timeout_us)
            return;
        drop(d, it);
    }
}

// Drops the oldest datagrams until one more of `bytes` fits.
void make_room(tirvo_scan_defrag *d, size_t bytes) {
    while (!d->ages.empty() &&
           (d->held.size() >= d->limits.max_pending || d->held_bytes + bytes > d->limits.max_bytes))
        drop(d, d->held.find(d->ages.front()));
}

// The whole datagram of a complete `p`.
void assemble(const tirvo_scan_frag_pending &p, bool v6, std::vector<uint8_t> *out) {
    out->assign(p.header.begin(), p.header.end());
    out->insert(out->end(), p.data.begin(), p.data.begin() + p.total);
    uint8_t *h = out->data();
    if (v6) {
        h[p.next_header_at] = p.next_header;
        put_be16(h + 4, out->size() - 40);
        return;
    }
    put_be16(h + 2, out->size());
    put_be16(h + 6, 0); // no more fragments, offset 0
    put_be16(h + 10, 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < p.header.size(); i += 2)
        sum += be16(h + i);
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    put_be16(h + 10, ~sum & 0xffff);
}

} // namespace

tirvo_scan_frag_result tirvo_scan_defrag_add(tirvo_scan_defrag *d, std::span<const uint8_t> ip,
                                             uint64_t now_us, std::vector<uint8_t> *out) {
    fragment f;
    bool v6 = !ip.empty() && ip[0] >> 4 == 6;
    bool is_fragment = !ip.empty() && (v6 ? read_v6(ip, &f) : ip[0] >> 4 == 4 && read_v4(ip, &f));
    if (!is_fragment)
        return tirvo_scan_frag_whole;
    size_t end = f.offset + f.payload.size();
    if (f.cut || end + f.header.size() > MAX_PAYLOAD + (v6 ? 40 : 0) ||
        (f.more && f.payload.size() % 8 != 0) || (f.more && f.payload.empty())) {
        auto it = d->held.find(f.key);
        if (it != d->held.end())
            drop(d, it);
        else
            ++d->dropped;
        return tirvo_scan_frag_dropped;
    }
    expire(d, now_us);
    auto it = d->held.find(f.key);
    if (it == d->held.end()) {
        make_room(d, end);
        it = d->held.emplace(f.key, tirvo_scan_frag_pending{}).first;
        d->ages.push_back(f.key);
        it->second.age = std::prev(d->ages.end());
        it->second.first_seen_us = now_us;
    }
    tirvo_scan_frag_pending &p = it->second;
    bool contradicts = (!f.more && p.total_known && end != p.total) ||
                       (p.total_known && end > p.total) || (!f.more && end < p.data.size());
    if (contradicts) {
        drop(d, it);
        return tirvo_scan_frag_dropped;
    }
    if (end > p.data.size()) {
        size_t grow = end - p.data.size();
        if (d->held_bytes + grow > d->limits.max_bytes) {
            drop(d, it);
            return tirvo_scan_frag_dropped;
        }
        d->held_bytes += grow;
        p.data.resize(end);
        p.covered.resize(end);
    }
    for (size_t i = 0; i < f.payload.size(); ++i) {
        if (!p.covered[f.offset + i]) {
            p.covered[f.offset + i] = true;
            p.data[f.offset + i] = f.payload[i];
            ++p.covered_count;
        }
    }
    if (!f.more) {
        p.total_known = true;
        p.total = static_cast<uint32_t>(end);
    }
    if (f.offset == 0 && !p.have_first) {
        p.have_first = true;
        p.header.assign(f.header.begin(), f.header.end());
        p.next_header_at = f.next_header_at;
        p.next_header = f.next_header;
    }
    if (!p.have_first || !p.total_known || p.covered_count != p.total)
        return tirvo_scan_frag_held;
    assemble(p, v6, out);
    d->held_bytes -= p.data.size();
    d->ages.erase(p.age);
    d->held.erase(it);
    return tirvo_scan_frag_assembled;
}
