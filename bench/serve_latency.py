#!/usr/bin/python3
"""Command latency of korvane serve, for bench/serve_bench.sh:

    serve_latency.py PORT TOPIC TRACE_FIFO COMMANDS

TOPIC is a relay's state topic (PREFIX/BOARD/NAME). Sends COMMANDS commands
to TOPIC/set, alternating ON and OFF, one at a time, and times each from
just before its PUBLISH to
  - the relay register written: the virtual board's trace line of the write
    to the relay board's output register (write(...@0x20>, [02 xx], 2)). The
    trace lines carry no time, so the trace file is a FIFO read here and a
    line is stamped when it is read: a bound from above, by the pipe's
    wake-up;
  - the state published: the next message on TOPIC with the payload sent.
Prints p50, p99 and the maximum of both, in milliseconds. Exit status 1 when
a command goes unanswered for 10 s.
"""
import re
import socket
import sys
import threading
import time

import paho.mqtt.client as mqtt

port, topic, fifo, commands = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])

relay_write = re.compile(r"^write\(\d+</dev/i2c-1@0x20>, \[02 [0-9a-f]{2}\], 2\)")
lock = threading.Condition()
writes = []  # monotonic times of relay register writes
states = []  # (monotonic time, payload) of state messages


def read_trace():
    # Opening the FIFO lets the program's board come up (it opens the trace
    # file before main), so this runs before the program starts.
    with open(fifo, "r", encoding="utf-8", errors="replace") as trace:
        for line in trace:
            if relay_write.match(line):
                stamp = time.monotonic()
                with lock:
                    writes.append(stamp)
                    lock.notify_all()


threading.Thread(target=read_trace, daemon=True).start()


def on_connect(client, _userdata, _flags, _rc):
    # paho leaves Nagle's algorithm on: a command sent while the client's
    # PUBACK of the last state is unacknowledged would wait for the broker's
    # delayed ACK (40 ms), the client's delay, not the program's.
    client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    client.subscribe(topic, qos=1)


def on_message(_client, _userdata, message):
    stamp = time.monotonic()
    with lock:
        states.append((stamp, message.payload.decode(errors="replace")))
        lock.notify_all()


def wait_for(condition, what):
    with lock:
        if not lock.wait_for(condition, timeout=10):
            sys.exit(f"serve_latency: no {what} within 10 s")


client = mqtt.Client(client_id="serve-latency")
client.on_connect = on_connect
client.on_message = on_message
client.connect("127.0.0.1", port)
client.loop_start()
# The relay's retained state: the program is up and subscribed to commands
# (it subscribes before it publishes its states).
wait_for(lambda: states, f"state on {topic}")
state = states[-1][1]
time.sleep(0.5)  # the first writes of the start-up are behind us

to_register, to_state = [], []
for i in range(commands):
    # The first command changes the relay: ON when it is OFF.
    payload = ("ON" if state == "OFF" else "OFF") if i == 0 else ("ON" if payload == "OFF" else "OFF")
    with lock:
        seen_writes, seen_states = len(writes), len(states)
    start = time.monotonic()
    client.publish(topic + "/set", payload, qos=1)
    wait_for(lambda: any(p == payload for _, p in states[seen_states:]), f"state {payload} (command {i + 1})")
    wait_for(lambda: len(writes) > seen_writes, f"relay write (command {i + 1})")
    with lock:
        to_register.append(writes[seen_writes] - start)
        to_state.append(next(t for t, p in states[seen_states:] if p == payload) - start)
client.loop_stop()
client.disconnect()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))] * 1000


for name, values in (("PUBLISH to relay register written", to_register), ("PUBLISH to state published", to_state)):
    print(f"{name:34} p50 {percentile(values, 50):7.2f} ms  p99 {percentile(values, 99):7.2f} ms  "
          f"max {max(values) * 1000:7.2f} ms  ({len(values)} commands)")
