#!/usr/bin/env bash
# Replays every fuzz target of the fuzz build (build/fuzz/bin) over its seed
# corpus: each seed runs once through the target, nothing is fuzzed. A crash,
# a sanitizer report or undefined behaviour fails the replay. Build the
# targets first (scripts/build.sh fuzz).
#
# Targets are found by the convention of tests/fuzz/CMakeLists.txt: every
# executable fuzz_<name> is a target, and its seeds are the files of
# tests/fuzz/<name>_seeds plus those that fuzz_<name>_seeds writes (into
# build/fuzz/replay/<name>). A target without any seed fails the replay.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/fuzz/bin
work=build/fuzz/replay
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

shopt -s nullglob
mkdir -p "$work"
count=0
for exe in "$bin"/fuzz_*; do
  name=${exe##*/fuzz_}
  case $name in *_seeds) continue ;; esac
  if [ ! -f "$exe" ] || [ ! -x "$exe" ]; then continue; fi
  count=$((count + 1))
  log=$work/$name.log
  generated=$work/$name
  rm -rf "$generated"
  folders=()
  if [ -x "$bin/fuzz_${name}_seeds" ]; then
    if ! "$bin/fuzz_${name}_seeds" "$generated" >"$log" 2>&1; then
      echo "fuzz_replay: fuzz_${name}_seeds failed:" >&2
      cat "$log" >&2
      exit 1
    fi
    folders+=("$generated")
  fi
  if [ -d "tests/fuzz/${name}_seeds" ]; then
    folders+=("tests/fuzz/${name}_seeds")
  fi
  seeds=()
  if ((${#folders[@]})); then
    mapfile -d '' seeds < <(find "${folders[@]}" -type f -print0 | sort -z)
  fi
  if ((${#seeds[@]} == 0)); then
    echo "fuzz_replay: fuzz_$name has no seeds (tests/fuzz/${name}_seeds or fuzz_${name}_seeds)" >&2
    exit 1
  fi
  # Given files rather than folders, libFuzzer runs each once and stops.
  if ! "$exe" "${seeds[@]}" >"$log" 2>&1; then
    echo "fuzz_replay: fuzz_$name failed on its seeds; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  echo "fuzz_replay: fuzz_$name ran ${#seeds[@]} seeds"
done
if ((count == 0)); then
  echo "fuzz_replay: no fuzz targets in $bin; run scripts/build.sh fuzz first" >&2
  exit 1
fi
