#!/bin/bash
# Fleet bench: deploy/ansible/fleet.yml driving 1, 8, 32 and 64 namespace
# clients (tests/fleet/fleet_lib.sh) against one SFTP server. For each size:
#   - the aggregate rate at the server: bytes through the server's network
#     interface (both ways) over the window from the first client's first
#     copy to the last client's end, next to the sum of the clients' own
#     statistics (bytes transferred) over the same window;
#   - the start-up skew: the time from the play's start to the last client's
#     first copy (the birth of its test file, made just before that copy),
#     with the install step and without it (--skip-tags install, a repeat
#     run on clients that have vantor), as a share of a 60 s run; target
#     under 10% at 64 clients;
#   - the controller's peak memory: the most that all processes of the
#     controller's namespace (ansible-playbook, its forks, ssh) held at once,
#     as the sum of their proportional set sizes (PSS), sampled every 0.1 s;
#   - the end cost: from the last client's end to the play's end (one poll,
#     the fetch, the report).
# Each client runs until SIGINT at RUN seconds (no -n). Needs root. The
# kernel's neighbour table limits are global: at 64 clients the namespaces
# hold about 200 entries (the controller and the server one per client,
# each client two), below the default gc_thresh2 of 512 and gc_thresh3 of
# 1024, so nothing is raised; the bench prints the limits.
# Usage: bench/fleet_bench.sh [BUILD_DIR] [RUN_SECONDS] [SIZES]
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(realpath "${1:-$HERE/../build}")
RUN=${2:-20}
SIZES=${3:-"1 8 32 64"}
SWITCHES=${FLEET_BENCH_SWITCHES:-"-s 256k -b 16k..16k"}
FLEET_PLAYBOOK_DIR=$(cd "$HERE/../deploy/ansible" && pwd)
[ "$(id -u)" = 0 ] || { echo "fleet bench: needs root"; exit 1; }
command -v ansible-playbook >/dev/null || { echo "fleet bench: needs ansible-playbook (tools/install-deps.sh)"; exit 1; }
[ -x "$BUILD/vantor" ] || { echo "fleet bench: no $BUILD/vantor"; exit 1; }
REPORT=$(find "$BUILD" -name vantor-report -type f -perm -u+x 2>/dev/null | head -1)

. "$HERE/../tests/fleet/fleet_lib.sh"
trap fleet_down EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
srv_bytes() {
  ip -n "$FLEET_NS-srv" -s -j link show eth0 |
    /usr/bin/python3 -c 'import json,sys; s=json.load(sys.stdin)[0]["stats64"]; print(s["rx"]["bytes"]+s["tx"]["bytes"])'
}
# Bytes of the last statistics table of every log of run $1, summed.
log_bytes() {
  /usr/bin/python3 - "$FLEET_DIR/results/$1" <<'EOF'
import glob, sys
total = 0
for path in glob.glob(sys.argv[1] + "/*.log"):
    lines = open(path, encoding="latin-1").read().split("\n")
    heads = [i for i, l in enumerate(lines) if l.startswith("Destination          Size transfered")]
    for line in lines[heads[-1] + 1:] if heads else []:
        if not line.strip():
            break
        total += float(line.split()[-5])
print(int(total))
EOF
}
# Earliest and latest first copy and latest end (the log's last write) of
# run $1, as epoch seconds, and how many clients copied at all.
client_times() {
  local i
  for i in $(seq 1 "$FLEET_N"); do stat -c '%.9W' "$FLEET_WORK/c$i/$1/client$i/client$i" 2>/dev/null; done |
    sort -n | sed -n '1p;$p' | tr '\n' ' '
  for i in $(seq 1 "$FLEET_N"); do stat -c '%.9Y' "$FLEET_WORK/c$i/$1/client$i/vantor.log" 2>/dev/null; done |
    sort -n | tail -1 | tr '\n' ' '
  for i in $(seq 1 "$FLEET_N"); do [ -e "$FLEET_WORK/c$i/$1/client$i/client$i" ] && echo "$i"; done | wc -l
}
# The peak PSS (MiB) of the controller namespace's processes while pid $1 lives.
peak_memory() {
  /usr/bin/python3 - "$1" "$FLEET_NS-ctl" <<'EOF'
import os, subprocess, sys, time
watched, ns = int(sys.argv[1]), sys.argv[2]
peak = 0
while os.path.exists("/proc/%d" % watched):
    total = 0
    for pid in subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split():
        try:
            with open("/proc/%s/smaps_rollup" % pid) as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except OSError:
            pass
    peak = max(peak, total)
    time.sleep(0.1)
print("%.0f" % (peak / 1024))
EOF
}

# play RUN_ID [args]: one fleet run of every client for RUN seconds; prints
# "play_start play_end exit peak_MiB".
play() {
  local id=$1 start rc pid
  shift
  start=$(now)
  PATH="$FLEET_DIR/ctlbin:$PATH" fleet_playbook -i "$FLEET_DIR/inventory.ini" -e vantor_binary="$BUILD/vantor" \
    -e vantor_results_dir="$FLEET_DIR/results" -e vantor_run_id="$id" -e vantor_poll_interval=1 \
    -e vantor_timeout="$RUN" -e vantor_kill_after=20 "$@" >"$FLEET_DIR/$id.out" 2>&1 &
  pid=$!
  peak_memory "$pid" >"$FLEET_DIR/$id.peak" &
  wait "$pid"
  rc=$?
  wait
  echo "$start $(now) $rc $(cat "$FLEET_DIR/$id.peak")"
}

printf 'fleet bench: each client runs %s for %s s (SIGINT at the end); skew as a share of a 60 s run, target < 10%% at 64 clients\n' \
  "$SWITCHES" "$RUN"
printf '%7s | %11s %11s | %10s %6s | %10s %6s | %9s | %9s | %7s | %5s\n' clients "server MB/s" "logs MB/s" \
  "skew+inst" "/60s" "skew" "/60s" "end cost" "peak MiB" "copied" "exit"
for n in $SIZES; do
  fleet_up "$n" || { echo "fleet bench: could not build a fleet of $n"; exit 1; }
  [ -n "${LIMITS_SHOWN:-}" ] || {
    LIMITS_SHOWN=1
    # The limits exist only in the first namespace and count every namespace's entries.
    echo "(neighbour table gc_thresh1..3, shared by all namespaces: $(sysctl -n net.ipv4.neigh.default.gc_thresh1 \
      net.ipv4.neigh.default.gc_thresh2 net.ipv4.neigh.default.gc_thresh3 | tr '\n' ' ')- not raised)"
  }
  mkdir -p "$FLEET_DIR/ctlbin"
  [ -n "$REPORT" ] && ln -s "$REPORT" "$FLEET_DIR/ctlbin/vantor-report"
  FLEET_GROUPVARS="vantor_switches='$SWITCHES'" fleet_inventory "$FLEET_DIR/inventory.ini"
  # First run: with the install (the cost of a fresh fleet).
  read -r s1 e1 rc1 m1 < <(play first)
  read -r first1 last1 end1 c1 < <(client_times first)
  # Second run: clients have vantor; measure the rate here.
  b0=$(srv_bytes)
  read -r s2 e2 rc2 m2 < <(play second --skip-tags install)
  b1=$(srv_bytes)
  read -r first2 last2 end2 c2 < <(client_times second)
  lb=$(log_bytes second)
  awk -v n="$n" -v s1="$s1" -v l1="$last1" -v s2="$s2" -v f2="$first2" -v l2="$last2" -v en2="$end2" \
    -v e2="$e2" -v b="$((b1 - b0))" -v lb="$lb" -v rc="$rc1/$rc2" -v m="$m1/$m2" -v c="$c1/$c2" 'BEGIN {
      win = en2 - f2
      printf "%7d | %11.2f %11.2f | %9.2fs %5.1f%% | %9.2fs %5.1f%% | %8.2fs | %9s | %7s | %5s\n",
        n, b / win / 1e6, lb / win / 1e6, l1 - s1, 100 * (l1 - s1) / 60, l2 - s2, 100 * (l2 - s2) / 60, e2 - en2, m, c, rc
    }'
  fleet_down
done
echo "skew+inst: play start to the last client's first copy, install included; skew: the same on clients"
echo "that have vantor (--skip-tags install); /60s: each as a share of a 60 s run (target < 10% at 64);"
echo "end cost: last client's end to the play's end; peak MiB: the controller's peak PSS, first/second"
echo "run; copied: clients that made a test file, first/second; exit codes first/second (0 = all passed)."
