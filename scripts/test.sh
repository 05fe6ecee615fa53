#!/usr/bin/env bash
# Installs what the tests need (Debian packages, as root; present ones are
# skipped), then builds and runs every test: natively (with the API
# reference), once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for 20 s, the Debian packages for both platforms,
# checked, once more built for the board (armel) and run under qemu-user, the
# thread test of the virtual board built with ThreadSanitizer, and finally the
# board's static programs on a real kernel under qemu-system-arm
# (tests/kernel/run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

mapfile -t wanted < <(grep -v '^\s*#' scripts/packages.txt | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

ctest_options=()
run_suite() {  # name, cmake options...
  local dir=build/$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 120 "${ctest_options[@]}"
}

echo "== native"
run_suite native
echo "== API reference (Doxygen, warnings fail it)"
cmake --build build/native --target docs
echo "== sanitizers (address, undefined)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite sanitize -DKORVANE_SANITIZE=ON
echo "== fuzz targets (libFuzzer with ASan and UBSan, 20 s each; see fuzz/README.md)"
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVANE_BUILD_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$jobs" --target fuzz
bash fuzz/run.sh build/fuzz 20
# The board's OpenSSL (the mail client's TLS) and libmosquitto (the MQTT
# publisher), where cmake/armel.cmake looks for them.
bash scripts/debs.sh build/armel-sysroot libssl3:armel libssl-dev:armel libmosquitto1:armel libmosquitto-dev:armel
echo "== Debian packages (Release builds for amd64 and armel)"
bash scripts/package.sh
echo "== armel, under qemu-arm (left out: tests labelled not_under_emulator, see README)"
ctest_options=(--label-exclude not_under_emulator)
# The board's Python: headers for the extension, the interpreter for its tests.
bash scripts/python-armel.sh build/python-armel >/dev/null
run_suite armel -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armel.cmake" -DKORVANE_PYTHON_ROOT="$PWD/build/python-armel"
ctest --test-dir build/armel -N --label-regex not_under_emulator | sed -n 's/^ *Test *#[0-9]*: /left out under qemu: /p'
echo "== threads, under ThreadSanitizer (the virtual board's thread test only)"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE_THREAD=ON >/dev/null
cmake --build build/tsan -j"$jobs" --target virtual_threads_test
TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 build/tsan/tests/virtual_threads_test
echo "== the board build on a real kernel (qemu-system-arm, machine sabrelite)"
bash tests/kernel/run.sh build/armel
