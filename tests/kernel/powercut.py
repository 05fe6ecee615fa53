"""Power cuts on ext4: one round of the guest, then the check of its disk.

    powercut.py cut SOCKET CONSOLE_LOG SECONDS QEMU_PID SEED
        waits until the guest writes rows, lets it write for a random while
        (from SEED) and cuts the power with QMP quit
    powercut.py check CONSOLE_LOG ROWS_CSV LOG_CSV
        every row acknowledged on the console is in the files read back from
        the disk, and every line is a whole row
    powercut.py full CONSOLE_LOG ROWS_CSV LOG_CSV
        on the full disk the writer stopped at a refused row with the cause,
        its file holds the rows acknowledged, whole; korvane log kept the
        rows the disk refused and wrote them all once there was room

Exit status 0 when all is well, 1 otherwise (the reason on standard error).
"""
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qmp import Qmp, console_text  # noqa: E402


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


def whole_rows(data, pattern, name, problems):
    """The lines of data that match pattern; a problem for any other."""
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        problems.append(f"{name} ends inside a row: {lines[-1][:60]!r}")
    matches = []
    for line in lines[:-1]:
        m = re.fullmatch(pattern, line)
        if not m:
            problems.append(f"{name}: malformed line {line[:60]!r}")
            break
        matches.append(m)
    return matches


def section(text, name):
    m = re.search(rf"@@ begin {name}\r?\n(.*?)@@ end {name} status (\d+)", text, re.S)
    return (m.group(1), int(m.group(2))) if m else ("", None)


def full(console, rows_csv, log_csv):
    text = console_text(console)
    problems = []
    output, status = section(text, "full-csv")
    acked = acknowledged(output, r"@@ full (\d+)")
    # ext4 refuses a row whole (ENOSPC) or takes part of it (a short write).
    refused = re.search(r"powercut-writer: row (\d+): write /full/rows.csv: "
                        r"(No space left on device|only \d+ of \d+ bytes)\r?\n", output)
    if status != 1 or not refused or int(refused.group(1)) != acked + 1:
        problems.append(f"the writer did not stop at a refused row with its cause: status {status}, {output[-200:]!r}")
    rows = whole_rows(read(rows_csv), rb'"(\d+)";"row";"x{100}";', "full rows.csv", problems)
    if [int(m.group(1)) for m in rows] != list(range(1, acked + 1)):
        problems.append(f"full rows.csv: not the {acked} rows acknowledged")

    output, status = section(text, "full-log")
    closing = re.fullmatch(r"(\d+)\r?\n(\d+)\r?\n(\d+)\r?\n", output)
    if not closing or closing.group(1) != "8" or int(closing.group(2)) < 1 or closing.group(3) != "0":
        problems.append(f"korvane log: not 8 rows written, some kept, none lost: {output!r}")
    log = whole_rows(read(log_csv), rb'"(time|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";"(temp)?";', "full log.csv", problems)
    stamps = [m.group(1) for m in log]
    if stamps[:1] != [b"time"] or len(stamps) != 9 or stamps[1:] != sorted(set(stamps[1:])):
        problems.append(f"full log.csv: not the header and 8 rows in order: {stamps!r}")
    if text.count("korvane log: write /full/log.csv failed (") != 1 or text.count("accepts rows again") != 1:
        problems.append("korvane log: the full disk was not told once when it began and once when it ended")

    print(f"the writer stopped at row {acked + 1} ({refused.group(2) if refused else '?'}); korvane log wrote 8 rows, "
          f"{closing.group(2) if closing else '?'} of them kept while the disk was full")
    for p in problems:
        print(f"powercut.py: {p}", file=sys.stderr)
    return 1 if problems else 0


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
    if sys.argv[1] == "full":
        return full(*sys.argv[2:5])
    return check(*sys.argv[2:5])


if __name__ == "__main__":
    sys.exit(main())
