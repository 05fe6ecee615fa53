"""Real edges: answers the edge guest's "@@ pulse N" lines with QMP
system_powerdown (one press of -M virt's power button, a ~100 ms pulse on
PL061 line 3) until the guest halts, then reads its checks.

    edges.py SOCKET CONSOLE_LOG SECONDS QEMU_PID

Exit status 0 when every check of the guest passed, 1 otherwise.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qmp import Qmp, console_text  # noqa: E402


def drive(sock, console, seconds, pid):
    deadline = time.monotonic() + seconds
    qmp = Qmp(sock, deadline, pid)
    pressed = 0
    while "@@ halt" not in console_text(console):
        if time.monotonic() > deadline:
            print(f"edges.py: the guest did not halt within {seconds:.0f} s", file=sys.stderr)
            qmp.command("quit")
            return 1
        asked = [int(n) for n in re.findall(r"@@ pulse (\d+)", console_text(console))]
        if asked and max(asked) > pressed:
            pressed += 1
            qmp.command("system_powerdown")
        time.sleep(0.05)
    try:
        qmp.command("quit")
    except (OSError, EOFError):
        pass  # the guest's poweroff ended QEMU already
    return 0


def check(console):
    text = console_text(console).replace("\r", "")
    m = re.search(r"^@@ begin edges\n(.*?)^@@ end edges status (\d+)$", text, re.S | re.M)
    summary = re.search(r"^edges: (\d+) passed, (\d+) failed, (\d+) pulses$", m.group(1), re.M) if m else None
    if not summary:
        print("edges.py: the edge guest did not run to its end", file=sys.stderr)
        return 1
    for line in m.group(1).splitlines():
        if line.startswith(("FAIL", "note")):
            print(f"kernel: {line}")
    ok = summary.group(2) == "0" and m.group(2) == "0" and int(summary.group(1)) > 0
    print(f"kernel: real edges: {summary.group(1)} passed, {summary.group(2)} failed, {summary.group(3)} presses")
    return 0 if ok else 1


def main():
    sock, console, seconds, pid = sys.argv[1:5]
    try:
        status = drive(sock, console, float(seconds), int(pid))
    except (OSError, EOFError, RuntimeError) as e:
        print(f"edges.py: {e}", file=sys.stderr)
        status = 1
    return check(console) or status


if __name__ == "__main__":
    sys.exit(main())
