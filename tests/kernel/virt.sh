# Sourced by the runners that boot Debian's ARM kernel on QEMU's -M virt
# (powercut.sh, edges.sh): one machine, started and stopped the same way.
#
#   virt_boot DIR SECONDS VMLINUZ INITRD [QEMU_ARGUMENT...]
#       starts QEMU in the background (its pid in $qemu) with the console in
#       DIR/console.log and a QMP socket at DIR/qmp.sock; it is killed after
#       SECONDS + 30 in any case; VIRT_APPEND holds words for the end of
#       the kernel's command line
#   virt_stop
#       ends that QEMU if it still runs; also the EXIT trap, so QEMU never
#       outlives the runner

VIRT_MEMORY=256M          # the device tree dumped for edges.sh must match it

qemu=
virt_stop() {
  if [ -n "$qemu" ] && kill -0 "$qemu" 2>/dev/null; then
    kill "$qemu" 2>/dev/null || true
  fi
  [ -z "$qemu" ] || wait "$qemu" 2>/dev/null || true
  qemu=
}
trap virt_stop EXIT
trap 'exit 130' INT TERM HUP

virt_boot() {
  local dir=$1 seconds=$2 vmlinuz=$3 initrd=$4
  shift 4
  # -nic none: the default NIC wants a ROM file that is not installed (a
  # -device virtio-net-device needs none).
  timeout -k 5 $((seconds + 30)) qemu-system-arm -M virt,highmem=off -cpu cortex-a15 -smp 1 -m "$VIRT_MEMORY" -nic none \
    -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=ttyAMA0 loglevel=1 rdinit=/init panic=-1${VIRT_APPEND:+ $VIRT_APPEND}" -no-reboot \
    -display none -monitor none -serial "file:$dir/console.log" \
    -qmp "unix:$dir/qmp.sock,server=on,wait=off" "$@" </dev/null >"$dir/qemu.out" 2>&1 &
  qemu=$!
}
