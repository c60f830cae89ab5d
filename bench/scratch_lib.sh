# shellcheck shell=bash
# Sourced by bench scripts: the scratch folder the runs work in, a tmpfs of
# its own when we may mount one (root), else a folder on /dev/shm; it goes
# at exit. scratch_dir SIZE PREFIX sets $base.
scratch_dir() {
  if [ "$(id -u)" = 0 ]; then
    base=$(mktemp -d "/tmp/${2}XXXX")
    mount -t tmpfs -o "size=$1" tmpfs "$base"
    scratch_mounted=1
  else
    base=$(mktemp -d "/dev/shm/${2}XXXX")
    scratch_mounted=0
  fi
  trap scratch_cleanup EXIT
}

scratch_cleanup() {
  cd /
  if [ "$scratch_mounted" = 1 ]; then
    umount "$base" || umount -l "$base"
    rmdir "$base"
  else
    rm -rf "$base"
  fi
}
