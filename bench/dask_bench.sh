#!/usr/bin/env bash
# The same generated captures scanned on one machine by tirvo_scan -j 2 and
# by examples/dask_scan.py on a local cluster of 2 worker processes: wall
# time and MB/s of capture file per run (best of three), and the cost of one
# Dask task, measured on 200 tasks over an empty capture.
#
# Usage: bench/dask_bench.sh [FOLDER [GB]]
# FOLDER (default build/bench_captures) gets GB gigabytes (default 1) of
# captures from examples/make_captures.py unless it holds them already. A
# release build with the Python module first (scripts/example.sh or
# scripts/test.sh make one).
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/bench_captures}
gb=${2:-1}
bin=build/release/bin
python=/usr/bin/python3
export PYTHONPATH=$PWD/build/release/python
for tool in "$bin/tirvo_compile" "$bin/tirvo_scan" build/release/python/tirvo/__init__.py; do
  if [ ! -e "$tool" ]; then
    echo "dask_bench: $tool is missing (a release build with the Python module)" >&2
    exit 2
  fi
done
count=$(awk -v gb="$gb" 'BEGIN { print int(gb * 1000 / 40 + 0.5) }')
if [ ! -f "$folder/capture$(printf %03d $((count - 1))).pcap" ]; then
  echo "== writing $count captures of 40 MB into $folder"
  "$python" examples/make_captures.py "$folder" --captures "$count" --megabytes 40 >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/tirvo_compile" -q -f examples/http_admin.fp -s "$work/fp.tfp"
captures=("$folder"/capture*.pcap)
bytes=$(cat "${captures[@]}" | wc -c)
echo "== ${#captures[@]} captures, $bytes bytes; fingerprint examples/http_admin.fp"

# best of three wall times of the command
best() {
  local best_s=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >"$work/out" 2>"$work/err" || [ $? -eq 1 ]
    t1=$(date +%s.%N)
    best_s=$(awk -v a="$best_s" -v t0="$t0" -v t1="$t1" \
      'BEGIN { b = t1 - t0; print (a == "" || b < a) ? b : a }')
  done
  echo "$best_s"
}
row() {
  awk -v what="$1" -v s="$2" -v bytes="$bytes" \
    'BEGIN { printf "| %s | %.2f | %.0f |\n", what, s, bytes / 1e6 / s }'
}
echo "| run | seconds (best of 3) | MB/s |"
echo "|---|---:|---:|"
t=$(best "$bin/tirvo_scan" -j 2 -q --pcap -F "$work/fp.tfp" "${captures[@]}")
row "tirvo_scan -j 2" "$t"
"$bin/tirvo_scan" --pcap -F "$work/fp.tfp" "${captures[@]}" | sort >"$work/scan.txt" || true
for shards in 1 4; do
  t=$(best "$python" examples/dask_scan.py --no-progress --workers 2 --shards "$shards" \
    -F "$work/fp.tfp" "${captures[@]}")
  row "dask_scan.py, 2 workers, $shards shard(s) per capture (with cluster start)" "$t"
done
"$python" examples/dask_scan.py --no-progress --workers 2 --shards 1 --lines "$work/dask.txt" \
  -F "$work/fp.tfp" "${captures[@]}" >"$work/summary.txt"
sort "$work/dask.txt" | cmp -s - "$work/scan.txt" && echo "(the Dask run's lines equal tirvo_scan's)" ||
  echo "(the Dask run's lines DIFFER from tirvo_scan's)"
grep ' tasks over ' "$work/summary.txt"

# The cost of a task: 200 tasks over an empty capture, timed inside the run
# (the cluster's start is not counted).
"$python" - "$work" <<'PY'
import struct, sys
open(sys.argv[1] + "/empty.pcap", "wb").write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
PY
"$python" examples/dask_scan.py --no-progress --workers 2 --shards 200 -F "$work/fp.tfp" \
  "$work/empty.pcap" >"$work/tasks.txt" || true
awk '/ tasks over / { for (i = 1; i <= NF; i++) if ($i == "in") s = $(i + 1);
       printf "per task: %.2f ms of wall time (200 tasks on 2 workers: %s s)\n", s * 1000 / 200 * 2, s }' \
  "$work/tasks.txt"
