# glusterd (-N, private working, run and log directories) with a one-brick
# volume "vt" on DIR/store, and the glusterfs FUSE client at DIR/mnt.
# All of it runs in a network namespace of its own (kept at DIR/gluster/netns),
# so that every instance has the standard management port 24007 to itself and
# nothing listens outside. The brick is named by this machine's host name,
# whose address is put on the namespace's loopback (glusterd refuses
# localhost and 127.0.0.1 for a brick).
# The client's timeout is GLUSTER_TIMEOUT seconds (network.ping-timeout,
# default 5): a frozen brick is given up after one to two of them.
# The brick's statistics: server.sh gluster-profile DIR (volume profile).

gluster_cli() {
  gluster --glusterd-sock="$1/gluster/run/glusterd.socket" --mode=script \
    --log-file="$1/gluster/log/cli.log" "${@:2}"
}

gluster_in_ns() { nsenter --net="$1/gluster/netns" "${@:2}"; }

gluster_server_start() {
  local d=$1 g=$1/gluster
  need glusterd glusterfsd gluster glusterfs unshare nsenter ip || return
  mkdir -p "$STORE" "$d/mnt" "$g/wd" "$g/run" "$g/log"
  if [ ! -e "$g/host" ]; then
    local h a
    h=$(hostname)
    a=$(getent ahostsv4 "$h" | awk 'NR == 1 { print $1 }')
    [ -n "$a" ] || { echo "SKIP: the host name $h does not resolve" >&2; return $SKIP; }
    echo "$h $a" >"$g/host"
  fi
  if [ ! -e "$g/netns" ]; then
    touch "$g/netns"
    unshare --net="$g/netns" true || { rm -f "$g/netns"; echo "unshare --net failed" >&2; return 1; }
    gluster_in_ns "$d" ip link set lo up
    read -r _ a <"$g/host"
    case $a in 127.0.0.1) ;; *) gluster_in_ns "$d" ip addr add "$a/32" dev lo ;; esac
  fi
  cat >"$g/glusterd.vol" <<CONF
volume management
    type mgmt/glusterd
    option working-directory $g/wd
    option run-directory $g/run
    option logging-directory $g/log
    option glusterd-sockfile $g/run/glusterd.socket
    option transport-type socket
    option transport.address-family inet
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
CONF
  spawn "$g/glusterd.pid" "$g/glusterd.out" nsenter --net="$g/netns" \
    glusterd -N -f "$g/glusterd.vol" -l "$g/log/glusterd.log"
  local end=$((SECONDS + 20))
  until gluster_cli "$d" volume list >/dev/null 2>&1; do
    [ $SECONDS -le $end ] || { echo "glusterd did not answer" >&2; tail "$g/log/glusterd.log" >&2; return 1; }
    sleep 0.1
  done
  local host t=${GLUSTER_TIMEOUT:-5}
  read -r host _ <"$g/host"
  if [ ! -d "$g/wd/vols/vt" ]; then
    gluster_cli "$d" volume create vt "$host:$STORE" force >/dev/null || return 1
    # No client-side caches or write-behind: every read and write is a brick's.
    local o
    for o in performance.io-cache performance.quick-read performance.read-ahead \
      performance.write-behind performance.open-behind performance.stat-prefetch \
      performance.readdir-ahead performance.nl-cache performance.flush-behind; do
      gluster_cli "$d" volume set vt "$o" off >/dev/null || return 1
    done
    gluster_cli "$d" volume set vt network.ping-timeout "$t" >/dev/null || return 1
    gluster_cli "$d" volume start vt >/dev/null || return 1
    gluster_cli "$d" volume profile vt start >/dev/null || return 1
  fi
  # A restarted glusterd starts the brick itself; wait for it to serve. One
  # that glusterd gave up on (its port still held by the brick before) is
  # started again by force, once.
  local forced=""
  end=$((SECONDS + 20))
  until gluster_cli "$d" volume status vt 2>/dev/null | grep -q '^Brick .* Y '; do
    if [ $SECONDS -gt $end ]; then
      if [ -z "$forced" ]; then
        forced=1
        gluster_cli "$d" volume start vt force >/dev/null 2>&1
        end=$((SECONDS + 20))
        continue
      fi
      echo "the brick did not start" >&2
      tail "$g/log/bricks/"* >&2
      return 1
    fi
    sleep 0.1
  done
  cat "$g/run/vols/vt/"*.pid >"$g/brick.pid"
  # The brick's control socket is outside our directory; note it for the stop.
  tr '\0' '\n' <"/proc/$(cat "$g/brick.pid")/cmdline" | awk 'p { print; exit } $0 == "-S" { p = 1 }' >"$g/brick.sock"
}

gluster_server_stop() {
  local g=$1/gluster
  stop_pid "$g/brick.pid"
  stop_group "$g/glusterd.pid"
  if [ -s "$g/brick.sock" ]; then rm -f "$(cat "$g/brick.sock")"; fi
}

# The brick and glusterd.
gluster_server_pids() { cat "$1/gluster/brick.pid" "$1/gluster/glusterd.pid"; }

# gluster_reads DIR: bytes the brick has read since the volume started.
gluster_reads() {
  gluster_cli "$1" volume profile vt info cumulative | awk '/Data Read:/ { print $3; exit }'
}

gluster_mount() {
  local d=$1 g=$1/gluster host
  read -r host _ <"$g/host"
  gluster_in_ns "$d" glusterfs --volfile-server="$host" --volfile-id=vt \
    --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 \
    -p "$g/client.pid" -l "$g/log/client.log" "$d/mnt" || return 1
  wait_mounted "$d/mnt" 10 && ls "$d/mnt" >/dev/null || { tail "$g/log/client.log" >&2; return 1; }
  echo "$d/mnt" >"$d/target"
}

gluster_unmount() {
  local d=$1
  if is_mounted "$d/mnt"; then timeout 20 umount "$d/mnt" 2>/dev/null || umount -l "$d/mnt"; fi
  stop_pid "$d/gluster/client.pid"
}

# Once client and server are gone: the namespace.
gluster_cleanup() {
  [ -e "$1/gluster/netns" ] || return 0
  umount "$1/gluster/netns" 2>/dev/null
  rm -f "$1/gluster/netns"
}
