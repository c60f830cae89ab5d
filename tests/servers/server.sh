#!/usr/bin/env bash
# Starts and stops one real file server and its client mount, all in a
# private directory, for the server tests, the fleet tests and bench/.
#
#   server.sh start   NAME DIR    server on 127.0.0.1 + client mount; the
#                                 directory to test with is in DIR/target
#   server.sh stop    NAME DIR    unmount and stop every process, by pid
#   server.sh down    NAME DIR    stop the server only (the mount stays)
#   server.sh up      NAME DIR    start the server again on the same port
#   server.sh signal  NAME DIR SIG   send SIG to the serving processes
#   server.sh pids    NAME DIR    print the serving processes
#   server.sh reads   NAME DIR [FILE]  bytes the server has read of FILE (M1)
#                                 from its storage, by its own log or counters
#
# NAME: samba, webdav (apache2 + rclone), davfs (apache2 + davfs2), gluster,
# sftp (rclone serve sftp + rclone mount), sshfs (sshd + sshfs).
# The served files live in DIR/store, or in $STORE when set (a fault file
# system mounted there faults the server's storage). Exit code 77: a package
# is missing (what was started is stopped again).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib/common.sh"
cmd=${1:?usage: server.sh start|stop|down|up|signal|pids|reads NAME DIR [SIG|FILE]}
name=${2:?server name}
dir=${3:?private directory}
case $name in
  samba) . "$here/lib/samba.sh" ;;
  webdav|davfs) . "$here/lib/apache.sh" ;;
  gluster) . "$here/lib/gluster.sh" ;;
  sftp) . "$here/lib/rclone_sftp.sh" ;;
  sshfs) . "$here/lib/sshd.sh" ;;
  *) echo "unknown server $name" >&2; exit 2 ;;
esac
mkdir -p "$dir"
dir=$(realpath "$dir")
# The served directory: DIR/store unless STORE names another (a fault mount).
STORE=${STORE:-$dir/store}
srv=$name
[ "$name" = davfs ] || [ "$name" = webdav ] && srv=apache
case $cmd in
  start)
    "${srv}_server_start" "$dir" && "${name}_mount" "$dir"
    rc=$?
    if [ $rc -ne 0 ]; then
      "${name}_unmount" "$dir" 2>/dev/null; "${srv}_server_stop" "$dir" 2>/dev/null
      if declare -F "${srv}_cleanup" >/dev/null; then "${srv}_cleanup" "$dir"; fi
      [ $rc -eq $SKIP ] && exit $SKIP
      exit 1
    fi ;;
  stop)
    "${name}_unmount" "$dir"; "${srv}_server_stop" "$dir"
    if declare -F "${srv}_cleanup" >/dev/null; then "${srv}_cleanup" "$dir"; fi ;;
  down) "${srv}_server_stop" "$dir" ;;
  up) "${srv}_server_start" "$dir" ;;
  signal)
    # A connection handler may end on its own meanwhile; one signalled is enough.
    rc=1
    for p in $("${srv}_server_pids" "$dir"); do kill "-${4:?signal}" "$p" 2>/dev/null && rc=0; done
    exit $rc ;;
  pids) "${srv}_server_pids" "$dir" ;;
  reads) "${srv}_reads" "$dir" "${4:-M1}" ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
