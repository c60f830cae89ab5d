#!/usr/bin/env bash
# Large transfer blocks against reference tools, all measured in one run and
# printed with their ratio, target and verdict:
#  - the copy at 1 MiB and 16 MiB blocks against dd oflag=dsync, on tmpfs and
#    on ext4 on a loop device;
#  - a verified 1 GiB pass of vantor on tmpfs at 20 KiB and 1 MiB blocks
#    against the floor of its own I/O (dd and cat moving the same bytes), and
#    beside fio (write, verify=crc32c, sync) and f3 (f3write + f3read);
#  - vantor's WRITE rate on ext4, xfs and btrfs (loop devices) against dd
#    oflag=dsync on the same file system.
# Usage: bench/blocks_bench.sh BUILD_DIR      (RUNS=n: runs of each pass, 3)
# Needs root (tmpfs and loop devices), dd, cat, fio, f3write/f3read.
set -euo pipefail

BUILD=$(cd "${1:?usage: blocks_bench.sh BUILD_DIR}" && pwd)
VANTOR=$BUILD/vantor
TOOL=$BUILD/bench/engine_run_tool
[[ -x $VANTOR && -x $TOOL ]] || { echo "missing $VANTOR or $TOOL (build first)" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "blocks bench: needs root (tmpfs, loop devices)" >&2; exit 2; }
RUNS=${RUNS:-3}
GIB=$((1024 * 1024 * 1024))
MIB=$((1024 * 1024))

BASE=$(mktemp -d /tmp/blocks_bench.XXXXXX)
MOUNTS=()
LOOPS=()
cleanup() {
  local m l
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || true; done
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "${BASE:?}"
}
trap cleanup EXIT

mount_tmpfs() {  # DIR SIZE
  mkdir -p "$1"
  mount -t tmpfs -o "size=$2" tmpfs "$1"
  MOUNTS=("$1" "${MOUNTS[@]}")
}
mount_loop() {  # DIR TYPE MKFS...
  local dir=$1 type=$2 dev
  shift 2
  mkdir -p "$dir"
  truncate -s 2G "$BASE/$type.img"
  dev=$(losetup -f --show "$BASE/$type.img")
  LOOPS+=("$dev")
  "$@" "$dev" >/dev/null
  mount -t "$type" "$dev" "$dir"
  MOUNTS=("$dir" "${MOUNTS[@]}")
}

now_ns() { date +%s%N; }
# seconds_of COMMAND...: wall time of one run, in seconds.
seconds_of() {
  local t0 t1
  t0=$(now_ns)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  t1=$(now_ns)
  awk -v t=$((t1 - t0)) 'BEGIN { printf "%.4f", t / 1e9 }'
}

MISSED=0
# row NAME OURS REF TARGET [le|ge]: one table line; ratio OURS/REF.
row() {
  local verdict
  verdict=$(awk -v a="$2" -v b="$3" -v t="$4" -v d="${5:-le}" 'BEGIN {
    r = a / b; ok = (d == "le") ? (r <= t) : (r >= t)
    printf "%6.3f  %s %-5s %s", r, (d == "le" ? "<=" : ">="), t, (ok ? "met" : "MISSED") }')
  printf '%-52s %9s %9s  %s\n' "$1" "$2" "$3" "$verdict"
  [[ $verdict == *met ]] || MISSED=1
}
# info NAME OURS REF REASON: a ratio beside the targets, with no target.
info() {
  printf '%-52s %9s %9s  %6.3f  (%s)\n' "$1" "$2" "$3" "$(awk -v a="$2" -v b="$3" 'BEGIN { print a / b }')" "$4"
}

echo "blocks bench: $RUNS runs; times in seconds, ratio = vantor / reference"
printf '%-52s %9s %9s  %s\n' "" vantor reference "ratio   target verdict"

# The copy's read open commits the source and drops its cached pages: both
# sides start from a source on the medium only.
drop_source() {
  sync
  dd if="$1" iflag=nocache count=0 status=none
}

# --- The copy against dd oflag=dsync, best of RUNS each, taking turns.
mount_tmpfs "$BASE/tmpfs" 1200m
mount_loop "$BASE/ext4" ext4 mkfs.ext4 -q -F
head -c $((256 * MIB)) /dev/urandom >"$BASE/tmpfs/src"
for place in tmpfs ext4; do
  dir=$BASE/$place
  [[ $place == tmpfs ]] || cp "$BASE/tmpfs/src" "$dir/src"
  for bs in $MIB $((16 * MIB)); do
    best_ours=
    best_dd=
    # A 256 MiB copy takes either about 170 ms or about 250 ms on tmpfs, for
    # dd and vantor alike (where the kernel finds the pages): three turns a
    # run each, so that both sides' best is the fast one.
    for ((i = 0; i < 3 * RUNS; i++)); do
      rm -f "$dir/dst" "$dir/dst_dd"
      drop_source "$dir/src"
      t=$(seconds_of "$TOOL" "$dir" copy src dst $bs)
      cmp -s "$dir/src" "$dir/dst" || { echo "copy differs from its source" >&2; exit 1; }
      [[ -z $best_ours ]] || awk -v a="$t" -v b="$best_ours" 'BEGIN { exit !(a < b) }' || t=$best_ours
      best_ours=$t
      rm -f "$dir/dst" "$dir/dst_dd"
      drop_source "$dir/src"
      t=$(seconds_of dd if="$dir/src" of="$dir/dst_dd" bs=$bs oflag=dsync status=none)
      [[ -z $best_dd ]] || awk -v a="$t" -v b="$best_dd" 'BEGIN { exit !(a < b) }' || t=$best_dd
      best_dd=$t
    done
    row "copy 256 MiB, $((bs / MIB)) MiB blocks ($place) vs dd dsync" "$best_ours" "$best_dd" 1.1
  done
  rm -f "$dir/dst" "$dir/dst_dd"
  [[ $place == tmpfs ]] || rm -f "$dir/src"
done
umount "$BASE/ext4"
MOUNTS=("${MOUNTS[@]:1}")
umount "$BASE/tmpfs"
MOUNTS=("${MOUNTS[@]:1}")

# --- A verified 1 GiB pass on tmpfs: make the test file, copy it out,
# compare, copy it back, compare. The floor moves the same bytes with dd
# (writes, dsync where vantor writes through) and cat (reads).
mount_tmpfs "$BASE/pass" 3500m
P=$BASE/pass
mkdir -p "$P/dest" "$P/f3"
vantor_pass() {  # BS
  (cd "$P" && "$VANTOR" B1 -t "$P/dest" -s 1g -b "$1..$1" -n 1 -v -l "$P/v.log") &&
    rm -f "$P/B1" "$P/B1.bac" "$P/dest/B1" "$P/v.log"
}
floor_pass() {  # BS
  dd if=/dev/zero of="$P/F" bs=1M count=1024 status=none &&
    dd if="$P/F" of="$P/dest/F" bs="$1" oflag=dsync status=none &&
    cat "$P/F" "$P/dest/F" >/dev/null &&
    dd if="$P/dest/F" of="$P/F.bac" bs="$1" oflag=dsync status=none &&
    cat "$P/F" "$P/F.bac" >/dev/null &&
    rm -f "$P/F" "$P/F.bac" "$P/dest/F"
}
fio_pass() {  # BS
  fio --name=verify --filename="$P/fio.dat" --size=1g --bs="$1" --rw=write --ioengine=psync \
    --sync=1 --verify=crc32c --do_verify=1 --verify_state_save=0 --output=/dev/null &&
    rm -f "$P/fio.dat"
}
f3_pass() {
  mount_tmpfs "$P/f3" $((GIB + 8 * MIB)) && f3write "$P/f3" >/dev/null && f3read "$P/f3" >/dev/null
  local rc=$?
  umount "$P/f3"
  MOUNTS=("${MOUNTS[@]:1}")
  return $rc
}
for bs in $((20 * 1024)) $MIB; do
  label=$([[ $bs == "$MIB" ]] && echo "1 MiB" || echo "20 KiB")
  # One unmeasured turn of each first: whichever tool writes first to the
  # fresh tmpfs pays for the kernel's page allocations.
  vantor_pass $bs >/dev/null && floor_pass $bs && fio_pass $bs
  for ((i = 0; i < RUNS; i++)); do
    ours=$(seconds_of vantor_pass $bs)
    floor=$(seconds_of floor_pass $bs)
    fio_t=$(seconds_of fio_pass $bs)
    f3_t=$(seconds_of f3_pass)
    row "verified 1 GiB pass, $label, run $((i + 1)) vs its I/O floor" "$ours" "$floor" 1.05
    # fio's pass is a third of vantor's I/O, so no pass of vantor's can be
    # under 0.8 x fio: the floor's own ratio to fio shows the bound.
    info "verified 1 GiB pass, $label, run $((i + 1)) vs fio" "$ours" "$fio_t" \
      "fio writes 1 GiB and reads it once; vantor writes 3 GiB and reads 6 GiB"
    info "  the I/O floor itself vs fio" "$floor" "$fio_t" "the least any tool doing vantor's pass takes"
    info "verified 1 GiB pass, $label, run $((i + 1)) vs f3" "$ours" "$f3_t" \
      "f3 writes 1 GiB and reads it once, no reference file"
  done
done
umount "$P"
MOUNTS=("${MOUNTS[@]:1}")

# --- Drives: vantor's WRITE rate (KB/s of its copy line) against dd's on the
# same file system, 64 MiB in 1 MiB blocks.
printf '\n%-52s %9s %9s  %s\n' "WRITE rate, KB/s" vantor "dd dsync" "ratio   target verdict"
for fs in "ext4:mkfs.ext4 -q -F" "xfs:mkfs.xfs -q -f" "btrfs:mkfs.btrfs -q -f"; do
  type=${fs%%:*}
  command -v "mkfs.$type" >/dev/null || continue
  # shellcheck disable=SC2086
  mount_loop "$BASE/d_$type" "$type" ${fs#*:}
  D=$BASE/d_$type
  mkdir -p "$BASE/work_$type"
  best_ours=0
  best_dd=0
  for ((i = 0; i < RUNS; i++)); do
    rate=$(cd "$BASE/work_$type" && "$VANTOR" D1 -t "$D" -s 64m -b 1m..1m -n 1 -v |
      awk '/ Kb\/sec WRITE / { for (i = 1; i <= NF; i++) if ($i == "Kb/sec") print $(i - 1) }')
    awk -v a="$rate" -v b="$best_ours" 'BEGIN { exit !(a > b) }' && best_ours=$rate
    rm -f "$D/D1"
    sync
    dd_rate=$(dd if="$BASE/work_$type/D1" of="$D/DD1" bs=1M oflag=dsync 2>&1 |
      awk '/copied/ { for (i = 1; i <= NF; i++) if ($i == "copied,") printf "%.1f", $1 / $(i + 1) / 1000 }')
    awk -v a="$dd_rate" -v b="$best_dd" 'BEGIN { exit !(a > b) }' && best_dd=$dd_rate
    rm -f "$D/DD1"
  done
  row "vantor WRITE 64 MiB, 1 MiB blocks ($type) vs dd dsync" "$best_ours" "$best_dd" 0.9 ge
  umount "$D"
  MOUNTS=("${MOUNTS[@]:1}")
done

[[ $MISSED -eq 0 ]] || { echo "blocks bench: a target was missed"; exit 1; }
echo "blocks bench: every target met"
