"""Power cuts on ext4: one round of the guest, then the check of its disk.

    powercut.py cut SOCKET CONSOLE_LOG SECONDS QEMU_PID SEED
        waits until the guest writes rows, queues mail and has a row
        acknowledged by the broker, lets it go on for a random while (from
        SEED) and cuts the power with QMP quit
    powercut.py check CONSOLE_LOG DISK_DIR HOST_KORVANE SAVED_DIR
        on the disk's files read back into DISK_DIR: every row acknowledged on
        the console is there, and every line is a whole row; every message
        acknowledged is in the outbox whole, the outbox (HOST_KORVANE mail)
        lists it and its flush sends every message to the SMTP server saving
        into SAVED_DIR; mqtt.csv.acked is a whole text korvane log wrote, of a
        row in mqtt.csv, and not older than the one before the last seen
    powercut.py full CONSOLE_LOG ROWS_CSV LOG_CSV
        on the full disk the writer stopped at a refused row with the cause,
        its file holds the rows acknowledged, whole; korvane log kept the
        rows the disk refused and wrote them all once there was room

Exit status 0 when all is well, 1 otherwise (the reason on standard error).
"""
import json
import os
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qmp import Qmp, console_text  # noqa: E402


def cut(sock, console, seconds, pid, seed):
    deadline = time.monotonic() + seconds
    qmp = Qmp(sock, deadline, pid)
    # The first rows, the first message queued and the first row the broker
    # acknowledged mark the start; then the power goes at a random moment
    # within the next six seconds (korvane log adds a row a second).
    started = [r"@@ csv \d+", r"row 1", r"@@ mail 1\r?\n", r"@@ acked \d+"]
    while not all(re.search(p, console_text(console)) for p in started):
        if time.monotonic() > deadline:
            missing = [p for p in started if not re.search(p, console_text(console))]
            print(f"powercut.py: the guest did not start all its writers in time: no {missing}", file=sys.stderr)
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
    """The file's bytes; none when the disk has no such file."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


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


def rows_and_log(text, disk, problems):
    """The CSV writer's rows.csv and korvane log's log.csv."""
    csv_acked = acknowledged(text, r"@@ csv (\d+)")
    log_acked = acknowledged(text, r"\rrow (\d+)")

    rows = read(os.path.join(disk, "rows.csv"))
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

    log = read(os.path.join(disk, "log.csv"))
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
    return (f"csv writer: {csv_acked} rows acknowledged, {len(numbers)} on the disk; "
            f"korvane log: {log_acked} acknowledged, {len(stamps)} on the disk")


def korvane_mail(korvane, *arguments):
    """korvane mail's exit status and its --json output (None when it printed none)."""
    done = subprocess.run([korvane, "mail", *arguments, "--json"], capture_output=True, text=True, timeout=120)
    try:
        return done.returncode, json.loads(done.stdout), done.stderr
    except ValueError:
        return done.returncode, None, done.stderr


def outbox(text, disk, korvane, saved, problems):
    """The spool korvane mail --queue filled: each message acknowledged is
    listed whole, none is damaged, and a flush sends them all."""
    acked = acknowledged(text, r"@@ mail (\d+)\r?\n")
    spool = os.path.join(disk, "spool")
    status, listed, errors = korvane_mail(korvane, "--list", spool)
    if status != 0 or listed is None:
        problems.append(f"outbox: --list failed ({status}): {errors.strip()}")
        return f"outbox: {acked} acknowledged, not listed"
    whole, damaged = [], []
    for entry in listed["messages"]:
        m = re.fullmatch(r"powercut (\d+)", entry["subject"])
        if entry["last_reason"].startswith("damaged spool file") or not m or entry["to"] != ["me@example.com"]:
            damaged.append(entry)
        else:
            whole.append(int(m.group(1)))
    if damaged:
        problems.append(f"outbox: {len(damaged)} spool files are not whole messages, the first: {damaged[0]}")
    lost = sorted(set(range(1, acked + 1)) - set(whole))
    if lost or len(whole) != len(set(whole)):
        problems.append(f"outbox: acknowledged and not in the spool: {lost}; listed: {sorted(whole)}")

    before = set(os.listdir(saved))
    status, counts, errors = korvane_mail(korvane, "--flush", spool, "--now")
    sent = {}
    for name in sorted(set(os.listdir(saved)) - before):
        if name.endswith(".eml"):
            message = read(os.path.join(saved, name))
            m = re.search(rb"^Subject: powercut (\d+)\r?$", message, re.M)
            number = int(m.group(1)) if m else 0
            if not m or not re.search(rb"^message %d\r?$" % number, message, re.M):
                problems.append(f"outbox: the server got a message not as queued: {message[-200:]!r}")
            sent[number] = sent.get(number, 0) + 1
    if status != 0 or counts != {"sent": len(whole), "kept": 0, "failed": 0} or sorted(sent) != sorted(whole) \
            or any(n != 1 for n in sent.values()):
        problems.append(f"outbox: the flush did not send each message once ({status}, {counts}): "
                        f"sent {sorted(sent)}, listed {sorted(whole)}; {errors.strip()}")
    status, left, errors = korvane_mail(korvane, "--list", spool)
    if status != 0 or left != {"messages": []}:
        problems.append(f"outbox: the spool is not empty after the flush ({status}): {left} {errors.strip()}")
    return (f"outbox: {acked} messages acknowledged, {len(whole)} in the spool, {len(lost)} lost, "
            f"{len(damaged)} malformed, {len(sent)} sent by the flush")


def acked_offset(text, disk, problems):
    """mqtt.csv.acked: a text korvane log wrote ("SEQ OFFSET", OFFSET after
    row SEQ of mqtt.csv), never torn, never past the file's last whole row, and
    not older than the text before the last one the guest saw."""
    seen = [int(n) for n in re.findall(r"@@ acked (\d+) \d+\r?\n", text)]
    floor = seen[-2] if len(seen) > 1 else 0
    csv = read(os.path.join(disk, "mqtt.csv"))
    lines = csv.split(b"\r\n")
    ends, at = [], 0
    for line in lines[:-1]:
        at += len(line) + 2
        ends.append(at)
    rows = whole_rows(csv, rb'"(time|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";"(temp)?";', "mqtt.csv", problems)
    if rows[:1] and rows[0].group(1) != b"time":
        problems.append("mqtt.csv: no header row")
    path = os.path.join(disk, "mqtt.csv.acked")
    if not os.path.exists(path):
        if floor > 0:
            problems.append(f"mqtt.csv.acked: gone, after row {floor} was acknowledged")
        return f"korvane log --mqtt: no row acknowledged on the disk, {len(seen)} texts seen, lost {floor}, malformed 0"
    body = read(path)
    m = re.fullmatch(rb"(\d+) (\d+)\n", body)
    if not m:
        problems.append(f"mqtt.csv.acked: torn: {body[:60]!r}")
        return f"korvane log --mqtt: {len(seen)} texts seen, lost ?, malformed 1"
    seq, offset = int(m.group(1)), int(m.group(2))
    # ends[0] is the header's end; ends[n] the end of row n.
    if seq < 1 or seq >= len(ends) or ends[seq] != offset:
        problems.append(f"mqtt.csv.acked: {seq} {offset} is not the end of a row of mqtt.csv "
                        f"({len(ends) - 1} rows, ends {ends[-3:]})")
    if seq < floor:
        problems.append(f"mqtt.csv.acked: row {seq} on the disk, row {floor} was acknowledged before the last seen")
    return (f"korvane log --mqtt: row {seq} acknowledged on the disk of {len(ends) - 1} rows, last seen {seen[-1] if seen else 0}, "
            f"lost {max(0, floor - seq)}, malformed 0")


def check(console, disk, korvane, saved):
    text = console_text(console)
    problems = []
    print("; ".join([rows_and_log(text, disk, problems), outbox(text, disk, korvane, saved, problems),
                     acked_offset(text, disk, problems)]))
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
    return check(*sys.argv[2:6])


if __name__ == "__main__":
    sys.exit(main())
