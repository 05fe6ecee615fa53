#!/usr/bin/env bash
# Real edges: korvane's edge waits on both interfaces (sysfs and the
# character device) against Debian's ARM kernel under qemu-system-arm
# (-M virt), whose power button is PL061 line 3. The gpio-keys node leaves the
# machine's device tree so that the line is free (and the line gets the name
# POWER_BUTTON); each QMP system_powerdown then pulses it for about 100 ms
# (edges.py presses it when the guest asks).
#
#   edges.sh BUILD_DIR KERNEL_TREE BUSYBOX_TREE WORK_DIR
#
# Called by run.sh, which has unpacked the kernel and busybox. QEMU never
# outlives this script.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: edges.sh BUILD_DIR KERNEL_TREE BUSYBOX_TREE WORK_DIR" >&2; exit 2; }
build=$1 kernel=$2 busybox=$3 work=$4
here=$(dirname "$0")
seconds=150               # boot and the waits; slow CI machines included
. "$here/virt.sh"

dir=$work/edges
rm -rf "$dir"
mkdir -p "$dir"
vmlinuz=$(echo "$kernel"/boot/vmlinuz-*)
MODULES= bash "$here/initramfs.sh" "$dir/edges.cpio" "$kernel" "$busybox" "$here/edges_init" \
  "$build/tests/kernel/korvane-edge-test"
qemu-system-arm -M virt,highmem=off,dumpdtb="$dir/virt.dtb" -cpu cortex-a15 -m "$VIRT_MEMORY" -nic none \
  -display none >"$dir/dumpdtb.out" 2>&1
fdtput -r "$dir/virt.dtb" /gpio-keys
# A name for the line, so that the guest can also request it by name.
pl061=$(fdtget -l "$dir/virt.dtb" / | grep '^pl061@' | head -n1)
fdtput -ts "$dir/virt.dtb" "/$pl061" gpio-line-names "" "" "" POWER_BUTTON

virt_boot "$dir" "$seconds" "$vmlinuz" "$dir/edges.cpio" -dtb "$dir/virt.dtb"
status=0
/usr/bin/python3 "$here/edges.py" "$dir/qmp.sock" "$dir/console.log" "$seconds" "$qemu" || status=$?
virt_stop
if [ $status != 0 ]; then
  echo "---- real edges: QEMU ($dir/qemu.out), guest console"
  cat "$dir/qemu.out" 2>/dev/null || true
  tr -d '\r' <"$dir/console.log" 2>/dev/null | tail -n 60 || echo "(none)"
fi
exit $status
