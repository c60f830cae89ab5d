#!/bin/sh
# Installs the Debian packages that building vantor and vantor-report needs;
# --test adds what the tests need, --bench the tools the benchmarks compare
# with. Runs apt-get only for what is missing; needs root (or sudo).
set -eu
BUILD_PACKAGES="cmake make g++ pkg-config nlohmann-json3-dev libxxhash-dev scdoc gzip dpkg-dev file"
TEST_PACKAGES="libgtest-dev googletest libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev tmux fuse3 libfuse3-dev openssh-server openssh-client sshfs
  cups cups-client cups-bsd printer-driver-cups-pdf poppler-utils time procps psmisc
  man-db lintian chromium python3 bc locales faketime xfsprogs btrfs-progs strace
  samba smbnetfs apache2 rclone davfs2 glusterfs-server glusterfs-client iproute2 util-linux
  ansible ansible-lint prometheus prometheus-node-exporter
  qemu-system-x86 debootstrap python3-junitparser python3-lxml"
BENCH_PACKAGES="fio f3 linux-perf"
# System services that packages of these lists bring; a unit neither enabled
# nor running before the install is left disabled (the tests run private ones).
UNITS="smbd nmbd samba-ad-dc apache2 glusterd cups cups-browsed ssh
  prometheus prometheus-node-exporter"
POLICY_RC_D=${VANTOR_POLICY_RC_D:-/usr/sbin/policy-rc.d}

PACKAGES=$BUILD_PACKAGES
for arg in "$@"; do
  case $arg in
    --test) PACKAGES="$PACKAGES $TEST_PACKAGES" ;;
    --bench) PACKAGES="$PACKAGES $BENCH_PACKAGES" ;;
    *)
      echo "ERROR: install-deps.sh: unknown switch $arg (use --test, --bench)" >&2
      exit 2
      ;;
  esac
done

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "ERROR: install-deps.sh needs root to install$missing, and sudo is not installed: run it as root" >&2
    exit 1
  fi
fi

have_systemctl=""
command -v systemctl >/dev/null 2>&1 && have_systemctl=1
# Units that were running or enabled before: never touched.
keep=""
if [ -n "$have_systemctl" ]; then
  for unit in $UNITS; do
    if systemctl is-active --quiet "$unit" 2>/dev/null || systemctl is-enabled --quiet "$unit" 2>/dev/null; then
      keep="$keep $unit "
    fi
  done
fi

made_policy=""
cleanup() {
  if [ -n "$made_policy" ]; then
    $SUDO rm -f "$POLICY_RC_D"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
export DEBIAN_FRONTEND=noninteractive
# Services of newly installed packages must not start during the install.
if [ ! -e "$POLICY_RC_D" ]; then
  made_policy=1
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY_RC_D" >/dev/null
  $SUDO chmod 755 "$POLICY_RC_D"
fi
$SUDO apt-get -o DPkg::Lock::Timeout=300 update
# shellcheck disable=SC2086
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends $missing

if [ -n "$have_systemctl" ]; then
  for unit in $UNITS; do
    case $keep in *" $unit "*) continue ;; esac
    $SUDO systemctl disable "$unit" >/dev/null 2>&1 || true
  done
fi
