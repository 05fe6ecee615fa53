"""Drives `korvane serve` in the sabrelite guest (tests/kernel/serve_init)
from the host: sets the tmp105's temperature through QMP, watches the
board's messages at the broker (mosquitto_sub -v writes them to MESSAGES)
and reads GPIO5's data register, where the rule's output (GPIO5_IO02) is
bit 2.

    serve.py SOCKET CONSOLE_LOG MESSAGES SECONDS QEMU_PID

At 25 °C the reading 25.0 arrives and the output is off; at 35 °C the
reading 35.0 arrives and the rule switches the output on; back at 25 °C it
is off again. Each step waits for what it checks, within SECONDS for the
whole run. Prints one line per check; exit status 0 when all passed, then
QEMU is told to quit in any case.
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qmp import GPIO5_DR, Qmp, console_text  # noqa: E402

SENSOR = "kernel/sabrelite/air"
OUTPUT = "kernel/sabrelite/vent"
BIT = 1 << 2  # GPIO5_IO02, pin 130


class Run:
    def __init__(self, sock, messages, seconds, pid):
        self.deadline = time.monotonic() + seconds
        self.seconds = seconds
        self.qmp = Qmp(sock, self.deadline, pid)
        self.messages = messages
        self.seen = 0  # the messages looked at for readings

    def until(self, what, found):
        """Calls found() until it gives something other than None; fails
        at the deadline or when QEMU has ended."""
        while True:
            result = found()
            if result is not None:
                return result
            try:
                self.qmp.command("query-status")
            except (OSError, EOFError) as e:
                raise RuntimeError(f"{what}: QEMU ended ({e})") from None
            if time.monotonic() > self.deadline:
                raise TimeoutError(f"{what}: not within {self.seconds:.0f} s")
            time.sleep(0.1)

    def lines(self):
        with open(self.messages, encoding="utf-8", errors="replace") as f:
            return [line.partition(" ")[::2] for line in f.read().split("\n")[:-1]]  # whole lines only

    def reading(self, degrees):
        """The next reading of the sensor after the last one found here
        that is degrees."""
        def wanted(payload):
            try:
                return json.loads(payload)["value"] == degrees
            except (ValueError, KeyError, TypeError):
                return False

        def next_one():
            lines = self.lines()
            for i in range(self.seen, len(lines)):
                topic, payload = lines[i]
                if topic == SENSOR and wanted(payload):
                    self.seen = i + 1
                    return payload
            return None
        return self.until(f"the reading {degrees} at {SENSOR}", next_one)

    def register(self):
        words = self.qmp.command("human-monitor-command", **{"command-line": f"xp /1wx {GPIO5_DR:#x}"})
        return int(words.split(":")[1].split()[0], 16)

    def output(self, on):
        state = "ON" if on else "OFF"
        def current():  # the output's last state at the broker
            states = [payload for topic, payload in self.lines() if topic == OUTPUT]
            return True if states and states[-1] == state else None

        def driven():  # the data register, once the line is as the state says
            dr = self.register()
            return dr if bool(dr & BIT) == on else None
        self.until(f"the state {state} at {OUTPUT}", current)
        return self.until(f"GPIO5_IO02 {'set' if on else 'cleared'} in the data register", driven)

    def temperature(self, millidegrees):
        self.qmp.command("qom-set", path="/machine/peripheral/sensor", property="temperature", value=millidegrees)


def drive(run):
    run.temperature(25000)
    run.qmp.command("cont")
    print(f"ok serve: at 25 °C the broker has {SENSOR} {run.reading(25.0)}")
    print(f"ok serve: the output is off: GPIO5_DR {run.output(False):#010x}")
    run.temperature(35000)
    print(f"ok serve: at 35 °C the broker has {SENSOR} {run.reading(35.0)}")
    print(f"ok serve: the rule switched the output on: GPIO5_DR {run.output(True):#010x}")
    run.temperature(25000)
    run.reading(25.0)
    print(f"ok serve: back at 25 °C the rule switched it off: GPIO5_DR {run.output(False):#010x}")


def main():
    sock, console, messages, seconds, pid = sys.argv[1:6]
    run = None
    try:
        run = Run(sock, messages, float(seconds), int(pid))
        drive(run)
        status = 0
    except (OSError, EOFError, RuntimeError, TimeoutError) as e:
        print(f"FAIL serve: {e}", file=sys.stderr)
        status = 1
    if run is not None:
        try:
            run.qmp.command("quit")
        except (OSError, EOFError, RuntimeError):
            pass  # QEMU closed the monitor as it quit
        run.qmp.close()
    text = console_text(console)
    if "@@ serve starting" not in text:
        print("FAIL serve: the guest did not start korvane serve", file=sys.stderr)
    # The guest's last look at the process's peak resident memory.
    peaks = re.findall(r"@@ serve VmHWM:\s*(\d+) kB", text)
    if peaks:
        print(f"kernel: korvane serve's peak memory on the guest (VmHWM): {peaks[-1]} kB")
    return status


if __name__ == "__main__":
    sys.exit(main())
