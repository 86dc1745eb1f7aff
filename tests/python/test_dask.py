"""The Dask example on a local cluster of two worker processes against
tirvo_scan --pcap on the same generated captures."""

import collections
import subprocess
import sys

import pytest

from conftest import BIN, SOURCE, scan_lines
from make_captures import write_capture

pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def captures(tmp_path_factory):
    """Three generated captures of HTTP connections (one opened again
    between the same endpoints, a few UDP datagrams) and one cut short."""
    folder = tmp_path_factory.mktemp("captures")
    for i in range(3):
        write_capture(str(folder / f"c{i}.pcap"), 400_000, 100 + i)
    whole = (folder / "c2.pcap").read_bytes()
    (folder / "c3.pcap").write_bytes(whole[:len(whole) // 2 + 7])
    return folder


@pytest.fixture(scope="module")
def fingerprint(tmp_path_factory):
    path = tmp_path_factory.mktemp("fp") / "http_admin.tfp"
    subprocess.run([str(BIN / "tirvo_compile"), "-q", "-f",
                    str(SOURCE / "examples" / "http_admin.fp"), "-s", str(path)], check=True)
    return path


def dask_scan(*args):
    return subprocess.run([sys.executable, str(SOURCE / "examples" / "dask_scan.py"),
                           *map(str, args)], capture_output=True, text=True, check=False)


def test_the_dask_example_prints_what_tirvo_scan_prints(captures, fingerprint, tmp_path):
    names = [str(captures / f"c{i}.pcap") for i in range(4)]
    run = subprocess.run([str(BIN / "tirvo_scan"), "--pcap", "-F", str(fingerprint), *names],
                         capture_output=True, text=True, check=False)
    assert run.returncode == 2 and "ends early" in run.stderr, run.stderr
    expected = sorted(run.stdout.splitlines())
    # the generator asks for an administration page in one request of 16 and
    # sends 40 header lines in one of 32: every whole capture reports
    per_capture = collections.Counter(line.split("[", 1)[0] for line in expected)
    assert all(per_capture[n] > 0 for n in names[:3]), per_capture

    lines = tmp_path / "lines.txt"
    chart = tmp_path / "chart.png"
    run = dask_scan("-F", fingerprint, "--workers", "2", "--shards", "3", "--no-progress",
                    "--lines", lines, "--chart", chart, captures)
    # the cut capture is reported, and what was read of it counts
    assert run.returncode == 2, run.stderr
    assert f"dask_scan.py: capture {names[3]}: " in run.stderr
    assert sorted(lines.read_text().splitlines()) == expected
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    # the summary: per id, then per capture, worked out from tirvo_scan's lines
    per_id = collections.Counter(int(line.rsplit(" ", 1)[1]) for line in expected)
    text = run.stdout.splitlines()
    assert text[0] == "situation  count"
    assert text[1:1 + len(per_id)] == [f"{i:>9}  {per_id[i]}" for i in sorted(per_id)]
    for name in names:
        mine = [line for line in expected if line.startswith(name + "[")]
        row = [r for r in text if r.startswith(name + " ")]
        assert len(row) == 1, text
        ids = collections.Counter(int(line.rsplit(" ", 1)[1]) for line in mine)
        assert row[0].split()[1:] == [str(ids[i]) for i in sorted(per_id)] + [str(len(mine))]


def test_tirvo_dask_tasks_are_the_shards_of_tirvo_scan(captures, fingerprint):
    from distributed import Client, LocalCluster

    import tirvo.dask

    names = tirvo.dask.find_captures([captures])[:3]
    expected = sorted(scan_lines("--pcap", "-F", fingerprint, *names))
    seen = []
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        results = tirvo.dask.scan_captures(client, [fingerprint], names, shards=5,
                                           progress=lambda done, total: seen.append((done, total)))
    assert [(r.capture, r.shard) for r in results] == [(n, k) for n in names for k in range(1, 6)]
    assert all(r.error is None for r in results)
    assert sorted(line for r in results for line in r.lines) == expected
    # each task's lines are those tirvo_scan prints for its shard, in its order
    for r in results[:5]:
        assert r.lines == scan_lines("--pcap", f"--shard={r.shard}/5", "-F", fingerprint,
                                     r.capture)
    assert seen[0] == (0, 15) and seen[-1] == (15, 15)
