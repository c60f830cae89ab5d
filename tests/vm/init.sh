#!/bin/sh
# The VM's init: mounts the host's 9p share at /host, runs its guest script
# with the output on the share, and powers off.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mount -o remount,rw /
hostname vantor-vm
ip link set lo up
modprobe 9pnet_virtio
mkdir -p /host
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 host /host; then
  bash /host/guest.sh /host >/host/guest.out 2>&1
  echo "$?" >/host/guest.rc
  sync
  umount /host
else
  echo "VM-INIT: the host share did not mount"
fi
echo "VM-INIT: power off"
echo o >/proc/sysrq-trigger
sleep 30
