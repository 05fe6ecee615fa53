#!/usr/bin/env bash
# Power cuts on ext4: the CSV writer and korvane log append rows to a fresh
# ext4 disk of Debian's ARM kernel under qemu-system-arm (-M virt), korvane
# mail --queue fills an outbox on it and korvane log --mqtt keeps its
# FILE.acked there, the host cuts the power at a random moment, repairs the
# file system as a boot would (e2fsck) and reads the files back (debugfs).
# Every row and message acknowledged before the cut must be there, every line
# a whole row, every spool file a whole message that the host's korvane
# lists and flushes to its SMTP server, and FILE.acked a whole text of a row
# in its file (powercut_init and powercut.py tell the details).
#
#   powercut.sh BUILD_DIR KERNEL_TREE BUSYBOX_TREE WORK_DIR HOST_KORVANE [ROUNDS]
#
# HOST_KORVANE is the korvane command built for this machine. Called by
# run.sh, which has unpacked the kernel and busybox. QEMU, the SMTP server
# and the broker never outlive this script.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: powercut.sh BUILD_DIR KERNEL_TREE BUSYBOX_TREE WORK_DIR HOST_KORVANE [ROUNDS]" >&2; exit 2; }
build=$1 kernel=$2 busybox=$3 work=$4 korvane=$5 rounds=${6:-5}
here=$(dirname "$0")
seconds=120               # from the start to the first rows; slow CI machines included

# The dynamically linked korvane (for --mqtt) takes its libraries from the
# cross build, the board's OpenSSL and libmosquitto the build found and the
# C library of the cross compiler cmake/armel.cmake names.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
vmlinuz=$(echo "$kernel"/boot/vmlinuz-*)
LIBRARY_DIRS="$build:$(dirname "$(cached KORVANE_MOSQUITTO_LIBRARY)"):$(dirname "$(cached OPENSSL_SSL_LIBRARY)")"
LIBRARY_DIRS+=":$(dirname "$(arm-linux-gnueabi-gcc -print-file-name=libc.so.6)")"
LIBRARY_DIRS=$LIBRARY_DIRS MODULES="crc16 crc32c_generic mbcache jbd2 ext4 virtio_mmio virtio_blk virtio_net" \
  bash "$here/initramfs.sh" "$work/powercut.cpio" "$kernel" "$busybox" "$here/powercut_init" \
  "$build/tests/kernel/powercut-writer" "$build/tests/kernel/powercut-watch" "$build/korvane-static" "$build/korvane"

. "$here/virt.sh"

# For all rounds: the SMTP server that takes the flushes of the recovered
# outboxes (tests/mail_server.py, no login needed), and a mosquitto broker on
# a free port of the host's loopback, which the guest reaches at 10.0.2.2.
servers=$work/powercut-servers
rm -rf "$servers"
mkdir -p "$servers/saved"
smtp_PID= broker=
servers_stop() {
  local pid
  for pid in $smtp_PID $broker; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  smtp_PID= broker=
}
trap 'virt_stop; servers_stop' EXIT
coproc smtp { exec /usr/bin/python3 "$here/../mail_server.py" "$servers/saved" board secret plain,no-auth; }
read -r -t 60 smtp_port <&"${smtp[0]}" || { echo "powercut.sh: the SMTP server did not start" >&2; exit 1; }
# mosquitto on a free port; 1 when it ended or did not answer in time.
broker_start() {
  broker_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker_port" >"$servers/mosquitto.conf"
  /usr/sbin/mosquitto -c "$servers/mosquitto.conf" >>"$servers/broker.log" 2>&1 &
  broker=$!
  local deadline=$((SECONDS + 30))
  until mosquitto_pub -p "$broker_port" -t powercut/probe -n 2>/dev/null; do
    if ! kill -0 "$broker" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      kill "$broker" 2>/dev/null || true
      wait "$broker" 2>/dev/null || true
      broker=
      return 1
    fi
    sleep 0.1
  done
}
# Again when another program took the port before mosquitto could.
broker_start || broker_start || broker_start ||
  { echo "powercut.sh: mosquitto did not start:" >&2; cat "$servers/broker.log" >&2; exit 1; }
VIRT_APPEND="korvane.smtp=$smtp_port korvane.broker=$broker_port"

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
    -drive "if=none,id=disk,file=$dir/disk.img,format=raw" -device virtio-blk-device,drive=disk "${full[@]}" \
    -netdev user,id=net -device virtio-net-device,netdev=net
  status=0
  /usr/bin/python3 "$here/powercut.py" cut "$dir/qmp.sock" "$dir/console.log" "$seconds" "$qemu" "$round" || status=$?
  virt_stop
  if [ $status = 0 ]; then
    # 0: clean, 1: repaired; more is a file system e2fsck could not mend.
    e2fsck -fy "$dir/disk.img" >"$dir/e2fsck.out" 2>&1 || [ $? -le 1 ] || status=1
  fi
  if [ $status = 0 ]; then
    mkdir "$dir/disk"
    debugfs -R "rdump / $dir/disk" "$dir/disk.img" >/dev/null 2>&1
    echo -n "kernel: power cut $round: "
    /usr/bin/python3 "$here/powercut.py" check "$dir/console.log" "$dir/disk" "$korvane" "$servers/saved" || status=$?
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
