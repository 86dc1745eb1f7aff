"""Refusals are exceptions and lifetimes are safe: bad files, objects used
in the wrong order or after their end, objects dropped while others need
them."""

import gc

import pytest

import tirvo

AB = "(?I{7}).*ab"


@pytest.mark.parametrize("source,error", [
    (b"", tirvo.LoadError),
    (b"\x1f\x8b" + b"\0" * 30, tirvo.LoadError),          # a gzip header and nothing sound
    (b"(?I{7}).*ab", tirvo.LoadError),                     # a fingerprint text, not compiled
    ("/no/such/file.tfp", FileNotFoundError),
])
def test_bad_fingerprint_files(source, error):
    with pytest.raises(error):
        tirvo.load(source)


def test_cut_fingerprint_file_is_refused():
    data = tirvo.compile(AB)
    # inside the body, and anywhere in the gzip trailer (CRC-32 and length)
    for end in [10, len(data) // 2] + [len(data) - k for k in range(1, 9)]:
        with pytest.raises(tirvo.LoadError):
            tirvo.load(data[:end])


def test_matcher_after_end_or_close(compiled):
    agent = tirvo.Agent([compiled(AB)])
    for finish in ("end", "close"):
        m = agent.matcher()
        m.feed(b"a")
        getattr(m, finish)()
        assert m.ended
        for call in (lambda: m.feed(b"b"), lambda: m.gap(1), m.end, m.clone,
                     lambda: m.special(tirvo.SYMBOL_MARK)):
            with pytest.raises(tirvo.Error, match="after end"):
                call()
        m.close()  # closing again is harmless


def test_objects_outlive_what_python_drops(compiled):
    fp = tirvo.load(compiled("(?I{7}).*ab(?[$hits@32 += 1, sid()])"))
    matchable = tirvo.Matchable([fp])
    agent = tirvo.Agent([matchable])
    m = agent.matcher()
    m.feed(b"xa")
    frame = agent.frame
    del fp, matchable, agent
    gc.collect()
    assert m.feed(b"b") == [(3, 7)]
    twin = m.clone()
    del m
    gc.collect()
    assert twin.feed(b"ab") == [(5, 7)]
    del twin
    gc.collect()
    assert frame.get("hits", 32) == 2  # the frame alone keeps its agent


def test_matchables_bind_once(compiled):
    fp = tirvo.load(compiled(AB))
    first = tirvo.Matchable([fp])
    tirvo.Agent([first])
    with pytest.raises(tirvo.Error, match="bound"):
        tirvo.Agent([first])
    twice = tirvo.Matchable([fp])
    with pytest.raises(tirvo.Error, match="twice"):
        tirvo.Agent([twice, twice])
    # A refused agent leaves its matchables free to bind.
    assert not twice.bound
    assert tirvo.Agent([twice]).num_matchables == 1


@pytest.mark.parametrize("make,error", [
    (lambda fp: tirvo.Matchable([]), ValueError),
    (lambda fp: tirvo.Matchable([fp] * 33), ValueError),
    (lambda fp: tirvo.Agent([]), ValueError),
    (lambda fp: tirvo.Agent([tirvo.Matchable([fp]), fp]), TypeError),
    (lambda fp: tirvo.Agent([tirvo.Matchable([fp])]).matcher(1), IndexError),
    (lambda fp: tirvo.Agent([fp]).matcher(tirvo.Matchable([fp])), tirvo.Error),
    (lambda fp: tirvo.Agent([fp]).matcher(frame=tirvo.Agent([fp]).frame), tirvo.Error),
    (lambda fp: tirvo.Agent([fp]).matcher(callback=5), TypeError),
    (lambda fp: tirvo.Agent([fp]).matcher().special(260), ValueError),
    (lambda fp: tirvo.Agent([fp]).matcher().feed("text"), TypeError),
])
def test_refused_calls(compiled, make, error):
    with pytest.raises(error):
        make(tirvo.load(compiled(AB)))


def test_low_level_file_cannot_be_matched(compiled):
    fp = tirvo.load(tirvo.compile(AB, low_level_dfa=True))
    with pytest.raises(tirvo.Error, match="cannot add"):
        tirvo.Matchable([fp])


@pytest.mark.parametrize("name,size,value,error,text", [
    ("nothing", 32, None, KeyError, r"no shared variable \$nothing@32"),
    ("hits", 8, None, KeyError, r"no shared variable \$hits@8"),
    ("n", 8, None, KeyError, "local variable"),
    ("hits", 12, None, ValueError, "1, 8, 16, 32 or 64"),
    ("hits", 32, 2**32, ValueError, "does not fit"),
])
def test_variables_refused(compiled, name, size, value, error, text):
    agent = tirvo.Agent([compiled("(?I{1}).*ab(?[$hits@32 += 1, n@8 += 1])")])
    with pytest.raises(error, match=text):
        if value is None:
            agent.get(name, size)
        else:
            agent.set(name, size, value)


def test_callback_error_reaches_the_caller(compiled):
    def fail(offset, sid):
        raise RuntimeError("callback %d" % offset)

    m = tirvo.Agent([compiled(AB)]).matcher(callback=fail)
    with pytest.raises(RuntimeError, match="callback 2"):
        m.feed(b"ab")
    assert m.feed(b"x") is None  # the matcher goes on
