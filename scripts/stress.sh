#!/usr/bin/env bash
# The suites that talk to real processes, many times over on a busy machine:
# a test that depends on luck (a fixed sleep, a short time-out, an
# acknowledgement taken for delivery) fails here before it fails in CI. Not
# part of CI; scripts/test.sh does not call it.
#
#   bash scripts/stress.sh [ROUNDS]        20 rounds when none is given
#
# Installs what the tests need and builds the suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, as the test command's sanitize stage does (the
# same folder, build/sanitize, and the same options). Then, while a loop
# rebuilds a throw-away tree (build/stress-load) from scratch on both cores
# the whole time, it runs the MQTT, outbox, mail, kept-board (state file),
# edge-wait, korvane command and Python tests ROUNDS times, ctest -j2 each
# round.
#
# One line per round ("round 3/20: 0 failed ..."); at the end each test that
# failed, with its failures out of ROUNDS. The ctest output of every round
# with a failure stays in build/stress/ (round-N.log). Exit status 1 when any
# test failed, 2 on a usage error.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-20}
[[ $# -le 1 && "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: bash scripts/stress.sh [ROUNDS]" >&2; exit 2; }

# The tests, by the names ctest gives them (ctest --test-dir build/sanitize -N):
# the broker's, the mail server's and the scripted mail peer's, the outbox's,
# the kept board's (one process after another, and at once), the command's,
# with its gpio wait and watch and serial read, the edge waits (GpioEdge,
# GpioLine), the reads on a pty, and the
# Python suite (its mail server, its scripts as processes).
tests='^(Mqtt|MailOutbox|MailServer|MailTls|MailDialogue|StateScript|VirtualState|GpioEdge|GpioLine|KorvaneCommand|KorvaneCommandLinux|KorvaneReceive|SerialReceive)\.|^Python\.pytest$'
build=build/sanitize
load=build/stress-load
logs=build/stress

bash scripts/install.sh build tests

# As scripts/test.sh's sanitize stage.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== building $build (address, undefined)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
selected=$(ctest --test-dir "$build" -N -R "$tests" | sed -n 's/^Total Tests: //p')
[ "${selected:-0}" -gt 0 ] || { echo "stress.sh: no test matches $tests" >&2; exit 1; }

# The load and each round's ctest run in process groups of their own (setsid),
# ended with everything they started on every way out. The script waits for
# them with `wait`, which a signal interrupts.
loader= round=
finish() {
  local group
  for group in $round $loader; do
    kill -TERM -- "-$group" 2>/dev/null || true
    wait "$group" 2>/dev/null || true
  done
  round= loader=
}
trap finish EXIT
trap 'exit 130' INT TERM

# The load: the library, the tools and the examples rebuilt from scratch, over
# and over.
cmake -S . -B "$load" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_BUILD_TESTS=OFF >/dev/null
setsid bash -c "while :; do cmake --build '$load' -j2 --clean-first >/dev/null 2>&1 || sleep 1; done" &
loader=$!

rm -rf "$logs"
mkdir -p "$logs"
declare -A failures=()
started=$SECONDS
echo "== $selected tests, $rounds rounds, ctest -j2, both cores also compiling"
for n in $(seq "$rounds"); do
  log=$logs/round-$n.log
  began=$SECONDS
  # The same per-test time-out as scripts/test.sh.
  setsid ctest --test-dir "$build" -j2 -R "$tests" --output-on-failure --timeout 120 >"$log" 2>&1 &
  round=$!
  wait "$round" || true
  round=
  # "  12 - Mqtt.QueuedMessagesGoOutAfterTheBrokerReturns (Failed)", after
  # "The following tests FAILED:".
  failed=$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9][0-9]* - \(.*\) ([^()]*)$/\1/p' "$log")
  ran=$(sed -n 's/.* tests failed out of \([0-9][0-9]*\)$/\1/p' "$log")
  count=0
  for name in $failed; do
    failures[$name]=$((${failures[$name]:-0} + 1))
    count=$((count + 1))
  done
  # A round that ran nothing (a build or ctest problem) counts as failed.
  if [ -z "$ran" ]; then
    failures["(the round ran no test)"]=$((${failures["(the round ran no test)"]:-0} + 1))
    count=$((count + 1))
  fi
  echo "round $n/$rounds: $count failed (${ran:-0} tests, $((SECONDS - began)) s)"
  [ "$count" -gt 0 ] || rm -f "$log"
done
finish

echo "== $rounds rounds in $((SECONDS - started)) s"
if [ ${#failures[@]} -eq 0 ]; then
  echo "no test failed"
  exit 0
fi
echo "failures per test (out of $rounds rounds); logs in $logs/"
for name in "${!failures[@]}"; do
  printf '  %-70s %s/%s\n' "$name" "${failures[$name]}" "$rounds"
done | sort
exit 1
