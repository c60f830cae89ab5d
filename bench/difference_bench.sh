#!/usr/bin/env bash
# A failed compare that reads on: a 64 MiB file whose every 4 KiB block
# differs, against the compare of the same size before it read on past the
# first difference (which then read to the end only for equal files), and
# its peak memory.
# Usage: bench/difference_bench.sh BUILD_DIR [BASE_TOOL]
#   BASE_TOOL: bench/engine_run_tool built from the commit before the scan
#   (e.g. ca66035); without it this build's compare of two equal files, whose
#   path the scan leaves as it was, stands in. RUNS=n sets the turns.
set -euo pipefail

BUILD=${1:?usage: difference_bench.sh BUILD_DIR [BASE_TOOL]}
TOOL=$BUILD/bench/engine_run_tool
BASE=${2:-$TOOL}
[[ -x $TOOL && -x $BASE ]] || { echo "missing $TOOL or $BASE (build first)" >&2; exit 2; }
RUNS=${RUNS:-7}
SIZE=$((64 * 1024 * 1024))

WORK=$(mktemp -d /dev/shm/difference_bench.XXXXXX)
trap 'rm -rf "${WORK:?}"' EXIT
head -c $SIZE /dev/urandom >"$WORK/src"
cp "$WORK/src" "$WORK/same"
head -c $SIZE /dev/urandom >"$WORK/other"  # every block differs, of kind "other"

# best_of COMMAND...: the least of RUNS elapsed times the tool prints.
best_of() {
  local best= t i
  for ((i = 0; i < RUNS; i++)); do
    rm -f "$WORK"/TESTFILE.*.expected "$WORK"/TESTFILE.*.received
    t=$("$@" | tail -n 1)
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

FAILED=0
ours=$(best_of "$TOOL" "$WORK" compare src other || true)
ref=$(best_of "$BASE" "$WORK" compare src same)
grep -q "differing blocks      - 16384 of 16384" "$WORK/bench.log" || {
  echo "the scan did not report every block" >&2
  FAILED=1
}
line=$(awk -v a="$ours" -v b="$ref" \
  'BEGIN { r = a / b; printf "%.3f (target <= 1.3) %s", r, (r <= 1.3 ? "ok" : "OVER") }')
printf '%-58s %9ss %9ss  ratio %s\n' "compare 64 MiB, every block differing, vs before" "$ours" \
  "$ref" "$line"
[[ $line == *ok ]] || FAILED=1

kb=$( (/usr/bin/time -f %M "$TOOL" "$WORK" compare src other 2>&1 >/dev/null || true) | tail -n 1)
verdict=OVER
[[ $kb -le 8192 ]] && verdict=ok
[[ $verdict == ok ]] || FAILED=1
printf '%-58s %8s KiB (target <= 8192 KiB) %s\n' "peak memory, compare 64 MiB every block differing" \
  "$kb" "$verdict"
exit $FAILED
