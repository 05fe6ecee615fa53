#!/usr/bin/env bash
# Start-up of korvane_virtual with a state file of a fully populated board
# (KORVANE_VIRTUAL_STATE: all 128 GPIO pins exported, the LCD written on its
# four lines, a second expander, the LM75, the ADC module's and the on-chip
# ADC's inputs set, a DOGM display, a stepper controller, the serial output
# and the PWM's words, the clock moved on) against the same command without
# one: CPU time (user + system) and wall time over N runs each, and the
# difference per run, which is what a script of 100 commands pays 100 times.
# Usage: bench/virtual_state_startup.sh [runs, default 200] [build folder, default build/bench-native]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
dir=${2:-build/bench-native}
if [ ! -x "$dir/korvane_virtual" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j2 --target korvane_tool_virtual >/dev/null
fi
tool=$PWD/$dir/korvane_virtual
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/board.state
export KORVANE_VIRTUAL_SHOW=0

# The populated board, built by commands as a script would build it.
(
  export KORVANE_VIRTUAL_STATE=$state
  for pin in $(seq 0 127); do
    direction=in; [ "$pin" = 4 ] || [ $((pin % 2)) = 0 ] || direction=high
    "$tool" gpio export "$pin" "$direction"
  done
  KORVANE_VIRTUAL="i2c 1 0x20 lcd; i2c 1 0x21 pca9555; lm75 1 0x4f 204; adc8 1 0x48 1 10; adc8 1 0x48 8 250; lpc313x_adc 0 100; lpc313x_adc 3 3ff" \
    "$tool" lcd write -i -l 1 "greenhouse"
  for line in 2 3 4; do "$tool" lcd write -l "$line" "line $line of the LCD"; done
  KORVANE_VIRTUAL="spidev 12 present; dogm 12; tmc222 1 0x61" "$tool" dogm -C 12 write -i "greenhouse"
  "$tool" step -a 0x61 position 1000
  "$tool" serial "AT+CSQ"
  "$tool" pwm --duty 40 --clock 2 >/dev/null
  "$tool" log -f "$work/r.csv" -n 3 -i 600 temp adc:1 onchip-adc:3 >/dev/null
)
echo "state file: $(wc -l <"$state") records, $(stat -c %s "$state") bytes"

measure() {  # label, then environment words before the command
  python3 - "$runs" "$@" <<'PY'
import os, resource, subprocess, sys, time
runs, label, env = int(sys.argv[1]), sys.argv[2], dict(os.environ)
args = sys.argv[3:]
while args and "=" in args[0]:
    k, v = args.pop(0).split("=", 1)
    env[k] = v
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
for _ in range(runs):
    subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(f"  {label:<34} cpu {1000 * cpu / runs:7.3f} ms/run   wall {1000 * wall / runs:7.3f} ms/run")
PY
}

echo "$runs runs each"
for command in "--version" "temp"; do
  # shellcheck disable=SC2086
  measure "$command, no state" $tool $command
  # shellcheck disable=SC2086
  measure "$command, populated state" "KORVANE_VIRTUAL_STATE=$state" $tool $command
done
