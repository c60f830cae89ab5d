#!/usr/bin/env bash
# The WRITE rate vantor reports through each kernel client (NFSv3, NFSv4.2,
# SMB 3.1.1) in the tests' VM (tests/vm/boot.sh, one boot) against dd
# writing the same file with the same block size and O_DSYNC through the
# same mount. Emulation slows both sides alike; the ratio is what counts.
# Prints one row per protocol with the ratio vantor / dd (target >= 0.87).
# Usage: bench/vm_bench.sh BUILD_DIR   (each side the best of 3 turns)
set -uo pipefail
BUILD=$(realpath "${1:?usage: vm_bench.sh BUILD_DIR}")
HERE=$(cd "$(dirname "$0")/.." && pwd)
TARGET_RATIO=0.87
SHARE=$(mktemp -d /tmp/vmbench.XXXXXX)
trap 'rm -rf "$SHARE"' EXIT
"$HERE/tests/vm/boot.sh" "$BUILD" "$SHARE" bench >"$SHARE.log" 2>&1
rc=$?
if [[ $rc -eq 77 ]]; then
  echo "SKIP: $(cat "$SHARE/skip" 2>/dev/null)"
  rm -f "$SHARE.log"
  exit 0
fi
printf '%-8s %14s %14s %7s\n' client "vantor KB/s" "dd KB/s" ratio
FAILED=0
for proto in nfs3 nfs42 smb; do
  row=$SHARE/results/bench.$proto
  if [[ ! -s $row ]]; then
    printf '%-8s FAILED: %s\n' "$proto" "$(tail -n 3 "$SHARE/results/bench.$proto.log" 2>/dev/null | tr '\n' ' ')"
    FAILED=1
    continue
  fi
  read -r _ v d <"$row"
  ratio=$(awk -v v="$v" -v d="$d" 'BEGIN { printf "%.2f", (d > 0) ? v / d : 0 }')
  verdict=ok
  awk -v r="$ratio" -v t=$TARGET_RATIO 'BEGIN { exit !(r >= t) }' || { verdict=LOW; FAILED=1; }
  printf '%-8s %14.1f %14.1f %6sx %s\n' "$proto" "$(awk -v v="$v" 'BEGIN { print v / 1000 }')" \
    "$(awk -v d="$d" 'BEGIN { print d / 1000 }')" "$ratio" "$verdict"
done
[[ $rc -eq 0 ]] || { echo "the VM boot failed:"; tail -n 20 "$SHARE.log"; FAILED=1; }
rm -f "$SHARE.log"
exit $FAILED
