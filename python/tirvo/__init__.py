"""tirvo from Python: compile fingerprints, load them, match streams and captures.

    >>> import tirvo
    >>> data = tirvo.compile(rb"(?I{42}).*GET\\ /admin")
    >>> agent = tirvo.Agent([tirvo.load(data)])
    >>> m = agent.matcher()
    >>> m.feed(b"HEAD / HTTP/1.1\\r\\n\\r\\nGET /admin HTTP/1.1\\r\\n")
    [(29, 42)]

The objects and who keeps whom alive: a Fingerprint is one loaded file
(read-only); a Matchable holds up to 32 of them, matched together on one
stream; an Agent binds matchables once (variables laid out, programs
relocated) and owns a shared variable Frame; a Matcher holds the state of one
stream. Each keeps what it needs alive, so objects may be dropped in any
order.

Threads: loaded files and agents are read-only, so any number of threads may
feed matchers at once. Feeding calls release the GIL while the engine runs.
Calls on one matcher are serialised by its lock, and every feeding call holds
the lock of its shared frame, which the engine must never see used by two
calls at once: give each thread's matchers a frame of its own
(Agent.new_frame) to feed in parallel. Each thread's engine tables are set up
on its first feeding call and released when it ends.

Errors are exceptions: tirvo.CompileError (with the compiler's messages and
their positions), tirvo.LoadError (a file the loader refuses),
tirvo.CaptureError (a capture that cannot be read whole), tirvo.Error (any
other refused call, such as a matcher used after end()), OSError for files
that cannot be opened, MemoryError when the engine runs out of storage.
"""

import os
import re
import warnings
from typing import NamedTuple

from ._tirvo import (
    EVENT_NEW_MAX_PARALLEL,
    EVENT_PARALLEL_LIMIT,
    SYMBOL_AT,
    SYMBOL_END,
    SYMBOL_MARK,
    SYMBOL_MISSING,
    VERSION,
    Agent,
    CaptureError,
    Error,
    Fingerprint,
    Frame,
    LoadError,
    Matchable,
    Matcher,
)
from . import _tirvo

__version__ = VERSION

__all__ = [
    "Agent", "CaptureError", "CompileError", "CompileMessage", "Error", "Fingerprint", "Frame",
    "LoadError", "Matchable", "Matcher", "compile", "load", "scan_pcap",
    "EVENT_NEW_MAX_PARALLEL", "EVENT_PARALLEL_LIMIT",
    "SYMBOL_AT", "SYMBOL_END", "SYMBOL_MARK", "SYMBOL_MISSING", "VERSION",
]


class CompileMessage(NamedTuple):
    """One message of the compiler.

    line, last_line, column and last_column give the span of the fingerprint
    text it is about (lines and columns count from 1; last_column is the
    column after the span), or are None for a message without a position.
    """

    line: "int | None"
    last_line: "int | None"
    column: "int | None"
    last_column: "int | None"
    text: str


class CompileError(Error):
    """The compiler refused a fingerprint.

    code is the compile's result (1 a syntax error, 2 memory or a limit,
    5 the output file, 6 a variable expression); messages the compiler's
    messages as CompileMessage tuples, in order; str() gives them as the
    compiler printed them.
    """

    def __init__(self, code, messages, text):
        super().__init__(text.rstrip("\n") or "error in fingerprint compiling: %d" % code)
        self.code = code
        self.messages = messages


def _parse_messages(text, name):
    """The compiler's output lines as CompileMessage tuples."""
    pattern = re.compile(re.escape(name) + r":(\d+)-(\d+),(\d+)-(\d+): (.*)")
    out = []
    for line in text.splitlines():
        m = pattern.fullmatch(line)
        if m:
            out.append(CompileMessage(*(int(g) for g in m.groups()[:4]), m.group(5)))
        elif line:
            out.append(CompileMessage(None, None, None, None, line))
    return out


def compile(text, path=None, *, name="<fingerprint>", **options):
    """Compiles one fingerprint text (str, UTF-8, or bytes).

    Returns the fingerprint file as bytes, or writes it to `path` and returns
    None. The options are tirvo_compile's, by name: case_insensitive, quiet,
    no_count_extension, no_main_count_extension, no_count_superstates,
    low_level_dfa, no_counting_sets, no_groups (True or False); file_id,
    max_superstates, group_budget, max_inflated_bytes, max_states,
    max_memory_bytes (numbers). `name` stands for the text in messages.

    Raises CompileError with the compiler's messages. Warnings of a compile
    that succeeds become Python warnings (UserWarning). The messages are
    collected from the compiler directly (nothing is written to the standard
    error stream); compiles run one at a time, with the GIL released.
    """
    if isinstance(text, str):
        text = text.encode("utf-8")
    target = None if path is None else os.fspath(path)
    code, data, messages = _tirvo._compile(bytes(text), name, target, options)
    messages = messages.decode("utf-8", "replace")
    if code != 0:
        raise CompileError(code, _parse_messages(messages, name), messages)
    for line in messages.splitlines():
        if line:
            warnings.warn(line, stacklevel=2)
    return data


def load(source, name=None):
    """Loads a fingerprint file: a path (str or os.PathLike) or its bytes.

    `name` is what messages and Fingerprint.name call it (default: the path,
    or "<bytes>"). Raises OSError when the file cannot be opened and
    LoadError when the loader refuses it.
    """
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _tirvo._load_bytes(bytes(source), name)
    return _tirvo._load_path(os.fspath(source), name)


def _fingerprints(files):
    """Fingerprint objects for paths, bytes or Fingerprints."""
    if isinstance(files, (str, bytes, os.PathLike, Fingerprint)):
        files = [files]
    return [f if isinstance(f, Fingerprint) else load(f) for f in files]


def scan_pcap(files, capture, *, shard=None):
    """Matches every stream of a capture file (pcap or pcapng).

    Yields (stream, offset, situation) tuples, exactly the lines that
    ``tirvo_scan --pcap -F FILE... CAPTURE`` prints (one thread), in the same
    order: streams in the order they end, each stream's situations in order.
    `files` are fingerprints (Fingerprint objects, paths or bytes), grouped
    into matchables as tirvo_scan groups them; stream names begin with
    `capture` as given (os.fspath).

    shard=(k, n), 1 <= k <= n, takes only shard k of n, as ``tirvo_scan
    --shard=K/N`` does: the flows whose hash (of the IP protocol and both
    endpoints, either way round) falls in it, so both directions of a
    connection land in one shard, and the n shards together give the
    tuples of the whole capture, each once. Shards of one capture can run in
    separate processes or on separate machines.

    The capture is read and matched whole by this call, with the GIL
    released; it returns an iterator over the tuples. CaptureError at once
    when the capture cannot be opened; when it is cut short (a read error or
    a truncated record), the iterator yields the tuples of everything read
    before and then raises CaptureError.
    """
    fps = _fingerprints(files)
    name = os.fspath(capture)
    found, cut = _tirvo._scan_pcap(fps, name, name, shard)
    return _tuples_then(found, cut)


def _tuples_then(found, cut):
    yield from found
    if cut:
        raise CaptureError(cut)
