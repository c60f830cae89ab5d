#!/usr/bin/env bash
# vantor-report on crafted logs whose every copy line names a new destination
# (the worst case of the destination lookup) and on a log of nothing but
# command headers. Prints, against grep -c on the same files in the same run:
# the time ratio of each doubling 25k -> 50k -> 100k destinations (target
# <= 2.2 each), the time of an 80 MB log of that kind (target < 2 s) and the
# peak memory of every run above the program's own footprint against
# min(2 x log size, 256 MiB).
# Usage: bench/report_scale_bench.sh BUILD_DIR     (RUNS=n)
set -euo pipefail

BUILD=$(cd "${1:?usage: report_scale_bench.sh BUILD_DIR}" && pwd)
REPORT=$BUILD/src/reader/vantor-report
[[ -x $REPORT ]] || { echo "missing $REPORT (build the tree first)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
RUNS=${RUNS:-5}
WORK=$(mktemp -d /tmp/report_scale.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

stars=$(printf '%78s' '' | tr ' ' '*')
# crafted N FILE: one command, N copy lines, each to a destination of its own.
crafted() {
  awk -v n="$1" -v stars="$stars" 'BEGIN {
    printf "%s\r\n*   Vantor logfile\r\n%s\r\nINPUT OPTIONS -t many\r\n", stars, stars
    for (i = 0; i < n; i++)
      printf "> D%-14d %10d bytes BufSize %5d %7.1f Kb/sec Wed Dec 23 16:57:51\r\n", i, 4096, 700, 40.0
  }' >"$2"
}
# headers BYTES FILE: command headers only, one after the other.
headers() {
  awk -v bytes="$1" -v stars="$stars" 'BEGIN {
    frame = "*" sprintf("%76s", "") "*"
    while (written < bytes) {
      h = stars "\r\n" frame "\r\n*   Vantor logfile\r\n" frame "\r\n*   -- nightly\r\n" stars "\r\n\r\nINPUT OPTIONS -t /a /b -s 4k\r\n     DESTINATIONS /a /b\r\n     FILE SIZE    4096\r\n     TIMES        1\r\n"
      printf "%s", h
      written += length(h)
    }
  }' >"$2"
}

now_ns() { date +%s%N; }
limit_kib() {
  local kib=$(($(stat -c %s "$1") * 2 / 1024))
  if ((kib > 262144)); then kib=262144; fi
  echo $kib
}

# measure FILE ARGS...: best time (best, and grep's gbest) and peak RSS of RUNS runs.
measure() {
  local file=$1; shift
  best=0; peak=0; gbest=0
  for ((r = 0; r < RUNS; r++)); do
    t0=$(now_ns); grep -c Kb/sec "$file" >/dev/null || true; t1=$(now_ns)
    /usr/bin/time -v -o "$WORK/time.txt" "$REPORT" --quiet "$@" "$file" || (( $? <= 3 ))
    t2=$(now_ns)
    g=$((t1 - t0)); p=$((t2 - t1))
    if ((gbest == 0 || g < gbest)); then gbest=$g; fi
    if ((best == 0 || p < best)); then best=$p; fi
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")
    if ((rss > peak)); then peak=$rss; fi
  done
}
secs() { echo "scale=3; $1 / 1000000000" | bc -l; }

# The program's own footprint (code, libraries, buffers), read on a tiny log:
# the limit is on what the logs add to it.
crafted 10 "$WORK/tiny.log"
measure "$WORK/tiny.log" --json "$WORK/out.json" --html "$WORK/out.html"
base=$peak
printf 'baseline (a 10-line log): peak %d KiB; figures below are above it\n' $base

declare -A took
for n in 25000 50000 100000; do
  crafted $n "$WORK/d$n.log"
  cat "$WORK/d$n.log" >/dev/null
  measure "$WORK/d$n.log" --json "$WORK/out.json"
  took[$n]=$best
  printf '%6d destinations: %7.3f s  (grep -c %6.3f s, ratio %5.1f)  memory %6d KiB (limit %d)\n' \
    $n "$(secs $best)" "$(secs $gbest)" "$(echo "$best / $gbest" | bc -l)" $((peak - base)) "$(limit_kib "$WORK/d$n.log")"
done
printf 'doubling 25k -> 50k:  time ratio %5.2f (target <= 2.2)\n' "$(echo "${took[50000]} / ${took[25000]}" | bc -l)"
printf 'doubling 50k -> 100k: time ratio %5.2f (target <= 2.2)\n' "$(echo "${took[100000]} / ${took[50000]}" | bc -l)"

crafted 1000000 "$WORK/big.log"
printf 'crafted log: %d MB\n' $(( $(stat -c %s "$WORK/big.log") / 1000000 ))
cat "$WORK/big.log" >/dev/null
measure "$WORK/big.log" --json "$WORK/out.json" --summary --html "$WORK/out.html"
printf '80 MB, read (summary JSON and page): %7.3f s (target < 2; grep -c %6.3f s, ratio %5.1f)  memory %6d KiB (limit %d)\n' \
  "$(secs $best)" "$(secs $gbest)" "$(echo "$best / $gbest" | bc -l)" $((peak - base)) "$(limit_kib "$WORK/big.log")"
measure "$WORK/big.log" --json "$WORK/out.json"
printf '80 MB, every copy as JSON:           %7.3f s (no target; grep -c %6.3f s)  memory %6d KiB (limit %d)\n' \
  "$(secs $best)" "$(secs $gbest)" $((peak - base)) "$(limit_kib "$WORK/big.log")"

headers 80000000 "$WORK/headers.log"
cat "$WORK/headers.log" >/dev/null
measure "$WORK/headers.log" --json "$WORK/out.json" --html "$WORK/out.html"
printf '80 MB of headers, --json --html: %7.3f s (grep -c %6.3f s)  memory %6d KiB (limit %d)\n' \
  "$(secs $best)" "$(secs $gbest)" $((peak - base)) "$(limit_kib "$WORK/headers.log")"
