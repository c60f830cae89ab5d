#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Runs apt-get only for what is missing; needs root (or sudo).
set -eu
PACKAGES="cmake make g++ pkg-config libgtest-dev googletest libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev tmux fuse3 libfuse3-dev openssh-server openssh-client sshfs
  cups cups-client cups-bsd printer-driver-cups-pdf poppler-utils time procps psmisc
  scdoc gzip man-db dpkg-dev file lintian
  nlohmann-json3-dev chromium python3 bc fio f3"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $missing
