"""Drives one boot of the emulated board through QEMU's QMP socket.

    qmp.py SOCKET CONSOLE_LOG SECONDS TEMPERATURE_MILLIDEGREES QEMU_PID

QEMU waits stopped (-S) until the sensor's temperature is set (its reset
clears it), then runs. When the guest's /init has printed "@@ halt" and the
kernel has halted, the GPIO5 data and direction registers are read with the
monitor's xp and printed as "gpio5_dr 0x..." and "gpio5_gdir 0x...", and QEMU
is told to quit. Exit status 0 when the
guest halted, 1 on time-out (QEMU is still told to quit), 2 when QEMU ended
early (a kernel panic reboots, and -no-reboot ends QEMU).
"""
import json
import os
import socket
import sys
import time

GPIO5_DR = 0x020AC000


class Qmp:
    def __init__(self, path, deadline, pid):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                os.kill(pid, 0)  # QEMU that ended at start raises here
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(max(1.0, deadline - time.monotonic()))
        self.reader = self.sock.makefile("r")
        self.reader.readline()  # the greeting
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            line = self.reader.readline()
            if not line:
                raise EOFError("QEMU closed the monitor")
            reply = json.loads(line)
            if "error" in reply:
                raise RuntimeError(f"{name}: {reply['error']}")
            if "return" in reply:
                return reply["return"]

    def close(self):
        self.reader.close()
        self.sock.close()


def console_text(path):
    """The guest's console so far ("" before QEMU has created it)."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


def halted(console):
    try:
        with open(console, "rb") as f:
            text = f.read()
    except OSError:
        return False
    return b"@@ halt" in text and b"reboot: System halted" in text


def main():
    path, console = sys.argv[1], sys.argv[2]
    seconds, millidegrees, pid = float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    deadline = time.monotonic() + seconds
    try:
        qmp = Qmp(path, deadline, pid)
        qmp.command("qom-set", path="/machine/peripheral/sensor", property="temperature", value=millidegrees)
        qmp.command("cont")
        while not halted(console):
            if time.monotonic() > deadline:
                print(f"qmp.py: the guest did not halt within {seconds:.0f} s", file=sys.stderr)
                qmp.command("quit")
                return 1
            time.sleep(0.1)
        words = qmp.command("human-monitor-command", **{"command-line": f"xp /2wx {GPIO5_DR:#x}"})
        dr, gdir = words.split(":")[1].split()
        print("gpio5_dr", dr)
        print("gpio5_gdir", gdir)
        qmp.command("quit")
        qmp.close()
        return 0
    except (OSError, EOFError, RuntimeError) as e:
        print(f"qmp.py: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
