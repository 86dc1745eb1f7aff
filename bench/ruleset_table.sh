#!/usr/bin/env bash
# Whole compiles of the benchmark rule sets (bench/ruleset.h: branches shaped
# like service-banner regex sets), one markdown row per set size and
# compiler: tirvo_compile with its default options, tirvo_compile
# --no-groups, and the peer streaming matcher (bench/ruleset_tool peer).
# Per row: the result, wall time and peak resident memory
# (/usr/bin/time -f "%e %M"), the file's (or the peer's database's) size,
# the automata and their states (tirvo_fpinfo), whether the file loads with
# the loader's default limits, and the situations tirvo_scan reports on a
# 64 KiB sample of the set's data beside the peer's matches on it (the two
# should agree).
#
# Usage: bench/ruleset_table.sh [timeout seconds] [sizes...]
# (default 120 s a run and every size of ruleset_sizes; a release build
# first, with the peer's development package: scripts/setup.sh bench).
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${1:-120}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(50 57 66 85 241 2048 3600)
bin=build/release/bin
for tool in /usr/bin/time "$bin/tirvo_compile" "$bin/tirvo_fpinfo" "$bin/tirvo_scan" \
  "$bin/ruleset_tool"; do
  if [ ! -x "$tool" ]; then
    echo "ruleset_table: $tool is missing (scripts/setup.sh bench; a release build)" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the command after "--" under the time limit; sets status, wall (s)
# and peak (MB). The command's output is in $work/out, its errors in $work/err.
timed() {
  status=0
  /usr/bin/time -o "$work/time" -f "%e %M" timeout "$limit" "$@" >"$work/out" 2>"$work/err" ||
    status=$?
  local line
  line=$(tail -n 1 "$work/time")
  wall=${line% *}
  peak=$(awk -v k="${line#* }" 'BEGIN {printf "%.0f", k / 1024}')
}

# The first message of a failed run, without the compiler's closing line.
failure() {
  if [ "$status" -eq 124 ]; then
    echo "killed after $limit s"
  else
    echo "status $status: $(grep -v -e '^Command exited' -e '^error in fingerprint' "$work/err" |
      head -n 1 | sed 's/^[^:]*:[^:]*: //' | cut -c 1-80)"
  fi
}

# One tirvo row: size, option label, options.
tirvo_row() {
  local n=$1 label=$2
  shift 2
  local tfp=$work/set.tfp result size=- automata=- states=- loads=-
  rm -f "$tfp"
  timed "$bin/tirvo_compile" -q "$@" -f "$work/set.fp" -s "$tfp"
  if [ "$status" -eq 0 ]; then
    result=ok
    size=$(stat -c %s "$tfp")
    if "$bin/tirvo_fpinfo" "$tfp" >"$work/info" 2>"$work/info_err"; then
      automata=$(sed -n 's/^DFAs: \([0-9]*\)$/\1/p' "$work/info")
      states=$(sed -n 's/^  [0-9]* at [^:]*: \([0-9]*\) states.*/\1/p' "$work/info" |
        awk '{s += $1} END {print s + 0}')
      local found
      found=$("$bin/tirvo_scan" -F "$tfp" "$work/sample" 2>/dev/null | grep -c ': situation ' ||
        true)
      loads="yes, $found situations"
    else
      loads="no: $(head -n 1 "$work/info_err" | sed 's/^fingerprint file [^ ]* //' | cut -c 1-60)"
    fi
  else
    result=$(failure)
  fi
  printf '| %s | tirvo %s | %s | %s | %s | %s | %s | %s | %s |\n' "$n" "$label" "$result" \
    "$wall" "$peak" "$size" "$automata" "$states" "$loads"
}

peer_row() {
  local n=$1 result size=- loads=-
  timed "$bin/ruleset_tool" peer "$n" "$work/sample"
  if [ "$status" -eq 0 ]; then
    result=ok
    size=$(sed -n 's/^database \([0-9]*\) .*/\1/p' "$work/out")
    loads="$(sed -n 's/.* matches \([0-9]*\)$/\1/p' "$work/out") matches"
  elif [ "$status" -eq 3 ]; then
    result="not built with the peer"
  else
    result=$(failure)
    [ "$status" -eq 1 ] && result="refused: $(sed -n 's/^refused: //p' "$work/out" | cut -c 1-60)"
  fi
  printf '| %s | peer | %s | %s | %s | %s | - | - | %s |\n' "$n" "$result" "$wall" "$peak" \
    "$size" "$loads"
}

echo "| branches | compiler | result | wall s | peak MB | file / database bytes | automata |" \
  "states | loads (default limits), 64 KiB sample |"
echo "|---:|---|---|---:|---:|---:|---:|---:|---|"
for n in "${sizes[@]}"; do
  "$bin/ruleset_tool" fingerprint "$n" >"$work/set.fp"
  "$bin/ruleset_tool" input "$n" 65536 >"$work/sample"
  tirvo_row "$n" default
  tirvo_row "$n" --no-groups --no-groups
  peer_row "$n"
done
