// Streams from capture files (pcap and pcapng, read by libpcap through
// libtins).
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
// A TCP connection's two streams are handed on when it ends (client to
// server first); connections still open at the end of the capture follow in
// the order they began, then the UDP streams in the order they began. Stream
// names are INPUT[SRC.SPORT>DST.DPORT], with IPv6 addresses in brackets; the
// destination port is the one $dport reads while the stream is matched.
#ifndef TIRVO_SCAN_TIRVO_SCAN_CAPTURE_H
#define TIRVO_SCAN_TIRVO_SCAN_CAPTURE_H

#include "scan/tirvo_scan_stream.h"

#include <functional>
#include <string>

// Reads the capture file `path` (named `name` in stream names) and calls
// `emit` with every stream, which it may keep. Returns true; false with
// libpcap's message in `*error` when the file cannot be opened or is not a
// capture. Malformed packets inside a capture are skipped.
bool tirvo_scan_read_capture(const std::string &path, const std::string &name,
                             const std::function<void(tirvo_scan_stream &&)> &emit,
                             std::string *error);

#endif
