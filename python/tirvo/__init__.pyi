"""Type hints of the package tirvo (see its docstrings and docs/python.md)."""

import os
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import NamedTuple, TypedDict, Unpack, overload

__version__: str
VERSION: str
SYMBOL_MISSING: int  # 256: data is missing (Matcher.gap feeds it)
SYMBOL_END: int  # 257: the end of the stream (Matcher.end feeds it)
SYMBOL_MARK: int  # 258
SYMBOL_AT: int  # 259
EVENT_NEW_MAX_PARALLEL: int  # 0x11500, reported with events=True
EVENT_PARALLEL_LIMIT: int  # 0x11501, reported with events=True

_Path = str | os.PathLike[str]
_FingerprintSource = Fingerprint | _Path | bytes

class Error(Exception): ...
class LoadError(Error): ...
class CaptureError(Error): ...

class CompileMessage(NamedTuple):
    line: int | None
    last_line: int | None
    column: int | None
    last_column: int | None
    text: str

class CompileError(Error):
    code: int
    messages: list[CompileMessage]
    def __init__(self, code: int, messages: list[CompileMessage], text: str) -> None: ...

class CompileOptions(TypedDict, total=False):
    case_insensitive: bool
    quiet: bool
    no_count_extension: bool
    no_main_count_extension: bool
    no_count_superstates: bool
    low_level_dfa: bool
    no_counting_sets: bool
    no_groups: bool
    file_id: int
    max_superstates: int
    group_budget: int
    max_inflated_bytes: int
    max_states: int
    max_memory_bytes: int

@overload
def compile(
    text: str | bytes, path: None = None, *, name: str = "<fingerprint>",
    **options: Unpack[CompileOptions]
) -> bytes: ...
@overload
def compile(
    text: str | bytes, path: _Path, *, name: str = "<fingerprint>",
    **options: Unpack[CompileOptions]
) -> None: ...
def load(source: _Path | bytes | bytearray | memoryview, name: str | None = None) -> Fingerprint: ...
def scan_pcap(
    files: _FingerprintSource | Iterable[_FingerprintSource],
    capture: _Path,
    *,
    shard: tuple[int, int] | None = None,
) -> Iterator[tuple[str, int, int]]: ...

class Fingerprint:
    @property
    def name(self) -> str: ...
    @property
    def file_id(self) -> int: ...
    @property
    def situations(self) -> list[int]: ...
    @property
    def start_automata(self) -> int: ...
    def has_variable(self, name: str, size: int, shared: bool = True) -> bool: ...

class Matchable:
    def __init__(self, files: Sequence[Fingerprint], all_shared: bool = False) -> None: ...
    @property
    def files(self) -> list[Fingerprint]: ...
    @property
    def bound(self) -> bool: ...

class Frame:
    def get(self, name: str, size: int) -> int: ...
    def set(self, name: str, size: int, value: int) -> None: ...

_Report = tuple[int, int]
_Callback = Callable[[int, int], object]

class Agent:
    def __init__(
        self, matchables: Iterable[Matchable] | Iterable[_FingerprintSource], all_shared: bool = False
    ) -> None: ...
    @property
    def frame(self) -> Frame: ...
    def new_frame(self) -> Frame: ...
    def matcher(
        self,
        matchables: int | Matchable | Iterable[int | Matchable] | None = None,
        frame: Frame | None = None,
        dport: int = 0,
        events: bool = False,
        callback: _Callback | None = None,
    ) -> Matcher: ...
    def get(self, name: str, size: int) -> int: ...
    def set(self, name: str, size: int, value: int) -> None: ...
    @property
    def num_matchables(self) -> int: ...
    @property
    def digest(self) -> bytes: ...
    @property
    def shared_frame_size(self) -> int: ...
    @property
    def files(self) -> list[Fingerprint]: ...

class Matcher:
    # Each returns the call's (offset, situation) reports, or None when the
    # matcher has a callback.
    def feed(self, data: bytes | bytearray | memoryview) -> list[_Report] | None: ...
    def gap(self, missing: int) -> list[_Report] | None: ...
    def special(self, symbol: int) -> list[_Report] | None: ...
    def end(self) -> list[_Report] | None: ...
    def close(self) -> None: ...
    def clone(self) -> Matcher: ...
    @property
    def offset(self) -> int: ...
    @property
    def ended(self) -> bool: ...
    @property
    def frame(self) -> Frame: ...
    dport: int
