# smbd on 127.0.0.1 with a private smb.conf, state and port, and an
# smbnetfs mount of its share "store" (DIR/store) at DIR/mnt; the share
# appears at DIR/mnt/127.0.0.1/store.
# The client's timeout is SMB_TIMEOUT_MS (smbnetfs smb_timeout,
# default 5 s, one retry: a frozen server fails a copy after about 10 s).
# smbd logs every SMB2 read (log level "1 smb2:3") to DIR/samba/smbd.out.

samba_server_start() {
  local d=$1
  need smbd smbpasswd smbnetfs fusermount3 || return
  mkdir -p "$STORE" "$d/samba/run" "$d/samba/lock" "$d/samba/state" "$d/samba/cache" \
    "$d/samba/private" "$d/samba/ncalrpc" "$d/mnt"
  [ -s "$d/samba/port" ] || free_port >"$d/samba/port"
  local port
  port=$(cat "$d/samba/port")
  cat >"$d/samba/smb.conf" <<CONF
[global]
  server role = standalone server
  netbios name = VANTORTEST
  workgroup = VANTOR
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $port
  disable netbios = yes
  pid directory = $d/samba/run
  lock directory = $d/samba/lock
  state directory = $d/samba/state
  cache directory = $d/samba/cache
  private dir = $d/samba/private
  ncalrpc dir = $d/samba/ncalrpc
  log file = $d/samba/log.%m
  max log size = 0
  log level = ${SAMBA_LOG_LEVEL:-1 smb2:3}
  passdb backend = tdbsam:$d/samba/private/passdb.tdb
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  server min protocol = SMB2
  rpc_server:default = disabled
[store]
  path = $STORE
  read only = no
  force user = root
  strict sync = yes
  sync always = yes
CONF
  printf 'vantor\nvantor\n' | smbpasswd -c "$d/samba/smb.conf" -s -a root >/dev/null 2>&1 || return 1
  spawn "$d/samba/smbd.pid" "$d/samba/smbd.out" smbd -F --no-process-group --debug-stdout \
    -s "$d/samba/smb.conf"
  wait_port "$port" 20 || { echo "smbd did not listen on $port:" >&2; cat "$d/samba/smbd.out" >&2; return 1; }
}

samba_server_stop() { stop_group "$1/samba/smbd.pid"; }

# The processes that serve the share: smbd and all its children.
samba_server_pids() { tree "$(cat "$1/samba/smbd.pid")"; }

samba_mount() {
  local d=$1 port
  port=$(cat "$d/samba/port")
  mkdir -p "$d/samba/home/.smb"
  cat >"$d/samba/home/.smb/smb.conf" <<CONF
[global]
  client min protocol = SMB2
  smb ports = $port
  disable netbios = yes
CONF
  cat >"$d/samba/home/.smb/smbnetfs.conf" <<CONF
auth "root" "vantor"
smb_timeout ${SMB_TIMEOUT_MS:-5000}
reply_timeout ${SMB_REPLY_TIMEOUT:-12}
max_retry_count 1
smb_query_browsers false
show_hidden_hosts true
stat_workaround_depth 0
CONF
  chmod 600 "$d/samba/home/.smb/smbnetfs.conf"
  HOME=$d/samba/home spawn "$d/samba/smbnetfs.pid" "$d/samba/smbnetfs.out" \
    smbnetfs -f -o config="$d/samba/home/.smb/smbnetfs.conf" -o allow_other "$d/mnt"
  wait_mounted "$d/mnt" 10 || { cat "$d/samba/smbnetfs.out" >&2; return 1; }
  # The first look-up connects; wait for the share to answer.
  local end=$((SECONDS + 15))
  until ls "$d/mnt/127.0.0.1:$port/store" >/dev/null 2>&1; do
    [ $SECONDS -le $end ] || { echo "smbnetfs: share not reachable" >&2; cat "$d/samba/smbnetfs.out" >&2; return 1; }
    sleep 0.2
  done
  echo "$d/mnt/127.0.0.1:$port/store" >"$d/target"
}

# samba_reads DIR FILE: bytes smbd has read of FILE (its SMB2 read log).
samba_reads() {
  awk -v f="file $2," '/smbd_smb2_read: fnum/ && index($0, f) { sub(/.*read=/, ""); s += $0 } END { print s + 0 }' \
    "$1/samba/smbd.out"
}

samba_unmount() { unmount_fuse "$1/mnt"; stop_group "$1/samba/smbnetfs.pid"; }
