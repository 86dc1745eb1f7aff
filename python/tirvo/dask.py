"""Scanning captures on a Dask cluster: one task per (capture, shard).

    >>> from distributed import Client, LocalCluster
    >>> import tirvo.dask
    >>> with LocalCluster(n_workers=2, threads_per_worker=1) as cluster, Client(cluster) as client:
    ...     results = tirvo.dask.scan_captures(client, ["http_admin.tfp"], ["a.pcap", "b.pcap"],
    ...                                        shards=4)
    >>> print(tirvo.dask.summary(results))

Every capture is cut into `shards` shards by flow (the shards of
`tirvo_scan --shard=K/N`: a connection, both directions, in one shard), and
each (capture, shard) is one task that runs tirvo.scan_pcap on one worker.
The fingerprint files are read once on the client and reach every worker as
bytes through a worker plugin, which loads them once per worker for all its
tasks: workers on other machines need the package tirvo installed, not the
fingerprint files. The captures are opened by the workers, so every worker
must reach them under the same path (a shared folder).

The results' lines are exactly those `tirvo_scan --pcap` prints for the same
captures (in another order: capture by capture, shard by shard).
"""

from __future__ import annotations

import collections
import os
import sys
import time
from typing import Callable, Iterable, NamedTuple, Sequence

import tirvo

CAPTURE_SUFFIXES = (".pcap", ".pcapng", ".cap")


class ShardResult(NamedTuple):
    """What one task returns."""

    capture: str  # the capture's path, as given
    shard: int  # K of K/N
    shards: int  # N
    lines: list[str]  # "STREAM:OFFSET: situation ID", in tirvo_scan's order for the shard
    capture_bytes: int  # the capture file's size
    seconds: float  # time spent in the task
    error: str | None  # why the capture could not be read whole, or None


def find_captures(paths: Iterable[str | os.PathLike[str]]) -> list[str]:
    """The captures named by `paths`: files as given, folders by their
    .pcap, .pcapng and .cap files in name order."""
    out = []
    for path in map(os.fspath, paths):
        if os.path.isdir(path):
            out += [os.path.join(path, name) for name in sorted(os.listdir(path))
                    if name.endswith(CAPTURE_SUFFIXES)]
        else:
            out.append(path)
    return out


class FingerprintFiles:
    """A worker plugin that loads the fingerprint files once per worker.

    It carries the files' bytes; `setup` runs on every worker when the
    plugin is registered and on every worker that joins later."""

    name = "tirvo-fingerprint-files"

    def __init__(self, blobs: Sequence[bytes], names: Sequence[str]):
        self.blobs = list(blobs)
        self.names = list(names)

    def setup(self, worker) -> None:
        worker.tirvo_files = [tirvo.load(blob, name) for blob, name in
                              zip(self.blobs, self.names)]

    def teardown(self, worker) -> None:
        worker.tirvo_files = None


def scan_shard(capture: str, shard: int, shards: int) -> ShardResult:
    """The task: shard `shard` of `shards` of `capture`, with the files the
    worker loaded."""
    from distributed import get_worker

    start = time.perf_counter()
    files = get_worker().tirvo_files
    lines = []
    error = None
    try:
        for stream, offset, situation in tirvo.scan_pcap(files, capture, shard=(shard, shards)):
            lines.append(f"{stream}:{offset}: situation {situation}")
    except (tirvo.Error, OSError) as e:
        error = str(e)
    size = os.path.getsize(capture) if os.path.isfile(capture) else 0
    return ShardResult(capture, shard, shards, lines, size, time.perf_counter() - start, error)


def text_progress(stream=sys.stderr) -> Callable[[int, int], None]:
    """A progress bar on `stream`: call it with (tasks done, tasks). On a
    terminal it is redrawn in place; elsewhere (a log) a line is written at
    every tenth of the tasks."""
    started = time.monotonic()
    tty = stream.isatty()
    last = [-1]

    def show(done: int, total: int) -> None:
        width = 40
        filled = width * done // total if total else width
        tenth = 10 * done // total if total else 10
        if not tty and tenth == last[0]:
            return
        last[0] = tenth
        back = "\r" if tty else ""
        stream.write(f"{back}[{'#' * filled}{'.' * (width - filled)}] "
                     f"{done}/{total} tasks, {time.monotonic() - started:.1f} s")
        if done == total or not tty:
            stream.write("\n")
        stream.flush()

    return show


def scan_captures(client, fingerprints: Sequence[str | os.PathLike[str]],
                  captures: Sequence[str], shards: int = 4,
                  progress: Callable[[int, int], None] | None = None) -> list[ShardResult]:
    """Scans every shard of every capture on the cluster of `client`;
    returns the tasks' results in capture and shard order. `progress`, when
    given, is called as tasks finish."""
    from distributed import as_completed

    if shards < 1:
        raise ValueError("shards must be at least 1")
    blobs = []
    for path in fingerprints:
        with open(path, "rb") as f:
            blobs.append(f.read())
    client.register_worker_plugin(FingerprintFiles(blobs, [os.fspath(p) for p in fingerprints]))
    futures = [client.submit(scan_shard, capture, k, shards, pure=False)
               for capture in captures for k in range(1, shards + 1)]
    if progress is not None:
        progress(0, len(futures))
        for done, _ in enumerate(as_completed(futures), 1):
            progress(done, len(futures))
    return client.gather(futures)


def counts(results: Iterable[ShardResult]):
    """Situations per id, and per capture and id (Counters)."""
    per_id: collections.Counter[int] = collections.Counter()
    per_capture: dict[str, collections.Counter[int]] = {}
    for r in results:
        c = per_capture.setdefault(r.capture, collections.Counter())
        for line in r.lines:
            situation = int(line.rsplit(" ", 1)[1])
            per_id[situation] += 1
            c[situation] += 1
    return per_id, per_capture


def summary(results: Sequence[ShardResult]) -> str:
    """Two tables: situations per id, then per capture (a column per id and
    the total)."""
    per_id, per_capture = counts(results)
    ids = sorted(per_id)
    out = ["situation  count"]
    out += [f"{i:>9}  {per_id[i]}" for i in ids]
    width = max([len("capture")] + [len(c) for c in per_capture])
    out += ["", f"{'capture':<{width}}" + "".join(f"  {i:>8}" for i in ids) + "     total"]
    for capture, c in per_capture.items():
        out.append(f"{capture:<{width}}" + "".join(f"  {c[i]:>8}" for i in ids) +
                   f"  {sum(c.values()):>8}")
    return "\n".join(out) + "\n"


def chart(results: Sequence[ShardResult], path: str | os.PathLike[str]) -> None:
    """A PNG bar chart of the situations per capture, stacked by id
    (matplotlib)."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    per_id, per_capture = counts(results)
    captures = list(per_capture)
    names = [os.path.basename(c) for c in captures]
    fig, ax = plt.subplots(figsize=(max(6.0, 0.5 * len(captures) + 2), 4.0))
    bottom = [0] * len(captures)
    for i in sorted(per_id):
        heights = [per_capture[c][i] for c in captures]
        ax.bar(names, heights, bottom=bottom, label=f"situation {i}")
        bottom = [b + h for b, h in zip(bottom, heights)]
    ax.set_ylabel("situations")
    ax.set_title("Situations per capture")
    if per_id:
        ax.legend(loc="upper left", bbox_to_anchor=(1.0, 1.0))
    plt.setp(ax.get_xticklabels(), rotation=45, ha="right")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
