#!/usr/bin/env bash
# ns per indicator cell update without a terminal and with one (a private
# tmux server), their ratio, and the direct terminal write the painter saves.
# Usage: bench/indicator_bench.sh BUILD_DIR
set -euo pipefail

BUILD=${1:?usage: indicator_bench.sh BUILD_DIR}
BENCH=$(realpath "$BUILD/bench/indicator_bench")
[[ -x $BENCH ]] || { echo "missing $BENCH (build the tree first)" >&2; exit 2; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 2; }
ARGS=(--benchmark_format=csv --benchmark_repetitions=5 --benchmark_report_aggregates_only=true)

WORK=$(mktemp -d /tmp/indicator_bench.XXXXXX)
SOCKET=indicator-bench-$$
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  rm -rf "${WORK:?}"
}
trap cleanup EXIT

# Median real time in ns of one benchmark from a CSV report.
median() { awk -F, -v name="\"$2_median\"" '$1 == name { print $3 }' "$1"; }

# Without a controlling terminal: only the virtual screen changes.
TERM=xterm-256color setsid -w "$BENCH" "${ARGS[@]}" </dev/null >"$WORK/plain.csv" 2>"$WORK/plain.err"

# Inside a terminal: cells are painted in the background meanwhile.
printf '%q ' "$BENCH" "${ARGS[@]}" >"$WORK/run.sh"
printf '>%q 2>%q; touch %q\n' "$WORK/tty.csv" "$WORK/tty.err" "$WORK/done" >>"$WORK/run.sh"
tmux -L "$SOCKET" -f /dev/null start-server \; set -g status off \; \
  new-session -d -x 80 -y 25 "env TERM=xterm-256color sh $WORK/run.sh; sleep 60"
for _ in $(seq 1 1200); do [[ -e $WORK/done ]] && break; sleep 0.1; done
[[ -e $WORK/done ]] || { echo "the run inside tmux did not finish" >&2; exit 1; }

plain=$(median "$WORK/plain.csv" BM_IndicatorUpdate)
tty=$(median "$WORK/tty.csv" BM_IndicatorUpdate)
direct=$(median "$WORK/tty.csv" BM_DirectTerminalWrite)
[[ -n $plain && -n $tty && -n $direct ]] || { cat "$WORK"/*.err >&2; echo "no figures" >&2; exit 1; }
awk -v p="$plain" -v t="$tty" -v d="$direct" 'BEGIN {
  printf "indicator update, no terminal:    %8.1f ns\n", p
  printf "indicator update, with terminal:  %8.1f ns\n", t
  printf "ratio with / without terminal:    %8.2f\n", t / p
  printf "direct terminal write per update: %8.1f ns (reference)\n", d
  printf "ratio indicator / direct write:   %8.4f\n", t / d
}'
