# rclone serve sftp on 127.0.0.1 (private port, host key, cache) serving
# DIR/store, and rclone mount of it at DIR/mnt with no VFS cache on either
# side, so every read and write goes over SFTP to the stored file.
# The server logs each read at debug level (DIR/sftp/serve.out).
# The client's timeout is SFTP_TIMEOUT seconds (rclone --timeout and
# --contimeout, default 5 s; a frozen server fails a copy within two of them).

sftp_server_start() {
  local d=$1 s=$1/sftp
  need rclone ssh-keygen || return
  mkdir -p "$STORE" "$d/mnt" "$s/cache"
  [ -s "$s/port" ] || free_port >"$s/port"
  [ -e "$s/host_key" ] || ssh-keygen -q -t ed25519 -N '' -f "$s/host_key" || return 1
  : >"$s/rclone.conf"
  local port
  port=$(cat "$s/port")
  spawn "$s/serve.pid" "$s/serve.out" rclone serve sftp "$STORE" --config "$s/rclone.conf" \
    --addr "127.0.0.1:$port" --user vantor --pass vantor --key "$s/host_key" \
    --cache-dir "$s/cache" --vfs-cache-mode off --dir-cache-time 0s -vv
  wait_port "$port" 20 || { echo "rclone serve sftp did not listen on $port:" >&2; cat "$s/serve.out" >&2; return 1; }
}

sftp_server_stop() { stop_group "$1/sftp/serve.pid"; }

sftp_server_pids() { cat "$1/sftp/serve.pid"; }

# sftp_reads DIR FILE: bytes the server has read of FILE from its storage
# (its chunked reads, cut at the end of the file).
sftp_reads() {
  local size
  size=$(stat -c %s "$STORE/$2" 2>/dev/null || echo 0)
  awk -v f=" $2: ChunkedReader.Read at " -v size="$size" 'index($0, f) {
      for (i = 1; i < NF; i++) { if ($i == "at") at = $(i + 1); if ($i == "length") n = $(i + 1) }
      if (at + n > size) n = size - at; if (n > 0) s += n }
    END { print s + 0 }' "$1/sftp/serve.out"
}

sftp_mount() {
  local d=$1 s=$1/sftp port t=${SFTP_TIMEOUT:-5}
  need fusermount3 || return
  port=$(cat "$s/port")
  spawn "$s/mount.pid" "$s/mount.out" rclone mount ":sftp:" "$d/mnt" --config "$s/rclone.conf" \
    --sftp-host 127.0.0.1 --sftp-port "$port" --sftp-user vantor \
    --sftp-pass "$(rclone obscure vantor)" --sftp-set-modtime=false --sftp-disable-hashcheck \
    --cache-dir "$s/cache" --vfs-cache-mode off --dir-cache-time 0s --attr-timeout 0s \
    --timeout "${t}s" --contimeout "${t}s" --low-level-retries 1 --retries 1 \
    --allow-other --log-level NOTICE
  wait_mounted "$d/mnt" 15 && ls "$d/mnt" >/dev/null || { cat "$s/mount.out" >&2; return 1; }
  echo "$d/mnt" >"$d/target"
}

sftp_unmount() { unmount_fuse "$1/mnt"; stop_group "$1/sftp/mount.pid"; }
