#!/usr/bin/env bash
# Builds the Debian bookworm image the VM tests boot, once: debootstrap from
# the mirror apt is configured with, then an ext4 file system made from the
# tree (mkfs.ext4 -d: no loop device, no mount). Cached under DIR, keyed by
# the package list and the guest init, so a changed list builds a new image.
#
#   image.sh DIR    prints the image's directory (rootfs.img, vmlinuz, initrd.img)
#
# Exit code 77: a tool is missing or no Debian mirror is configured.
set -eu
SKIP=77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:?usage: image.sh DIR}
SUITE=bookworm
# Guest packages: the servers, the kernel clients, and what guest.sh uses.
PACKAGES="linux-image-amd64 nfs-kernel-server samba cifs-utils cachefilesd
  kmod procps psmisc iproute2 util-linux"

for p in debootstrap mkfs.ext4 sha256sum; do
  command -v "$p" >/dev/null 2>&1 || { echo "SKIP: $p is not installed" >&2; exit $SKIP; }
done
[ "$(id -u)" -eq 0 ] || { echo "SKIP: building the VM image needs root" >&2; exit $SKIP; }

# The first non-security Debian URI of apt's sources that serves the suite.
mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    awk -v s="$SUITE" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) break;
      if ($(i + 1) == s && $i !~ /security/) { print $i; exit } }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk -v s="$SUITE" 'BEGIN { RS = ""; FS = "\n" }
      { uri = ""; ok = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { split($i, a, " "); uri = a[2] }
          if ($i ~ /^Suites:/) { n = split($i, b, " "); for (j = 2; j <= n; j++) if (b[j] == s) ok = 1 }
        }
        if (ok && uri !~ /security/) { print uri; exit } }' "$f"
  done
}

key=$(printf '%s\n' "$SUITE" $PACKAGES | cat - "$here/init.sh" | sha256sum | cut -c1-16)
image=$out/image-$key
if [ -s "$image/rootfs.img" ] && [ -s "$image/vmlinuz" ] && [ -s "$image/initrd.img" ]; then
  echo "$image"
  exit 0
fi
url=$(mirror | head -n 1)
[ -n "$url" ] || { echo "SKIP: no Debian $SUITE mirror in apt's sources" >&2; exit $SKIP; }

mkdir -p "$out"
exec 9>"$out/build.lock"
flock 9  # a second builder waits for the first and then finds the image
if [ -s "$image/rootfs.img" ]; then echo "$image"; exit 0; fi
work=$(mktemp -d "$out/build.XXXXXX")
# debootstrap mounts /proc and /sys in the tree; a killed build leaves them.
cleanup() {
  awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r m; do umount -l "$m"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
root=$work/root
echo "building the VM image from $url ($SUITE)" >&2
if ! debootstrap --variant=minbase --include="$(echo $PACKAGES | tr ' ' ,)" \
  "$SUITE" "$root" "$url" >"$work/debootstrap.log" 2>&1; then
  tail -n 30 "$work/debootstrap.log" >&2
  cp "$work/debootstrap.log" "$out/debootstrap-failed.log"
  echo "ERROR: debootstrap failed (log: $out/debootstrap-failed.log)" >&2
  exit 1
fi
install -m 755 "$here/init.sh" "$root/sbin/vm-init"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$root/etc/hosts"
echo vantor-vm >"$root/etc/hostname"
rm -rf "$root/var/cache/apt/archives/"*.deb "$root/var/lib/apt/lists/"*
mkdir -p "$work/image"
cp -L "$root/vmlinuz" "$work/image/vmlinuz"
cp -L "$root/initrd.img" "$work/image/initrd.img"
truncate -s 4G "$work/image/rootfs.img"
mkfs.ext4 -q -L vantor-vm -d "$root" "$work/image/rootfs.img"
mv "$work/image" "$image"
echo "$image"
