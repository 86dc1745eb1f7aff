#!/usr/bin/env bash
# Whole compiles of bounded-gap fingerprints with and without counting sets,
# one markdown row each: compile time (wall, min/median/max of the runs),
# peak resident memory (/usr/bin/time %M, largest of the runs), superstates,
# file size, the DFA's loaded bytes and counting memory per stream (from
# tirvo_fpinfo), and whether the file loads and reports its situation on a
# small input made for it (tirvo_scan).
#
# Usage: bench/counting_table.sh [runs] (default 5; release build first).
# The compiles without counting sets ("before") run once when one takes more
# than 2 s, and are capped: 60 s of wall time and the compiler's default
# superstate limit (which also bounds its construction memory).
#
# Targets marked in the last column: at most 50 ms and 50 MB a compile, at
# most 64 KiB of DFA data.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bin=build/release/bin
for tool in /usr/bin/time "$bin/tirvo_compile" "$bin/tirvo_fpinfo" "$bin/tirvo_scan"; do
  if [ ! -x "$tool" ]; then
    echo "counting_table: $tool is missing (scripts/setup.sh bench; a release build)" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sample input: PREFIX, N bytes 'x', SUFFIX (printf %b escapes).
sample() {
  printf '%b' "$1"
  head -c "$2" /dev/zero | tr '\0' x
  printf '%b' "$3"
}

# One line per shape: fingerprint TAB prefix TAB gap TAB suffix. Each sample
# holds one match, so the file must report exactly one situation.
shapes() {
  cat <<'EOF'
.*A.{8}B(?I{1})	zzA	8	Bzz
.*A.{12}B(?I{1})	zzA	12	Bzz
.*X.{16}Y(?I{1})	zzX	16	Yzz
.*a.{20}b(?I{1})	zza	20	bzz
.*A.{0,100}B(?I{1})	zzA	50	Bzz
.*A[^\n]{0,100}B(?I{1})	zzA	50	Bzz
.*A.{50,100}B(?I{1})	zzA	60	Bzz
.*A.{0,1000}B(?I{1})	zzA	500	Bzz
.*a.{24}(?I{1})	zza	30	
.*(SSH-2\.0-)([\x20-\x7e]){2,50}\r\n(?I{1})	zzSSH-2.0-	20	\r\nzz
.*SSH-2\.0-[\x20-\x7e]{2,50}\r\n(?I{1})	zzSSH-2.0-	20	\r\nzz
.*X.{65535}Y(?I{1})	zzX	65535	Yzz
.*a.{65535}(?I{1})	zza	65540	
.*A.{0,65535}B(?I{1})	zzA	30000	Bzz
.*A[^\n]{0,65535}B(?I{1})	zzA	30000	Bzz
.*A.{1000,65535}B(?I{1})	zzA	30000	Bzz
.*(SSH-2\.0-)([\x20-\x7e]){2,65535}\r\n(?I{1})	zzSSH-2.0-	20	\r\nzz
.*SSH-2\.0-[\x20-\x7e]{2,65535}\r\n(?I{1})	zzSSH-2.0-	20	\r\nzz
EOF
}

# min/median/max of the numbers on standard input.
spread() {
  sort -n | awk '{v[NR] = $1} END {printf "%d / %d / %d", v[1], v[int((NR + 1) / 2)], v[NR]}'
}

# One row: fingerprint, mode ("after" or "before"), sample file.
row() {
  local fp=$1 mode=$2 input=$3 opts=() n=$runs tfp=$work/t.tfp
  [ "$mode" = before ] && opts=(--no-counting-sets)
  : >"$work/ms"
  : >"$work/kb"
  local status=0 k
  for ((k = 0; k < n; ++k)); do
    rm -f "$tfp"
    local t0=$EPOCHREALTIME
    status=0
    /usr/bin/time -o "$work/time" -f "%M" timeout 60 \
      "$bin/tirvo_compile" -q "${opts[@]}" -l "$fp" -s "$tfp" 2>"$work/err" >/dev/null || status=$?
    local t1=$EPOCHREALTIME
    awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%d\n", (b - a) * 1000}' >>"$work/ms"
    tail -n 1 "$work/time" | grep -E '^[0-9]+$' >>"$work/kb" || true
    # A slow or failed compile is not repeated.
    if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$work/ms")" -gt 2000 ]; then
      n=$((k + 1))
      break
    fi
  done
  local ms peak
  ms=$(spread <"$work/ms")
  peak=$(sort -n "$work/kb" | tail -n 1)
  peak=$(awk -v k="${peak:-0}" 'BEGIN {printf "%.1f", k / 1024}')
  local states=- size=- dfa=- per_stream=- loads=- result
  if [ "$status" -eq 0 ]; then
    result=ok
    size=$(stat -c %s "$tfp")
    if "$bin/tirvo_fpinfo" "$tfp" >"$work/info" 2>"$work/info_err"; then
      states=$(sed -n 's/^  0 at [^:]*: \([0-9]*\) states.*/\1/p' "$work/info")
      dfa=$(sed -n 's/.* table, \([0-9]*\) bytes$/\1/p' "$work/info")
      per_stream=$(sed -n 's/.*counting states, \([0-9]*\) bytes per stream.*/\1/p' "$work/info")
      local found
      found=$("$bin/tirvo_scan" -F "$tfp" "$input" 2>/dev/null | grep -c 'situation 1$' || true)
      loads="yes, $found situation(s)"
    else
      loads="no: $(head -n 1 "$work/info_err")"
    fi
  elif [ "$status" -eq 124 ]; then
    result="killed after 60 s"
  else
    result="status $status: $(grep -v '^Command exited' "$work/err" | head -n 1 | cut -c 1-90)"
  fi
  local miss=()
  local median_ms
  median_ms=$(sort -n "$work/ms" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  [ "$median_ms" -gt 50 ] && miss+=(time)
  awk -v p="$peak" 'BEGIN {exit !(p > 50)}' && miss+=(memory)
  { [ "$dfa" = - ] || [ "$dfa" -gt 65536 ]; } && miss+=(table)
  local targets=met
  ((${#miss[@]})) && targets="missed: ${miss[*]}"
  printf '| `%s` | %s | %s | %s (%d) | %s | %s | %s | %s | %s | %s | %s |\n' \
    "$fp" "$([ "$mode" = after ] && echo yes || echo no)" "$result" "$ms" "$n" "$peak" "$states" "$size" "$dfa" "${per_stream:--}" \
    "$loads" "$targets"
}

echo "| fingerprint | counting sets | compile | ms min / median / max (runs) | peak MB |" \
  "superstates | file bytes | DFA bytes | counting bytes/stream | loads, sample | targets |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---|---|"
i=0
while IFS=$'\t' read -r fp prefix gap suffix; do
  i=$((i + 1))
  sample "$prefix" "$gap" "$suffix" >"$work/in$i"
  row "$fp" after "$work/in$i"
  row "$fp" before "$work/in$i"
done < <(shapes)
