# Shared pieces of the server helpers: free ports, waiting for a listener,
# stopping a daemon's process group by its pid, unmounting a FUSE client.
# Every helper keeps its state in one private directory ($1 of each function).

SKIP=77  # the exit code ctest and the tests read as "skipped"

# need PROGRAM...: SKIP and the reason when one is missing.
need() {
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || { echo "SKIP: $p is not installed" >&2; return $SKIP; }
  done
}

# free_port: a TCP port on 127.0.0.1 that nothing listens on now, drawn at
# random from a range below the kernel's ephemeral ports.
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}

# wait_port PORT SECONDS: true once 127.0.0.1:PORT accepts a connection.
wait_port() {
  local end=$((SECONDS + $2))
  while [ $SECONDS -le "$end" ]; do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# spawn PIDFILE LOG COMMAND...: runs a foreground daemon in a session of its
# own, so that its pid is also the group of every helper process it forks.
spawn() {
  local pidfile=$1 log=$2
  shift 2
  setsid "$@" </dev/null >>"$log" 2>&1 &
  echo $! >"$pidfile"
}

# alive PID...: true while one of them runs (a zombie waiting for its reaper
# does not count).
alive() {
  ps -o stat= -p "$(echo "$@" | tr ' ' ,)" 2>/dev/null | grep -qv '^Z'
}

# stop_group PIDFILE: SIGTERM to the daemon's process group and all its
# descendants, SIGKILL after 5 s, and the wait for every one to be gone.
# Frozen processes are continued first so that they can take the SIGTERM.
stop_group() {
  [ -s "$1" ] || return 0
  local pid procs
  pid=$(cat "$1")
  procs=$( (pgrep -g "$pid"; tree "$pid") | sort -u)
  kill -CONT $procs 2>/dev/null
  kill -TERM $procs 2>/dev/null
  local end=$((SECONDS + 5))
  while alive $procs; do
    if [ $SECONDS -ge "$end" ]; then kill -KILL $procs 2>/dev/null; fi
    sleep 0.05
  done
  wait "$pid" 2>/dev/null
  rm -f "$1"
}

# stop_pid PIDFILE: the same for a daemon that left its starter's group.
stop_pid() {
  [ -s "$1" ] || return 0
  local pid
  pid=$(cat "$1")
  kill -CONT "$pid" 2>/dev/null
  kill -TERM "$pid" 2>/dev/null
  local end=$((SECONDS + 5))
  while alive "$pid"; do
    if [ $SECONDS -ge "$end" ]; then kill -KILL "$pid" 2>/dev/null; fi
    sleep 0.05
  done
  rm -f "$1"
}

# tree PID: the process and all its descendants (a daemon's connection
# handlers may have left its group and session).
tree() {
  echo "$1"
  local c
  for c in $(pgrep -P "$1"); do tree "$c"; done
}

is_mounted() {
  local want
  want=$(realpath -m "$1")
  awk -v m="$want" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# wait_mounted DIR SECONDS
wait_mounted() {
  local end=$((SECONDS + $2))
  until is_mounted "$1"; do
    [ $SECONDS -le "$end" ] || return 1
    sleep 0.05
  done
}

# unmount_fuse DIR: a clean unmount, or a lazy one when the client hangs.
unmount_fuse() {
  is_mounted "$1" || return 0
  timeout 20 fusermount3 -u -q "$1" 2>/dev/null || timeout 20 umount "$1" 2>/dev/null ||
    fusermount3 -u -z -q "$1" 2>/dev/null || umount -l "$1" 2>/dev/null
}
