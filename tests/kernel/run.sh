#!/usr/bin/env bash
# The board build on a real kernel: the static armel programs of a cross build
# boot on Debian's own ARM kernel under qemu-system-arm (machine sabrelite),
# meet its I2C, SPI, GPIO and UART drivers and QEMU's emulated chips, and are
# checked from the guest's side and the host's. Then, on QEMU's -M virt: power
# cuts on ext4 (powercut.sh) and real GPIO edges from its power button
# (edges.sh).
#
#   bash tests/kernel/run.sh [BUILD_DIR [HOST_BUILD_DIR]]
#                                    (default build/armel and build/native)
#
# BUILD_DIR is a build made with --toolchain cmake/armel.cmake (configured
# here when missing); the target korvane_kernel_programs is built here.
# HOST_BUILD_DIR is a build for this machine (configured here when missing);
# its korvane command (built here) reads the outboxes after the power cuts.
# The kernel is whatever version Debian's linux-image-armmp:armhf stands for
# today. Exits non-zero on
# any failure and then prints the guest's console. QEMU never outlives this
# script.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/armel}
host_build=${2:-build/native}
work=build/kernel
here=tests/kernel
boot_seconds=150          # the guest halts after ~20 s; CI machines are slower
millidegrees=-25500       # the sensor's temperature, as the guest expects it
mkdir -p "$work"

[ -e "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armel.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvane_kernel_programs >/dev/null
[ -e "$host_build/CMakeCache.txt" ] || cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$host_build" -j"$(nproc)" --target korvane_tool >/dev/null
programs=("$build/ziri204-static" "$build/tests/kernel/korvane-kernel-test")
for example in temperature gpio_blink serial_send dogm_text; do
  programs+=("$build/tests/kernel/$example-static")
done

# The kernel the metapackage names now (debs.sh first makes armhf known to
# apt), and busybox for the guest's /init.
kernel_image() {
  apt-cache depends linux-image-armmp:armhf 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^:]*\).*/\1/p' | head -n1 || true
}
image=$(kernel_image)
if [ -z "$image" ]; then
  bash scripts/debs.sh "$work/meta" linux-image-armmp:armhf
  image=$(kernel_image)
fi
bash scripts/debs.sh "$work/busybox" busybox-static:armel
[ -n "$image" ] || { echo "run.sh: linux-image-armmp:armhf names no kernel" >&2; exit 1; }
kernel=$work/$image
if [ ! -e "$kernel/.unpacked" ]; then
  rm -rf "$work"/linux-image-*
  bash scripts/debs.sh "$kernel" "$image:armhf"
  touch "$kernel/.unpacked"
fi
vmlinuz=$(echo "$kernel"/boot/vmlinuz-*)
dtb=$(echo "$kernel"/usr/lib/linux-image-*/imx6q-sabrelite.dtb)

bash "$here/devicetree.sh" "$dtb" "$work/board.dtb"
bash "$here/initramfs.sh" "$work/initramfs.cpio" "$kernel" "$work/busybox" "$here/init" "${programs[@]}"

run=$work/run
rm -rf "$run"
mkdir -p "$run"
qemu=
finish() {
  if [ -n "$qemu" ] && kill -0 "$qemu" 2>/dev/null; then
    kill "$qemu" 2>/dev/null || true
  fi
  [ -z "$qemu" ] || wait "$qemu" 2>/dev/null || true
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

echo "kernel: booting $image with $(basename "$vmlinuz")"
# -S: stopped until qmp.py has set the sensor's temperature. panic=-1 and
# -no-reboot end QEMU when the kernel panics; timeout ends it in any case.
timeout -k 5 $((boot_seconds + 30)) qemu-system-arm -M sabrelite -smp 1 -m 512M \
  -kernel "$vmlinuz" -dtb "$work/board.dtb" -initrd "$work/initramfs.cpio" \
  -append "console=ttymxc1 loglevel=1 rdinit=/init panic=-1" -no-reboot \
  -display none -monitor none \
  -serial "file:$run/uart1.bin" -serial "file:$run/console.log" \
  -device tmp105,bus=i2c-bus.1,address=0x4f,id=sensor \
  -D "$run/trace.log" -trace 'm25p80_*' -trace 'i2c_*' \
  -S -qmp "unix:$run/qmp.sock,server=on,wait=off" </dev/null >"$run/qemu.out" 2>&1 &
qemu=$!

status=0
/usr/bin/python3 "$here/qmp.py" "$run/qmp.sock" "$run/console.log" "$boot_seconds" "$millidegrees" "$qemu" >"$run/qmp.out" || status=$?
finish
qemu=
if [ $status = 0 ]; then
  /usr/bin/python3 "$here/host_checks.py" "$run/console.log" "$run/uart1.bin" "$run/trace.log" "$run/qmp.out" || status=$?
fi
if [ $status != 0 ]; then
  echo "---- QEMU ($run/qemu.out)"
  cat "$run/qemu.out"
  echo "---- guest console ($run/console.log)"
  tr -d '\r' <"$run/console.log" 2>/dev/null || echo "(none)"
  echo "---- the board build on a real kernel failed"
  exit 1
fi

# korvane serve on the same board, the broker on the host (serve.sh).
echo "kernel: korvane serve with a broker on the host (machine sabrelite)"
bash "$here/serve.sh" "$build" "$kernel" "$work/busybox" "$work" || { echo "---- korvane serve on a real kernel failed"; exit 1; }

echo "kernel: power cuts on ext4 (machine virt)"
bash "$here/powercut.sh" "$build" "$kernel" "$work/busybox" "$work" "$host_build/korvane" || { echo "---- power cuts on a real kernel failed"; exit 1; }

echo "kernel: real edges on the power button (machine virt)"
bash "$here/edges.sh" "$build" "$kernel" "$work/busybox" "$work" || { echo "---- real edges on a real kernel failed"; exit 1; }
