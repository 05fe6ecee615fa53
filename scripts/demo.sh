#!/usr/bin/env bash
# Builds the display tool for the virtual board and runs it: the tool's own
# status lines on standard output, then what the virtual display shows.
# Arguments are passed to the tool (default: -i -w "Hello").
set -euo pipefail
cd "$(dirname "$0")/.."
for p in cmake g++ make; do
  if ! command -v "$p" >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends cmake g++ make
    break
  fi
done
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target ziri204_virtual -j"$(nproc)" >/dev/null
if [ $# -eq 0 ]; then set -- -i -w "Hello"; fi
exec build/demo/ziri204_virtual "$@"
