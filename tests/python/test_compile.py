"""tirvo.compile: the fingerprint file as bytes or at a path, the options,
and the compiler's refusals as CompileError with their positions."""

import pytest

import tirvo

# Fingerprint text, compile code, and the first message's position and text,
# worked out by counting characters: columns count from 1, the span ends
# before last_column.
ERRORS = [
    # the "(" opened at column 10 is never closed
    ("(?I{1})ab(", 1, (1, 1, 10, 11), "syntax error, unexpected end of fingerprint"),
    # the ")" at column 10 closes nothing
    ("(?I{1})ab)", 1, (1, 1, 10, 11), "syntax error, unexpected ')', expecting end of fingerprint"),
    # "a{3,2}" (columns 8 to 13) has its bounds the wrong way round
    ("(?I{1})a{3,2}", 1, (1, 1, 8, 14), "invalid bounds"),
    # the range "z-a" (columns 10 to 12)
    ("(?I{1})a[z-a]", 1, (1, 1, 10, 13), "range end is before range begin"),
    # the "(" at column 4 of the second line
    ("(?I{1})ab\n|cd(", 1, (2, 2, 4, 5), "syntax error, unexpected end of fingerprint"),
    # "]" at column 18 where the assigned value should begin
    ("(?I{1})a(?[x@8 = ])", 1, (1, 1, 18, 19), "syntax error, unexpected ']', expecting a variable name"),
    # "@7" (columns 13 and 14): no variable has 7 bits
    ("(?I{1})a(?[x@7 = 1])", 1, (1, 1, 13, 15), "unknown variable size: 7"),
]


@pytest.mark.parametrize("text,code,position,message", ERRORS)
def test_errors_carry_code_and_position(text, code, position, message, capfd):
    with pytest.raises(tirvo.CompileError) as caught:
        tirvo.compile(text, name="t.fp")
    error = caught.value
    assert error.code == code
    assert error.messages[0] == tirvo.CompileMessage(*position, message)
    line, last_line, column, last_column = position
    assert str(error).splitlines()[0] == "t.fp:%d-%d,%d-%d: %s" % (line, last_line, column,
                                                                  last_column, message)
    # The messages went into the exception, not to the process's stderr.
    assert capfd.readouterr().err == ""


def test_bytes_and_path_give_the_same_loadable_file(tmp_path):
    text = r"(?I{42}).*GET\ /admin"
    data = tirvo.compile(text)
    assert data[:2] == b"\x1f\x8b"  # a gzip stream
    assert tirvo.compile(text, tmp_path / "a.tfp") is None
    for fp in (tirvo.load(data), tirvo.load(tmp_path / "a.tfp")):
        assert fp.situations == [42]
        assert tirvo.Agent([fp]).matcher().feed(b"GET /admin") == [(10, 42)]


OPTION_CASES = [
    # options, input, reports (worked out by hand: "get /ADMIN" is 10 bytes)
    ({}, b"get /ADMIN", []),
    ({"case_insensitive": True}, b"get /ADMIN", [(10, 42)]),
    ({"no_count_extension": True, "no_groups": True}, b"GET /admin", [(10, 42)]),
]


@pytest.mark.parametrize("options,data,reports", OPTION_CASES)
def test_options_change_the_compile(options, data, reports):
    fp = tirvo.load(tirvo.compile(r"(?I{42}).*GET\ /admin", **options))
    assert tirvo.Agent([fp]).matcher().feed(data) == reports


def test_file_id_is_stored():
    assert tirvo.load(tirvo.compile("(?I{1})a", file_id=4000000000)).file_id == 4000000000


def test_warnings_of_a_good_compile_are_python_warnings():
    with pytest.warns(UserWarning, match="reports no situation"):
        data = tirvo.compile(".*ab(?[$hits@32 += 1])")
    assert tirvo.load(data).situations == []


@pytest.mark.parametrize("options,error", [
    ({"no_such_option": True}, TypeError),
    ({"file_id": -1}, ValueError),
    ({"file_id": 2**32}, ValueError),
])
def test_bad_options_are_refused(options, error):
    with pytest.raises(error):
        tirvo.compile("(?I{1})a", **options)


def test_unwritable_path_is_a_compile_error(tmp_path):
    with pytest.raises(tirvo.CompileError) as caught:
        tirvo.compile("(?I{1})a", tmp_path / "no" / "such" / "dir.tfp")
    assert caught.value.code == 5


def test_messages_are_the_compiles_own_while_other_threads_write_to_stderr(capfd):
    import os
    import threading

    stop = threading.Event()

    def noise():
        while not stop.is_set():
            os.write(2, b"noise\n")

    writer = threading.Thread(target=noise)
    writer.start()
    try:
        for _ in range(20):
            with pytest.raises(tirvo.CompileError) as caught:
                tirvo.compile("(?I{1})ab(", name="t.fp")
            assert str(caught.value) == "t.fp:1-1,10-11: syntax error, unexpected end of fingerprint"
    finally:
        stop.set()
        writer.join()
    assert "noise" in capfd.readouterr().err
