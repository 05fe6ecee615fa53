#!/usr/bin/env bash
# Builds the display tool and the korvane command for the virtual board and
# runs both: ziri204 (its status lines on standard output, then what the
# virtual display shows), then korvane reading a temperature, switching a
# relay and reading it back. Arguments are passed to ziri204 (default: -i -w "Hello").
set -euo pipefail
cd "$(dirname "$0")/.."
# What the build needs (compilers, OpenSSL's and libmosquitto's headers),
# from the same list the test command installs from.
bash scripts/install.sh build
echo "== configuring build/demo"
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
echo "== building ziri204_virtual and korvane_virtual (a few minutes the first time)"
# cmake's own progress lines ([ 42%] ...), the compilers' warnings if any.
if ! cmake --build build/demo --target ziri204_virtual korvane_tool_virtual -j"$(nproc)" 2>&1 |
    grep --line-buffered -E '^\[ *[0-9]+%\]|warning|error|\*\*\*'; then
  echo "demo: the build failed" >&2
  exit 1
fi

if [ $# -eq 0 ]; then set -- -i -w "Hello"; fi
echo
echo "\$ ziri204 $*"
build/demo/ziri204_virtual "$@"
# The korvane commands share one board, kept in a state file between them:
# an LM75 at 25.5 degrees and the relay board at power-on, so the relay
# switched by one command reads back in the next.
state_dir=$(mktemp -d)
trap 'rm -rf "$state_dir"' EXIT
export KORVANE_VIRTUAL="lm75 1 0x4f 204; i2c 1 0x20 relay" KORVANE_VIRTUAL_SHOW=0 KORVANE_VIRTUAL_STATE=$state_dir/board.state
for command in "temp" "temp --json" "relay switch 3 on" "relay read 3"; do
  echo
  echo "\$ korvane $command"
  # shellcheck disable=SC2086  # the words of the command
  build/demo/korvane_virtual $command
done
