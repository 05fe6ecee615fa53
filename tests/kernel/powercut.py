"""Power cuts on ext4: one round of the guest, then the check of its disk.

    powercut.py cut SOCKET CONSOLE_LOG SECONDS QEMU_PID SEED
        waits until the guest writes rows, lets it write for a random while
        (from SEED) and cuts the power with QMP quit
    powercut.py check CONSOLE_LOG ROWS_CSV LOG_CSV
        every row acknowledged on the console is in the files read back from
        the disk, and every line is a whole row

Exit status 0 when all is well, 1 otherwise (the reason on standard error).
"""
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qmp import Qmp  # noqa: E402


def console_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


def cut(sock, console, seconds, pid, seed):
    deadline = time.monotonic() + seconds
    qmp = Qmp(sock, deadline, pid)
    # The first rows mark the start; then the power goes at a random moment
    # within the next six seconds (korvane log adds a row a second).
    while not re.search(r"@@ csv \d+", console_text(console)) or "row 1" not in console_text(console):
        if time.monotonic() > deadline:
            print("powercut.py: the guest wrote no rows in time", file=sys.stderr)
            qmp.command("quit")
            return 1
        time.sleep(0.05)
    time.sleep(random.Random(seed).uniform(1.0, 6.0))
    try:
        qmp.command("quit")
    except EOFError:
        pass  # QEMU closed the monitor as it quit
    return 0


def acknowledged(text, pattern):
    numbers = [int(n) for n in re.findall(pattern, text)]
    return max(numbers) if numbers else 0


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(console, rows_csv, log_csv):
    text = console_text(console)
    problems = []
    csv_acked = acknowledged(text, r"@@ csv (\d+)")
    log_acked = acknowledged(text, r"\rrow (\d+)")

    rows = read(rows_csv)
    lines = rows.split(b"\r\n")
    if lines[-1] != b"":
        problems.append(f"rows.csv ends inside a row: {lines[-1][:60]!r}")
    numbers = []
    for line in lines[:-1]:
        m = re.fullmatch(rb'"(\d+)";"row";"x{100}";', line)
        if not m:
            problems.append(f"rows.csv: malformed line {line[:60]!r}")
            break
        numbers.append(int(m.group(1)))
    if numbers != list(range(1, len(numbers) + 1)):
        problems.append("rows.csv: rows missing or out of order")
    if len(numbers) < csv_acked:
        problems.append(f"rows.csv: {csv_acked} rows acknowledged, {len(numbers)} on the disk")

    log = read(log_csv)
    lines = log.split(b"\r\n")
    if lines[-1] != b"":
        problems.append(f"log.csv ends inside a row: {lines[-1][:60]!r}")
    body = lines[:-1]
    if body and body[0] != b'"time";"temp";':
        problems.append(f"log.csv: no header row: {body[0][:60]!r}")
    stamps = body[1:]
    for line in stamps:
        if not re.fullmatch(rb'"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d";"";', line):
            problems.append(f"log.csv: malformed line {line[:60]!r}")
            break
    if len(stamps) < log_acked:
        problems.append(f"log.csv: {log_acked} rows acknowledged, {len(stamps)} on the disk")

    print(f"csv writer: {csv_acked} rows acknowledged, {len(numbers)} on the disk; "
          f"korvane log: {log_acked} acknowledged, {len(stamps)} on the disk")
    for p in problems:
        print(f"powercut.py: {p}", file=sys.stderr)
    return 1 if problems else 0


def main():
    if sys.argv[1] == "cut":
        sock, console, seconds, pid, seed = sys.argv[2:7]
        try:
            return cut(sock, console, float(seconds), int(pid), int(seed))
        except (OSError, EOFError, RuntimeError) as e:
            print(f"powercut.py: {e}", file=sys.stderr)
            return 1
    return check(*sys.argv[2:5])


if __name__ == "__main__":
    sys.exit(main())
