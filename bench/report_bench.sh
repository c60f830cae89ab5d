#!/usr/bin/env bash
# vantor-report against grep in the same run: a set of logs of at least
# 1 GiB and 12 million copy lines, built by repeating the content of real
# vantor logs, turned into the HTML page and the --summary JSON. Prints the
# time ratio (report / grep -c Compare, best of RUNS each) and the report's
# peak memory. Targets: ratio <= 1.5, peak RSS <= 64 MiB.
# Usage: bench/report_bench.sh BUILD_DIR     (RUNS=n, MACHINES=n, REPEAT=n)
set -euo pipefail

BUILD=$(cd "${1:?usage: report_bench.sh BUILD_DIR}" && pwd)
VANTOR=$BUILD/vantor
REPORT=$BUILD/src/reader/vantor-report
[[ -x $VANTOR && -x $REPORT ]] || { echo "missing $VANTOR or $REPORT (build the tree first)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
RUNS=${RUNS:-3}
MACHINES=${MACHINES:-16}
REPEAT=${REPEAT:-200}

WORK=$(mktemp -d /tmp/report_bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM

# Real content: a passing soak command with 4000 copy lines, and a command
# with failures from a full disk (copy errors, failure records, tables).
mkdir -p "$WORK/run/d1" "$WORK/run/d2" "$WORK/logs"
(cd "$WORK/run" && "$VANTOR" B1 -t "$WORK/run/d1 $WORK/run/d2" -r 1..4k -b 512..20k -n 1000 -C bench soak -v >/dev/null)
if [[ $(id -u) -eq 0 ]] && mkdir -p "$WORK/run/full" && mount -t tmpfs -o size=16k tmpfs "$WORK/run/full" 2>/dev/null; then
  (cd "$WORK/run" && "$VANTOR" B1 -t "$WORK/run/d1 $WORK/run/full" -s 24k -n 20 -c -v >/dev/null) || true
  umount "$WORK/run/full"
fi
unit=$WORK/run/vantor.log
# One machine's log: the content REPEAT times over (many commands, one log).
for ((i = 0; i < REPEAT; i++)); do cat "$unit"; done >"$WORK/logs/m00.log"
for ((m = 1; m < MACHINES; m++)); do cp "$WORK/logs/m00.log" "$(printf '%s/logs/m%02d.log' "$WORK" "$m")"; done
bytes=$(du -cb "$WORK"/logs/*.log | tail -1 | cut -f1)
copies=$(( $(grep -c '^[<>] ' "$WORK/logs/m00.log") * MACHINES ))
printf 'log set: %d files, %.2f GiB, %d copy lines\n' "$MACHINES" "$(echo "$bytes / 1073741824" | bc -l)" "$copies"

now_ns() { date +%s%N; }
best_grep=0
best_report=0
cat "$WORK"/logs/*.log >/dev/null  # both sides read from the page cache
for ((r = 0; r < RUNS; r++)); do
  t0=$(now_ns)
  grep -c Compare "$WORK"/logs/*.log >/dev/null || true
  t1=$(now_ns)
  /usr/bin/time -v -o "$WORK/time.txt" "$REPORT" --quiet --html "$WORK/page.html" --json "$WORK/summary.json" --summary "$WORK/logs" || [[ $? -eq 1 ]]
  t2=$(now_ns)
  g=$((t1 - t0)); p=$((t2 - t1))
  ((best_grep == 0 || g < best_grep)) && best_grep=$g
  ((best_report == 0 || p < best_report)) && best_report=$p
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt")
  ((r == 0 || rss > peak)) && peak=$rss
done
printf 'grep -c Compare:          %8.3f s\n' "$(echo "$best_grep / 1000000000" | bc -l)"
printf 'vantor-report html+json:  %8.3f s\n' "$(echo "$best_report / 1000000000" | bc -l)"
printf 'ratio report/grep:        %8.2f   (target <= 1.5)\n' "$(echo "$best_report / $best_grep" | bc -l)"
printf 'peak RSS of the report:   %8.1f MiB (target <= 64)\n' "$(echo "$peak / 1024" | bc -l)"
grep -o '"summary":{[^}]*}' "$WORK/summary.json" | head -c 400; echo
