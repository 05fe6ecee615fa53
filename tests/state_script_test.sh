#!/usr/bin/env bash
# A cron job tried step by step on the virtual board kept in a state file:
# each command is its own process, as in a shell script or a crontab, and
# each finds the board the last one left.
# Usage: state_script_test.sh KORVANE_VIRTUAL_PROGRAM [EMULATOR WORDS...]
set -euo pipefail
tool=("${@:2}" "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KORVANE_VIRTUAL_STATE=$work/board.state KORVANE_VIRTUAL_SHOW=0
unset KORVANE_VIRTUAL KORVANE_VIRTUAL_TRACE KORVANE_VIRTUAL_REALTIME
failures=0

# expect WHAT OUTPUT COMMAND...: the command succeeds and prints OUTPUT.
expect() {
  local what=$1 want=$2 got
  shift 2
  if ! got=$("${tool[@]}" "$@" 2>"$work/err"); then
    echo "FAIL $what: status $? ($(cat "$work/err"))" >&2
    failures=$((failures + 1))
  elif [ "$got" != "$want" ]; then
    echo "FAIL $what: printed '$got', expected '$want'" >&2
    failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}

expect "gpio export" "" gpio export 16 in
expect "gpio read after export" "0" gpio read 16
expect "relay switch" "" relay switch 3 on
expect "relay read after switch" "on" relay read 3
expect "relay 4 stays off" "off" relay read 4

# The LCD sits at 0x21 here; the directive that places it names it in every
# step, and the saved LCD keeps its memory under it.
export KORVANE_VIRTUAL="i2c 1 0x21 lcd; lm75 1 0x4f 204"
expect "lcd init" "" lcd -a 0x21 init
expect "lcd write" "" lcd -a 0x21 write -l 2 "greenhouse"
shown=$(KORVANE_VIRTUAL_SHOW=1 "${tool[@]}" lcd -a 0x21 write -l 3 "ok" 2>&1 >/dev/null)
if grep -qx '|greenhouse          |' <<<"$shown" && grep -qx '|ok                  |' <<<"$shown"; then
  echo "ok   lcd shows both writes"
else
  echo "FAIL lcd shows: $shown" >&2
  failures=$((failures + 1))
fi
unset KORVANE_VIRTUAL

# The 2 x 16 display on chip select 12: initialised by one command, written
# by the next, and shown at exit with both lines.
export KORVANE_VIRTUAL="spidev 12 present; dogm 12"
expect "dogm init and write" "" dogm -C 12 write -i "greenhouse"
shown=$(KORVANE_VIRTUAL_SHOW=1 "${tool[@]}" dogm -C 12 write -l 2 "pump on" 2>&1 >/dev/null)
if grep -qx '|greenhouse      |' <<<"$shown" && grep -qx '|pump on         |' <<<"$shown"; then
  echo "ok   dogm shows both writes"
else
  echo "FAIL dogm shows: $shown" >&2
  failures=$((failures + 1))
fi
unset KORVANE_VIRTUAL

# The crontab's command, run three times as cron would; then a longer run
# of three rows a minute apart, which takes no time on the virtual board.
for run in 1 2 3; do
  expect "cron log run $run" "$(printf '1\n0\n0')" log -f "$work/readings.csv" temp
done
expect "log -n 3 -i 60" "$(printf '3\n0\n0')" log -f "$work/readings.csv" -n 3 -i 60 temp
rows=$(grep -c '"25.500"' "$work/readings.csv" || true)
if [ "$rows" = 6 ]; then echo "ok   six rows logged"; else echo "FAIL rows logged: $rows" >&2; failures=$((failures + 1)); fi

# A mistyped run without end is refused rather than filling the disk.
if "${tool[@]}" log -f "$work/readings.csv" -n 0 temp 2>/dev/null; then
  echo "FAIL log -n 0 ran" >&2
  failures=$((failures + 1))
else
  echo "ok   log -n 0 refused"
fi

exit $((failures > 0))
