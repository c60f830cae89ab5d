#!/bin/bash
# Runs inside the VM (as its init's child): starts nfsd and smbd on the VM's
# loopback, mounts each through the kernel's own client (nfs.ko, cifs.ko) and
# runs every case against each, writing CASE.PROTO.rc and CASE.PROTO.log to
# SHARE/results. SHARE holds vantor and vantor-report from the host's build.
#
#   guest.sh SHARE [CASE...]     default: every case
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
CASE_LIMIT=600     # seconds any one case may take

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
  setsid smbd -F --no-process-group --debug-stdout -s /etc/samba/vm.conf \
    </dev/null >>/var/log/samba/smbd.out 2>&1 &
  echo $! >"$SMBD_PID"
  local end=$((SECONDS + 30))
  until (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null; do
    [ $SECONDS -le $end ] || { cat /var/log/samba/smbd.out; return 1; }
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
    /var/log/samba/smbd.out
}

server_read_bytes() { if [ "$1" = smb ]; then smbd_read_bytes; else nfsd_read_bytes; fi; }
server_stop() { if [ "$1" = smb ]; then smbd_kill; else nfsd_stop; fi; }
server_start() { if [ "$1" = smb ]; then smbd_start; else nfsd_start; fi; }

# ---- the clients ----------------------------------------------------------
# client_mount PROTO [OPTIONS]: the recommended options unless OPTIONS is given.
client_mount() {
  local proto=$1 opts=${2:-}
  mkdir -p "$MNT"
  case $proto in
    nfs3) mount -t nfs -o "vers=3,${opts:-$NFS_SAFE}" 127.0.0.1:/srv/nfs3 "$MNT" ;;
    nfs42) mount -t nfs -o "vers=4.2,${opts:-$NFS_SAFE}" 127.0.0.1:/srv/nfs42 "$MNT" ;;
    smb) mount -t cifs //127.0.0.1/share "$MNT" \
      -o "vers=3.1.1,username=root,password=vantor,${opts:-$SMB_SAFE}" ;;
  esac || return 1
  log "mounted $proto: $(awk -v m="$MNT" '$2 == m { print $4 }' /proc/mounts)"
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

# flip PROTO OPTIONS: a run whose exported file gets a byte flipped on the
# server's side during the pause after the write pass. Leaves the run's
# output in out, its exit code in rc, the server's reads of each pass in
# reads.write and reads.read.
flip_run() {
  local proto=$1 opts=${2:-}
  client_mount "$proto" "$opts" || fail "mount"
  local r0 r1 r2
  r0=$(server_read_bytes "$proto")
  vantor M1 -t "$MNT" -s 4m -b 20k..20k -n 1 -z 10 -v >out 2>&1 &
  local pid=$!
  wait_for out "Compare..PASS" 300 "$pid" || { cat out; fail "no write pass"; }
  r1=$(server_read_bytes "$proto")
  # One byte of the stored file changed behind the client's back.
  local b
  b=$(dd if="$EXPORT/M1" bs=1 skip=$FLIP_AT count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
  printf "\\$(printf %03o $((b ^ 255)))" |
    dd of="$EXPORT/M1" bs=1 seek=$FLIP_AT count=1 conv=notrunc,fsync 2>/dev/null
  wait "$pid"
  echo $? >rc
  r2=$(server_read_bytes "$proto")
  echo $((r1 - r0)) >reads.write
  echo $((r2 - r1)) >reads.read
  cat out
  echo "server read ${r1}-${r0} bytes in the write pass, ${r2}-${r1} in the read pass"
}

# verdict: with the recommended options the read pass fails at the flipped
# byte, and the server served both verifying reads.
case_verdict() {
  local proto=$1
  flip_run "$proto"
  [ "$(cat rc)" -eq 1 ] || fail "vantor exit $(cat rc), not 1"
  grep -q '^< .*Compare\.\.\*' out || fail "the read pass's compare did not fail"
  grep -q 'ERROR: source and dest files are different' out || fail "no difference reported"
  local at
  at=$(cmp M1 M1.bac | sed -n 's/.* byte \([0-9]*\),.*/\1/p')
  [ "$at" = $((FLIP_AT + 1)) ] || fail "first difference at byte $at, not $((FLIP_AT + 1))"
  [ "$(cat reads.write)" -ge 4194304 ] || fail "the write pass's compare was not read from the server"
  [ "$(cat reads.read)" -ge 4194304 ] || fail "the read pass was not read from the server"
}

# unsafe_OPTIONS: a client cache that answers the verifying reads itself.
case_cached() {
  local proto=$1 opts
  case $proto in
    smb) opts="cache=loose,actimeo=3600,fsc" ;;
    *) opts="nocto,actimeo=3600,fsc" ;;
  esac
  flip_run "$proto" "$opts"
  echo "rc=$(cat rc) reads.read=$(cat reads.read)"
  [ "$(cat rc)" -eq 0 ] || fail "the compare caught the flip: the cache did not answer"
  [ "$(cat reads.read)" -lt 4194304 ] || fail "the server served the read pass"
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
  local end=$((SECONDS + 300))
  while kill -0 $pid 2>/dev/null && [ $SECONDS -le $end ]; do sleep 0.1; done
  local waited
  waited=$(awk -v a="$EPOCHREALTIME" -v b="$t0" 'BEGIN { printf "%.1f", a - b }')
  kill -0 $pid 2>/dev/null && { kill -KILL $pid; server_start "$proto"; cat out; fail "still running 300 s after the stop"; }
  wait $pid
  local rc=$?
  server_start "$proto" || fail "restart"
  cat out
  echo "the run ended ${waited} s after the server stopped, exit $rc"
  printf '%s\n' "$waited" >"$results/bound.$proto"
  [ $rc -eq 1 ] || fail "vantor exit $rc, not 1"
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
  printf '%s\n' "-t $MNT -s 64k -n 1 -v" "-t $PWD/local -s 1k -n 1 -z 30 -v" \
    "-t $MNT -s 1m -b 16k..20k -n 1 -v" >cmds
  vantor M1 -o cmds >out 2>&1 &
  local pid=$!
  wait_for out "^> $PWD/local" 300 "$pid" || { cat out; fail "the local command did not start"; }
  server_stop "$proto"
  server_start "$proto" || fail "restart"
  log "server restarted"
  wait $pid
  local rc=$?
  cat out
  [ $rc -eq 0 ] || fail "vantor exit $rc"
  [ "$(grep -c PASS out)" -eq 6 ] || fail "not 6 PASS lines"
  cmp M1 "$EXPORT/M1" || fail "the stored copy differs"
}

# run_case NAME PROTO: one case in a fresh directory, bounded, and recorded.
run_case() {
  local name=$1 proto=$2 dir=/tmp/case-$1-$2
  rm -rf "$dir" "$(export_of "$proto")"/*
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
vantor --version | head -n 3
nfs_services_start || { echo "nfsd did not start"; exit 1; }
smb_services_start || { echo "smbd did not start"; exit 1; }
modprobe cachefiles 2>/dev/null && mkdir -p /var/cache/fscache && cachefilesd -s 2>/dev/null
cases=${*:-pass verdict cached stop restart}
# The long pass case runs for all protocols at once (each has its own
# server directory); the rest in two lanes, one per server.
if [[ " $cases " == *" pass "* ]]; then
  for p in $PROTOCOLS; do run_case pass "$p" & done
  wait
  cases=${cases/pass/}
fi
lane "$cases" nfs3 nfs42 &
lane "$cases" smb &
wait
log "guest done"
