#!/usr/bin/env python3
"""Writes a folder of generated pcap captures of HTTP traffic, for trying the
Dask example and for benchmarks.

    make_captures.py FOLDER [--captures N] [--megabytes M] [--seed S]

Each capture holds TCP connections from clients in 10.1.0.0/16 to servers in
10.2.0.0/16 on port 80: a handshake, one request from the client, a response
of 1 to 64 KiB from the server in segments of up to 1,448 bytes, and a close.
A few connections at a time are open and their segments interleave, as on a
real link. One request in 16 asks for an administration page (situation 1001
of examples/http_admin.fp) and one in 32 carries 40 header lines (situation
1002); one connection in 50 is opened again between the same endpoints. A few
UDP datagrams to port 53 go between the connections. The same seed gives the
same bytes. Only the standard library is used.
"""

import argparse
import os
import random
import socket
import struct

LINK_ETHERNET = 1
MSS = 1448


def _checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _address(a) -> bytes:
    return a if isinstance(a, bytes) else socket.inet_aton(a)


def ipv4(src, dst, protocol: int, payload: bytes) -> bytes:
    """An IPv4 datagram (no options) from `src` to `dst` (dotted text or 4
    bytes) carrying the TCP (6) or UDP (17) `payload`, both checksums set."""
    src, dst = _address(src), _address(dst)
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, protocol, 0,
                         src, dst)
    header = header[:10] + struct.pack("!H", _checksum(header)) + header[12:]
    pseudo = src + dst + struct.pack("!BBH", 0, protocol, len(payload))
    at = 16 if protocol == 6 else 6
    payload = payload[:at] + struct.pack("!H", _checksum(pseudo + payload)) + payload[at + 2:]
    return header + payload


def ethernet(ip: bytes) -> bytes:
    """`ip` in an Ethernet frame."""
    return b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01" + b"\x08\x00" + ip


def tcp(src, sport, dst, dport, seq, ack, flags, data=b"") -> bytes:
    """An Ethernet frame with an IPv4 TCP segment."""
    segment = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF,
                          5 << 4, flags, 65535, 0, 0) + data
    return ethernet(ipv4(src, dst, 6, segment))


def udp(src, sport, dst, dport, data) -> bytes:
    """An Ethernet frame with an IPv4 UDP datagram."""
    return ethernet(ipv4(src, dst, 17, struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data))


def pcap_header() -> bytes:
    """The header of a classic little-endian pcap file of Ethernet frames."""
    return struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, LINK_ETHERNET)


def pcap_record(usec: int, frame: bytes) -> bytes:
    """One record of such a file: `frame` seen at `usec` microseconds."""
    return struct.pack("<IIII", usec // 1000000, usec % 1000000, len(frame), len(frame)) + frame


FIN, SYN, PSH, ACK = 1, 2, 8, 16

_WORDS = [b"alpha", b"index", b"static", b"images", b"api", b"v2", b"login", b"news",
          b"search", b"cart", b"item", b"page", b"style", b"main", b"user", b"docs"]


def _request(rng: random.Random, n: int) -> bytes:
    if n % 16 == 5:
        path = b"/admin/" + rng.choice(_WORDS)
    else:
        path = b"/" + b"/".join(rng.choice(_WORDS) for _ in range(rng.randint(1, 4)))
    lines = [b"GET " + path + b" HTTP/1.1", b"Host: www.example.test",
             b"User-Agent: generated/1.0", b"Accept: */*"]
    if n % 32 == 7:
        lines += [b"X-Extra-%d: %s" % (i, rng.choice(_WORDS)) for i in range(40)]
    return b"\r\n".join(lines) + b"\r\n\r\n"


def _response(rng: random.Random, size: int) -> bytes:
    head = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % size
    body = b" ".join(rng.choice(_WORDS) for _ in range(size // 5 + 1))[:size]
    return head + body


def _connection(rng: random.Random, n: int, client: bytes, cport: int, server: bytes):
    """The frames of one connection, in order."""
    cseq, sseq = rng.getrandbits(32), rng.getrandbits(32)
    out = [tcp(client, cport, server, 80, cseq, 0, SYN),
           tcp(server, 80, client, cport, sseq, cseq + 1, SYN | ACK),
           tcp(client, cport, server, 80, cseq + 1, sseq + 1, ACK)]
    request = _request(rng, n)
    out.append(tcp(client, cport, server, 80, cseq + 1, sseq + 1, PSH | ACK, request))
    cseq += 1 + len(request)
    response = _response(rng, rng.randint(1024, 65536))
    at = 0
    while at < len(response):
        piece = response[at:at + MSS]
        out.append(tcp(server, 80, client, cport, sseq + 1 + at, cseq, PSH | ACK, piece))
        at += len(piece)
    sseq += 1 + len(response)
    out += [tcp(client, cport, server, 80, cseq, sseq, FIN | ACK),
            tcp(server, 80, client, cport, sseq, cseq + 1, FIN | ACK),
            tcp(client, cport, server, 80, cseq + 1, sseq + 1, ACK)]
    return out


def write_capture(path: str, size: int, seed: int) -> int:
    """Writes one capture of about `size` bytes; returns the bytes written."""
    rng = random.Random(seed)
    written = 0
    usec = 0
    with open(path, "wb") as f:
        written += f.write(pcap_header())

        def put(frame: bytes) -> None:
            nonlocal written, usec
            usec += rng.randint(1, 200)
            written += f.write(pcap_record(usec, frame))

        n = 0
        active = []
        while written < size or active:
            while written < size and len(active) < 4:
                client = bytes([10, 1, rng.randint(0, 255), rng.randint(1, 254)])
                server = bytes([10, 2, 0, rng.randint(1, 20)])
                cport = rng.randint(1024, 65535)
                segments = _connection(rng, n, client, cport, server)
                if n % 50 == 49:  # opened again between the same endpoints once closed
                    segments += _connection(rng, n + 1, client, cport, server)
                active.append(iter(segments))
                n += 1
                if n % 10 == 0:
                    put(udp(client, cport, server, 53,
                            b"\x12\x34\x01\x00" + rng.choice(_WORDS) * 3))
            segments = active.pop(0)
            frame = next(segments, None)
            if frame is not None:
                put(frame)
                active.append(segments)
    return written


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--captures", type=int, default=4, help="number of captures (4)")
    parser.add_argument("--megabytes", type=float, default=8.0,
                        help="megabytes per capture, about (8)")
    parser.add_argument("--seed", type=int, default=1, help="seed (1)")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    for i in range(args.captures):
        path = os.path.join(args.folder, f"capture{i:03d}.pcap")
        n = write_capture(path, int(args.megabytes * 1e6), args.seed * 1000 + i)
        print(f"{path}: {n} bytes")


if __name__ == "__main__":
    main()
