# apache2 with mod_dav on 127.0.0.1, private configuration, state and port,
# serving DIR/store at http://127.0.0.1:PORT/store/, mounted at DIR/mnt by
# either WebDAV client:
#   webdav  rclone mount, no VFS cache (reads and writes go to the server)
#   davfs   davfs2, with its local cache (the unsafe client the tests show)
# Access log DIR/apache/access.log: method, path, status, body bytes sent.
# Client timeouts: DAV_TIMEOUT seconds (default 5).

apache_server_start() {
  local d=$1 a=$1/apache
  need apache2 || return
  [ -e /usr/lib/apache2/modules/mod_dav_fs.so ] || { echo "SKIP: mod_dav_fs is not installed" >&2; return $SKIP; }
  mkdir -p "$STORE" "$a/lock" "$d/mnt"
  chmod o+x "$d"
  # The workers run as www-data and write the store.
  chmod 0777 "$STORE" "$a/lock"
  [ -s "$a/port" ] || free_port >"$a/port"
  local port m=/usr/lib/apache2/modules
  port=$(cat "$a/port")
  cat >"$a/httpd.conf" <<CONF
ServerRoot $a
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $a/httpd.pid
ErrorLog $a/error.log
LogLevel warn
LoadModule mpm_event_module $m/mod_mpm_event.so
LoadModule authz_core_module $m/mod_authz_core.so
LoadModule alias_module $m/mod_alias.so
LoadModule dav_module $m/mod_dav.so
LoadModule dav_fs_module $m/mod_dav_fs.so
User www-data
Group www-data
Mutex file:$a/lock
DefaultRuntimeDir $a
# Every GET reads the stored file: no mapping or sendfile of a file whose
# pages could be served from elsewhere, no keep-alive surprises in the log.
EnableMMAP off
EnableSendfile off
Timeout ${DAV_SERVER_TIMEOUT:-30}
LogFormat "%m %U %>s %B" plain
CustomLog $a/access.log plain
DavLockDB $a/lock/davlock
Alias /store $STORE
<Directory $STORE>
  Dav On
  Require all granted
</Directory>
CONF
  spawn "$a/apache.pid" "$a/apache.out" apache2 -DFOREGROUND -f "$a/httpd.conf"
  wait_port "$port" 20 || { echo "apache2 did not listen on $port:" >&2; cat "$a/apache.out" "$a/error.log" >&2; return 1; }
}

# A killed server leaves its PidFile, which would stop the next start.
apache_server_stop() { stop_group "$1/apache/apache.pid"; rm -f "$1/apache/httpd.pid"; }

# The parent and its workers.
apache_server_pids() { tree "$(cat "$1/apache/apache.pid")"; }

# apache_reads DIR FILE: body bytes the server sent for GETs of FILE.
apache_reads() {
  awk -v f="/store/$2" '$1 == "GET" && $2 == f { s += $4 } END { print s + 0 }' "$1/apache/access.log"
}

webdav_mount() {
  local d=$1 port t=${DAV_TIMEOUT:-5}
  need rclone fusermount3 || return
  port=$(cat "$d/apache/port")
  : >"$d/apache/rclone.conf"
  spawn "$d/apache/rclone.pid" "$d/apache/rclone.out" rclone mount ":webdav:/store" "$d/mnt" \
    --config "$d/apache/rclone.conf" --webdav-url "http://127.0.0.1:$port" \
    --vfs-cache-mode off --dir-cache-time 0s --attr-timeout 0s \
    --timeout "${t}s" --contimeout "${t}s" --low-level-retries 1 --retries 1 \
    --allow-other --log-level NOTICE
  wait_mounted "$d/mnt" 15 || { cat "$d/apache/rclone.out" >&2; return 1; }
  echo "$d/mnt" >"$d/target"
}

webdav_unmount() { unmount_fuse "$1/mnt"; stop_group "$1/apache/rclone.pid"; }

davfs_mount() {
  local d=$1 port t=${DAV_TIMEOUT:-5}
  need mount.davfs || return
  port=$(cat "$d/apache/port")
  mkdir -p "$d/apache/davfs_cache"
  # mount.davfs drops to its own group, which must write the cache.
  chgrp davfs2 "$d/apache/davfs_cache" 2>/dev/null; chmod 0775 "$d/apache/davfs_cache"
  # drop_weak_etags: without it a rewrite of a file fails on the server (412)
  # while close() returns 0.
  cat >"$d/apache/davfs2.conf" <<CONF
cache_dir $d/apache/davfs_cache
backup_dir lost+found
use_locks 0
ask_auth 0
drop_weak_etags ${DAVFS_DROP_WEAK_ETAGS:-1}
delay_upload 0
connect_timeout $t
read_timeout $t
retry 1
max_retry 1
CONF
  timeout 30 mount -t davfs "http://127.0.0.1:$port/store/" "$d/mnt" \
    -o "conf=$d/apache/davfs2.conf,uid=0,gid=0" </dev/null >"$d/apache/davfs.out" 2>&1 ||
    { cat "$d/apache/davfs.out" >&2; return 1; }
  echo "$d/mnt" >"$d/target"
}

davfs_unmount() {
  local d=$1
  is_mounted "$d/mnt" || return 0
  # mount.davfs uploads what is dirty and exits once unmounted.
  local pid
  pid=$(cat "/var/run/mount.davfs/$(echo "$d/mnt" | sed 's|^/||; s|/|-|g').pid" 2>/dev/null)
  timeout 30 umount "$d/mnt" 2>/dev/null || umount -l "$d/mnt"
  if [ -n "$pid" ]; then
    local end=$((SECONDS + 10))
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null
  fi
}
