#!/usr/bin/env bash
# The MQTT publisher against a local mosquitto (started here on a free
# loopback port, stopped on exit):
#   1. one publisher (korvane_mqtt), messages per second at QoS 1 and QoS 0,
#      against a shell loop of mosquitto_pub (one process per reading, as
#      scripts do today) and of korvane publish;
#   2. a fleet: 100 publishers, one reading (two sources) a second each, for
#      FLEET_SECONDS (default 60): the broker's CPU, each publisher's CPU and
#      peak RSS;
#   3. replay: korvane log after a 10-minute outage at one row a second (600
#      rows waiting in the CSV file), until the broker acknowledged them all.
# Usage: bench/mqtt_rate.sh BUILD [FLEET_SECONDS]
#   BUILD: a build folder with -DKORVANE_BUILD_BENCH=ON (bench/mqtt_rate,
#   korvane, korvane_virtual).
set -euo pipefail
build=$(cd "$1" && pwd)
fleet_seconds=${2:-60}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'user root\nlistener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n' "$port" >"$work/broker.conf"
mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
broker=$!
pids+=("$broker")
until mosquitto_pub -p "$port" -t up -n 2>/dev/null; do sleep 0.1; done

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }

echo "== one publisher, messages per second"
qos1=$("$build/bench/mqtt_rate" burst "$port" 20000 1)
qos0=$("$build/bench/mqtt_rate" burst "$port" 20000 0)
n=300
t0=$(now)
for i in $(seq $n); do mosquitto_pub -p "$port" -q 1 -t bench/loop -m "$i"; done
loop=$(calc "$n / ($(now) - $t0)")
t0=$(now)
for i in $(seq 100); do "$build/korvane" publish -m "127.0.0.1:$port" bench/loop "$i" >/dev/null; done
tool=$(calc "100 / ($(now) - $t0)")
printf 'korvane_mqtt QoS 1:            %8.0f msgs/s\n' "$qos1"
printf 'korvane_mqtt QoS 0:            %8.0f msgs/s\n' "$qos0"
printf 'mosquitto_pub loop (QoS 1):    %8.0f msgs/s  (QoS 1 publisher %.0fx faster)\n' "$loop" "$(calc "$qos1 / $loop")"
printf 'korvane publish loop (QoS 1):  %8.0f msgs/s\n' "$tool"

echo "== fleet: 100 publishers, 2 messages a second each, for $fleet_seconds s"
before=$(cpu_ticks "$broker")
fleet=()
for b in $(seq 100); do
  "$build/bench/mqtt_rate" steady "$port" "$fleet_seconds" "board$b" >"$work/fleet$b.txt" &
  fleet+=($!)
done
pids+=("${fleet[@]}")
wait "${fleet[@]}"
after=$(cpu_ticks "$broker")
printf 'broker CPU: %.2f %% of one core (%.2f s in %s s)\n' \
  "$(calc "($after - $before) / $hz / $fleet_seconds * 100")" "$(calc "($after - $before) / $hz")" "$fleet_seconds"
cat "$work"/fleet*.txt | awk -v s="$fleet_seconds" '
  { cpu += $1; if ($1 > maxcpu) maxcpu = $1; rss += $2; if ($2 > maxrss) maxrss = $2; n++ }
  END { printf "per publisher: CPU %.3f s mean (%.3f %% of a core), %.3f s max; peak RSS %.0f KiB mean, %d KiB max\n",
        cpu / n, cpu / n / s * 100, maxcpu, rss / n, maxrss }'

echo "== replay after a 10-minute outage (600 rows waiting)"
csv=$work/outage.csv
{
  printf '"time";"temp";\r\n'
  for i in $(seq 600); do printf '"2026-12-13 04:%02d:%02d";"21.375";\r\n' $((i / 60 % 60)) $((i % 60)); done
} >"$csv"
t0=$(now)
KORVANE_VIRTUAL="lm75 1 0x4f 171" "$build/korvane_virtual" log -f "$csv" -n 1 --mqtt "127.0.0.1:$port" -t bench \
  -B replay temp >/dev/null
printf 'replayed 600 rows (+1 new) in %.3f s; acknowledged: %s\n' "$(calc "$(now) - $t0")" "$(cat "$csv.acked")"
