"""What the Python tests share: the built programs, fingerprints compiled
into the test's temporary folder, tirvo_scan's lines, and captures written
byte by byte with the frame builders of examples/make_captures.py."""

import os
import pathlib
import subprocess
import sys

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

# The frame builders of the capture generator of the examples.
sys.path.insert(0, str(SOURCE / "examples"))
from make_captures import ACK, FIN, PSH, SYN, pcap_header, pcap_record, tcp, udp  # noqa: E402


def pcap(frames):
    """A classic little-endian pcap file of Ethernet frames, one a millisecond."""
    return pcap_header() + b"".join(
        pcap_record(1000 * 1000000 + i * 1000, frame) for i, frame in enumerate(frames))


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
