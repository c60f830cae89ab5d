#!/usr/bin/env bash
# Times the engine's copy, compare and generators against reference tools in
# the same run and prints each pair with its ratio (project / reference).
# Usage: bench/engine_bench.sh BUILD_DIR      (RUNS=n sets the runs per side)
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
  if [[ -n $WORK ]]; then rm -rf "${WORK:?}"/* 2>/dev/null || true; fi
  if [[ -n $MOUNTED ]]; then umount "$MOUNTED" 2>/dev/null || true; fi
  if [[ -n $WORK ]]; then rmdir "$WORK" 2>/dev/null || true; fi
  if [[ -n $DISK ]]; then rm -rf "$DISK" || true; fi
}
trap cleanup EXIT

# A tmpfs of our own when we may mount one, else a directory on /dev/shm.
if [[ $(id -u) -eq 0 ]]; then
  WORK=$(mktemp -d /tmp/engine_bench.XXXXXX)
  if mount -t tmpfs -o size=3500m tmpfs "$WORK"; then MOUNTED=$WORK; else rmdir "$WORK"; WORK=; fi
fi
[[ -n $WORK ]] || WORK=$(mktemp -d /dev/shm/engine_bench.XXXXXX)
DISK=$(mktemp -d /tmp/engine_bench_disk.XXXXXX)  # ext4 here

now_ns() { date +%s%N; }

# time_of PREPARE COMMAND: wall time in ns of one run of COMMAND after an
# untimed PREPARE (shell functions; : for none).
time_of() {
  local t0 t1
  $1
  t0=$(now_ns)
  if ! $2 >/dev/null; then
    echo "failed: $2" >&2
    echo FAIL
    return
  fi
  t1=$(now_ns)
  echo $((t1 - t0))
}

FAILED=0
report() {  # name ours_seconds reference_seconds target
  local line
  line=$(awk -v a="$2" -v b="$3" -v t="$4" \
    'BEGIN { r = a / b; printf "%.3f (target <= %s) %s", r, t, (r <= t ? "ok" : "OVER") }')
  printf '%-48s %9ss %9ss  ratio %s\n' "$1" "$2" "$3" "$line"
  [[ $line == *ok ]] || FAILED=1
}

# pair NAME TARGET PREPARE OURS REFERENCE: the two sides take turns, RUNS
# times each, and the best time of each side counts.
pair() {
  local best_ours= best_ref= t i
  for ((i = 0; i < RUNS; i++)); do
    t=$(time_of "$3" "$4")
    [[ $t != FAIL ]] || { FAILED=1; echo "$1: FAILED"; return; }
    if [[ -z $best_ours || $t -lt $best_ours ]]; then best_ours=$t; fi
    t=$(time_of "$3" "$5")
    [[ $t != FAIL ]] || { FAILED=1; echo "$1: reference FAILED"; return; }
    if [[ -z $best_ref || $t -lt $best_ref ]]; then best_ref=$t; fi
  done
  report "$1" "$(awk -v t="$best_ours" 'BEGIN { printf "%.4f", t / 1e9 }')" \
    "$(awk -v t="$best_ref" 'BEGIN { printf "%.4f", t / 1e9 }')" "$2"
}

make_file() { head -c "$2" /dev/urandom >"$1"; }

echo "engine benchmarks: tmpfs $WORK, disk $DISK, best of $RUNS"
printf '%-48s %10s %10s\n' "" "project" "reference"

# Copy against dd with the same block size, no terminal. Every run writes a
# new file, so freeing the last run's copy is timed on neither side.
no_copies() { rm -f "$WORK/dst" "$WORK/dst_dd"; }
make_file "$WORK/src" $BIG
make_file "$WORK/small" $((4 * 1024 * 1024))
BS=1
ours_copy_small() { "$TOOL" "$WORK" copy small dst $BS; }
ref_copy_small() { dd if="$WORK/small" of="$WORK/dst_dd" bs=$BS status=none; }
pair "copy 4 MiB, buffer 1 (tmpfs) vs dd" 1.11 no_copies ours_copy_small ref_copy_small
ours_copy() { "$TOOL" "$WORK" copy src dst $BS; }
ref_copy() { dd if="$WORK/src" of="$WORK/dst_dd" bs=$BS status=none; }
for BS in 512 4096 20480; do
  pair "copy 256 MiB, buffer $BS (tmpfs) vs dd" 1.11 no_copies ours_copy ref_copy
done
# The copy's own WRITE rate against the same writes timed one by one by the
# tool: 4 MiB in 20 KiB blocks, the median ratio of 11 rounds.
write_ratios=()
for ((i = 0; i < 11; i++)); do
  rates=$("$TOOL" "$WORK" write-rate small dst 20480) || { FAILED=1; break; }
  write_ratios+=("$(awk -v l="$rates" 'BEGIN { split(l, r, " "); printf "%.4f", r[1] / r[2] }')")
done
if [[ ${#write_ratios[@]} -eq 11 ]]; then
  ratio=$(printf '%s\n' "${write_ratios[@]}" | sort -g | sed -n 6p)
  verdict=OVER
  awk -v r="$ratio" 'BEGIN { exit !(r >= 0.7 && r <= 1.3) }' && verdict=ok
  [[ $verdict == ok ]] || FAILED=1
  printf '%-48s ratio %.3f (target 0.7 .. 1.3) %s\n' "copy WRITE rate 4 MiB (tmpfs) vs own timing" \
    "$ratio" "$verdict"
fi
rm -f "$WORK/dst"
rm -f "$WORK/dst_dd" "$WORK/small"

# The same with the Copy indicator painted on a terminal: the copy runs
# inside a private tmux server of 80 x 25 and times itself there.
if command -v tmux >/dev/null; then
  SOCKET=engine_bench_$$
  ours_screen() {
    rm -f "$WORK/screen_ns"
    tmux -L "$SOCKET" -f /dev/null new-session -d -x 80 -y 25 \
      "s=\$(date +%s%N); '$TOOL' '$WORK' copy-screen src dst 20480 >/dev/null && \
       echo \$((\$(date +%s%N) - s)) >'$WORK/screen_ns'; tmux -L '$SOCKET' wait-for -S done"
    tmux -L "$SOCKET" wait-for done
    tmux -L "$SOCKET" kill-server 2>/dev/null || true
    [[ -s $WORK/screen_ns ]]
  }
  best_screen=
  best_dd=
  for ((i = 0; i < RUNS; i++)); do
    no_copies
    ours_screen || { echo "copy on a terminal failed" >&2; FAILED=1; break; }
    t=$(cat "$WORK/screen_ns")
    if [[ -z $best_screen || $t -lt $best_screen ]]; then best_screen=$t; fi
    BS=20480
    t=$(time_of no_copies ref_copy)
    if [[ -z $best_dd || $t -lt $best_dd ]]; then best_dd=$t; fi
  done
  if [[ -n $best_screen ]]; then
    report "copy 256 MiB, buffer 20480, on tmux vs dd" \
      "$(awk -v t="$best_screen" 'BEGIN { printf "%.4f", t / 1e9 }')" \
      "$(awk -v t="$best_dd" 'BEGIN { printf "%.4f", t / 1e9 }')" 1.18
  fi
  rm -f "$WORK/dst_dd" "$WORK/screen_ns"
fi
"$TOOL" "$WORK" copy src dst 20480 >/dev/null
cmp -s "$WORK/src" "$WORK/dst" || { echo "copy result differs from its source" >&2; FAILED=1; }

# On the disk every write of the copy goes through to the medium; both sides
# start with the source on the disk only, as the copy's read open leaves it.
make_file "$DISK/src" $((32 * 1024 * 1024))
sync
disk_prepare() {
  rm -f "$DISK/dst" "$DISK/dst_dd"
  dd if="$DISK/src" iflag=nocache count=0 status=none
}
ours_disk() { "$TOOL" "$DISK" copy src dst 20480; }
ref_disk() { dd if="$DISK/src" of="$DISK/dst_dd" bs=20480 oflag=dsync status=none; }
pair "copy 32 MiB, buffer 20480 (ext4) vs dd dsync" 1.11 disk_prepare ours_disk ref_disk
rm -rf "${DISK:?}"/*

# Compare of two equal files against cmp.
ours_compare() { "$TOOL" "$WORK" compare src dst; }
ref_compare() { cmp "$WORK/src" "$WORK/dst"; }
pair "compare 256 MiB equal files vs cmp" 0.67 : ours_compare ref_compare
rm -f "$WORK/dst"

# Generators against dd writing zeros in 512-byte blocks to the same place,
# each run on a new file.
no_test_file() { rm -f "$WORK/TESTFILE"; }
ours_random() { "$TOOL" "$WORK" gen-random $BIG; }
ours_pattern() { "$TOOL" "$WORK" gen-pattern $BIG "$PATTERN"; }
ref_zeros() { dd if=/dev/zero of="$WORK/TESTFILE" bs=512 count=$((BIG / 512)) status=none; }
RUNS=$((RUNS + 2))  # the closest figures: two more turns each
pair "gen_random_file 256 MiB vs dd bs=512" 0.3 no_test_file ours_random ref_zeros
pair "gen_pattern_file 256 MiB (37 chars) vs dd bs=512" 0.3 no_test_file ours_pattern ref_zeros
RUNS=$((RUNS - 2))
rm -f "$WORK/TESTFILE" "$WORK/src"

# Peak memory while copying and comparing a file of 1 GiB.
make_file "$WORK/big" $((1024 * 1024 * 1024))
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
copy_kb=$(peak_kb "$TOOL" "$WORK" copy big big2 20480)
compare_kb=$(peak_kb "$TOOL" "$WORK" compare big big2)
for item in "copy:$copy_kb" "compare:$compare_kb"; do
  kb=${item#*:}
  verdict=OVER
  [[ $kb -le 8192 ]] && verdict=ok
  [[ $verdict == ok ]] || FAILED=1
  printf '%-48s %8s KiB (target <= 8192 KiB) %s\n' "peak memory, ${item%%:*} 1 GiB" "$kb" "$verdict"
done

# One read of the interval clock, four of which frame every block of a copy.
CLOCK_BENCH=$BUILD/bench/clock_bench
if [[ -x $CLOCK_BENCH ]]; then
  ns=$("$CLOCK_BENCH" --benchmark_filter=BM_IntervalNs --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 == "\"BM_IntervalNs_median\"" { printf "%.1f", $3 }')
  verdict=OVER
  awk -v n="$ns" 'BEGIN { exit !(n <= 40) }' && verdict=ok
  [[ $verdict == ok ]] || FAILED=1
  printf '%-48s %8s ns  (target <= 40 ns) %s\n' "interval clock read" "$ns" "$verdict"
fi

# Peak memory of a copy just over 4 GiB: the source is sparse (its holes
# read as zeros and take no memory), the destination a tmpfs of its own.
if [[ -n $MOUNTED ]]; then
  LARGE=$(mktemp -d /tmp/engine_bench_large.XXXXXX)
  if mount -t tmpfs -o size=4200m tmpfs "$LARGE"; then
    truncate -s $((4194305 * 1024)) "$LARGE/src"
    large_kb=$(peak_kb "$TOOL" "$LARGE" copy src dst 20480)
    verdict=OVER
    [[ $large_kb -le 8192 ]] && verdict=ok
    [[ $verdict == ok ]] || FAILED=1
    printf '%-48s %8s KiB (target <= 8192 KiB) %s\n' "peak memory, copy 4 GiB + 1 KiB" "$large_kb" "$verdict"
    umount "$LARGE"
  fi
  rmdir "$LARGE"
fi

# Peers on one tmpfs, 1 GiB in 20 KiB blocks, written through and verified:
# Vantor's run (test file, write pass, compare, read pass, compare) counts
# per verified pass, half of it; fio writes with sync=1 and verifies with
# crc32c; f3write fills the file system and f3read checks it (per GiB).
if [[ -n $MOUNTED ]] && command -v fio >/dev/null && command -v f3write >/dev/null; then
  VANTOR=$(realpath "$BUILD/vantor")
  rm -rf "${WORK:?}"/*
  mkdir -p "$WORK/v/dest" "$WORK/fio" "$WORK/f3"
  best_v= best_fio= best_f3=
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "$WORK/v/dest"/* "$WORK/v"/M1* "$WORK/v"/vantor.log
    t0=$(now_ns)
    (cd "$WORK/v" && "$VANTOR" M1 -t "$WORK/v/dest" -s 1g -b 20k..20k -n 1 -v >/dev/null) ||
      { echo "vantor run failed" >&2; FAILED=1; break; }
    t=$(( ($(now_ns) - t0) / 2 ))
    if [[ -z $best_v || $t -lt $best_v ]]; then best_v=$t; fi
    rm -rf "$WORK/v/dest"/* "$WORK/v"/M1*
    t0=$(now_ns)
    fio --name=peer --directory="$WORK/fio" --rw=write --bs=20k --size=1g --sync=1 \
      --verify=crc32c --do_verify=1 --verify_state_save=0 --ioengine=psync --output=/dev/null ||
      { echo "fio failed" >&2; FAILED=1; break; }
    t=$(( $(now_ns) - t0 ))
    if [[ -z $best_fio || $t -lt $best_fio ]]; then best_fio=$t; fi
    rm -rf "$WORK/fio"/*
    mkdir -p "$WORK/f3"
    t0=$(now_ns)
    f3write --end-at=1 "$WORK/f3" >/dev/null && f3read --end-at=1 "$WORK/f3" >/dev/null ||
      { echo "f3 failed" >&2; FAILED=1; break; }
    t=$(( $(now_ns) - t0 ))
    if [[ -z $best_f3 || $t -lt $best_f3 ]]; then best_f3=$t; fi
    rm -rf "$WORK/f3"/*
  done
  if [[ -n $best_v && -n $best_fio && -n $best_f3 ]]; then
    secs() { awk -v t="$1" 'BEGIN { printf "%.4f", t / 1e9 }'; }
    report "peer: vantor per verified pass 1 GiB vs fio" "$(secs $best_v)" "$(secs $best_fio)" 1.1
    printf '%-48s %9ss  (f3write + f3read, for reference; vantor/f3 %s)\n' "peer: f3 1 GiB" \
      "$(secs $best_f3)" "$(awk -v a="$best_v" -v b="$best_f3" 'BEGIN { printf "%.3f", a / b }')"
  fi
  rm -rf "${WORK:?}"/*
fi

exit $FAILED
