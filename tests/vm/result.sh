#!/usr/bin/env bash
# One case's verdict from the VM boot's results: prints the case's log and
# exits with its code (77, a skip, when the boot was skipped, with the reason).
#
#   result.sh SHARE CASE PROTO
share=${1:?usage: result.sh SHARE CASE PROTO}
name=${2:?case}
proto=${3:?protocol}
if [ -s "$share/skip" ]; then
  cat "$share/skip"
  exit 77
fi
rc_file=$share/results/$name.$proto.rc
cat "$share/results/$name.$proto.log" 2>/dev/null
[ -s "$rc_file" ] || { echo "ERROR: the VM boot left no result for $name $proto"; exit 1; }
exit "$(cat "$rc_file")"
