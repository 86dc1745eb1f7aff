#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is
# missing. Safe to run again: it installs nothing when all are present.
# "scripts/setup.sh fuzz" adds clang and its fuzzer runtime for the fuzz preset
# (Debian 12: clang is clang 14, whose libFuzzer and sanitizer runtimes are in
# libclang-rt-14-dev).
# "scripts/setup.sh bench" adds the peer streaming matcher that bench/scan_bench
# compares against when it is installed (the bench builds without it), and
# GNU time, whose peak memory bench/counting_table.sh reports.
set -euo pipefail

packages=(
  g++ make cmake ninja-build
  flex bison
  zlib1g-dev libdeflate-dev libssl-dev
  libgtest-dev googletest
  graphviz
  pkg-config libpcap-dev libtins-dev
  python3-dev pybind11-dev python3-pytest
  python3-dask python3-distributed python3-matplotlib
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
if [ "${1:-}" = bench ]; then
  packages+=(libhyperscan-dev time)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
