#!/usr/bin/env bash
# Start-up cost of the korvane command on the board: the armel `korvane temp`
# (dynamic and static) under qemu-arm against a minimal C program doing the
# same open/ioctl/write/read (bench/lm75_minimal.c), measured in the same run
# as CPU time (user + system) over N runs each; then the stripped sizes.
# This machine has no I2C bus, so every program meets the missing
# /dev/i2c-1 and ends there with status 1: what is compared is the cost of
# getting that far, which is the start-up. `korvane --version` is listed too
# (start-up alone, no device).
# Usage: bench/korvane_startup.sh [runs, default 200] [build folder, default build/size-armel]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
dir=${2:-build/size-armel}
cross=arm-linux-gnueabi
sysroot=/usr/$cross
qemu=(qemu-arm -cpu arm926 -L "$sysroot")

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armel.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j2 --target korvane_tool korvane_tool_static >/dev/null
flags=(-O2 -march=armv5te -mtune=arm926ej-s)
"$cross-gcc" "${flags[@]}" -o "$dir/lm75_minimal" bench/lm75_minimal.c
"$cross-gcc" "${flags[@]}" -static -o "$dir/lm75_minimal-static" bench/lm75_minimal.c

# CPU seconds of `runs` runs of the command, children's user + system time.
cpu() {
  python3 - "$runs" "$@" <<'PY'
import os, resource, subprocess, sys
runs, argv = int(sys.argv[1]), sys.argv[2:]
before = resource.getrusage(resource.RUSAGE_CHILDREN)
for _ in range(runs):
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
after = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{(after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime):.3f}")
PY
}

echo "armel under qemu-arm, $runs runs each, CPU seconds (user + system) and per run"
base_dynamic=$(cpu "${qemu[@]}" "$dir/lm75_minimal")
base_static=$(cpu "${qemu[@]}" "$dir/lm75_minimal-static")
row() {  # label, seconds, baseline seconds
  awk -v l="$1" -v s="$2" -v b="$3" -v n="$runs" \
    'BEGIN { printf "  %-34s %8.3f s %8.2f ms/run %6.2fx\n", l, s, 1000 * s / n, s / b }'
}
row "lm75_minimal (C, dynamic)" "$base_dynamic" "$base_dynamic"
row "korvane temp (dynamic)" "$(cpu "${qemu[@]}" "$dir/korvane" temp)" "$base_dynamic"
row "korvane --version (dynamic)" "$(cpu "${qemu[@]}" "$dir/korvane" --version)" "$base_dynamic"
row "lm75_minimal-static (C)" "$base_static" "$base_static"
row "korvane-static temp" "$(cpu "${qemu[@]}" "$dir/korvane-static" temp)" "$base_static"

stripped=$(mktemp -d)
trap 'rm -rf "$stripped"' EXIT
stripped_size() {
  "$cross-strip" -o "$stripped/f" "$1"
  stat -c %s "$stripped/f"
}
echo "stripped sizes (bytes)"
for f in korvane korvane-static libkorvane.so lm75_minimal lm75_minimal-static; do
  printf '  %-28s %9d\n' "$f" "$(stripped_size "$dir/$f")"
done
