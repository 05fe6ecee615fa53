#!/usr/bin/env bash
# A soak of korvane log --mqtt in virtual time: the virtual board writes ROWS
# rows (default 1,000,000; -i 1, so its pauses cost no real time) with two
# sources, temp and adc:1, and publishes them to a local mosquitto (started
# here on a free loopback port) that is stopped and started again every
# EVERY rows (default 10,000) the broker has acknowledged. A subscriber with
# a session that outlives the restarts records every message. At the end:
#   - no row lost: every seq from 1 to ROWS seen for each source;
#   - no row published twice under a new seq (the same time and value under
#     two seq numbers); a repeat of the same seq is allowed (at least once)
#     and counted: the link's resends, and the retained value the subscriber
#     is sent again each time it subscribes anew after a restart;
#   - the RSS of the process at 10 points (each tenth of ROWS acknowledged),
#     and whether it stays flat: the last point at most KIB (--flat, default
#     512) above the second (the first is taken while the process still warms
#     up: the broker link, the reader's buffers, the allocator's arenas).
# Exit status 0 when nothing was lost or duplicated and the RSS stayed flat.
#
# The broker stops with SIGTERM: it saves the subscriber's session with the
# messages queued for it (persistence, saved only on the way out), so every
# message it acknowledged reaches the subscriber after the restart. SIGKILL
# would lose the ones it had acknowledged but not yet passed on, and the
# subscriber could not tell those from rows the publisher lost. For the
# publisher the links drop alike: what it sent and saw no PUBACK for is sent
# again.
#
# The rows are written far faster than they are published (virtual time):
# the file holds the rows the broker has not acknowledged yet, as in a long
# outage. So the restarts and the RSS samples follow FILE.acked, the
# publisher's progress, not the rows written.
#
# Usage: bench/mqtt_soak.sh BUILD [OPTION]...
#   BUILD: a build folder with korvane_virtual (any build type).
#   --rows N        rows to write and publish (default 1000000)
#   --every N       acknowledged rows between broker restarts (default 10000)
#   --stall SECONDS give up when FILE.acked stands still this long (default 120)
#   --flat KIB      the RSS growth still taken as flat (default 512: half a
#                   byte a row over the 800,000 rows between the points)
#   --dir DIR       the work folder's parent (default /dev/shm: the CSV file
#                   syncs every row, cheap in memory, slow on a virtual disk)
#   --keep          keep the work folder (CSV file, messages, broker log)
#   --command CMD   the program under soak, run by bash in the background
#                   instead of korvane log: a korvane serve later. It must
#                   start with exec (its RSS is sampled by process id), write
#                   SOAK_ROWS rows to the CSV file SOAK_FILE, keep SOAK_FILE.acked
#                   as korvane log does and publish each row as korvane log
#                   does to 127.0.0.1:SOAK_PORT under soak/b/SOURCE with the
#                   sources temp and adc:1, and exit 0 once all are acknowledged.
#                   SOAK_BUILD (BUILD), KORVANE_VIRTUAL and TZ=UTC are set for
#                   it (UTC: no time stamp repeats at the end of summer time).
set -euo pipefail
usage() { sed -n '/^# Usage:/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd)
shift
rows=1000000 every=10000 stall=120 flat_kib=512 parent=/dev/shm keep=0 command=''
while [ $# -gt 0 ]; do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --stall) stall=$2; shift 2 ;;
    --flat) flat_kib=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --command) command=$2; shift 2 ;;
    *) usage ;;
  esac
done
for n in "$rows" "$every" "$stall" "$flat_kib"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "mqtt_soak: '$n' is not a positive whole number" >&2; exit 2; }
done
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosquitto" ] || { echo "mqtt_soak: mosquitto is not installed (scripts/install.sh tests)" >&2; exit 2; }

work=$(mktemp -d -p "$parent" mqtt-soak.XXXXXX)
broker='' subscriber='' target=''
stop() {  # stop PID [SIGNAL]: ends and reaps one of ours
  [ -n "$1" ] || return 0
  kill -"${2:-TERM}" "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$target" KILL
  stop "$subscriber"
  stop "$broker"
  if [ "$keep" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/broker.conf" <<EOF
user root
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $work/
autosave_interval 0
max_queued_messages 0
max_inflight_messages 0
EOF
start_broker() {
  "$mosquitto" -c "$work/broker.conf" >>"$work/broker.log" 2>&1 &
  broker=$!
  local tries=0
  until mosquitto_pub -p "$port" -t probe/up -n 2>/dev/null; do
    if ! kill -0 "$broker" 2>/dev/null || [ $((tries += 1)) -gt 100 ]; then
      echo "mqtt_soak: mosquitto did not come up on port $port:" >&2
      tail -5 "$work/broker.log" >&2
      exit 1
    fi
    sleep 0.1
  done
}
start_broker

# The subscriber: QoS 1, a session kept by the broker (-c with an id), one
# "RETAIN TOPIC PAYLOAD" line a message. It reconnects by itself after a
# restart and subscribes again.
: >"$work/messages.txt"  # there before the first look for a probe
mosquitto_sub -p "$port" -q 1 -c -i mqtt-soak -t 'soak/#' -t 'probe/#' -F '%r %t %p' >>"$work/messages.txt" 2>"$work/subscriber.log" &
subscriber=$!
probes=0
# Publishes a probe until the subscriber has it: what the broker took before
# has reached the subscriber too (one session, in order).
sync_subscriber() {
  local probe=probe/$((probes += 1)) tries=0
  until grep -q "^0 $probe " "$work/messages.txt"; do
    [ $((tries += 1)) -le 600 ] || { echo "mqtt_soak: the subscriber never saw $probe" >&2; exit 1; }
    mosquitto_pub -p "$port" -q 1 -t "$probe" -m x 2>/dev/null || true
    sleep 0.1
  done
}
sync_subscriber

export SOAK_BUILD=$build SOAK_PORT=$port SOAK_FILE=$work/soak.csv SOAK_ROWS=$rows
# Single quotes: the bash that runs the command expands it.
# shellcheck disable=SC2016
[ -n "$command" ] || command='exec "$SOAK_BUILD/korvane_virtual" log -f "$SOAK_FILE" -n "$SOAK_ROWS" -i 1 -W 3600 --mqtt "127.0.0.1:$SOAK_PORT" -t soak -B b temp adc:1'
KORVANE_VIRTUAL="lm75 1 0x4f 171" TZ=UTC bash -c "$command" >"$work/target.out" 2>"$work/target.err" &
target=$!

acked() { local seq; read -r seq _ 2>/dev/null <"$SOAK_FILE.acked" && echo "$seq" || echo 0; }
written() { local n; n=$(wc -l <"$SOAK_FILE" 2>/dev/null) || n=0; echo $((n > 0 ? n - 1 : 0)); }
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || true; }
t0=$(date +%s.%N)
elapsed() { awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }'; }

echo "soak: $rows rows, broker restarted every $every acknowledged rows (SIGTERM), port $port, work $work"
restarts=0 next_restart=$every
samples=() sample_rows=() next_sample=$((rows / 10 > 0 ? rows / 10 : 1))
last_rss='' last_rss_rows=0 last_acked=0 moved=$SECONDS next_progress=$((SECONDS + 10))
while kill -0 "$target" 2>/dev/null; do
  a=$(acked)
  now_rss=$(rss "$target")
  if [ -n "$now_rss" ]; then last_rss=$now_rss last_rss_rows=$a; fi
  while [ "$a" -ge "$next_sample" ] && [ "$next_sample" -lt "$rows" ] && [ -n "$now_rss" ]; do
    samples+=("$now_rss") sample_rows+=("$a")
    next_sample=$((next_sample + rows / 10))
  done
  if [ "$a" -ge "$next_restart" ] && [ "$next_restart" -lt "$rows" ]; then
    stop "$broker" TERM
    start_broker
    restarts=$((restarts + 1))
    while [ "$next_restart" -le "$a" ]; do next_restart=$((next_restart + every)); done
  fi
  if [ "$a" != "$last_acked" ]; then last_acked=$a moved=$SECONDS; fi
  if [ $((SECONDS - moved)) -ge "$stall" ]; then
    echo "mqtt_soak: $SOAK_FILE.acked stood at $a for $stall s; the program's standard error ends:" >&2
    tail -5 "$work/target.err" >&2
    keep=1
    exit 1
  fi
  if [ "$SECONDS" -ge "$next_progress" ]; then
    printf '[%5s s] rows written %d, acknowledged %d, broker restarts %d, RSS %s KiB\n' \
      "$(elapsed)" "$(written)" "$a" "$restarts" "${now_rss:-?}"
    next_progress=$((SECONDS + 10))
  fi
  sleep 0.02
done
status=0
wait "$target" || status=$?
target=''
# The last point: the last RSS read while the process ran (it exits once the
# broker acknowledged the last row, between two looks).
[ -n "$last_rss" ] && samples+=("$last_rss") sample_rows+=("$last_rss_rows")
took=$(elapsed)
sync_subscriber
stop "$subscriber"
subscriber=''

echo "== the program (exit status $status): rows, kept, lost"
paste -sd ' ' "$work/target.out"
head -5 "$work/target.err"
echo "== the broker: stopped (SIGTERM) and started $restarts times; run took $took s"
echo "== RSS of the process, KiB, at rows acknowledged"
for i in "${!samples[@]}"; do printf '%10d rows %8d KiB\n' "${sample_rows[$i]}" "${samples[$i]}"; done
verdict=0
if [ "${#samples[@]}" -ge 2 ]; then
  growth=$((samples[${#samples[@]} - 1] - samples[1]))
  if [ "$growth" -le "$flat_kib" ]; then
    echo "RSS flat: $growth KiB from the second point to the last (limit $flat_kib KiB)"
  else
    echo "RSS GROWS: $growth KiB from the second point to the last (limit $flat_kib KiB)"
    verdict=1
  fi
else
  echo "RSS: too few points (${#samples[@]}) for a verdict"
  verdict=1
fi

echo "== the messages"
/usr/bin/python3 "$(dirname "$0")/mqtt_soak_check.py" "$work/messages.txt" "$rows" temp adc:1 || verdict=1
[ "$status" -eq 0 ] || verdict=1
if [ "$verdict" -eq 0 ]; then echo "soak: passed"; else echo "soak: FAILED"; keep=1; fi
exit "$verdict"
