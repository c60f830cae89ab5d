#!/bin/bash
# Fleet runs through Ansible on a fleet built on this machine: 8 clients and
# one SFTP server as network namespaces (tests/fleet/fleet_lib.sh), the
# controller running deploy/ansible/fleet.yml. One fleet serves every case:
#   1. all clients pass; logs fetched; report totals equal the logs; exit 0;
#      switches given as a string with a shell command substitution and as
#      a list with an apostrophe reach vantor as plain arguments (no marker
#      file is made)
#   2. IDs that agree in their first 12 bytes (Müller-PC-01 and -02 too),
#      and illegal IDs and
#      destinations: the play fails before any test, naming each host
#   3. one client's server connection killed mid-run, and
#   5. one client over its vantor_timeout, in the same run: the first fails
#      with its destination error, the second is interrupted by SIGINT and
#      reported as not finished, the rest pass; the play fails naming the first.
#      Watched live by a Prometheus server scraping every client's
#      node_exporter each second: all up, the bytes rising, the copy error (or failed
#      compare) shown before the play ends, and the last figures equal to the logs
#   7. unsafe work roots (another user's with a link to a victim's folder, a
#      link, a group-writable folder): those clients refused naming host and
#      path, nothing deleted or made through the link, the others pass
#   6. the install from the project's .deb (cpack), on one client, when no
#      vantor package is installed on this machine; before it, a package that
#      reaches the client changed is refused by its SHA-256
#   4. (last: it leaves the server stopped) the server stopped mid-run: every
#      client ends with an error before its timeout and the play ends within
#      a bound
# Usage: fleet_test.sh VANTOR [VANTOR_REPORT]. Exit 77 = skipped.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
VANTOR=$(realpath "$1")
REPORT=${2:+$(realpath "$2")}
FLEET_PLAYBOOK_DIR=$(cd "$HERE/../../deploy/ansible" && pwd)
FLEET_PROMETHEUS_DIR=$(cd "$HERE/../../deploy/prometheus" && pwd)
CHECK="/usr/bin/python3 $HERE/fleet_check.py"
CLIENTS=8

skip() {
  echo "SKIPPED: $*"
  exit 77
}

[ "$(id -u)" = 0 ] || skip "the fleet test needs root (network namespaces, sshd, FUSE mounts)"
if ! command -v ansible-playbook >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ansible >/dev/null 2>&1 ||
    skip "ansible-playbook is missing and Debian's ansible package could not be installed"
  command -v ansible-playbook >/dev/null || skip "ansible-playbook is missing after installing ansible"
fi
for p in /usr/sbin/sshd /usr/bin/sshfs /usr/bin/fusermount3 /usr/bin/ssh-keygen /usr/bin/nsenter /usr/bin/python3 \
  /usr/bin/prometheus /usr/bin/prometheus-node-exporter; do
  [ -x "$p" ] || skip "needs $p"
done
[ -w /dev/fuse ] || skip "needs /dev/fuse"
ip netns list >/dev/null 2>&1 || skip "needs ip netns"
[ -x "$VANTOR" ] || {
  echo "FAIL: no vantor binary at $VANTOR"
  exit 1
}
if [ -n "$REPORT" ] && [ ! -x "$REPORT" ]; then REPORT=; fi

. "$HERE/fleet_lib.sh"
# The package case installs vantor on this machine (the namespaces share its
# file system); whatever happens, it is purged again.
DEB_INSTALLED_BY_US=
cleanup() {
  [ -n "$DEB_INSTALLED_BY_US" ] && dpkg -P vantor >/dev/null 2>&1
  fleet_down
}
trap cleanup EXIT
trap 'exit 130' INT TERM

FAULTS=0
fault() {
  echo "FAULT: $*"
  FAULTS=$((FAULTS + 1))
}
# check DESCRIPTION COMMAND...: runs the command, a fault when it fails.
check() {
  local what=$1
  shift
  local out
  if ! out=$("$@" 2>&1); then fault "$what${out:+: $out}"; fi
}

T0=$(date +%s.%N)
fleet_up "$CLIENTS" || {
  echo "FAIL: could not build the fleet"
  exit 1
}
for i in $(seq 1 "$CLIENTS"); do
  fleet_node_exporter "c$i" || { echo "FAIL: no node_exporter on c$i"; exit 1; }
done
fleet_prometheus || { echo "FAIL: no Prometheus server"; exit 1; }
PROM=http://127.0.0.1:9090
echo "fleet of $CLIENTS clients up in $(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $T0}") s ($FLEET_DIR)"

# A bin folder with vantor-report in it, on the controller's PATH, so the
# role finds it by its default name; or none, and the report step is skipped.
mkdir -p "$FLEET_DIR/ctlbin"
[ -n "$REPORT" ] && ln -s "$REPORT" "$FLEET_DIR/ctlbin/vantor-report"
export PATH="$FLEET_DIR/ctlbin:$PATH"

# play CASE [ansible-playbook arguments]: runs the playbook for run ID CASE;
# sets RC and SECONDS_TAKEN, output in $FLEET_DIR/CASE.out. Run in the
# background, it leaves its exit code in CASE.rc for wait_play.
play() {
  local case=$1
  shift
  local start
  start=$(date +%s.%N)
  fleet_playbook -i "$FLEET_DIR/$case.ini" -e vantor_binary="$VANTOR" \
    -e vantor_results_dir="$FLEET_DIR/results" -e vantor_run_id="$case" \
    -e vantor_poll_interval=1 -e vantor_kill_after=10 "$@" >"$FLEET_DIR/$case.out" 2>&1
  RC=$?
  echo "$RC" >"$FLEET_DIR/$case.rc"
  SECONDS_TAKEN=$(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $start}")
  echo "$case: play exit $RC in $SECONDS_TAKEN s"
  # The play's own words: its summary, or why it stopped.
  sed -n '/TASK \[vantor : Summary\]/,/^}/p; /^fatal: /p' "$FLEET_DIR/$case.out" | sed 's/^/    /'
}
# Waits for the play in the background and takes its exit code.
wait_play() {
  wait "$PLAY_PID"
  RC=$(cat "$FLEET_DIR/$1.rc" 2>/dev/null || echo missing)
}
play_output() { cat "$FLEET_DIR/$1.out"; }
dump_on_fault() {
  [ "$FAULTS" -gt "$1" ] || return 0
  echo "--- $2 play output:"
  play_output "$2"
  for log in "$FLEET_DIR/results/$2/"*.log; do
    [ -f "$log" ] && { echo "--- end of $log:"; tail -c 1200 "$log" | tr -d '\r'; echo; }
  done
}
ids() { for i in $(seq 1 "$CLIENTS"); do echo "client$i"; done; }
workdir() { echo "$FLEET_WORK/c$1/$2/client$1"; }

# Waits up to $3 seconds until client $1's log of run $2 has a copy line,
# while the play in the background ($PLAY_PID) goes on.
wait_copy_line() {
  local log
  log="$(workdir "$1" "$2")/vantor.log"
  for _ in $(seq 1 $(($3 * 10))); do
    grep -q $'^> ' "$log" 2>/dev/null && return 0
    kill -0 "$PLAY_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Client $1's log of run $2 has an ERROR and a failure record naming its
# destination (a copy error or a compare failure).
has_destination_error() {
  local log="$FLEET_DIR/results/$2/client$1.log"
  grep -q "ERROR: " "$log" && grep -qx "Destination: $(fleet_mnt "c$1")"$'\r' "$log"
}

check_report() {
  local case=$1
  shift
  if [ -z "$REPORT" ]; then
    echo "$case: vantor-report not built: report checks left out, logs checked directly"
    return
  fi
  check "$case: report.html made" test -s "$FLEET_DIR/results/$case/report.html"
  check "$case: report.json against the logs" $CHECK report "$FLEET_DIR/results/$case/report.json" \
    "$FLEET_DIR/results/$case" "$@"
}

# ---- 1. all clients pass
# The clients' switches, as a group variable so that host variables win:
# a string whose comment holds a command substitution, and on client 2 a
# list whose comment holds an apostrophe and a semicolon.
MARKER=$FLEET_DIR/PWNED
export FLEET_GROUPVARS="vantor_switches='-s 16k -n 2 -C nightly \$(touch $MARKER)'"
FLEET_HOSTVARS_2="vantor_switches=\"['-s', '16k', '-n', '2', '-C', \\\"Bob's nightly; touch $MARKER\\\"]\"" \
  fleet_inventory "$FLEET_DIR/case1.ini"
play case1
before=$FAULTS
[ "$RC" = 0 ] || fault "case1: play exit $RC, want 0"
[ -e "$MARKER" ] && fault "case1: a switch ran as a shell command: $MARKER was made"
grep -qF "nightly \$(touch $MARKER)" "$FLEET_DIR/results/case1/client1.log" ||
  fault "case1: client1's log lacks the comment 'nightly \$(touch $MARKER)'"
grep -qF "Bob's nightly; touch $MARKER" "$FLEET_DIR/results/case1/client2.log" ||
  fault "case1: client2's log lacks the comment \"Bob's nightly; touch $MARKER\""
for id in $(ids); do
  # 2 repetitions, each a write and a read pass to the one destination
  check "case1: $id log" $CHECK log "$FLEET_DIR/results/case1/$id.log" 4 0 yes
done
n=$(ls "$FLEET_DIR/results/case1/" | grep -c '\.log$')
[ "$n" = "$CLIENTS" ] || fault "case1: $n logs fetched, want $CLIENTS"
grep -q "$CLIENTS machines, $CLIENTS passed, 0 failed, 0 not finished" "$FLEET_DIR/case1.out" ||
  fault "case1: no summary of $CLIENTS passed"
grep -q "report: " "$FLEET_DIR/case1.out" || fault "case1: the summary has no report line"
check_report case1 $(ids)
dump_on_fault "$before" case1

# ---- 2. refused before any test
FLEET_HOSTNAME_1=labmachine-0001 FLEET_HOSTNAME_2=labmachine-0002 \
  FLEET_HOSTVARS_3="vantor_machine_id=up/../x" FLEET_HOSTVARS_4="vantor_machine_id=T1.bac" \
  FLEET_HOSTVARS_5="vantor_destinations=/tmp/backup-logs" FLEET_HOSTVARS_6="vantor_machine_id=-x" \
  FLEET_HOSTVARS_7="vantor_machine_id=Müller-PC-01" FLEET_HOSTVARS_8="vantor_machine_id=Müller-PC-02" \
  fleet_inventory "$FLEET_DIR/case2.ini"
play case2
before=$FAULTS
[ "$RC" = 2 ] || fault "case2: play exit $RC, want 2 (a host failed)"
for want in "labmachine-0001 (ID labmachine-0001) and labmachine-0002 (ID labmachine-0002) have the same machine ID after the cut to 12 bytes ('labmachine-0')" \
  "client3: machine ID 'up/../x' is illegal" \
  "client4: machine ID 'T1.bac' is illegal: its read-back name T1.bac is the machine ID itself" \
  "client5: destination '/tmp/backup-logs' holds '-l', which vantor would read as its -l switch" \
  "client6: machine ID '-x' is illegal: it must begin with a letter or a digit" \
  "client7 (ID Müller-PC-01) and client8 (ID Müller-PC-02) have the same machine ID after the cut to 12 bytes ('Müller-PC-0')"; do
  grep -qF "$want" "$FLEET_DIR/case2.out" || fault "case2: the output lacks: $want"
done
for i in $(seq 1 "$CLIENTS"); do
  [ -e "$FLEET_WORK/c$i/case2" ] && fault "case2: client $i made a work folder: a test started"
done
ls "$FLEET_DIR/results/case2/"*.log >/dev/null 2>&1 && fault "case2: logs exist"
grep -q "Start vantor on every client" "$FLEET_DIR/case2.out" && fault "case2: the run step was reached"
dump_on_fault "$before" case2
# A run ID used before, and nothing to install: refused before any test too.
sum_before=$(cat "$FLEET_DIR/results/case1/"*.log | md5sum)
cp "$FLEET_DIR/case1.ini" "$FLEET_DIR/case2b.ini"
play case2b -e vantor_run_id=case1
before=$FAULTS
[ "$RC" != 0 ] || fault "case2b: a second run with the ID case1 was not refused"
grep -q "results/case1 exists already: choose another vantor_run_id" "$FLEET_DIR/case2b.out" ||
  fault "case2b: the refusal does not say that the run ID was used"
[ "$(cat "$FLEET_DIR/results/case1/"*.log | md5sum)" = "$sum_before" ] || fault "case2b: case1's logs changed"
cp "$FLEET_DIR/case1.ini" "$FLEET_DIR/case2c.ini"
play case2c -e vantor_binary=/nonexistent/vantor
[ "$RC" != 0 ] || fault "case2c: a missing binary was not refused"
grep -q "nothing to install: .* (/nonexistent/vantor is not a file)" "$FLEET_DIR/case2c.out" ||
  fault "case2c: the refusal does not name the missing binary"
for case in case2b case2c; do
  grep -q "Start vantor on every client" "$FLEET_DIR/$case.out" && fault "$case: the run step was reached"
done
dump_on_fault "$before" case2b

# ---- 7. unsafe work roots: refused on the client before anything is made
# or run there, naming host and path; nothing is deleted through a link.
mkdir -p "$FLEET_WORK/victim/case7/client1" "$FLEET_WORK/evil" "$FLEET_WORK/private" "$FLEET_WORK/shared"
echo "the victim's file" >"$FLEET_WORK/victim/case7/client1/keep"
ln -s "$FLEET_WORK/victim/case7" "$FLEET_WORK/evil/case7"
chown nobody "$FLEET_WORK/evil"
ln -s "$FLEET_WORK/private" "$FLEET_WORK/link"
chmod 0775 "$FLEET_WORK/shared"
FLEET_HOSTVARS_1="vantor_work_root=$FLEET_WORK/evil" FLEET_HOSTVARS_2="vantor_work_root=$FLEET_WORK/link/runs" \
  FLEET_HOSTVARS_3="vantor_work_root=$FLEET_WORK/shared/runs" fleet_inventory "$FLEET_DIR/case7.ini"
play case7 --skip-tags install
before=$FAULTS
[ "$RC" = 2 ] || fault "case7: play exit $RC, want 2"
for want in "client1: work folder root $FLEET_WORK/evil refused: $FLEET_WORK/evil is owned by nobody, not by root" \
  "client2: work folder root $FLEET_WORK/link/runs refused: $FLEET_WORK/link is a symbolic link" \
  "client3: work folder root $FLEET_WORK/shared/runs refused: $FLEET_WORK/shared is writable by group or others (mode 0775)"; do
  grep -qF "$want" "$FLEET_DIR/case7.out" || fault "case7: the output lacks: $want"
done
[ "$(cat "$FLEET_WORK/victim/case7/client1/keep" 2>/dev/null)" = "the victim's file" ] ||
  fault "case7: the victim's file is gone or changed"
[ -e "$FLEET_WORK/private/runs" ] && fault "case7: a folder was made through the link"
[ -e "$FLEET_WORK/shared/runs" ] && fault "case7: a folder was made in the group-writable folder"
grep -q "$CLIENTS machines, 5 passed, 3 failed, 3 not finished" "$FLEET_DIR/case7.out" ||
  fault "case7: the summary is not 5 passed, 3 failed"
grep -qF "client1 (ID client1) FAILED: vantor did not start; it said: client1: work folder root $FLEET_WORK/evil refused" \
  "$FLEET_DIR/case7.out" || fault "case7: the summary does not say why client1 did not start"
dump_on_fault "$before" case7

# ---- 3 and 5. one connection killed, one client over its time, watched live
# by Prometheus through every client's node_exporter.
FLEET_GROUPVARS="vantor_switches='-s 16k -n 2'
vantor_metrics=true
vantor_node_exporter_service=false
vantor_prometheus_targets=$FLEET_DIR/prom/vantor_targets.json" \
  FLEET_HOSTVARS_3="vantor_switches='-s 16k -n 5000' vantor_timeout=40" \
  FLEET_HOSTVARS_8="vantor_switches='-s 16k' vantor_timeout=15" \
  fleet_inventory "$FLEET_DIR/case3.ini"
CASE3_START=$(date +%s)
play case3 --skip-tags install &
PLAY_PID=$!
if wait_copy_line 3 case3 60; then
  kill "$(fleet_share_ssh_pid c3)" || fault "case3: no ssh of client 3's share to kill"
else
  fault "case3: client 3 never started copying"
fi
# While the play runs: all up, bytes rising, client3's copy error or failed compare seen.
check "case3: live in Prometheus" fleet_in ctl /usr/bin/python3 "$HERE/prom_watch.py" live "$PROM" "$PLAY_PID" \
  "$CLIENTS" client3
kill -0 "$PLAY_PID" 2>/dev/null || fault "case3: the play had ended before the live checks were done"
wait_play case3
before=$FAULTS
check "case3: Prometheus's last figures against the logs" fleet_in ctl /usr/bin/python3 "$HERE/prom_watch.py" \
  totals "$PROM" "$CASE3_START" "$FLEET_DIR/results/case3" $(ids)
for i in $(seq 1 "$CLIENTS"); do
  for f in "$FLEET_DIR/c$i/textfile/"*.prom; do
    check "case3: promtool on $f" sh -c "promtool check metrics < '$f'"
  done
done
[ "$RC" = 2 ] || fault "case3: play exit $RC, want 2 (a host failed)"
n=$(ls "$FLEET_DIR/results/case3/" | grep -c '\.log$')
[ "$n" = "$CLIENTS" ] || fault "case3: $n logs fetched, want $CLIENTS"
has_destination_error 3 case3 || fault "case3: client3's log has no destination error"
# A lost connection is a copy error, which the statistics do not count as a
# compare failure: the error line above is the evidence.
check "case3: client3 log" $CHECK log "$FLEET_DIR/results/case3/client3.log" any any yes
check "case3: client8 log (stopped at its time)" $CHECK log "$FLEET_DIR/results/case3/client8.log" + 0 no
for i in 1 2 4 5 6 7; do
  check "case3: client$i log" $CHECK log "$FLEET_DIR/results/case3/client$i.log" 4 0 yes
done
grep -q "$CLIENTS machines, 6 passed, 1 failed, 1 not finished" "$FLEET_DIR/case3.out" ||
  fault "case3: the summary is not 6 passed, 1 failed, 1 not finished"
grep -q "failed: client3 (ID client3)\"" "$FLEET_DIR/case3.out" || fault "case3: the summary does not name client3 alone as failed"
grep -q "not finished: client8 (ID client8)\"" "$FLEET_DIR/case3.out" || fault "case3: the summary does not name client8 as not finished"
grep -q "Vantor fleet run case3 failed on client3 (ID client3)\"" "$FLEET_DIR/case3.out" ||
  fault "case3: the play's failure does not name client3"
check_report case3 $(ids)
if [ -n "$REPORT" ]; then
  check "case3: the report shows client3 failed and client8 not finished" /usr/bin/python3 -c '
import json, sys
m = {x["id"]: x for x in json.load(open(sys.argv[1]))["machines"]}
assert m["client3"]["verdict"] == "FAIL", m["client3"]
assert m["client8"]["finished"] is False and m["client8"]["verdict"] == "STOPPED", m["client8"]
assert json.load(open(sys.argv[1]))["summary"]["verdict"] == "FAIL"
' "$FLEET_DIR/results/case3/report.json"
fi
dump_on_fault "$before" case3
fleet_umount c3
fleet_mount c3 || fault "case3: client 3 could not mount again"

# ---- 6. install from the package (one client: every client would install
# into this machine's one file system)
BUILD_DIR=$(dirname "$VANTOR")
if dpkg-query -W -f='${Status}' vantor 2>/dev/null | grep -q installed; then
  echo "case6: left out: a vantor package is installed on this machine"
elif ! command -v cpack >/dev/null || [ ! -f "$BUILD_DIR/CPackConfig.cmake" ]; then
  echo "case6: left out: no cpack or no CPackConfig.cmake in $BUILD_DIR"
else
  before=$FAULTS
  mkdir -p "$FLEET_DIR/pkg"
  if ! cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$FLEET_DIR/pkg" >"$FLEET_DIR/cpack.out" 2>&1; then
    fault "case6: cpack failed: $(tail -5 "$FLEET_DIR/cpack.out")"
  else
    DEB=$(ls "$FLEET_DIR/pkg/"vantor_*_*.deb)
    # 6b. the package is changed on the client (the work root's file system
    # serves one byte of every file inverted): refused by its SHA-256 before
    # dpkg sees it.
    FLIP=$FLEET_WORK/flip
    FAULTFS=$BUILD_DIR/tests/faultfs/vantor_faultfs
    if [ ! -x "$FAULTFS" ] || [ ! -w /dev/fuse ]; then
      echo "case6b: left out: no $FAULTFS or /dev/fuse"
    else
      mkdir -m 0700 "$FLIP" "$FLIP-backing"
      "$FAULTFS" --backing "$FLIP-backing" --mode serve --serve flip:100000 "$FLIP" >/dev/null 2>&1 &
      FLIP_PID=$!
      for _ in $(seq 1 100); do mountpoint -q "$FLIP" && break; sleep 0.1; done
      if ! mountpoint -q "$FLIP"; then
        fault "case6b: the flipping file system did not mount"
      else
        FLEET_HOSTVARS_1="vantor_work_root=$FLIP/runs" fleet_inventory "$FLEET_DIR/case6b.ini"
        play case6b -e vantor_hosts=client1 -e vantor_deb="$DEB"
        [ "$RC" != 0 ] || fault "case6b: a changed package was not refused"
        grep -qF "client1: $FLIP/runs/case6b/$(basename "$DEB") is not the controller's $DEB (SHA-256" \
          "$FLEET_DIR/case6b.out" || fault "case6b: the refusal does not name the package and the controller's copy"
        grep -q "want [0-9a-f]\{64\}): not installed" "$FLEET_DIR/case6b.out" ||
          fault "case6b: the refusal does not give the wanted SHA-256"
        grep -q "Install the package with dpkg" "$FLEET_DIR/case6b.out" && fault "case6b: dpkg ran"
        if dpkg-query -W -f='${Status}' vantor 2>/dev/null | grep -q installed; then
          fault "case6b: vantor got installed"
          dpkg -P vantor >/dev/null 2>&1
        fi
        dump_on_fault "$before" case6b
      fi
      umount -l "$FLIP" 2>/dev/null
      kill "$FLIP_PID" 2>/dev/null
      wait "$FLIP_PID" 2>/dev/null
    fi
    DEB_INSTALLED_BY_US=yes
    fleet_inventory "$FLEET_DIR/case6.ini"
    play case6 -e vantor_hosts=client1 -e vantor_deb="$DEB"
    [ "$RC" = 0 ] || fault "case6: play exit $RC, want 0"
    grep -q "1 machines, 1 passed, 0 failed, 0 not finished" "$FLEET_DIR/case6.out" ||
      fault "case6: no summary of 1 passed"
    grep -q "Install the package with dpkg" "$FLEET_DIR/case6.out" || fault "case6: the package was not installed"
    check "case6: the package owns /usr/bin/vantor" dpkg-query -S /usr/bin/vantor
    check "case6: client1 log" $CHECK log "$FLEET_DIR/results/case6/client1.log" 4 0 yes
    dpkg -P vantor >/dev/null 2>&1 || fault "case6: dpkg -P vantor failed"
    DEB_INSTALLED_BY_US=
  fi
  dump_on_fault "$before" case6
fi

# ---- 4. the server stopped mid-run
CLIENT_TIMEOUT=45
FLEET_GROUPVARS="vantor_switches='-s 16k'" fleet_inventory "$FLEET_DIR/case4.ini"
play case4 --skip-tags install -e vantor_timeout=$CLIENT_TIMEOUT &
PLAY_PID=$!
for i in $(seq 1 "$CLIENTS"); do
  wait_copy_line "$i" case4 60 || fault "case4: client $i never started copying"
done
STOPPED=$(date +%s.%N)
for pid in $(ip netns pids "$FLEET_NS-srv"); do kill -STOP "$pid"; done
wait_play case4
after_stop=$(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $STOPPED}")
echo "case4: play ended $after_stop s after the server stopped"
before=$FAULTS
[ "$RC" = 2 ] || fault "case4: play exit $RC, want 2 (a host failed)"
# A client ends its failed copy within the sshfs alive timeout (about 6 s);
# the play then needs one poll and the fetch.
awk "BEGIN{exit !($after_stop < $CLIENT_TIMEOUT - 5)}" ||
  fault "case4: the play took $after_stop s after the stop: a client waited for its timeout"
grep -q "$CLIENTS machines, 0 passed, $CLIENTS failed, 0 not finished" "$FLEET_DIR/case4.out" ||
  fault "case4: the summary is not $CLIENTS failed, 0 not finished"
for i in $(seq 1 "$CLIENTS"); do
  log="$FLEET_DIR/results/case4/client$i.log"
  has_destination_error "$i" case4 || fault "case4: client$i's log has no destination error"
  check "case4: client$i log" $CHECK log "$log" any any yes
done
dump_on_fault "$before" case4

echo "fleet test: $FAULTS fault(s) in $(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $T0}") s"
[ "$FAULTS" = 0 ]
