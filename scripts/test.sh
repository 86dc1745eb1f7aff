#!/usr/bin/env bash
# Command two of the README: set-up, then every test in the release build and
# again in the AddressSanitizer + UndefinedBehaviorSanitizer build; the
# threaded tests in the ThreadSanitizer build (the engine's, and tirvo_scan
# -j over files and captures); then the fuzz build, whose
# targets replay their seed corpora (no fuzzing), so that the fuzz targets
# keep building and running.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh fuzz
jobs=$(nproc)
for preset in release asan; do
  echo "== $preset build"
  scripts/build.sh "$preset"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "== tsan build (the threaded tests only)"
scripts/build.sh tsan
echo "== tsan tests"
ctest --preset tsan -j "$jobs"
echo "== fuzz build"
scripts/build.sh fuzz
echo "== fuzz seed replay"
scripts/fuzz_replay.sh
