#!/usr/bin/python3
"""The job of bench/serve_bench.sh's configuration done the way people do it
today: a Python bridge between the board and MQTT with paho-mqtt, polling.

    serve_python.py PORT PREFIX BOARD

Through korvane's Python package (KORVANE_BOARD=virtual and PYTHONPATH set by
the caller), as a user script would:
  - two inputs (sysfs pins 16 and 17) polled every 10 ms, published on change;
  - four sensors (LM75 at 0x4f and 0x4e, ADC module inputs 1 and 2 at 0x48)
    read in the loop every second and published as JSON;
  - eight relays (1-8 at 0x20) switched from PREFIX/BOARD/relayN/set;
  - Home Assistant discovery, retained, and PREFIX/BOARD/status with a will.
It writes no CSV file and keeps no state across restarts (what serve does on
top). Runs until SIGTERM.

On the virtual board the inputs change only when the program's own pauses
move the board's clock, and this script pauses with time.sleep like any
other. So, standing in for the world outside, it flips pin 16 every 5 s and
pin 17 every 7 s itself (korvane.virtual.setGpioInput), as the board's
gpio-input schedule does for serve.
"""
import datetime
import json
import signal
import sys
import time

import paho.mqtt.client as mqtt

import korvane
import korvane.virtual
from korvane import AdcModule, Gpio, Lm75, Relays

port, prefix, board = int(sys.argv[1]), sys.argv[2], sys.argv[3]
base = f"{prefix}/{board}"

inputs = {"door": 16, "window": 17}
air, roof, adc = Lm75(0x4F), Lm75(0x4E), AdcModule(0x48)
sensors = {
    "air": lambda: air.temperature,
    "roof": lambda: roof.temperature,
    "soil": lambda: adc.millivolts(1),
    "tank": lambda: adc.millivolts(2),
}
units = {"air": "°C", "roof": "°C", "soil": "mV", "tank": "mV"}
relays = Relays(0x20)
pins = {name: Gpio(pin=pin) for name, pin in inputs.items()}

stopping = False


def stop(_signal, _frame):
    global stopping
    stopping = True


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)


def on_connect(client, _userdata, _flags, _rc):
    client.publish(f"{base}/status", "online", qos=1, retain=True)
    device = {"identifiers": [f"py_{board}"], "name": board}
    for name in sensors:
        config = {"name": name, "state_topic": f"{base}/{name}", "unique_id": f"py_{board}_{name}",
                  "value_template": "{{ value_json.value }}", "unit_of_measurement": units[name],
                  "expire_after": 3, "device": device}
        client.publish(f"homeassistant/sensor/py_{board}_{name}/config", json.dumps(config), qos=1, retain=True)
    for n in range(1, 9):
        config = {"name": f"relay{n}", "state_topic": f"{base}/relay{n}", "command_topic": f"{base}/relay{n}/set",
                  "unique_id": f"py_{board}_relay{n}", "device": device}
        client.publish(f"homeassistant/switch/py_{board}_relay{n}/config", json.dumps(config), qos=1, retain=True)
        client.subscribe(f"{base}/relay{n}/set", qos=1)
        client.publish(f"{base}/relay{n}", "ON" if relays.is_on(n) else "OFF", qos=1, retain=True)
    for name in inputs:
        config = {"name": name, "state_topic": f"{base}/{name}", "unique_id": f"py_{board}_{name}", "device": device}
        client.publish(f"homeassistant/binary_sensor/py_{board}_{name}/config", json.dumps(config), qos=1,
                       retain=True)


def on_message(client, _userdata, message):
    name = message.topic[len(base) + 1:-len("/set")]
    payload = message.payload.decode(errors="replace")
    if not name.startswith("relay") or payload not in ("ON", "OFF"):
        return
    n = int(name[len("relay"):])
    relays.switch(n, payload == "ON")
    client.publish(f"{base}/{name}", "ON" if relays.is_on(n) else "OFF", qos=1, retain=True)


client = mqtt.Client(client_id=f"py-{board}")
client.will_set(f"{base}/status", "offline", qos=1, retain=True)
client.on_connect = on_connect
client.on_message = on_message
client.connect("127.0.0.1", port)
client.loop_start()

levels = {}
seq = 0
next_reading = time.monotonic()
started = time.monotonic()
flips = {16: (5.0, 0), 17: (7.0, 0)}  # the world outside: period, flips so far
while not stopping:
    now = time.monotonic()
    for pin, (period, done) in flips.items():
        if now - started >= period * (done + 1):
            korvane.virtual.setGpioInput(pin, (done + 1) % 2)
            flips[pin] = (period, done + 1)
    for name, gpio in pins.items():
        level = gpio.value
        if levels.get(name) != level:
            levels[name] = level
            client.publish(f"{base}/{name}", "ON" if level else "OFF", qos=1, retain=True)
    if now >= next_reading:
        next_reading += 1.0
        stamp = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
        for name, read in sensors.items():
            seq += 1
            value = read()
            client.publish(f"{base}/{name}", json.dumps({"time": stamp, "value": value, "unit": units[name],
                                                         "seq": seq}), qos=1, retain=True)
    time.sleep(0.01)

client.publish(f"{base}/status", "offline", qos=1, retain=True).wait_for_publish()
client.loop_stop()
client.disconnect()
