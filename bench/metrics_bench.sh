#!/bin/bash
# The cost of --metrics: the same vantor command (2 destinations on a tmpfs,
# many small copies, so the per-copy bookkeeping weighs most) with and
# without a metrics file, alternated, best of 7 each, in this run. Target:
# under 1% more time.
#
#   bench/metrics_bench.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: metrics_bench.sh BUILD_DIR}
vantor=$(cd "$build" && pwd)/vantor
[ -x "$vantor" ] || { echo "no vantor in $build" >&2; exit 1; }
reps=${METRICS_BENCH_REPS:-10000}
rounds=7
target_pct=1.0

# shellcheck source=bench/scratch_lib.sh
. "$(dirname "$0")/scratch_lib.sh"
scratch_dir 256m vmb
mkdir -p "$base/d1" "$base/d2" "$base/run"
cd "$base/run"

now() { date +%s.%N; }
# One run; prints its seconds. $@: extra arguments before the machine ID.
timed() {
  local s e
  rm -f vantor.log
  s=$(now)
  "$vantor" "$@" M1 -t "$base/d1 $base/d2" -s 4k -n "$reps" -L -v >out.txt || {
    echo "vantor failed:" >&2
    tail -5 out.txt >&2
    exit 1
  }
  e=$(now)
  awk -v s="$s" -v e="$e" 'BEGIN { printf "%.4f\n", e - s }'
}

best_plain=999999
best_metrics=999999
plain() {
  t=$(timed)
  best_plain=$(awk -v a="$best_plain" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
}
with_metrics() {
  t=$(timed --metrics "$base/run/vantor.prom")
  best_metrics=$(awk -v a="$best_metrics" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
}
# Each goes first in every other round, so neither gains from the order.
for ((r = 0; r < rounds; r++)); do
  if ((r % 2)); then with_metrics; plain; else plain; with_metrics; fi
done
copies=$((reps * 2 * 2))
grep -q '^vantor_running{machine="M1"} 0$' vantor.prom || { echo "no final metrics file" >&2; exit 1; }
awk -v p="$best_plain" -v m="$best_metrics" -v c="$copies" -v t="$target_pct" 'BEGIN {
  pct = 100 * (m - p) / p
  printf "metrics bench: %d copies of 4 KiB to 2 tmpfs destinations, best of 7\n", c
  printf "  without --metrics %8.3f s\n  with --metrics    %8.3f s\n", p, m
  printf "  cost %+.2f%% of the run (target < %.1f%%): %s\n", pct, t, (pct < t ? "met" : "MISSED")
}'
