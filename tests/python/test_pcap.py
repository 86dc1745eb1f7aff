"""tirvo.scan_pcap against tirvo_scan --pcap, on the bundled capture and on
captures written here; cut and unreadable captures."""

import pytest

import tirvo
from conftest import SOURCE, connection, pcap, scan_lines, udp

ADMIN = (SOURCE / "examples" / "http_admin.fp").read_text()
AB = "(?I{7}).*ab"
REQUEST = b"GET /admin/x HTTP/1.1\r\n"  # 23 bytes: 4 + 8 + 9 + 2


def frames():
    """Two TCP connections (requests cut into segments) and a UDP flow."""
    return (connection("10.0.0.1", 40000, "10.0.0.2", 80, [[REQUEST[:7], REQUEST[7:]]]) +
            connection("10.0.0.3", 40001, "10.0.0.2", 80, [[b"xxa", b"byy"], [b"ab"]]) +
            [udp("10.0.0.5", 5000, "10.0.0.6", 53, b"ab"),
             udp("10.0.0.5", 5000, "10.0.0.6", 53, b"zab")])


def as_text(found):
    return ["%s:%d: situation %d" % t for t in found]


def test_generated_capture_by_hand(compiled, tmp_path):
    cap = tmp_path / "cap.pcap"
    cap.write_bytes(pcap(frames()))
    files = [compiled(ADMIN), compiled(AB)]
    name = str(cap)
    # Streams end in order: the first connection, the second, then the UDP
    # flow at the end of the capture. The request line ends at 23; "ab"
    # ends at 4 and 8 of the second connection's client stream, at 2 and 5
    # of the UDP stream (datagrams "ab" and "zab").
    expected = [
        (name + "[10.0.0.1.40000>10.0.0.2.80]", 23, 1001),
        (name + "[10.0.0.3.40001>10.0.0.2.80]", 4, 7),
        (name + "[10.0.0.3.40001>10.0.0.2.80]", 8, 7),
        (name + "[10.0.0.5.5000>10.0.0.6.53]", 2, 7),
        (name + "[10.0.0.5.5000>10.0.0.6.53]", 5, 7),
    ]
    assert list(tirvo.scan_pcap(files, cap)) == expected
    assert as_text(expected) == scan_lines("--pcap", "-F", files[0], "-F", files[1], cap)


@pytest.mark.parametrize("texts", [[ADMIN], [AB, ADMIN], [AB] * 9 + [ADMIN]])
def test_same_lines_as_tirvo_scan(compiled, tmp_path, texts):
    files = [compiled(t) for t in texts]
    args = [a for f in files for a in ("-F", f)]
    generated = tmp_path / "gen.pcap"
    generated.write_bytes(pcap(frames() * 2))  # each connection again: "#2" names
    for cap in (str(SOURCE / "examples" / "http_admin.pcap"), str(generated)):
        found = list(tirvo.scan_pcap(files, cap))
        assert as_text(found) == scan_lines("--pcap", *args, cap)
        assert found  # every capture has a situation for these files


def test_cut_capture_yields_what_was_read_then_raises(compiled, tmp_path):
    cap = tmp_path / "cut.pcap"
    whole = pcap(frames())
    cap.write_bytes(whole[:-3])  # the last record (a UDP datagram) cut short
    found = []
    with pytest.raises(tirvo.CaptureError, match="ends early"):
        for t in tirvo.scan_pcap([compiled(AB)], cap):
            found.append(t)
    # Everything before the cut record is matched: the second connection's
    # two reports and the UDP stream's first datagram "ab" (its stream is
    # closed at the cut).
    assert [(offset, sid) for _, offset, sid in found] == [(4, 7), (8, 7), (2, 7)]


@pytest.mark.parametrize("content", [None, b"", b"not a capture at all"])
def test_unreadable_capture_raises_at_once(compiled, tmp_path, content):
    cap = tmp_path / "bad.pcap"
    if content is not None:
        cap.write_bytes(content)
    with pytest.raises(tirvo.CaptureError, match="cannot read capture"):
        tirvo.scan_pcap([compiled(AB)], cap)


def many_flows():
    """Twelve client endpoints, each with one connection ("ab" at 2) and
    one UDP datagram ("xab", "ab" at 3)."""
    out = []
    for i in range(12):
        client = "10.1.0.%d" % (i + 1)
        out += connection(client, 41000 + i, "10.0.0.2", 80, [[b"ab"]])
        out.append(udp(client, 6000 + i, "10.0.0.6", 53, b"xab"))
    return out


def test_shards_split_the_flows(compiled, tmp_path):
    cap = tmp_path / "flows.pcap"
    cap.write_bytes(pcap(many_flows()))
    fp = compiled(AB)
    whole = list(tirvo.scan_pcap([fp], cap))
    assert len(whole) == 24
    parts = []
    for k in (1, 2, 3):
        part = list(tirvo.scan_pcap([fp], cap, shard=(k, 3)))
        assert as_text(part) == scan_lines("--pcap", "--shard=%d/3" % k, "-F", fp, cap)
        parts += part
    # Each tuple in exactly one shard.
    assert sorted(parts) == sorted(whole)


@pytest.mark.parametrize("shard", [(0, 3), (4, 3), (1, 0), (-1, 2)])
def test_bad_shard_is_refused(compiled, shard):
    cap = SOURCE / "examples" / "http_admin.pcap"
    with pytest.raises(ValueError, match="shard"):
        tirvo.scan_pcap([compiled(AB)], cap, shard=shard)
