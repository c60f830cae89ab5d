# A fleet of test machines on one host, for the fleet test and the fleet
# bench: network namespaces on a bridge that lives in a namespace of its own,
# so the subnet 10.77.0.0/24 exists only inside them.
#   hub     the bridge
#   ctl     the controller (ansible-playbook runs here)  10.77.0.1
#   srv     the file server: an sshd with an SFTP share  10.77.0.2
#   c1..cN  clients, each with its own sshd and host key 10.77.0.(10+i)
# Every client mounts the share with sshfs through its own namespace's
# network into a mount point of its own, mounts/sftp-c<i> (a name with a
# hyphen, which the role must pass on doubled). The mount points sit on a
# small read-only tmpfs: when an sshfs loses its server it exits and
# unmounts, and a client must then get errors, not go on in a local folder. All namespaces share the root file
# system, so each client gets its own folders under the fleet directory.
#
# Sourced by bash scripts; they call fleet_up N and trap fleet_down.
# Globals: FLEET_DIR (everything made on disk), FLEET_NS (namespace prefix),
# FLEET_N (client count), FLEET_WORK (the clients' work roots: the role
# refuses any below a folder others may write, such as /tmp).

FLEET_SUBNET=10.77.0
FLEET_SSH_OPTS="-F /dev/null -o BatchMode=yes -o LogLevel=ERROR"

fleet_log() { printf '%s\n' "fleet: $*" >&2; }

# Runs a command in namespace $1 (network only: the mount namespace stays
# the root one, so mounts made there are seen by every process).
fleet_in() {
  local ns=$1
  shift
  nsenter --net="/run/netns/$FLEET_NS-$ns" "$@"
}

fleet_mnt() { echo "$FLEET_DIR/mounts/sftp-$1"; }

fleet_addr() {
  case $1 in
    ctl) echo "$FLEET_SUBNET.1" ;;
    srv) echo "$FLEET_SUBNET.2" ;;
    c*) echo "$FLEET_SUBNET.$((10 + ${1#c}))" ;;
  esac
}

fleet_names() {
  local i
  echo ctl srv
  for i in $(seq 1 "$FLEET_N"); do echo "c$i"; done
}

# Waits until something listens on $2 port 22 as seen from namespace $1.
fleet_wait_port() {
  local ns=$1 addr=$2 i
  for i in $(seq 1 100); do
    fleet_in "$ns" bash -c "exec 3<>/dev/tcp/$addr/22" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# Background processes are started as { exec nsenter ...; } & so that $! is
# the server's own pid, not a subshell's.

# Starts an sshd in namespace $1 with its own host key; pid in $FLEET_DIR/$1/sshd.pid.
fleet_sshd() {
  local ns=$1 d="$FLEET_DIR/$1"
  mkdir -p "$d"
  ssh-keygen -q -t ed25519 -N '' -C "$ns" -f "$d/host_key" || return 1
  # A home of its own, as a client machine has: this machine's root shell
  # start-up files (which may start language managers, and take a lock) are
  # not the client's, and would cost every session of every client.
  mkdir -p "$d/home"
  cat >"$d/sshd_config" <<EOF
ListenAddress $(fleet_addr "$ns")
Port 22
HostKey $d/host_key
PidFile none
AuthorizedKeysFile $FLEET_DIR/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 100
MaxSessions 100
Subsystem sftp internal-sftp
LogLevel ERROR
SetEnv HOME=$d/home
EOF
  { exec nsenter --net="/run/netns/$FLEET_NS-$ns" /usr/sbin/sshd -D -e -f "$d/sshd_config" 2>>"$d/sshd.err"; } &
  echo $! >"$d/sshd.pid"
  disown $!
  fleet_wait_port "$ns" "$(fleet_addr "$ns")" || {
    fleet_log "sshd in $ns did not listen: $(cat "$d/sshd.err")"
    return 1
  }
}

# Mounts the server's share at client $1's mount point (sshfs in the
# foreground, so its pid is ours). Small alive timeouts: a dead server turns
# into an I/O error within seconds instead of a hang.
fleet_mount() {
  local c=$1 d="$FLEET_DIR/$1" m i
  m=$(fleet_mnt "$1")
  { exec nsenter --net="/run/netns/$FLEET_NS-$c" sshfs -f $FLEET_SSH_OPTS -o IdentityFile="$FLEET_DIR/key" \
    -o UserKnownHostsFile="$FLEET_DIR/known_hosts_srv" -o StrictHostKeyChecking=yes \
    -o ConnectTimeout=5 -o ServerAliveInterval=2 -o ServerAliveCountMax=2 \
    "root@$(fleet_addr srv):$FLEET_DIR/srv/share" "$m" 2>>"$d/sshfs.err"; } &
  echo $! >"$d/sshfs.pid"
  disown $!
  for i in $(seq 1 200); do
    mountpoint -q "$m" && return 0
    kill -0 "$(cat "$d/sshfs.pid")" 2>/dev/null || break
    sleep 0.05
  done
  fleet_log "sshfs of $c did not mount: $(cat "$d/sshfs.err")"
  return 1
}

fleet_umount() {
  local d="$FLEET_DIR/$1" m pid
  m=$(fleet_mnt "$1")
  # A mount whose sshfs died answers stat with ENOTCONN: unmount it too.
  if mountpoint -q "$m" 2>/dev/null || ! stat "$m" >/dev/null 2>&1; then
    fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  fi
  if [ -f "$d/sshfs.pid" ]; then
    pid=$(cat "$d/sshfs.pid")
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -f "$d/sshfs.pid"
  fi
  return 0
}

# The ssh process that carries client $1's share connection: sshfs starts it
# detached, so it is found as the ssh client in that client's namespace
# (the controller's ssh clients live in ctl).
fleet_share_ssh_pid() {
  local pid
  for pid in $(ip netns pids "$FLEET_NS-$1"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = ssh ] && echo "$pid"
  done
}

# Builds the fleet of $1 clients. Returns non-zero (after logging why) when
# any piece cannot be made; the caller's trap runs fleet_down.
fleet_up() {
  FLEET_N=$1
  FLEET_DIR=$(mktemp -d /tmp/vfleet.XXXXXX) || return 1
  chmod 755 "$FLEET_DIR"
  FLEET_NS="vf$$"
  FLEET_WORK=$(mktemp -d /var/lib/vfleet.XXXXXX) || return 1
  echo "$FLEET_WORK" >"$FLEET_DIR/work_root"
  local ns
  mkdir -p /run/sshd "$FLEET_DIR/srv/share"
  ip netns add "$FLEET_NS-hub" || return 1
  echo "$FLEET_NS-hub" >>"$FLEET_DIR/namespaces"
  ip -n "$FLEET_NS-hub" link add br0 type bridge || return 1
  ip -n "$FLEET_NS-hub" link set br0 up || return 1
  for ns in $(fleet_names); do
    ip netns add "$FLEET_NS-$ns" || return 1
    echo "$FLEET_NS-$ns" >>"$FLEET_DIR/namespaces"
    ip link add eth0 netns "$FLEET_NS-$ns" type veth peer name "$ns" netns "$FLEET_NS-hub" || return 1
    ip -n "$FLEET_NS-hub" link set "$ns" master br0 up || return 1
    ip -n "$FLEET_NS-$ns" addr add "$(fleet_addr "$ns")/24" dev eth0 || return 1
    ip -n "$FLEET_NS-$ns" link set eth0 up || return 1
    ip -n "$FLEET_NS-$ns" link set lo up || return 1
  done
  ssh-keygen -q -t ed25519 -N '' -C fleet-test -f "$FLEET_DIR/key" || return 1
  cp "$FLEET_DIR/key.pub" "$FLEET_DIR/authorized_keys"
  : >"$FLEET_DIR/known_hosts"
  for ns in $(fleet_names); do
    [ "$ns" = ctl ] && continue
    fleet_sshd "$ns" || return 1
    echo "$(fleet_addr "$ns") $(cut -d' ' -f1,2 "$FLEET_DIR/$ns/host_key.pub")" >>"$FLEET_DIR/known_hosts"
  done
  grep "^$(fleet_addr srv) " "$FLEET_DIR/known_hosts" >"$FLEET_DIR/known_hosts_srv"
  mkdir -p "$FLEET_DIR/mounts"
  mount -t tmpfs -o size=64k,mode=755 fleet-mounts "$FLEET_DIR/mounts" || return 1
  for ns in $(fleet_names); do
    case $ns in c[0-9]*) mkdir "$(fleet_mnt "$ns")" || return 1 ;; esac
  done
  mount -o remount,ro "$FLEET_DIR/mounts" || return 1
  for ns in $(fleet_names); do
    case $ns in c[0-9]*) fleet_mount "$ns" || return 1 ;; esac
  done
}

# Writes an Ansible inventory of the clients to $1. Every client gets its own
# folders (the namespaces share one file system) and the share as its
# destination. Extra host variables: FLEET_HOSTVARS_<i>="name=value ...",
# FLEET_HOSTNAME_<i> renames client i in the inventory, and FLEET_GROUPVARS
# holds lines "name=value" for every client (host variables override them,
# unlike -e on the command line).
fleet_inventory() {
  local out=$1 i name extra d v
  {
    echo "[vantor_clients]"
    for i in $(seq 1 "$FLEET_N"); do
      d="$FLEET_DIR/c$i"
      v="FLEET_HOSTNAME_$i"
      name=${!v:-client$i}
      v="FLEET_HOSTVARS_$i"
      extra=${!v:-}
      echo "$name ansible_host=$(fleet_addr "c$i") vantor_destinations=$(fleet_mnt "c$i") vantor_install_dir=$d/bin vantor_work_root=$FLEET_WORK/c$i vantor_textfile_dir=$d/textfile ansible_remote_tmp=$d/tmp ansible_async_dir=$d/async $extra"
    done
    echo
    echo "[vantor_clients:vars]"
    echo "ansible_connection=ssh"
    echo "ansible_user=root"
    echo "ansible_python_interpreter=/usr/bin/python3"
    echo "ansible_ssh_private_key_file=$FLEET_DIR/key"
    echo "ansible_ssh_common_args='$FLEET_SSH_OPTS -o UserKnownHostsFile=$FLEET_DIR/known_hosts -o StrictHostKeyChecking=yes'"
    [ -n "${FLEET_GROUPVARS:-}" ] && printf '%s\n' "$FLEET_GROUPVARS"
  } >"$out"
}

# Runs ansible-playbook from the controller namespace with the fleet's
# Ansible settings; arguments go to ansible-playbook.
fleet_playbook() {
  mkdir -p "$FLEET_DIR/ansible/cp" "$FLEET_DIR/ansible/tmp"
  ANSIBLE_CONFIG="$FLEET_PLAYBOOK_DIR/ansible.cfg" \
    ANSIBLE_HOME="$FLEET_DIR/ansible" \
    ANSIBLE_LOCAL_TEMP="$FLEET_DIR/ansible/tmp" \
    ANSIBLE_SSH_CONTROL_PATH_DIR="$FLEET_DIR/ansible/cp" \
    ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 \
    fleet_in ctl ansible-playbook "$FLEET_PLAYBOOK_DIR/fleet.yml" "$@"
}

# Starts Debian's node_exporter in client $1's namespace, serving only its
# textfile collector (the folder the role's vantor_textfile_dir names).
fleet_node_exporter() {
  local c=$1 d="$FLEET_DIR/$1" i
  mkdir -p "$d/textfile"
  { exec nsenter --net="/run/netns/$FLEET_NS-$c" /usr/bin/prometheus-node-exporter \
    --web.listen-address="$(fleet_addr "$c"):9100" --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$d/textfile" 2>>"$d/node_exporter.err"; } &
  disown $!
  for i in $(seq 1 100); do
    fleet_in "$c" bash -c "exec 3<>/dev/tcp/$(fleet_addr "$c")/9100" 2>/dev/null && return 0
    sleep 0.05
  done
  fleet_log "node_exporter in $c did not listen: $(cat "$d/node_exporter.err")"
  return 1
}

# Starts a Prometheus server in the controller's namespace on its own
# loopback (127.0.0.1:9090 there), scraping every second the targets the
# role writes to $FLEET_DIR/prom/vantor_targets.json, with the example
# configuration and alert rules of deploy/prometheus.
fleet_prometheus() {
  local p="$FLEET_DIR/prom" i
  mkdir -p "$p/data"
  echo '[]' >"$p/vantor_targets.json"
  sed -e 's/^  scrape_interval: 15s/  scrape_interval: 1s/' -e 's/^    scrape_interval: 5s/    scrape_interval: 1s/' \
    -e 's/^  evaluation_interval: 15s/  evaluation_interval: 1s/' \
    "$FLEET_PROMETHEUS_DIR/prometheus.yml" >"$p/prometheus.yml"
  cp "$FLEET_PROMETHEUS_DIR/vantor_alerts.yml" "$p/"
  { exec nsenter --net="/run/netns/$FLEET_NS-ctl" /usr/bin/prometheus --config.file="$p/prometheus.yml" \
    --storage.tsdb.path="$p/data" --web.listen-address=127.0.0.1:9090 2>>"$p/prometheus.err"; } &
  disown $!
  for i in $(seq 1 200); do
    fleet_in ctl /usr/bin/python3 -c 'import urllib.request as u; u.urlopen("http://127.0.0.1:9090/-/ready", timeout=1)' \
      2>/dev/null && return 0
    sleep 0.1
  done
  fleet_log "prometheus did not get ready: $(tail -5 "$p/prometheus.err")"
  return 1
}

# Stops every process left in the fleet's namespaces (by pid: ip netns pids
# lists exactly the processes running in our own namespaces), unmounts,
# deletes the namespaces and the fleet directory.
fleet_down() {
  [ -n "${FLEET_DIR:-}" ] && [ -d "$FLEET_DIR" ] || return 0
  local ns pid i
  # The cleanup must finish even when whoever read our output is gone.
  trap '' PIPE
  for i in $(seq 1 "${FLEET_N:-0}"); do fleet_umount "c$i"; done
  if [ -f "$FLEET_DIR/namespaces" ]; then
    for ns in $(cat "$FLEET_DIR/namespaces"); do
      for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -CONT "$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null; done
    done
    for i in $(seq 1 "${FLEET_N:-0}"); do
      mountpoint -q "$(fleet_mnt "c$i")" 2>/dev/null && umount -l "$(fleet_mnt "c$i")"
    done
    for ns in $(cat "$FLEET_DIR/namespaces"); do ip netns del "$ns" 2>/dev/null; done
  fi
  mountpoint -q "$FLEET_DIR/mounts" && umount -l "$FLEET_DIR/mounts"
  wait 2>/dev/null
  [ -f "$FLEET_DIR/work_root" ] && rm -rf "$(cat "$FLEET_DIR/work_root")"
  rm -rf "$FLEET_DIR"
  FLEET_DIR=
}
