// Reassembly of fragmented IPv4 and IPv6 datagrams, in bounded memory.
//
// The capture reader hands every IP datagram (the bytes from its IP header
// on, as captured) to tirvo_scan_defrag_add before TCP and UDP see it. A
// datagram that is not a fragment passes unchanged; a fragment is held until
// its datagram is complete, and then the whole datagram comes out with the
// header of its first fragment: for IPv4 the fragment fields cleared, the
// total length and the header checksum set anew; for IPv6 the fragment
// header removed, the header before it naming the fragment's next header and
// the payload length set anew.
//
// Overlapping fragments keep the bytes that arrived first, so a later
// fragment cannot rewrite what was already assembled. A fragment that
// contradicts its datagram (a second end at another length, bytes beyond the
// end, a non-final fragment whose length is not a multiple of 8, a datagram
// beyond 65535 bytes) drops the whole datagram.
//
// Bounds: at most `max_pending` datagrams are held, with at most
// `max_bytes` fragment bytes over all of them; when a new fragment would go
// beyond either, the datagrams that began longest ago are dropped first. A
// datagram still incomplete `timeout_us` after its first fragment (by the
// capture's clock) is dropped. Alternatives rejected: libtins' IPv4
// reassembler holds fragments without any bound or timeout and has no IPv6
// counterpart.
#ifndef TIRVO_SCAN_TIRVO_SCAN_FRAG_H
#define TIRVO_SCAN_TIRVO_SCAN_FRAG_H

#include <cstdint>
#include <list>
#include <map>
#include <span>
#include <string>
#include <vector>

// What the reassembler may hold.
struct tirvo_scan_frag_limits {
    size_t max_pending = 1024;       // datagrams held at once
    size_t max_bytes = 16u << 20;    // fragment bytes held over all datagrams
    uint64_t timeout_us = 60000000u; // life of an incomplete datagram
};

// One datagram being assembled.
struct tirvo_scan_frag_pending {
    std::vector<uint8_t>
        header;                // header bytes of the first fragment (v6: up to the fragment header)
    size_t next_header_at = 0; // v6: index in `header` of the next-header byte to set
    uint8_t next_header = 0;   // v6: the next header the fragment header names
    bool have_first = false;   // the fragment at offset 0 arrived
    uint32_t total = 0;        // payload bytes, known once the last fragment arrived
    bool total_known = false;  // the last fragment arrived
    std::vector<uint8_t> data; // the payload assembled so far
    std::vector<bool> covered; // which bytes of `data` arrived
    size_t covered_count = 0;  // how many
    uint64_t first_seen_us = 0;           // capture time of the first fragment that arrived
    std::list<std::string>::iterator age; // its place in the age order
};

// The reassembler of one capture.
struct tirvo_scan_defrag {
    tirvo_scan_frag_limits limits;                       // bounds
    std::map<std::string, tirvo_scan_frag_pending> held; // by addresses, id and version
    std::list<std::string> ages;                         // keys, oldest first
    size_t held_bytes = 0;                               // fragment bytes over `held`
    uint64_t dropped = 0; // datagrams dropped (bounds, timeouts, faults)
};

// What tirvo_scan_defrag_add did with a datagram.
enum tirvo_scan_frag_result : uint8_t {
    tirvo_scan_frag_whole,     // not a fragment: use the input as it is
    tirvo_scan_frag_held,      // a fragment was kept; nothing to use yet
    tirvo_scan_frag_assembled, // the datagram is complete in `*out`
    tirvo_scan_frag_dropped,   // a malformed fragment, or its datagram was dropped
};

// Takes the IP datagram `ip` seen at capture time `now_us`. Bytes captured
// beyond the IP length (link padding) are ignored. Never fails otherwise:
// what cannot be a fragment passes as whole, for the IP parser to judge.
tirvo_scan_frag_result tirvo_scan_defrag_add(tirvo_scan_defrag *d, std::span<const uint8_t> ip,
                                             uint64_t now_us, std::vector<uint8_t> *out);

#endif
