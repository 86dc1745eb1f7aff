#!/usr/bin/env bash
# Command one of the README: set-up, a release build of the two programs it
# runs, and the main job: compile the bundled example fingerprint, then scan
# the bundled example data with it (a request for an administration page, a
# request with many header lines, one that matches nothing, and a capture of
# one HTTP connection) and print the situations. An input that reports
# nothing gets the line "INPUT: no situation".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tirvo_compile tirvo_scan
bin=build/release/bin
example=examples/http_admin.fp
out=build/http_admin.tfp

# Scans one input with tirvo_scan's own output, then says so when nothing
# was reported (status 1); any other failure ends the job.
scan() {
  local input=${*: -1}
  local status=0
  "$bin/tirvo_scan" -F "$out" "$@" || status=$?
  case $status in
    0) ;;
    1) echo "$input: no situation" ;;
    *) exit "$status" ;;
  esac
}

echo "== compiling $example into $out"
"$bin/tirvo_compile" -f "$example" -s "$out"
echo "== situation 1001: a GET of an administration page; 1002: a request with more than 32 header lines"
echo "== lines read STREAM:OFFSET: situation ID; OFFSET counts the stream's bytes up to and"
echo "== including the byte that completed the match"
scan examples/admin_request.txt
scan examples/many_headers_request.txt
scan examples/plain_request.txt
echo "== scanning the capture examples/http_admin.pcap (one stream per direction of each connection)"
scan --pcap examples/http_admin.pcap
