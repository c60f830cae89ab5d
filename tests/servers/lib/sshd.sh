# sshd on 127.0.0.1 with its own keys, configuration and port, and an sshfs
# mount of DIR/store at DIR/mnt. The SFTP server logs every file it closes
# with the bytes read and written (DIR/sshd/sftp-server.log).
# The client's timeout: SSH_ALIVE seconds between keep-alives (default 2),
# three unanswered ones end the connection.

sshfs_server_start() {
  local d=$1 s=$1/sshd
  need sshd ssh-keygen sshfs fusermount3 || return
  mkdir -p "$STORE" "$d/mnt" "$s" /run/sshd
  [ -s "$s/port" ] || free_port >"$s/port"
  if [ ! -e "$s/host_key" ]; then
    ssh-keygen -q -t ed25519 -N '' -f "$s/host_key" && ssh-keygen -q -t ed25519 -N '' -f "$s/client_key" &&
      cp "$s/client_key.pub" "$s/authorized_keys" || return 1
  fi
  local port
  port=$(cat "$s/port")
  cat >"$s/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $s/host_key
PidFile none
AuthorizedKeysFile $s/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp /usr/lib/openssh/sftp-server -e -l INFO 2>>$s/sftp-server.log
LogLevel INFO
CONF
  spawn "$s/sshd.pid" "$s/sshd.out" /usr/sbin/sshd -D -f "$s/sshd_config" -E "$s/sshd.log"
  wait_port "$port" 10 || { echo "sshd did not listen on $port:" >&2; cat "$s/sshd.out" "$s/sshd.log" >&2; return 1; }
}

# sshd and its per-connection children.
sshfs_server_stop() { stop_group "$1/sshd/sshd.pid"; }

sshfs_server_pids() { tree "$(cat "$1/sshd/sshd.pid")"; }

# sshfs_reads DIR FILE: bytes the SFTP server has read of FILE.
sshfs_reads() {
  awk -v f="/$2\"" '$1 == "close" && index($2, f) { for (i = 3; i < NF; i++) if ($i == "read") s += $(i + 1) }
    END { print s + 0 }' "$1/sshd/sftp-server.log"
}

sshfs_mount() {
  local d=$1 s=$1/sshd port alive=${SSH_ALIVE:-2}
  port=$(cat "$s/port")
  spawn "$s/sshfs.pid" "$s/sshfs.out" sshfs -f -F /dev/null \
    -o "IdentityFile=$s/client_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null" \
    -o "BatchMode=yes,LogLevel=ERROR,port=$port,ServerAliveInterval=$alive,ServerAliveCountMax=3" \
    -o reconnect,dir_cache=no,allow_other "root@127.0.0.1:$STORE" "$d/mnt"
  wait_mounted "$d/mnt" 20 && ls "$d/mnt" >/dev/null || { cat "$s/sshfs.out" >&2; return 1; }
  echo "$d/mnt" >"$d/target"
}

sshfs_unmount() { unmount_fuse "$1/mnt"; stop_group "$1/sshd/sshfs.pid"; }
