#!/usr/bin/env bash
# korvane serve on the virtual board (korvane_virtual serve, which runs in
# real time) against a local mosquitto (started here on a free loopback port,
# stopped on exit with everything else this script started):
#   1. cost: serve with 4 sensors read every second (LM75 at 0x4f and 0x4e,
#      ADC module inputs 1 and 2), 8 relays and 2 inputs (pins 16 and 17,
#      flipping every 5 and 7 s), Home Assistant discovery on, for SECONDS;
#      beside it, at the same time, the same job done the usual way:
#      bench/serve_python.py, a paho-mqtt script on korvane's Python package
#      that polls the inputs every 10 ms and reads the sensors in its loop.
#      Both get a relay command every COMMAND_EVERY seconds. CPU seconds
#      (utime + stime of /proc/PID/stat) and peak RSS (VmHWM) of each, and
#      the ratios against the goals (serve <= 0.05x the CPU, <= 0.2x the RSS).
#      A third process, serve without the two inputs, shows what the virtual
#      board's looks at the inputs cost (below);
#   2. latency: COMMANDS relay commands, alternating ON and OFF, one at a
#      time, to a serve of the same configuration: from the PUBLISH to the
#      relay register written (the virtual board's trace) and to the state
#      published (bench/serve_latency.py), p50 and p99. The broker runs with
#      set_tcp_nodelay: with Nagle's algorithm on (mosquitto's default) a
#      command sent right after the last state waits at the broker for
#      serve's delayed ACK of that state's PUBACK, 40 ms of TCP, not of
#      serve (--broker-nagle measures it so). serve's own link sends without
#      that delay (TCP_NODELAY);
#   3. fleet: FLEET serve processes (boards b1..bN, each in its own folder
#      with its own configuration, the same as in 1.) on the one broker for
#      FLEET_SECONDS once all are online: the broker's CPU seconds and each
#      serve's peak RSS, min/median/max.
# On the virtual board serve looks at its inputs every 20 ms (the virtual
# board has no interrupt to wait for); on the board it waits for them. So its
# CPU here is an upper bound of the board's. The boards keep one trace event
# in memory (trace-limit 1), not 10,000: the ring is the virtual board's aid
# to tests, a few MB in a process that polls, and no part of either program.
# Beside VmHWM, which counts the pages of the shared libraries a process
# touched, the private part (RssAnon at the end) is printed.
#
# Usage: bench/serve_bench.sh BUILD [OPTION]...
#   BUILD: a build folder with korvane_virtual and the Python package built
#   for the virtual board (targets korvane_tool_virtual and _korvane_virtual;
#   a Release build for figures worth quoting).
#   --seconds N        the cost run (default 600)
#   --command-every N  seconds between relay commands in the cost run (default 10)
#   --commands N       commands of the latency run (default 1000)
#   --fleet N          serve processes of the fleet (default 50)
#   --fleet-seconds N  the fleet's run once all are online (default 60)
#   --only PART        cost, latency or fleet: run that part alone
#   --broker-nagle     leave the broker's Nagle's algorithm on (its default)
#   --dir DIR          the work folder's parent (default /dev/shm: serve syncs
#                      its CSV file at every reading)
#   --keep             keep the work folder (configurations, logs, traces)
# A full run takes about SECONDS + FLEET_SECONDS + 2 minutes (12 minutes).
set -euo pipefail
usage() { sed -n '/^# Usage:/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd)
shift
seconds=600 command_every=10 commands=1000 fleet=50 fleet_seconds=60 only='' parent=/dev/shm keep=0 broker_nodelay=true
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --command-every) command_every=$2; shift 2 ;;
    --commands) commands=$2; shift 2 ;;
    --fleet) fleet=$2; shift 2 ;;
    --fleet-seconds) fleet_seconds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --broker-nagle) broker_nodelay=false; shift ;;
    --dir) parent=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) usage ;;
  esac
done
for n in "$seconds" "$command_every" "$commands" "$fleet" "$fleet_seconds"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "serve_bench: '$n' is not a positive whole number" >&2; exit 2; }
done
case $only in '' | cost | latency | fleet) ;; *) usage ;; esac
tool=$build/korvane_virtual
[ -x "$tool" ] || { echo "serve_bench: no $tool (build korvane_tool_virtual)" >&2; exit 2; }
[ -d "$build/python/korvane" ] || { echo "serve_bench: no $build/python/korvane (build _korvane_virtual)" >&2; exit 2; }
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosquitto" ] || { echo "serve_bench: mosquitto is not installed (scripts/install.sh tests)" >&2; exit 2; }
/usr/bin/python3 -c 'import paho.mqtt.client' 2>/dev/null ||
  { echo "serve_bench: python3-paho-mqtt is not installed (scripts/install.sh tests)" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d -p "$parent" serve-bench.XXXXXX)
pids=()
cleanup() {
  local p
  # The broker (the first) last: the programs say offline on their way out.
  for p in "${pids[@]:1}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]:1}"; do wait "$p" 2>/dev/null || true; done
  if [ "${#pids[@]}" -gt 0 ]; then kill "${pids[0]}" 2>/dev/null || true; wait "${pids[0]}" 2>/dev/null || true; fi
  if [ "$keep" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'user root\nlistener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\nset_tcp_nodelay %s\n' \
  "$port" "$broker_nodelay" >"$work/broker.conf"
"$mosquitto" -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
broker=$!
pids+=("$broker")
tries=0
until mosquitto_pub -p "$port" -t probe/up -n 2>/dev/null; do
  if ! kill -0 "$broker" 2>/dev/null || [ $((tries += 1)) -gt 100 ]; then
    echo "serve_bench: mosquitto did not come up on port $port" >&2
    exit 1
  fi
  sleep 0.1
done

hz=$(getconf CLK_TCK)
cpu_seconds() { awk -v hz="$hz" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }
hwm_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
anon_kib() { awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"; }
calc() { awk "BEGIN { print $1 }"; }

# The board: the two sensors of each kind, and inputs that flip every 5 and
# 7 s for as long as the run lasts (the schedule is in the board's time,
# which follows the PC's under serve).
flips() {  # flips PIN PERIOD: a gpio-input directive for SECONDS + a minute
  local pin=$1 period=$2 t level=1 out
  out="gpio-input $pin 0"
  for ((t = period; t <= seconds + fleet_seconds + 60; t += period)); do
    out+=" $level@${t}s"
    level=$((1 - level))
  done
  echo "$out"
}
board="trace-limit 1; i2c 1 0x4e lm75; lm75 1 0x4f 200; lm75 1 0x4e 212; adc8 1 0x48 1 100; adc8 1 0x48 2 150; $(flips 16 5); $(flips 17 7)"

# serve's configuration for board NAME in folder DIR; with a third word
# "noinputs", without the inputs.
configure() {
  local name=$1 dir=$2 inputs=${3:-} n
  mkdir -p "$dir"
  {
    printf '[board]\nname = "%s"\n\n[mqtt]\nserver = "127.0.0.1:%s"\ntopic = "bench"\nhome_assistant = true\n\n' "$name" "$port"
    printf '[log]\nfile = "readings.csv"\n\n'
    printf '[[sensor]]\nname = "air"\ntype = "lm75"\naddress = 0x4f\nevery = "1s"\n\n'
    printf '[[sensor]]\nname = "roof"\ntype = "lm75"\naddress = 0x4e\nevery = "1s"\n\n'
    printf '[[sensor]]\nname = "soil"\ntype = "adc"\ninput = 1\nevery = "1s"\n\n'
    printf '[[sensor]]\nname = "tank"\ntype = "adc"\ninput = 2\nevery = "1s"\n\n'
    for n in 1 2 3 4 5 6 7 8; do printf '[[relay]]\nname = "relay%s"\nrelay = %s\n\n' "$n" "$n"; done
    [ "$inputs" = noinputs ] || printf '[[input]]\nname = "door"\npin = 16\n\n[[input]]\nname = "window"\npin = 17\n'
  } >"$dir/serve.toml"
}

# Starts serve for board NAME in its folder (the configuration above, or
# with "noinputs" without its inputs), with the environment VAR=VALUE...
# added; its pid in $started.
start_serve() {
  local name=$1 dir=$work/$1 inputs=''
  shift
  if [ "${1:-}" = noinputs ]; then inputs=noinputs; shift; fi
  configure "$name" "$dir" "$inputs"
  (cd "$dir" && exec env KORVANE_VIRTUAL="$board" KORVANE_VIRTUAL_SHOW=0 "$@" "$tool" serve serve.toml) \
    >"$dir/out.txt" 2>"$dir/err.txt" &
  started=$!
  pids+=("$started")
}

# Waits until the status of every board named is online.
wait_online() {
  local want=$# seen tries=0 topics=()
  for b in "$@"; do topics+=(-t "bench/$b/status"); done
  until seen=$(mosquitto_sub -p "$port" "${topics[@]}" -v -W 2 --retained-only 2>/dev/null | grep -c ' online$' || true) &&
    [ "$seen" -ge "$want" ]; do
    [ $((tries += 1)) -le 60 ] || { echo "serve_bench: $seen of $want boards online after a minute" >&2; exit 1; }
    sleep 1
  done
}

# Checks that a process still runs; its standard error when not.
alive() {
  kill -0 "$1" 2>/dev/null && return 0
  echo "serve_bench: $2 stopped early; its standard error ends:" >&2
  tail -5 "$3" >&2
  exit 1
}

if [ -z "$only" ] || [ "$only" = cost ]; then
  echo "== cost: 4 sensors every second, 8 relays, 2 inputs, a command every $command_every s, for $seconds s"
  start_serve cost
  serve=$started
  start_serve noinputs noinputs
  bare=$started
  mkdir -p "$work/python"
  (cd "$work/python" && exec env KORVANE_VIRTUAL="$board" KORVANE_VIRTUAL_SHOW=0 KORVANE_BOARD=virtual \
    PYTHONPATH="$build/python" /usr/bin/python3 "$here/serve_python.py" "$port" bench python) \
    >"$work/python/out.txt" 2>"$work/python/err.txt" &
  python=$!
  pids+=("$python")
  wait_online cost noinputs python
  end=$((SECONDS + seconds)) next=$((SECONDS + command_every)) n=0
  while [ "$SECONDS" -lt "$end" ]; do
    alive "$broker" "mosquitto" "$work/broker.log"
    alive "$serve" "serve" "$work/cost/err.txt"
    alive "$bare" "serve without inputs" "$work/noinputs/err.txt"
    alive "$python" "the Python script" "$work/python/err.txt"
    if [ "$SECONDS" -ge "$next" ]; then
      relay=$((n % 8 + 1)) state=$([ $((n / 8 % 2)) = 0 ] && echo ON || echo OFF)
      for b in cost noinputs python; do mosquitto_pub -p "$port" -q 1 -t "bench/$b/relay$relay/set" -m "$state"; done
      n=$((n + 1)) next=$((next + command_every))
    fi
    sleep 1
  done
  serve_cpu=$(cpu_seconds "$serve") serve_rss=$(hwm_kib "$serve") serve_anon=$(anon_kib "$serve")
  bare_cpu=$(cpu_seconds "$bare") bare_rss=$(hwm_kib "$bare") bare_anon=$(anon_kib "$bare")
  python_cpu=$(cpu_seconds "$python") python_rss=$(hwm_kib "$python") python_anon=$(anon_kib "$python")
  for b in cost noinputs python; do
    states=$(mosquitto_sub -p "$port" -t "bench/$b/+" -v -W 2 --retained-only 2>/dev/null | grep -c '/relay[1-8] O' || true)
    [ "$states" = 8 ] || echo "serve_bench: $b shows $states of 8 relay states" >&2
  done
  printf '%-30s %7s s CPU (%5.2f %% of a core)  %6s KiB peak RSS  %6s KiB RssAnon\n' \
    "korvane_virtual serve:" "$serve_cpu" "$(calc "$serve_cpu / $seconds * 100")" "$serve_rss" "$serve_anon" \
    "  the same without the inputs:" "$bare_cpu" "$(calc "$bare_cpu / $seconds * 100")" "$bare_rss" "$bare_anon" \
    "Python + paho-mqtt script:" "$python_cpu" "$(calc "$python_cpu / $seconds * 100")" "$python_rss" "$python_anon"
  printf 'serve / Python: CPU %.3fx (goal <= 0.05x), peak RSS %.3fx (goal <= 0.2x); %d commands each\n' \
    "$(calc "$serve_cpu / $python_cpu")" "$(calc "$serve_rss / $python_rss")" "$n"
  printf 'serve without its inputs / Python: CPU %.3fx, peak RSS %.3fx\n' \
    "$(calc "$bare_cpu / $python_cpu")" "$(calc "$bare_rss / $python_rss")"
  printf 'private memory (RssAnon) serve / Python: %.3fx\n' "$(calc "$serve_anon / $python_anon")"
  for p in "$serve" "$bare" "$python"; do kill "$p"; wait "$p" || true; done
fi

if [ -z "$only" ] || [ "$only" = latency ]; then
  echo "== latency: $commands relay commands, alternating ON and OFF, one at a time"
  mkdir -p "$work/latency"
  mkfifo "$work/latency/trace.fifo"
  /usr/bin/python3 "$here/serve_latency.py" "$port" bench/latency/relay3 "$work/latency/trace.fifo" "$commands" \
    >"$work/latency.txt" &
  client=$!
  pids+=("$client")
  start_serve latency KORVANE_VIRTUAL_TRACE="$work/latency/trace.fifo"
  serve=$started
  status=0
  wait "$client" || status=$?
  cat "$work/latency.txt"
  kill "$serve"
  wait "$serve" || true
  if [ "$status" != 0 ]; then
    echo "serve_bench: the latency client failed; serve's standard error ends:" >&2
    tail -5 "$work/latency/err.txt" >&2
    exit 1
  fi
fi

if [ -z "$only" ] || [ "$only" = fleet ]; then
  echo "== fleet: $fleet serve processes (the configuration above) on one broker for $fleet_seconds s"
  fleet_pids=() names=()
  for i in $(seq "$fleet"); do
    start_serve "b$i"
    fleet_pids+=("$started") names+=("b$i")
  done
  wait_online "${names[@]}"
  before=$(cpu_seconds "$broker")
  sleep "$fleet_seconds"
  after=$(cpu_seconds "$broker")
  for i in "${!fleet_pids[@]}"; do
    alive "${fleet_pids[$i]}" "serve ${names[$i]}" "$work/${names[$i]}/err.txt"
    printf '%s %s\n' "$(hwm_kib "${fleet_pids[$i]}")" "$(cpu_seconds "${fleet_pids[$i]}")"
  done >"$work/fleet.txt"
  printf 'broker CPU: %.2f s in %s s (%.2f %% of a core); broker peak RSS %s KiB\n' "$(calc "$after - $before")" \
    "$fleet_seconds" "$(calc "($after - $before) / $fleet_seconds * 100")" "$(hwm_kib "$broker")"
  sort -n "$work/fleet.txt" | awk '{ rss[NR] = $1; cpu += $2 }
    END { printf "per serve: peak RSS min %d KiB, median %d KiB, max %d KiB; CPU %.2f s mean since its start\n",
          rss[1], (NR % 2 ? rss[(NR + 1) / 2] : (rss[NR / 2] + rss[NR / 2 + 1]) / 2), rss[NR], cpu / NR }'
  for p in "${fleet_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${fleet_pids[@]}"; do wait "$p" 2>/dev/null || true; done
fi
