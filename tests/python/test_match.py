"""Matchers against tirvo_scan: the same files and the same stream give the
same lines, fed whole, cut into pieces and cloned on the way; shared
variables, gaps, specials and callbacks."""

import random

import pytest

import tirvo
from conftest import SOURCE, as_lines, scan_lines

EXAMPLES = SOURCE / "examples"

ADMIN = (EXAMPLES / "http_admin.fp").read_text()
AB = "(?I{7}).*ab"
COUNTED = r"(?I{5})(.*\n)?x[0-9]{3}y|(?I{6}).*zz"
SHARED = "(?I{9}).*ab(?[$hits@32 += 1])"


def generated(seed, size):
    """Random bytes over a small alphabet, so that the words above occur."""
    rng = random.Random(seed)
    return bytes(rng.choice(b"abxyz0123\n ") for _ in range(size))


# Fingerprint texts and the stream: the bundled requests and generated data
# (the last one longer than the engine's largest block, 65534 bytes).
STREAMS = [
    ([ADMIN], (EXAMPLES / "admin_request.txt").read_bytes()),
    ([ADMIN], (EXAMPLES / "many_headers_request.txt").read_bytes()),
    ([ADMIN], (EXAMPLES / "plain_request.txt").read_bytes()),
    ([AB, COUNTED], generated(1, 3000)),
    ([COUNTED, ADMIN, AB], generated(2, 150000)),
    ([AB] * 5 + [COUNTED] * 5, generated(3, 500)),  # two matchables of up to 8 files
]
IDS = ["admin", "many-headers", "plain", "generated", "long", "ten-files"]


@pytest.fixture(params=range(len(STREAMS)), ids=IDS)
def stream(request, compiled, tmp_path):
    texts, data = STREAMS[request.param]
    files = [compiled(t) for t in texts]
    path = tmp_path / "stream.bin"
    path.write_bytes(data)
    return files, path, data


def scan_args(files):
    return [a for f in files for a in ("-F", f)]


def reports_of(matcher, pieces):
    out = []
    for piece in pieces:
        out += matcher.feed(piece)
    return out + matcher.end()


def cut(data, sizes):
    pieces, at = [], 0
    for n in sizes:
        pieces.append(data[at:at + n])
        at += n
    return pieces + [data[at:]]


def test_whole_stream_gives_tirvo_scans_lines(stream):
    files, path, data = stream
    expected = scan_lines(*scan_args(files), path)
    agent = tirvo.Agent(files)
    assert as_lines(str(path), reports_of(agent.matcher(), [data])) == expected


@pytest.mark.parametrize("block", [1, 7, 4096])
def test_cut_stream_gives_tirvo_scans_lines(stream, block):
    files, path, data = stream
    expected = scan_lines(*scan_args(files), "-b", block, path)
    # Python cuts the same blocks as -b; then random cuts must give the same.
    agent = tirvo.Agent(files)
    even = [data[i:i + block] for i in range(0, len(data), block)]
    assert as_lines(str(path), reports_of(agent.matcher(), even)) == expected
    rng = random.Random(block)
    uneven = cut(data, [rng.randint(0, 2 * block) for _ in range(len(data) // block)])
    assert as_lines(str(path), reports_of(agent.matcher(), uneven)) == expected


@pytest.mark.parametrize("every", [1, 100, 70000])
def test_cloned_stream_gives_tirvo_scans_lines(stream, every):
    files, path, data = stream
    expected = scan_lines(*scan_args(files), "--clone-every", every, path)
    agent = tirvo.Agent(files)
    m, out = agent.matcher(), []
    for at in range(0, len(data), every):
        out += m.feed(data[at:at + every])
        if at + every <= len(data):
            twin = m.clone()
            m.close()
            m = twin
    assert as_lines(str(path), out + m.end()) == expected
    # A clone and its source go on alike.
    source = agent.matcher()
    source.feed(data[:len(data) // 2])
    twin = source.clone()
    assert reports_of(twin, [data[len(data) // 2:]]) == reports_of(source, [data[len(data) // 2:]])


def test_positions_worked_out_by_hand(compiled):
    # "ab" ends at the 4th, 8th and 10th byte; the header-line request's
    # 33rd header line ends at 26 + 33 * 20 = 686 bytes.
    assert tirvo.Agent([compiled(AB)]).matcher().feed(b"xxabyyabab") == [(4, 7), (8, 7), (10, 7)]
    m = tirvo.Agent([compiled(ADMIN)]).matcher()
    assert reports_of(m, [(EXAMPLES / "many_headers_request.txt").read_bytes()]) == [(686, 1002)]


@pytest.mark.parametrize("inserts", [
    [("gap", 3, 5)],
    [("special", 2, tirvo.SYMBOL_MARK), ("gap", 6, 1)],
    [("special", 0, tirvo.SYMBOL_MISSING), ("special", 9, tirvo.SYMBOL_AT)],
])
def test_gaps_and_specials_give_tirvo_scans_lines(compiled, tmp_path, inserts):
    files = [compiled(AB), compiled(COUNTED)]
    data = b"xxabyyababzzx123yab"
    path = tmp_path / "s.bin"
    path.write_bytes(data)
    letter = {tirvo.SYMBOL_MISSING: "m", tirvo.SYMBOL_END: "z", tirvo.SYMBOL_MARK: "M",
              tirvo.SYMBOL_AT: "@"}
    args = ["--gap=%d:%d" % (at, n) if kind == "gap" else "--special=%d:%s" % (at, letter[n])
            for kind, at, n in inserts]
    expected = scan_lines(*scan_args(files), *args, path)
    m, out, at = tirvo.Agent(files).matcher(), [], 0
    for kind, point, n in inserts:
        out += m.feed(data[at:point])
        at = point
        out += m.gap(n) if kind == "gap" else m.special(n)
    assert as_lines(str(path), out + reports_of(m, [data[at:]])) == expected


def test_shared_variables_by_name(compiled):
    agent = tirvo.Agent([compiled(SHARED)])
    agent.matcher().feed(b"abxab")
    assert agent.get("hits", 32) == 2
    # A frame of its own counts apart; set writes what the next feed adds to.
    frame = agent.new_frame()
    frame.set("hits", 32, 40)
    agent.matcher(frame=frame).feed(b"ab")
    assert (frame.get("hits", 32), agent.frame.get("hits", 32)) == (41, 2)


def test_condition_on_a_set_variable(compiled):
    agent = tirvo.Agent([compiled("(?I{3}).*ab(?[$limit@8 > 1 -> sid()])")])
    assert agent.matcher().feed(b"ab") == []
    agent.set("limit", 8, 2)
    assert agent.matcher().feed(b"xab") == [(3, 3)]


def test_callback_receives_what_feed_returns(compiled):
    seen = []
    m = tirvo.Agent([compiled(AB)]).matcher(callback=lambda o, s: seen.append((o, s)))
    assert m.feed(b"xxab") is None
    assert m.feed(b"ab") is None
    assert seen == [(4, 7), (6, 7)]


def test_one_matchable_of_several(compiled):
    ab, counted = tirvo.load(compiled(AB)), tirvo.load(compiled(COUNTED))
    first, second = tirvo.Matchable([ab]), tirvo.Matchable([counted])
    agent = tirvo.Agent([first, second])
    data = b"ab\nx123yzz"
    # "ab" ends at 2, "x123y" at 8 and "zz" at 10.
    assert agent.matcher().feed(data) == [(2, 7), (8, 5), (10, 6)]
    assert agent.matcher(second).feed(data) == [(8, 5), (10, 6)]
    assert agent.matcher([0]).feed(data) == [(2, 7)]
