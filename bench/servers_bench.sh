#!/usr/bin/env bash
# The WRITE rate vantor reports for each real file server (started on
# 127.0.0.1 by tests/servers/server.sh) against dd writing the same file with
# the same block size and O_DSYNC through the same mount, in the same run.
# Prints one table row per server with the ratio vantor / dd (target >= 0.87),
# each side's best of RUNS alternating turns.
# Usage: bench/servers_bench.sh BUILD_DIR   (RUNS=n turns per side, SIZE=k KiB,
#        SERVERS="samba gluster ..." to choose)
set -uo pipefail

BUILD=${1:?usage: servers_bench.sh BUILD_DIR}
VANTOR=$(realpath "$BUILD/vantor")
[[ -x $VANTOR ]] || { echo "missing $VANTOR (build the tree first)" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")/.." && pwd)
SERVER=$HERE/tests/servers/server.sh
RUNS=${RUNS:-5}
SIZE=${SIZE:-4096}  # KiB
SERVERS=${SERVERS:-samba webdav davfs gluster sftp sshfs}
TARGET_RATIO=0.87
[[ $(id -u) -eq 0 ]] || { echo "SKIP: the servers need root"; exit 0; }

WORK=$(mktemp -d /tmp/vbench.XXXXXX)
chmod 0755 "$WORK"  # the web server and davfs2 work as other users
STARTED=
cleanup() {
  [[ -z $STARTED ]] || "$SERVER" stop "$STARTED" "$WORK/$STARTED" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

# The best of the turns: the machine is shared, and a slow turn measures the
# neighbours, not the server.
best() { sort -g | tail -n 1; }

# vantor_rate DIR TARGET: bytes per second of one write pass (its Kb/sec is
# bytes per millisecond).
vantor_rate() {
  local out
  out=$(cd "$1" && "$VANTOR" M1 -t "$2" -s "${SIZE}k" -b 20k..20k -n 1 -v 2>&1)
  grep -q 'PASS' <<<"$out" || { echo "vantor failed: $out" >&2; echo 0; return; }
  sed -n 's/^> .* bytes BufSize20480 *\([0-9.]*\) Kb\/sec WRITE .*/\1/p' <<<"$out" | head -n 1 |
    awk '{ printf "%.0f\n", $1 * 1000 }'
}

# dd_rate SOURCE TARGET: bytes per second of dd writing SOURCE to the mount.
dd_rate() {
  local t0 t1 bytes
  bytes=$(stat -c %s "$1")
  rm -f "$2/DD1"
  t0=$(date +%s%N)
  dd if="$1" of="$2/DD1" bs=20k oflag=dsync status=none || { echo 0; return; }
  t1=$(date +%s%N)
  rm -f "$2/DD1"
  awk -v b="$bytes" -v ns=$((t1 - t0)) 'BEGIN { printf "%.0f\n", b / (ns / 1e9) }'
}

printf '%-8s %14s %14s %7s\n' server "vantor KB/s" "dd KB/s" ratio
FAILED=0
for name in $SERVERS; do
  dir=$WORK/$name
  mkdir -p "$dir"
  t0=$SECONDS
  "$SERVER" start "$name" "$dir" >"$dir.start" 2>&1
  rc=$?
  if [[ $rc -eq 77 ]]; then
    printf '%-8s %s\n' "$name" "skipped: $(tail -n 1 "$dir.start")"
    continue
  elif [[ $rc -ne 0 ]]; then
    printf '%-8s %s\n' "$name" "FAILED to start: $(tail -n 3 "$dir.start" | tr '\n' ' ')"
    FAILED=1
    continue
  fi
  STARTED=$name
  setup=$((SECONDS - t0))
  target=$(cat "$dir/target")
  ours=()
  refs=()
  for ((i = 0; i < RUNS; i++)); do  # alternate, so both sides see the same machine
    ours+=("$(vantor_rate "$dir" "$target")")
    refs+=("$(dd_rate "$dir/M1" "$target")")
  done
  "$SERVER" stop "$name" "$dir" >/dev/null 2>&1
  STARTED=
  v=$(printf '%s\n' "${ours[@]}" | best)
  d=$(printf '%s\n' "${refs[@]}" | best)
  ratio=$(awk -v v="$v" -v d="$d" 'BEGIN { printf "%.2f", (d > 0) ? v / d : 0 }')
  verdict=ok
  awk -v r="$ratio" -v t=$TARGET_RATIO 'BEGIN { exit !(r >= t) }' || { verdict=LOW; FAILED=1; }
  note=""
  [[ $name == davfs ]] && note=" (davfs2 writes to its local cache)"
  printf '%-8s %14.1f %14.1f %6sx %s (set-up %ss)%s\n' "$name" "$(awk -v v="$v" 'BEGIN { print v / 1000 }')" \
    "$(awk -v d="$d" 'BEGIN { print d / 1000 }')" "$ratio" "$verdict" "$setup" "$note"
done
exit $FAILED
