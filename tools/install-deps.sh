#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Runs apt-get only for what is missing; needs root (or sudo).
set -eu
PACKAGES="cmake make g++ pkg-config libgtest-dev googletest libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev tmux fuse3 libfuse3-dev openssh-server openssh-client sshfs
  cups cups-client cups-bsd printer-driver-cups-pdf poppler-utils time procps psmisc
  scdoc gzip man-db dpkg-dev file lintian
  nlohmann-json3-dev chromium python3 bc fio f3
  samba smbnetfs apache2 rclone davfs2 glusterfs-server glusterfs-client iproute2 util-linux
  ansible"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# The file servers' system services must not start: the tests run private
# instances on their own ports (and gluster in its own network namespace).
made_policy=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  made_policy=1
fi
$SUDO apt-get install -y --no-install-recommends $missing
[ -z "$made_policy" ] || $SUDO rm -f /usr/sbin/policy-rc.d
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  for unit in smbd nmbd samba-ad-dc apache2 glusterd; do
    $SUDO systemctl disable --now "$unit" >/dev/null 2>&1 || true
  done
fi
