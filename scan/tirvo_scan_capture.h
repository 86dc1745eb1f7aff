// Streams from capture files (pcap and pcapng).
//
// Records are read one by one through libpcap (pcap_next_ex), so that a read
// error or a record cut short is seen and reported instead of ending the
// capture quietly; everything read before it is still handed on. The link
// layer is taken apart here for Ethernet (with any number of 802.1Q and
// 802.1ad tags), Linux cooked captures (v1 and v2), BSD loopback and raw IP;
// 802.11, radiotap and PPI frames are taken apart by libtins. Every IPv4 and
// IPv6 datagram then passes the fragment reassembler (tirvo_scan_frag.h), so
// TCP and UDP see whole datagrams.
//
// Each direction of each TCP connection is one stream, reassembled in
// sequence order by libtins' stream follower: retransmitted and overlapping
// segments are delivered once, out-of-order segments when the hole before
// them is filled. Data still held behind a hole when the connection closes,
// is dropped for too much buffered data, or the capture ends is delivered
// after a gap chunk of the missing bytes. Connections seen without their
// handshake are followed from their first segment. Each direction of a UDP
// flow is one stream with one chunk per non-empty datagram.
//
// Chunks are handed on as they arrive, so a connection costs its reorder
// window (what the follower buffers behind a hole), not its length. A TCP
// connection's two streams close when it ends (client to server first);
// connections still open at the end of the capture close in the order they
// began, then the UDP streams in the order they began. Stream names are
// INPUT[SRC.SPORT>DST.DPORT], with IPv6 addresses in brackets; the n-th
// connection between the same client and server endpoints (a connection
// reset or closed and opened again) gets "#n" appended from n = 2 on. The
// destination port is the one $dport reads while the stream is matched.
#ifndef TIRVO_SCAN_TIRVO_SCAN_CAPTURE_H
#define TIRVO_SCAN_TIRVO_SCAN_CAPTURE_H

#include "scan/tirvo_scan_shard.h"
#include "scan/tirvo_scan_stream.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Receives the streams of a capture while it is read. A stream id is opened
// once, then gets chunks, then is closed once; ids are distinct within one
// capture and count from 0.
struct tirvo_scan_sink {
    std::function<void(uint64_t id, const std::string &name, uint32_t dport)> open;
    std::function<void(uint64_t id, tirvo_scan_chunk &&chunk)> chunk;
    std::function<void(uint64_t id)> close;
};

// How a capture read ended.
enum tirvo_scan_capture_result : uint8_t {
    tirvo_scan_capture_ok,       // read to its end
    tirvo_scan_capture_unopened, // not opened or not a capture: nothing handed on
    tirvo_scan_capture_cut,      // a read error or cut record after some records: all
                                 // streams up to it were handed on and closed
};

// Reads the capture file `path` ("-": the standard input), naming its
// streams after `name`, and hands them to `sink`: those of every flow, or
// with `shard` only those of the flows in it (tirvo_scan_shard.h; names and
// the "#n" count of a connection opened again are as without it, ids count
// the streams handed on). With a result other than ok, `*error` holds the
// reason (libpcap's, or the system's), and for a cut capture which record
// failed.
tirvo_scan_capture_result tirvo_scan_read_capture(const std::string &path, const std::string &name,
                                                  const tirvo_scan_sink &sink, std::string *error,
                                                  tirvo_scan_shard shard = {});

// The same over the open stream `file`, which it takes over and closes.
tirvo_scan_capture_result tirvo_scan_read_capture_file(std::FILE *file, const std::string &name,
                                                       const tirvo_scan_sink &sink,
                                                       std::string *error,
                                                       tirvo_scan_shard shard = {});

#endif
