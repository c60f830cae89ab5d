#!/bin/bash
# Runs inside the VM (as its init's child): starts nfsd and smbd on the VM's
# loopback, mounts each through the kernel's own client (nfs.ko, cifs.ko) and
# runs every case against each, writing CASE.PROTO.rc and CASE.PROTO.log to
# SHARE/results. SHARE holds vantor and vantor-report from the host's build.
#
#   guest.sh SHARE [CASE...]     default: those in SHARE/cases, else every case
set -u
self=$(realpath "$0")
share=${1:?usage: guest.sh SHARE [CASE...]}
shift
results=$share/results
mkdir -p "$results"
PATH=$share:$PATH
export PATH
PROTOCOLS="nfs3 nfs42 smb"
# Each protocol has its own served directory and mount point, so that the
# protocols' cases run side by side.
export_of() { echo "/srv/$1"; }
mount_of() { echo "/mnt/$1"; }
# The options README recommends, and the client timeouts the stop case measures.
NFS_SAFE="soft,timeo=10,retrans=2"
SMB_SAFE="soft,echo_interval=2,actimeo=1"
SIZE_PASS=64m      # case pass: -s 64m -b 16k..20k -n 2
FLIP_AT=1234567    # the byte the server's side flips during the pause
CASE_LIMIT=1200    # seconds any one case may take
# A dead server must end the run within this: the clients' own timeouts
# (NFS soft, timeo=10,retrans=2: 1+2+3 s; cifs: about 3 echo intervals of 2 s)
# and room for emulation on a busy machine.
STOP_BOUND=30
# SHARE/options may set other mount options (boot.sh VM_GUEST_OPTIONS).
[ -r "$share/options" ] && . "$share/options"

log() { echo "[$(date +%T)] $*"; }
fail() {
  echo "FAIL: $*"
  dmesg | tail -n 15
  exit 1
}

# ---- the servers ----------------------------------------------------------
nfsd_start() {
  # The 90 s default grace period would hold up the first NFSv4 open.
  echo 10 >/proc/fs/nfsd/nfsv4gracetime 2>/dev/null
  echo 10 >/proc/fs/nfsd/nfsv4leasetime 2>/dev/null
  rpc.nfsd -V 3 -V 4.2 8 || return 1
}
nfsd_stop() { rpc.nfsd 0; }
nfs_services_start() {
  mkdir -p /srv/nfs3 /srv/nfs42 /run/rpcbind /var/lib/nfs/rpc_pipefs /var/lib/nfs/statd/sm
  printf '%s 127.0.0.1(rw,sync,no_subtree_check,no_root_squash,fsid=%s)\n' \
    /srv/nfs3 1 /srv/nfs42 2 >/etc/exports
  modprobe nfsd || return 1
  # mountd answers nfsd's export upcalls only when it finds this mounted.
  mountpoint -q /proc/fs/nfsd || mount -t nfsd nfsd /proc/fs/nfsd || return 1
  rpcbind -w || return 1
  mountpoint -q /var/lib/nfs/rpc_pipefs || mount -t rpc_pipefs rpc_pipefs /var/lib/nfs/rpc_pipefs
  exportfs -ra || return 1
  rpc.mountd || return 1
  rpc.statd --no-notify || return 1
  nfsd_start
}
# Bytes nfsd has read from its files (the "io" line of its counters).
nfsd_read_bytes() { awk '$1 == "io" { print $2 }' /proc/net/rpc/nfsd; }

SMBD_PID=/run/vm-smbd.pid
smbd_start() {
  mkdir -p /var/log/samba /run/samba
  setsid smbd -F --no-process-group -s /etc/samba/vm.conf \
    </dev/null >>/var/log/samba/smbd.out 2>&1 &
  echo $! >"$SMBD_PID"
  local end=$((SECONDS + 30))
  until (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null; do
    [ $SECONDS -le $end ] || { cat /var/log/samba/smbd.out /var/log/samba/smbd.log; return 1; }
    sleep 0.1
  done
}
# SIGKILL to smbd and every child (one per client connection).
smbd_kill() {
  local pid
  pid=$(cat "$SMBD_PID")
  kill -KILL -- "-$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  while pgrep -g "$pid" >/dev/null; do sleep 0.1; done
}
smb_services_start() {
  cat >/etc/samba/vm.conf <<CONF
[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = 445
  server min protocol = SMB3_11
  log level = 1 smb2:3
  log file = /var/log/samba/smbd.log
  max log size = 0
  passdb backend = tdbsam
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = /srv/smb
  read only = no
  force user = root
  strict sync = yes
CONF
  mkdir -p /srv/smb
  printf 'vantor\nvantor\n' | smbpasswd -c /etc/samba/vm.conf -s -a root >/dev/null || return 1
  smbd_start
}
# Bytes smbd has read for the clients (its SMB2 read log lines).
smbd_read_bytes() {
  awk '/smbd_smb2_read: fnum/ { sub(/.*read=/, ""); s += $0 } END { print s + 0 }' \
    /var/log/samba/smbd.log
}

server_read_bytes() { if [ "$1" = smb ]; then smbd_read_bytes; else nfsd_read_bytes; fi; }
server_stop() { if [ "$1" = smb ]; then smbd_kill; else nfsd_stop; fi; }
server_start() { if [ "$1" = smb ]; then smbd_start; else nfsd_start; fi; }

# ---- the clients ----------------------------------------------------------
# client_mount PROTO [OPTIONS]: the recommended options unless OPTIONS is given.
client_mount() {
  local proto=$1 opts=${2:-} end=$((SECONDS + 60)) own=""
  mkdir -p "$MNT"
  # A session of a mount undone after its server died can hold the next
  # mount off for a while (cifs: "Device or resource busy"); cifs then gets
  # a connection of its own instead of waiting for the dead one.
  until mount_once "$proto" "$opts" "$own"; do
    [ $SECONDS -le $end ] || return 1
    [ "$proto" != smb ] || own=",nosharesock"
    sleep 1
  done
  log "mounted $proto: $(awk -v m="$MNT" '$2 == m { print $4 }' /proc/mounts)"
}
mount_once() {
  case $1 in
    nfs3) mount -t nfs -o "vers=3,${2:-$NFS_SAFE}" 127.0.0.1:/srv/nfs3 "$MNT" ;;
    nfs42) mount -t nfs -o "vers=4.2,${2:-$NFS_SAFE}" 127.0.0.1:/srv/nfs42 "$MNT" ;;
    smb) mount -t cifs //127.0.0.1/share "$MNT" \
      -o "vers=3.1.1,username=root,password=vantor,${2:-$SMB_SAFE}${3:-}" ;;
  esac
}
client_umount() {
  mountpoint -q "$MNT" || return 0
  umount "$MNT" 2>/dev/null || umount -f "$MNT" 2>/dev/null || umount -l "$MNT"
}

# The bytes a process has written so far.
wchar() { awk '$1 == "wchar:" { print $2 }' "/proc/$1/io" 2>/dev/null; }
# wait_for FILE PATTERN SECONDS [PID]: true once FILE holds PATTERN.
wait_for() {
  local end=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -le $end ] || return 1
    [ -z "${4:-}" ] || kill -0 "$4" 2>/dev/null || grep -q -- "$2" "$1" || return 1
    sleep 0.1
  done
}

# ---- the cases (each runs in its own directory, prints why it failed) ----
# pass: -s 64m -b 16k..20k -n 2 passes, and the stored file is the local one.
case_pass() {
  local proto=$1
  client_mount "$proto" || fail "mount"
  vantor M1 -t "$MNT" -s $SIZE_PASS -b 16k..20k -n 2 -v 2>&1 | tee out
  local rc=${PIPESTATUS[0]}
  [ $rc -eq 0 ] || fail "vantor exit $rc"
  [ "$(grep -c 'PASS' out)" -eq 4 ] || fail "not 4 PASS lines"
  cmp M1 "$EXPORT/M1" || fail "the stored copy differs"
}

# flip_run PROTO WHEN [OPTIONS]: a run to the mount and to a local directory
# that waits for a key before every compare (-D), while one byte of the
# stored file is flipped on the server's side: WHEN "write" right after the
# mount's write copy, before its compare; "read" at the local copy's key
# wait, when the mount's write pass has been compared (the client then holds
# the file in whatever caches it keeps) and before the read pass. Leaves the
# output in out, the exit code in rc, the bytes the server read from the flip
# to the end in reads.
flip_run() {
  local proto=$1 when=$2 opts=${3:-}
  client_mount "$proto" "$opts" || fail "mount"
  rm -rf keys local flipped
  mkdir local
  mkfifo keys
  du -sb /srv/fscache | cut -f1 >fscache.before
  vantor M1 -t "$MNT" "$PWD/local" -s 4m -b 20k..20k -n 1 -D -v <keys >out 2>&1 &
  local pid=$!
  exec 4>keys
  local sent=0 copies at=1 r1 r2
  [ "$when" = read ] && at=2
  while kill -0 "$pid" 2>/dev/null; do
    copies=$(grep -c ' bytes BufSize' out)
    if [ "$copies" -gt "$sent" ]; then
      if [ "$copies" -eq $at ]; then
        [ "$when" = read ] && fscache_settle
        flip_stored_byte
        r1=$(server_read_bytes "$proto")
        touch flipped
      fi
      printf k >&4
      sent=$((sent + 1))
    fi
    sleep 0.1
  done
  wait "$pid"
  echo $? >rc
  exec 4>&-
  r2=$(server_read_bytes "$proto")
  cat out
  [ -e flipped ] || fail "the run ended before the flip"
  echo $((r2 - r1)) >reads
  echo "the server read $((r2 - r1)) bytes from the flip to the end"
}

flip_stored_byte() {
  local b
  b=$(dd if="$EXPORT/M1" bs=1 skip=$FLIP_AT count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
  printf "\\$(printf %03o $((b ^ 255)))" |
    dd of="$EXPORT/M1" bs=1 seek=$FLIP_AT count=1 conv=notrunc,fsync 2>/dev/null
  cmp M1 "$EXPORT/M1"
}

# FS-Cache stores what the client read in the background: wait (at most 30 s)
# until its directory has grown by the file's size since the run began.
fscache_settle() {
  local end=$((SECONDS + 30))
  while [ $SECONDS -le $end ]; do
    [ "$(du -sb /srv/fscache | cut -f1)" -ge $(($(cat fscache.before) + 4194304)) ] && return
    sleep 0.2
  done
  echo "FS-Cache did not grow by the file's size"
}

# verdict: with the recommended options a byte flipped on the server's side
# fails the compare at that byte, whether it was flipped before the write
# pass's compare or before the read pass, and the server served the reads.
case_verdict() {
  local proto=$1 when
  for when in write read; do
    echo "== flipped before the $when pass's compare"
    flip_run "$proto" $when
    [ "$(cat rc)" -eq 1 ] || fail "vantor exit $(cat rc), not 1"
    local dir='>'
    [ $when = read ] && dir='<'
    grep -q "^$dir $MNT .*Compare\.\.\*" out || fail "the $when pass's compare did not fail"
    grep -q "first difference *- $FLIP_AT\$" out || fail "the compare did not report the flipped byte's offset"
    [ "$(cat reads)" -ge $FLIP_AT ] || fail "the compare was not read from the server"
    vantor-report vantor.log >report
    [ $? -eq 1 ] || { cat report; fail "vantor-report does not exit 1 on the failed compare"; }
    client_umount
    rm -f "$EXPORT/M1" vantor.log
  done
}

# cached: mount options that let the client keep file data (no close-to-open,
# an hour's attribute cache, cifs' loose cache, FS-Cache), each with the
# moment of the flip. None of them answered the verifying read from the
# client: both clients noticed the server's change and read again, even with
# vantor's fdatasync and POSIX_FADV_DONTNEED at the compare's open left out.
# "caught": that pass's compare fails and the server served its reads;
# "cached": the compare passed, answered by the client.
CACHED_NFS="nocto,actimeo=3600 write caught
nocto,actimeo=3600 read caught
nocto,actimeo=3600,fsc read caught"
CACHED_SMB="cache=loose,actimeo=3600 write caught
cache=loose,actimeo=3600 read caught
cache=loose,actimeo=3600,fsc read caught"
case_cached() {
  local proto=$1 table opts when expect seen bad=0
  table=$CACHED_NFS
  [ "$proto" = smb ] && table=$CACHED_SMB
  while read -r opts when expect; do
    echo "== $opts, flipped before the $when pass's compare (expected: $expect)"
    (flip_run "$proto" "$when" "$opts") || { bad=1; client_umount; continue; }
    local dir='>' line
    [ "$when" = read ] && dir='<'
    line=$(grep "^$dir $MNT " out)
    seen="other (exit $(cat rc), $(cat reads) bytes read)"
    [[ $line == *"Compare..*"* ]] && [ "$(cat reads)" -ge $FLIP_AT ] && seen=caught
    [[ $line == *"Compare..PASS" ]] && seen=cached
    echo "== $opts: $seen"
    [ "$seen" = "$expect" ] || bad=1
    client_umount
    rm -f "$EXPORT/M1"
  done <<<"$table"
  [ $bad -eq 0 ] || fail "an option set did not do what the table says"
}

# stop: the server dies in the middle of a copy; the run ends with an error
# within the client's timeout. The seconds waited go to SHARE/results/bound.PROTO.
case_stop() {
  local proto=$1
  client_mount "$proto" || fail "mount"
  vantor M1 -t "$MNT" -s 64m -b 4k..4k -n 1 -v >out 2>&1 &
  local pid=$!
  wait_for out "^> " 300 "$pid" || { cat out; fail "no copy started"; }
  local w0
  w0=$(wchar $pid)
  until [ "$(wchar $pid)" -ge $((w0 + 1048576)) ]; do
    kill -0 $pid 2>/dev/null || { cat out; fail "the copy ended before the server was stopped"; }
    sleep 0.05
  done
  server_stop "$proto"
  local t0=$EPOCHREALTIME
  local end=$((SECONDS + STOP_BOUND + 30))
  while kill -0 $pid 2>/dev/null && [ $SECONDS -le $end ]; do sleep 0.1; done
  local waited
  waited=$(awk -v a="$EPOCHREALTIME" -v b="$t0" 'BEGIN { printf "%.1f", a - b }')
  if kill -0 $pid 2>/dev/null; then
    cat out
    echo "still running ${waited} s after the stop; the server is started again"
    server_start "$proto"
    end=$((SECONDS + 120))
    while kill -0 $pid 2>/dev/null && [ $SECONDS -le $end ]; do sleep 0.1; done
    kill -0 $pid 2>/dev/null && { kill -KILL $pid; echo "killed: it did not go on with the server back"; }
    fail "over $STOP_BOUND s"
  fi
  wait $pid
  local rc=$?
  server_start "$proto" || fail "restart"
  cat out
  echo "the run ended ${waited} s after the server stopped, exit $rc"
  printf '%s\n' "$waited" >"$results/bound.$proto"
  [ $rc -eq 1 ] || fail "vantor exit $rc, not 1"
  awk -v w="$waited" -v b=$STOP_BOUND 'BEGIN { exit !(w <= b) }' || fail "over $STOP_BOUND s"
  grep -q 'ERROR: destination file .* error - ' out || fail "no destination error"
  grep -q PASS out && fail "a PASS for the broken copy"
  return 0
}

# restart: an options file whose middle (local) command is running while the
# server is killed and started again; the last command must pass on the server.
case_restart() {
  local proto=$1
  client_mount "$proto" || fail "mount"
  mkdir -p local
  printf '%s\n' "-t $MNT -s 64k -n 1 -v" "-t $PWD/local -s 1k -n 1 -z 15 -v" \
    "-t $MNT -s 1m -b 16k..20k -n 1 -v" >cmds
  vantor M1 -o cmds >out 2>&1 &
  local pid=$!
  wait_for out "^> ${PWD:0:15}" 300 "$pid" || { cat out; fail "the local command did not start"; }
  server_stop "$proto"
  server_start "$proto" || fail "restart"
  log "server restarted"
  grep -q "INPUT OPTIONS -t $MNT -s 1m" out && fail "the restart took longer than the local command"
  wait $pid
  local rc=$?
  cat out
  [ $rc -eq 0 ] || fail "vantor exit $rc"
  [ "$(grep -c PASS out)" -eq 6 ] || fail "not 6 PASS lines"
  cmp M1 "$EXPORT/M1" || fail "the stored copy differs"
}

# bench: vantor's WRITE rate against dd oflag=dsync writing the same file
# with the same block size through the same mount, each the best of RUNS
# turns taken in alternation; one line "PROTO VANTOR_BPS DD_BPS" in
# SHARE/results/bench.PROTO.
case_bench() {
  local proto=$1 runs=3 i v d best_v=0 best_d=0
  client_mount "$proto" || fail "mount"
  for ((i = 0; i < runs; i++)); do
    vantor M1 -t "$MNT" -s 4m -b 20k..20k -n 1 -v >out 2>&1 || { cat out; fail "vantor"; }
    v=$(sed -n 's/^> .* bytes BufSize20480 *\([0-9.]*\) Kb\/sec WRITE .*/\1/p' out |
      awk '{ printf "%.0f\n", $1 * 1000 }')
    local t0=$EPOCHREALTIME
    dd if=M1 of="$MNT/DD1" bs=20k oflag=dsync status=none || fail "dd"
    d=$(awk -v a="$EPOCHREALTIME" -v b="$t0" -v n="$(stat -c %s M1)" 'BEGIN { printf "%.0f", n / (a - b) }')
    rm -f "$MNT/DD1"
    echo "turn $i: vantor $v B/s, dd $d B/s"
    [ "$v" -gt "$best_v" ] && best_v=$v
    [ "$d" -gt "$best_d" ] && best_d=$d
  done
  echo "$proto $best_v $best_d" >"$results/bench.$proto"
}

# run_case NAME PROTO: one case in a fresh directory, bounded, and recorded.
run_case() {
  local name=$1 proto=$2 dir=/tmp/case_$1_$2  # no hyphen: vantor would read "-r..." as a switch
  local served
  served=$(export_of "$proto")
  rm -rf "$dir" "${served:?}"/*
  mkdir -p "$dir"
  log "case $name $proto"
  local t0=$SECONDS
  (cd "$dir" && timeout -k 10 $CASE_LIMIT bash "$self" "$share" --case "$name" "$proto") \
    >"$results/$name.$proto.log" 2>&1
  local rc=$?
  [ $rc -eq 124 ] && { cat "$dir/out"; echo "FAIL: over $CASE_LIMIT s"; } >>"$results/$name.$proto.log" 2>&1
  MNT=$(mount_of "$proto") client_umount
  printf "\ntook %s s\n" "$((SECONDS - t0))" >>"$results/$name.$proto.log"
  echo $rc >"$results/$name.$proto.rc"
  log "case $name $proto: exit $rc ($((SECONDS - t0)) s)"
}

# lane CASES PROTO...: the cases one after another, each for every protocol
# in turn (the protocols of one lane share a server that a case may stop).
lane() {
  local cases=$1 c p
  shift
  for c in $cases; do
    for p in "$@"; do run_case "$c" "$p"; done
  done
}

if [ "${1:-}" = --case ]; then
  MNT=$(mount_of "$3")
  EXPORT=$(export_of "$3")
  "case_$2" "$3"
  exit
fi
log "guest up: $(uname -r), $(nproc) CPUs"
mkdir -p /srv
mount LABEL=scratch /srv || { echo "the scratch disk did not mount"; exit 1; }
vantor --version | head -n 3
nfs_services_start || { echo "nfsd did not start"; exit 1; }
smb_services_start || { echo "smbd did not start"; exit 1; }
# FS-Cache for the fsc mount option (the cached case).
modprobe cachefiles && mkdir -p /srv/fscache && echo 'dir /srv/fscache' >/etc/cachefilesd.conf &&
  cachefilesd -s -f /etc/cachefilesd.conf || echo "cachefilesd did not start"
cases=${*:-$(cat "$share/cases" 2>/dev/null)}
cases=${cases:-pass verdict cached stop restart}
if [ "$cases" = bench ]; then
  for p in $PROTOCOLS; do run_case bench "$p"; done  # one at a time: rates
  log "guest done"
  exit 0
fi
# Cases that leave the servers running go side by side, one lane for each
# protocol (each has its own server directory); the cases that stop a server
# follow, one lane for each server.
own="" stopping=""
for c in $cases; do
  case $c in stop | restart) stopping="$stopping $c" ;; *) own="$own $c" ;; esac
done
# (wait by pid: smbd is a child of this shell too)
lanes=""
for p in $PROTOCOLS; do
  lane "$own" "$p" &
  lanes="$lanes $!"
done
wait $lanes
lane "$stopping" nfs3 nfs42 &
lanes=$!
lane "$stopping" smb &
wait $lanes $!
log "guest done"
