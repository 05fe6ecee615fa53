#!/usr/bin/env bash
# Power cuts on ext4: the CSV writer and korvane log append rows to a fresh
# ext4 disk of Debian's ARM kernel under qemu-system-arm (-M virt), the host
# cuts the power at a random moment, repairs the file system as a boot would
# (e2fsck) and reads the files back (debugfs). Every row acknowledged before
# the cut must be there, and every line must be a whole row.
#
#   powercut.sh BUILD_DIR KERNEL_TREE BUSYBOX_TREE WORK_DIR [ROUNDS]
#
# Called by run.sh, which has unpacked the kernel and busybox. QEMU never
# outlives this script.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: powercut.sh BUILD_DIR KERNEL_TREE BUSYBOX_TREE WORK_DIR [ROUNDS]" >&2; exit 2; }
build=$1 kernel=$2 busybox=$3 work=$4 rounds=${5:-5}
here=$(dirname "$0")
seconds=120               # from the start to the first rows; slow CI machines included

vmlinuz=$(echo "$kernel"/boot/vmlinuz-*)
MODULES="crc16 crc32c_generic mbcache jbd2 ext4 virtio_mmio virtio_blk" \
  bash "$here/initramfs.sh" "$work/powercut.cpio" "$kernel" "$busybox" "$here/powercut_init" \
  "$build/tests/kernel/powercut-writer" "$build/korvane-static"

. "$here/virt.sh"

failed=0
for round in $(seq "$rounds"); do
  dir=$work/powercut-$round
  rm -rf "$dir"
  mkdir -p "$dir"
  truncate -s 64M "$dir/disk.img"
  mkfs.ext4 -q -F "$dir/disk.img"
  full=()
  if [ "$round" = 1 ]; then
    # The first round meets a full disk first (see powercut_init).
    truncate -s 2M "$dir/full.img"
    mkfs.ext4 -q -F -m 0 "$dir/full.img"
    full=(-drive "if=none,id=full,file=$dir/full.img,format=raw" -device virtio-blk-device,drive=full)
  fi
  virt_boot "$dir" "$seconds" "$vmlinuz" "$work/powercut.cpio" \
    -drive "if=none,id=disk,file=$dir/disk.img,format=raw" -device virtio-blk-device,drive=disk "${full[@]}"
  status=0
  /usr/bin/python3 "$here/powercut.py" cut "$dir/qmp.sock" "$dir/console.log" "$seconds" "$qemu" "$round" || status=$?
  virt_stop
  if [ $status = 0 ]; then
    # 0: clean, 1: repaired; more is a file system e2fsck could not mend.
    e2fsck -fy "$dir/disk.img" >"$dir/e2fsck.out" 2>&1 || [ $? -le 1 ] || status=1
  fi
  if [ $status = 0 ]; then
    debugfs -R 'cat /rows.csv' "$dir/disk.img" >"$dir/rows.csv" 2>/dev/null
    debugfs -R 'cat /log.csv' "$dir/disk.img" >"$dir/log.csv" 2>/dev/null
    echo -n "kernel: power cut $round: "
    /usr/bin/python3 "$here/powercut.py" check "$dir/console.log" "$dir/rows.csv" "$dir/log.csv" || status=$?
  fi
  if [ $status = 0 ] && [ "$round" = 1 ]; then
    debugfs -R 'cat /rows.csv' "$dir/full.img" >"$dir/full-rows.csv" 2>/dev/null
    debugfs -R 'cat /log.csv' "$dir/full.img" >"$dir/full-log.csv" 2>/dev/null
    echo -n "kernel: full disk: "
    /usr/bin/python3 "$here/powercut.py" full "$dir/console.log" "$dir/full-rows.csv" "$dir/full-log.csv" || status=$?
  fi
  if [ $status != 0 ]; then
    failed=1
    echo "---- power cut $round: QEMU ($dir/qemu.out), e2fsck, guest console"
    cat "$dir/qemu.out" "$dir/e2fsck.out" 2>/dev/null || true
    tr -d '\r' <"$dir/console.log" 2>/dev/null | tail -n 40 || echo "(none)"
  fi
done
exit $failed
