#!/usr/bin/env bash
# Boots the VM image once with qemu and runs tests/vm/guest.sh inside it (as
# its init's child), handing in the build's vantor and vantor-report on a 9p
# share that also carries the results back. No network device: the guest's
# servers and clients talk over its own loopback.
#
#   boot.sh BUILD SHARE [CASE...]   results in SHARE/results; the console in
#                                   SHARE/console.log
#
# VM_TIMEOUT (seconds, default 1500) bounds the boot; VM_ACCEL=kvm|tcg|auto
# (auto: KVM when a short probe boot reaches init, else TCG; the answer is
# kept in BUILD/vm); VM_GUEST_OPTIONS: shell assignments for guest.sh (such as
# NFS_SAFE=hard). Exit code 77: a package or the image is not to be had.
set -u
SKIP=77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath "${1:?usage: boot.sh BUILD SHARE [CASE...]}")
share=${2:?share directory}
shift 2
timeout_s=${VM_TIMEOUT:-1500}
QEMU=qemu-system-x86_64

mkdir -p "$share"
share=$(realpath "$share")
rm -rf "$share/results" "$share/guest.rc" "$share/guest.out" "$share/skip"
# skip REASON: exit 77, and the reason kept for the case tests that read the share.
skip() { echo "SKIP: $*" | tee "$share/skip" >&2; exit $SKIP; }
for f in "$build/vantor" "$build/src/reader/vantor-report"; do
  [ -x "$f" ] || { echo "ERROR: $f is not built" >&2; exit 1; }
done
command -v $QEMU >/dev/null 2>&1 || skip "$QEMU is not installed (qemu-system-x86)"
image=$("$here/image.sh" "$build/vm" 2>"$share/image.err")
rc=$?
cat "$share/image.err" >&2
[ $rc -eq $SKIP ] && skip "$(sed -n 's/^SKIP: //p' "$share/image.err")"
[ $rc -eq 0 ] || exit $rc

qemu_pid=""
cleanup() {
  [ -n "$qemu_pid" ] || { rm -f "$build/vm/scratch.$$.img"; return 0; }
  kill -TERM "$qemu_pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$qemu_pid" 2>/dev/null
  wait "$qemu_pid" 2>/dev/null
  qemu_pid=""
  rm -f "$build/vm/scratch.$$.img"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# run_vm ACCEL SHARE SECONDS: one boot; true when the guest wrote its rc.
# The root disk is a snapshot: the guest's writes go to a temporary file
# that qemu drops on exit, so every boot starts from the built image.
run_vm() {
  local accel=$1 dir=$2 limit=$3 cpu=max scratch=$build/vm/scratch.$$.img
  [ "$accel" = kvm ] && cpu=host
  rm -f "$dir/guest.rc" "$scratch"
  # The servers' storage: a raw disk of its own, written through an I/O thread.
  truncate -s 3G "$scratch" && mkfs.ext4 -q -F -O ^has_journal -L scratch "$scratch" || return 1
  $QEMU -accel "$accel" -cpu $cpu -smp 6 -m 2048 -nodefaults -no-user-config \
    -display none -monitor none -serial "file:$dir/console.log" -nic none -no-reboot \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -append "root=LABEL=vantor-vm rw console=ttyS0 init=/sbin/vm-init panic=-1 quiet" \
    -drive "file=$image/rootfs.img,format=raw,if=virtio,snapshot=on,cache=unsafe" \
    -object iothread,id=io0 -drive "file=$scratch,format=raw,if=none,id=scratch,cache=unsafe" \
    -device virtio-blk-pci,drive=scratch,iothread=io0 \
    -virtfs "local,path=$dir,mount_tag=host,security_model=passthrough,id=host" \
    </dev/null >"$dir/qemu.out" 2>&1 &
  qemu_pid=$!
  local end=$((SECONDS + limit))
  while kill -0 "$qemu_pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.5; done
  cleanup
  [ -s "$dir/guest.rc" ]
}

# KVM is used only when a probe boot reaches the guest script in time.
choose_accel() {
  case ${VM_ACCEL:-auto} in kvm | tcg) echo "$VM_ACCEL"; return ;; esac
  if [ ! -w /dev/kvm ]; then echo tcg; return; fi
  local cached
  cached=$build/vm/accel-$(uname -r)-$($QEMU --version | head -n 1 | tr -c 'A-Za-z0-9.\n' _)
  if [ -s "$cached" ]; then cat "$cached"; return; fi
  local probe
  probe=$(mktemp -d "$build/vm/probe.XXXXXX")
  printf '#!/bin/bash\necho ok >"$1/probe"\n' >"$probe/guest.sh"
  local accel=tcg
  if run_vm kvm "$probe" 20 && [ -s "$probe/probe" ]; then accel=kvm; fi
  rm -rf "$probe"
  echo "$accel" | tee "$cached"
}

cp "$build/vantor" "$build/src/reader/vantor-report" "$here/guest.sh" "$share/"
echo "$*" >"$share/cases"
printf '%s\n' "${VM_GUEST_OPTIONS:-}" >"$share/options"
accel=$(choose_accel)
echo "booting the VM ($accel, at most $timeout_s s)" >&2
start=$SECONDS
run_vm "$accel" "$share" "$timeout_s"
ok=$?
echo "the VM ran $((SECONDS - start)) s" >&2
if [ $ok -ne 0 ]; then
  echo "ERROR: the VM ended without results (console: $share/console.log)" >&2
  tail -n 40 "$share/console.log" >&2
  cat "$share/guest.out" >&2 2>/dev/null
  exit 1
fi
cat "$share/guest.out"
exit "$(cat "$share/guest.rc")"
