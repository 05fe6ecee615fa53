#!/usr/bin/env bash
# CPU time while waiting 10 s for an input on a real kernel: korvane's edge
# waits (sysfs, character device) against a 10 ms polling loop of
# digitalRead, each in Debian's ARM kernel under qemu-system-arm -M virt on
# the power button's PL061 line (nothing presses it). Reports the guest
# process's user and system time and context switches (getrusage) and the
# CPU time QEMU itself spent on the host in each phase. Run by hand after
# tests/kernel/run.sh BUILD_DIR (which fetches the kernel and busybox):
#
#   bash bench/edge_cpu.sh [BUILD_DIR]       (default build/armel)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/armel}
work=build/kernel
here=tests/kernel
dir=$work/edge-cpu
kernel=$(echo "$work"/linux-image-*)
[ -d "$kernel" ] && [ -d "$work/busybox" ] || { echo "edge_cpu.sh: run tests/kernel/run.sh $build first" >&2; exit 1; }
. "$here/virt.sh"

rm -rf "$dir"
mkdir -p "$dir"
cmake --build "$build" -j2 --target korvane_static >/dev/null
arm-linux-gnueabi-g++ -std=c++17 -O2 -march=armv5te -static -Iinclude -Isrc bench/edge_cpu.cpp \
  "$build/libkorvane.a" -o "$dir/edge-cpu"
MODULES= bash "$here/initramfs.sh" "$dir/edge-cpu.cpio" "$kernel" "$work/busybox" bench/edge_cpu_init "$dir/edge-cpu"
qemu-system-arm -M virt,highmem=off,dumpdtb="$dir/virt.dtb" -cpu cortex-a15 -m "$VIRT_MEMORY" -nic none \
  -display none >/dev/null 2>&1
fdtput -r "$dir/virt.dtb" /gpio-keys

virt_boot "$dir" 120 "$(echo "$kernel"/boot/vmlinuz-*)" "$dir/edge-cpu.cpio" -dtb "$dir/virt.dtb"
/usr/bin/python3 - "$dir/console.log" "$qemu" <<'PY'
import re, sys, time
console, pid = sys.argv[1], sys.argv[2]
tick = 100.0  # USER_HZ of /proc/PID/stat
# virt_boot's pid is timeout's; QEMU is its child.
for _ in range(100):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        children = f.read().split()
    if children:
        pid = children[0]
        break
    time.sleep(0.05)

def qemu_cpu():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def text():
    try:
        with open(console, "rb") as f:
            return f.read().decode("latin-1").replace("\r", "")
    except OSError:
        return ""

seen, host = [], {}
deadline = time.monotonic() + 150
while "@@ halt" not in text() and time.monotonic() < deadline:
    phases = re.findall(r"^@@ phase (\S+)$", text(), re.M)
    while len(seen) < len(phases):
        now = qemu_cpu()
        if seen:
            host[seen[-1]] = now - host[seen[-1]]
        seen.append(phases[len(seen)])
        host[seen[-1]] = now
    time.sleep(0.02)
print(f"{'way of waiting (10 s)':24} {'guest user':>11} {'guest sys':>10} {'switches':>9} {'QEMU on host':>13}")
for m in re.finditer(r"^@@ cpu (\S+) user_us (\d+) system_us (\d+) switches (\d+) wall_ms (\d+)$", text(), re.M):
    mode, user, system, switches, wall = m.group(1), *map(int, m.groups()[1:])
    print(f"{mode:24} {user / 1000:9.1f}ms {system / 1000:8.1f}ms {switches:9d} {host.get(mode, float('nan')):11.2f} s"
          f"   (wall {wall} ms)")
for line in re.findall(r"^edge-cpu: .*$", text(), re.M):
    print(line)
PY
virt_stop
