#!/usr/bin/env bash
# korvane serve on a real kernel: the shared armel `korvane` (the static one
# has no MQTT: Debian ships no static libmosquitto) runs `korvane serve` on
# Debian's ARM kernel under qemu-system-arm (-M sabrelite). It reads the
# tmp105 through i2c-imx, publishes to a mosquitto on the host's loopback
# (reached through QEMU's user network on the FEC, the host at 10.0.2.2) and
# switches a gpio-mxc output by a rule; serve.py sets the temperature and
# checks the broker and the GPIO data register.
#
#   serve.sh BUILD_DIR KERNEL_TREE BUSYBOX_TREE WORK_DIR
#
# Called by run.sh, which has unpacked the kernel and busybox and written the
# board's device tree to WORK_DIR/board.dtb. Neither QEMU nor the broker
# outlives this script.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: serve.sh BUILD_DIR KERNEL_TREE BUSYBOX_TREE WORK_DIR" >&2; exit 2; }
build=$1 kernel=$2 busybox=$3 work=$4
here=$(dirname "$0")
seconds=150               # boot and the checks; slow CI machines included

dir=$work/serve
rm -rf "$dir"
mkdir -p "$dir"
cmake --build "$build" -j"$(nproc)" --target korvane_tool >/dev/null

# The shared libraries korvane needs (initramfs.sh follows the names each
# file asks for) come from the build (libkorvane), the board's OpenSSL and
# libmosquitto the build linked, and the cross compiler's C and C++ libraries.
# The program goes stripped: the initramfs is unpacked into the guest's memory.
cached() { sed -n "s/^$1:FILEPATH=//p" "$build/CMakeCache.txt"; }
LIBRARY_DIRS="$build:$(dirname "$(cached KORVANE_MOSQUITTO_LIBRARY)"):$(dirname "$(cached OPENSSL_SSL_LIBRARY)")"
LIBRARY_DIRS+=":$(dirname "$(arm-linux-gnueabi-gcc -print-file-name=libc.so.6)")"
arm-linux-gnueabi-strip -o "$dir/korvane" "$build/korvane"
LIBRARY_DIRS=$LIBRARY_DIRS MODULES="gpio-mxc i2c-imx i2c-dev libphy fixed_phy fwnode_mdio of_mdio selftests smsc fec" \
  bash "$here/initramfs.sh" "$dir/serve.cpio" "$kernel" "$busybox" "$here/serve_init" "$dir/korvane"
echo "kernel: serve ships $(cpio -it --quiet <"$dir/serve.cpio" | sed -n 's|^\(\./\)\{0,1\}lib/\([^/]*\.so[^/]*\)$|\2|p' | tr '\n' ' ')"

# The broker, on a free port of the host's loopback.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'user root\nlistener %s 127.0.0.1\nallow_anonymous true\n' "$port" >"$dir/broker.conf"
qemu= broker= watcher=
stop() {
  for pid in $qemu $watcher $broker; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  qemu= watcher= broker=
}
trap stop EXIT
trap 'exit 130' INT TERM HUP
mosquitto -c "$dir/broker.conf" >"$dir/broker.log" 2>&1 &
broker=$!
deadline=$((SECONDS + 30))
waited() {  # what: fails once the broker has ended or the deadline has passed
  kill -0 "$broker" 2>/dev/null && [ $SECONDS -lt $deadline ] && return 0
  echo "serve.sh: $1" >&2
  cat "$dir/broker.log" "$dir/watcher.err" 2>/dev/null || true
  exit 1
}
until mosquitto_pub -p "$port" -t up -n 2>/dev/null; do waited "the broker did not start"; sleep 0.1; done
# Every message of the board, one per line: the topic and the payload. It
# listens once its own probe comes back.
mosquitto_sub -p "$port" -v -t 'kernel/#' >"$dir/messages.txt" 2>"$dir/watcher.err" &
watcher=$!
until grep -q '^kernel/probe' "$dir/messages.txt"; do
  waited "the broker's messages cannot be watched"
  mosquitto_pub -p "$port" -t kernel/probe -n 2>/dev/null || true
  sleep 0.1
done

vmlinuz=$(echo "$kernel"/boot/vmlinuz-*)
# -S: stopped until serve.py has set the sensor's temperature.
timeout -k 5 $((seconds + 30)) qemu-system-arm -M sabrelite -smp 1 -m 512M \
  -kernel "$vmlinuz" -dtb "$work/board.dtb" -initrd "$dir/serve.cpio" \
  -append "console=ttymxc1 loglevel=1 rdinit=/init panic=-1 serve_port=$port" -no-reboot \
  -display none -monitor none -serial null -serial "file:$dir/console.log" -nic user \
  -device tmp105,bus=i2c-bus.1,address=0x4f,id=sensor \
  -S -qmp "unix:$dir/qmp.sock,server=on,wait=off" </dev/null >"$dir/qemu.out" 2>&1 &
qemu=$!

status=0
/usr/bin/python3 "$here/serve.py" "$dir/qmp.sock" "$dir/console.log" "$dir/messages.txt" "$seconds" "$qemu" || status=$?
stop
if [ $status != 0 ]; then
  echo "---- korvane serve: QEMU ($dir/qemu.out), the broker's messages, guest console"
  cat "$dir/qemu.out" "$dir/watcher.err" 2>/dev/null || true
  tail -n 20 "$dir/messages.txt" 2>/dev/null || true
  tr -d '\r' <"$dir/console.log" 2>/dev/null | tail -n 60 || echo "(none)"
fi
exit $status
