#!/usr/bin/env python3
"""Scans captures with compiled fingerprint files on a Dask cluster.

    dask_scan.py -F FILE [-F FILE]... [options] CAPTURE_OR_FOLDER...

A folder stands for the .pcap, .pcapng and .cap files in it. Every capture is
cut into --shards shards by flow and each (capture, shard) is one task
(tirvo.dask). Without --scheduler a local cluster of --workers processes runs
the tasks; with --scheduler ADDRESS (what `dask scheduler` prints, such as
tcp://10.0.0.5:8786) the workers of that cluster do, and every worker must
reach the captures under the same path.

While it runs, a progress bar goes to standard error. At the end it prints
the situations per id and per capture and the throughput; --chart writes a
PNG chart of the situations per capture; --lines writes every situation line,
as `tirvo_scan --pcap` prints it, to a file ("-": standard output).

Exit status: 0 when a situation was reported, 1 when none, 2 on an error (a
capture that cannot be read whole is reported, what was read of it counts,
and the other captures are still scanned).
"""

import argparse
import os
import sys
import time

import tirvo.dask


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="dask_scan.py",
        description="Scans captures with compiled fingerprint files on a Dask cluster.")
    parser.add_argument("-F", "--fingerprint", action="append", required=True, metavar="FILE",
                        help="a compiled fingerprint file; repeatable")
    parser.add_argument("inputs", nargs="+", metavar="CAPTURE_OR_FOLDER")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the scheduler of a running cluster; default: a local cluster")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the local cluster (default 2)")
    parser.add_argument("--shards", type=int, default=4,
                        help="shards per capture; tasks are captures x shards (default 4)")
    parser.add_argument("--lines", metavar="FILE",
                        help="write every situation line to FILE (-: standard output)")
    parser.add_argument("--chart", metavar="PNG", help="write a PNG chart of the situations")
    parser.add_argument("--no-progress", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if args.shards < 1 or args.workers < 1:
        parser.error("--shards and --workers must be at least 1")
    captures = tirvo.dask.find_captures(args.inputs)
    if not captures:
        print("dask_scan.py: no capture in " + " ".join(args.inputs), file=sys.stderr)
        return 2
    for path in args.fingerprint:
        if not os.path.isfile(path):
            print(f"dask_scan.py: cannot open fingerprint file {path}", file=sys.stderr)
            return 2

    from distributed import Client, LocalCluster

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        started = time.monotonic()
        progress = None if args.no_progress else tirvo.dask.text_progress()
        results = tirvo.dask.scan_captures(client, args.fingerprint, captures, args.shards,
                                           progress)
        seconds = time.monotonic() - started
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    reported = set()
    for r in results:
        if r.error and r.capture not in reported:
            reported.add(r.capture)
            print(f"dask_scan.py: capture {r.capture}: {r.error}", file=sys.stderr)
    if args.lines:
        out = sys.stdout if args.lines == "-" else open(args.lines, "w", encoding="utf-8")
        for r in results:
            out.writelines(line + "\n" for line in r.lines)
        if out is not sys.stdout:
            out.close()
    print(tirvo.dask.summary(results), end="")
    total = sum(os.path.getsize(c) for c in captures if os.path.isfile(c))
    in_tasks = sum(r.seconds for r in results)
    print(f"{len(results)} tasks over {len(captures)} captures, {total / 1e6:.1f} MB in "
          f"{seconds:.2f} s ({total / 1e6 / seconds:.1f} MB/s); {in_tasks:.2f} s inside the tasks")
    if args.chart:
        tirvo.dask.chart(results, args.chart)
    if reported:
        return 2
    return 0 if any(r.lines for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
