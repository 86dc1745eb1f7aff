"""What the Python tests share: the built programs, fingerprints compiled
into the test's temporary folder, tirvo_scan's lines, and captures written
byte by byte with the struct module."""

import os
import pathlib
import struct
import subprocess

import pytest

import tirvo

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("TIRVO_BIN", SOURCE / "build" / "release" / "bin"))


def scan_lines(*args):
    """tirvo_scan's standard output for `args`, as a list of lines."""
    run = subprocess.run([str(BIN / "tirvo_scan"), *map(str, args)], capture_output=True,
                         check=False)
    assert run.returncode in (0, 1), run.stderr.decode()
    return run.stdout.decode().splitlines()


def as_lines(name, reports):
    """(offset, situation) reports as tirvo_scan prints them for stream `name`."""
    return ["%s:%d: situation %d" % (name, offset, sid) for offset, sid in reports]


@pytest.fixture
def compiled(tmp_path):
    """compiled(text) -> path of the fingerprint file compiled from `text`."""
    count = [0]

    def make(text):
        count[0] += 1
        path = tmp_path / ("fp%d.tfp" % count[0])
        tirvo.compile(text, path, quiet=True)
        return path

    return make


# ---- Captures ----

def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _ip4(src, dst, proto, payload):
    addr = lambda a: bytes(int(x) for x in a.split("."))
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0, 64, proto, 0,
                       addr(src), addr(dst))
    head = head[:10] + struct.pack("!H", _checksum(head)) + head[12:]
    pseudo = addr(src) + addr(dst) + struct.pack("!BBH", 0, proto, len(payload))
    sum_at = 16 if proto == 6 else 6
    payload = (payload[:sum_at] + struct.pack("!H", _checksum(pseudo + payload)) +
               payload[sum_at + 2:])
    return head + payload


SYN, ACK, PSH, FIN = 2, 16, 8, 1


def tcp(src, sport, dst, dport, seq, ack, flags, data=b""):
    """An Ethernet frame with an IPv4 TCP segment."""
    segment = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0) + data
    return _ethernet(_ip4(src, dst, 6, segment))


def udp(src, sport, dst, dport, data):
    """An Ethernet frame with an IPv4 UDP datagram."""
    datagram = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
    return _ethernet(_ip4(src, dst, 17, datagram))


def _ethernet(ip):
    return b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01" + b"\x08\x00" + ip


def pcap(frames):
    """A classic little-endian pcap file of Ethernet frames, one a millisecond."""
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1)
    for i, frame in enumerate(frames):
        out += struct.pack("<IIII", 1000 + i // 1000, (i % 1000) * 1000, len(frame), len(frame))
        out += frame
    return out


def connection(client, sport, server, dport, requests, seq=1000, server_seq=5000):
    """The frames of a TCP connection: handshake, the client's `requests`
    (each a list of segments), the server's one-byte answer after each, and
    the close."""
    frames = [tcp(client, sport, server, dport, seq, 0, SYN),
              tcp(server, dport, client, sport, server_seq, seq + 1, SYN | ACK),
              tcp(client, sport, server, dport, seq + 1, server_seq + 1, ACK)]
    c, s = seq + 1, server_seq + 1
    for segments in requests:
        for data in segments:
            frames.append(tcp(client, sport, server, dport, c, s, PSH | ACK, data))
            c += len(data)
        frames.append(tcp(server, dport, client, sport, s, c, PSH | ACK, b"k"))
        s += 1
    frames.append(tcp(client, sport, server, dport, c, s, FIN | ACK))
    frames.append(tcp(server, dport, client, sport, s, c + 1, FIN | ACK))
    frames.append(tcp(client, sport, server, dport, c + 1, s + 1, ACK))
    return frames
