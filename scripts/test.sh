#!/usr/bin/env bash
# Installs what the tests need (Debian packages, as root; present ones are
# skipped), then builds and runs the tests stage by stage:
#
#   bash scripts/test.sh                   every stage, in order (what CI runs)
#   bash scripts/test.sh native armel ...  the named stages only, in the order given
#
# Stages: native (the suite on the PC), docs (the API reference, warnings
# fail it), sanitize (the suite with AddressSanitizer and
# UndefinedBehaviorSanitizer), fuzz (each fuzz target for 20 s), packages (the
# Debian packages for both platforms, checked), armel (the suite built for the
# board, run under qemu-user), tsan (the virtual board's thread test with
# ThreadSanitizer) and kernel (the board's static programs on a real kernel
# under qemu-system-arm, tests/kernel/run.sh). The time of each stage run is
# printed at the end.
#
# A new stage is a function stage_<name> below and its name in the list.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stages=(native docs sanitize fuzz packages armel tsan kernel)

usage() {
  echo "usage: bash scripts/test.sh [STAGE...]" >&2
  echo "stages, run in this order when none is named: ${stages[*]}" >&2
  exit 2
}

# Every name is checked before anything runs: a typo must not cost the
# stages before it.
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${stages[@]}")
for name in "${chosen[@]}"; do
  [[ " ${stages[*]} " == *" $name "* ]] || { echo "unknown stage: $name" >&2; usage; }
done

bash scripts/install.sh build tests

run_suite() {  # name, cmake options..., then -- and ctest options
  local dir=build/$1 configure=() tested=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  if [ $# -gt 0 ]; then shift; fi
  tested=("$@")
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "${configure[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 120 "${tested[@]}"
}

# The board's OpenSSL (the mail client's TLS) and libmosquitto (the MQTT
# publisher), where cmake/armel.cmake looks for them.
armel_sysroot() {
  bash scripts/debs.sh build/armel-sysroot libssl3:armel libssl-dev:armel libmosquitto1:armel libmosquitto-dev:armel
}

stage_native() {
  echo "== native"
  run_suite native
}

stage_docs() {
  echo "== API reference (Doxygen, warnings fail it)"
  [ -e build/native/CMakeCache.txt ] || cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build/native --target docs
}

stage_sanitize() {
  echo "== sanitizers (address, undefined)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite sanitize -DKORVANE_SANITIZE=ON
}

stage_fuzz() {
  echo "== fuzz targets (libFuzzer with ASan and UBSan, 20 s each; see fuzz/README.md)"
  cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVANE_BUILD_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs" --target fuzz
  bash fuzz/run.sh build/fuzz 20
}

stage_packages() {
  armel_sysroot
  echo "== Debian packages (Release builds for amd64 and armel)"
  bash scripts/package.sh
}

stage_armel() {
  armel_sysroot
  echo "== armel, under qemu-arm (left out: tests labelled not_under_emulator, see README)"
  # The board's Python: headers for the extension, the interpreter for its tests.
  bash scripts/python-armel.sh build/python-armel >/dev/null
  run_suite armel -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armel.cmake" -DKORVANE_PYTHON_ROOT="$PWD/build/python-armel" \
    -- --label-exclude not_under_emulator
  ctest --test-dir build/armel -N --label-regex not_under_emulator | sed -n 's/^ *Test *#[0-9]*: /left out under qemu: /p'
}

stage_tsan() {
  echo "== threads, under ThreadSanitizer (the virtual board's thread test only)"
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE_THREAD=ON >/dev/null
  cmake --build build/tsan -j"$jobs" --target virtual_threads_test
  TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 build/tsan/tests/virtual_threads_test
}

stage_kernel() {
  echo "== the board build on a real kernel (qemu-system-arm, machines sabrelite and virt)"
  armel_sysroot  # the shared korvane's libraries for korvane serve
  bash tests/kernel/run.sh build/armel
}

# The times of the stages run, also when one fails (set -e ends the script
# there).
timings=()
current=
report() {
  [ -n "$current" ] && timings+=("$current: failed after $((SECONDS - started)) s")
  [ ${#timings[@]} -gt 0 ] || return 0
  echo "== time per stage"
  printf '  %s\n' "${timings[@]}"
}
trap report EXIT

for current in "${chosen[@]}"; do
  started=$SECONDS
  "stage_$current"
  timings+=("$current: $((SECONDS - started)) s")
done
current=
