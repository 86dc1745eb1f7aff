#!/usr/bin/env bash
# Command one of the README: set-up, a release build of the two programs it
# runs, and the main job: compile the bundled example fingerprint, then scan
# the bundled example data with it (a request that matches, one that does
# not, and a capture of one HTTP connection) and print the situations.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tirvo_compile tirvo_scan
bin=build/release/bin
example=examples/http_admin.fp
out=build/http_admin.tfp

echo "== compiling $example into $out"
"$bin/tirvo_compile" -f "$example" -s "$out"
echo "== scanning examples/admin_request.txt and examples/plain_request.txt"
"$bin/tirvo_scan" -F "$out" examples/admin_request.txt examples/plain_request.txt
echo "== scanning the capture examples/http_admin.pcap"
"$bin/tirvo_scan" --pcap -F "$out" examples/http_admin.pcap
