#!/usr/bin/env bash
# Times the engine's copy, compare and generators against reference tools in
# the same run and prints each pair with its ratio (project / reference).
# Usage: bench/engine_bench.sh BUILD_DIR
set -euo pipefail

BUILD=${1:?usage: engine_bench.sh BUILD_DIR}
TOOL=$BUILD/bench/engine_run_tool
[[ -x $TOOL ]] || { echo "missing $TOOL (build the tree first)" >&2; exit 2; }
RUNS=${RUNS:-3}
BIG=$((256 * 1024 * 1024))
PATTERN="The quick brown fox jumps over 1 dog."  # 37 characters

MOUNTED=
WORK=
DISK=
cleanup() {
  [[ -n $WORK ]] && rm -rf "${WORK:?}"/* 2>/dev/null || true
  [[ -n $MOUNTED ]] && umount "$MOUNTED" 2>/dev/null || true
  [[ -n $WORK ]] && rmdir "$WORK" 2>/dev/null || true
  [[ -n $DISK ]] && rm -rf "$DISK" || true
}
trap cleanup EXIT

# A tmpfs of our own when we may mount one, else a directory on /dev/shm.
if [[ $(id -u) -eq 0 ]]; then
  WORK=$(mktemp -d /tmp/engine_bench.XXXXXX)
  if mount -t tmpfs -o size=3g tmpfs "$WORK"; then MOUNTED=$WORK; fi
fi
if [[ -z $MOUNTED ]]; then
  [[ -n $WORK ]] && rmdir "$WORK"
  WORK=$(mktemp -d /dev/shm/engine_bench.XXXXXX)
fi
DISK=$(mktemp -d /tmp/engine_bench_disk.XXXXXX)  # ext4 here

now_ns() { date +%s%N; }

# best_of PREPARE COMMAND...: the best wall time in seconds of RUNS runs of
# COMMAND, PREPARE (a shell function or :) running untimed before each.
best_of() {
  local prepare=$1
  shift
  local best= t0 t1 i
  for ((i = 0; i < RUNS; i++)); do
    $prepare
    t0=$(now_ns)
    "$@" >/dev/null
    t1=$(now_ns)
    local t=$((t1 - t0))
    if [[ -z $best || $t -lt $best ]]; then best=$t; fi
  done
  awk -v t="$best" 'BEGIN { printf "%.4f", t / 1e9 }'
}

FAILED=0
report() {  # name ours reference target
  local verdict
  verdict=$(awk -v a="$2" -v b="$3" -v t="$4" 'BEGIN { r = a / b; printf "%.3f %s", r, (r <= t ? "ok" : "OVER") }')
  printf '%-44s %9ss %9ss  ratio %s (target <= %s) %s\n' "$1" "$2" "$3" "${verdict% *}" "$4" "${verdict#* }"
  [[ ${verdict#* } == ok ]] || FAILED=1
  return 0
}

make_file() { head -c "$2" /dev/urandom >"$1"; }

# Leaves the source on disk only, as the copy's own read open does.
drop_disk_source() { dd if="$DISK/src" iflag=nocache count=0 status=none; }

echo "engine benchmarks: tmpfs $WORK, disk $DISK, best of $RUNS"
printf '%-44s %10s %10s\n' "" "project" "reference"

# Copy against dd with the same block size, no terminal.
make_file "$WORK/src" $BIG
make_file "$WORK/small" $((4 * 1024 * 1024))
ours=$(best_of : "$TOOL" "$WORK" copy small dst 1)
ref=$(best_of : dd if="$WORK/small" of="$WORK/dst_dd" bs=1 status=none)
report "copy 4 MiB, buffer 1 (tmpfs) vs dd" "$ours" "$ref" 1.11
for bs in 512 4096 20480; do
  ours=$(best_of : "$TOOL" "$WORK" copy src dst $bs)
  ref=$(best_of : dd if="$WORK/src" of="$WORK/dst_dd" bs=$bs status=none)
  report "copy 256 MiB, buffer $bs (tmpfs) vs dd" "$ours" "$ref" 1.11
done
cmp -s "$WORK/src" "$WORK/dst" || { echo "copy result differs from its source" >&2; FAILED=1; }
rm -f "$WORK/dst_dd" "$WORK/small"

# On the disk every write of the copy goes through to the medium.
make_file "$DISK/src" $((32 * 1024 * 1024))
ours=$(best_of drop_disk_source "$TOOL" "$DISK" copy src dst 20480)
ref=$(best_of drop_disk_source dd if="$DISK/src" of="$DISK/dst_dd" bs=20480 oflag=dsync status=none)
report "copy 32 MiB, buffer 20480 (ext4) vs dd dsync" "$ours" "$ref" 1.11
rm -rf "${DISK:?}"/*

# Compare of two equal files against cmp.
ours=$(best_of : "$TOOL" "$WORK" compare src dst)
ref=$(best_of : cmp "$WORK/src" "$WORK/dst")
report "compare 256 MiB equal files vs cmp" "$ours" "$ref" 0.67

# Generators against dd writing zeros in 512-byte blocks to the same place.
rm -f "$WORK/dst"
ref=$(best_of : dd if=/dev/zero of="$WORK/TESTFILE" bs=512 count=$((BIG / 512)) status=none)
ours=$(best_of : "$TOOL" "$WORK" gen-random $BIG)
report "gen_random_file 256 MiB vs dd bs=512" "$ours" "$ref" 0.7
ours=$(best_of : "$TOOL" "$WORK" gen-pattern $BIG "$PATTERN")
report "gen_pattern_file 256 MiB (37 chars) vs dd bs=512" "$ours" "$ref" 0.7
rm -f "$WORK/TESTFILE" "$WORK/src"

# Peak memory while copying and comparing a file of 1 GiB.
make_file "$WORK/big" $((1024 * 1024 * 1024))
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
copy_kb=$(rss "$TOOL" "$WORK" copy big big2 20480)
rm -f "$WORK/big2"
"$TOOL" "$WORK" copy big big2 20480 >/dev/null
cmp_kb=$(rss "$TOOL" "$WORK" compare big big2)
for pair in "copy:$copy_kb" "compare:$cmp_kb"; do
  kb=${pair#*:}
  verdict=$([[ $kb -le 8192 ]] && echo ok || echo OVER)
  [[ $verdict == ok ]] || FAILED=1
  printf '%-44s %8s KiB (target <= 8192 KiB) %s\n' "peak memory, ${pair%%:*} 1 GiB" "$kb" "$verdict"
done

exit $FAILED
