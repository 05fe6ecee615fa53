"""Mails per second to a local aiosmtpd server (tests/mail_server.py).

1. One client sends 200 small mails (bench/mail_rate, one korvane_smtp, one
   connection per mail): the wall time per mail, and whether it stays the
   same from the first mails to the last.
2. One process per mail: bench/mail_rate sending one mail against curl sending
   the same small message, interleaved, same server, same run.

Usage: /usr/bin/python3 bench/mail_rate.py [BUILD_DIR]
BUILD_DIR holds (or gets) a Release build with -DKORVANE_BUILD_BENCH=ON
(default: build-bench). Run with Debian's python3: the server needs
python3-aiosmtpd.
"""
import os
import statistics
import subprocess
import tempfile
import time

from local_mail import LOGIN, PASSWORD, RECIPIENT, ROOT, SENDER, build_dir, check_saved, server

BUILD = build_dir()
MAILS = 200
PROCESSES = 30


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DKORVANE_BUILD_TESTS=OFF",
                    "-DKORVANE_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "mail_rate", "-j2"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "bench", "mail_rate")


def wall(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    binary = build()
    with tempfile.TemporaryDirectory() as tmp:
        saved = os.path.join(tmp, "saved")
        os.mkdir(saved)
        message = os.path.join(tmp, "message.txt")
        with open(message, "w") as f:
            f.write("From: <%s>\r\nTo: <%s>\r\nSubject: Reading\r\n\r\nHello,\r\ntoday's reading is 1650 mV.\r\n"
                    % (SENDER, RECIPIENT))
        with server(saved) as port:
            client = [binary, "127.0.0.1", port, LOGIN, PASSWORD, SENDER, RECIPIENT]
            curl = ["curl", "-sS", "--url", "smtp://127.0.0.1:" + port, "--mail-from", SENDER, "--mail-rcpt",
                    RECIPIENT, "--user", LOGIN + ":" + PASSWORD, "--login-options", "AUTH=LOGIN", "-T", message]

            start = time.perf_counter()
            out = subprocess.run(client + [str(MAILS)], check=True, capture_output=True, text=True).stdout
            total = time.perf_counter() - start
            per_mail = [int(line) / 1000.0 for line in out.split()]

            processes = {"korvane (mail_rate 1)": [], "curl": []}
            for _ in range(PROCESSES):  # interleaved, so load from elsewhere hits both alike
                processes["korvane (mail_rate 1)"].append(wall(client + ["1"]))
                processes["curl"].append(wall(curl))
            check_saved(saved, MAILS + 2 * PROCESSES)

    print("one client, %d small mails: %.1f mails/s (%.2f s in all)" % (MAILS, MAILS / total, total))
    print("  per mail: median %.2f ms, first 20 %.2f ms, last 20 %.2f ms (medians)"
          % (statistics.median(per_mail), statistics.median(per_mail[:20]), statistics.median(per_mail[-20:])))
    print("one process per mail, %d each, median wall time:" % PROCESSES)
    medians = {name: statistics.median(times) * 1000 for name, times in processes.items()}
    for name, ms in medians.items():
        print("  %-22s %7.2f ms   %6.1f mails/s" % (name, ms, 1000 / ms))
    print("  korvane / curl wall time per mail: %.2f" % (medians["korvane (mail_rate 1)"] / medians["curl"]))


main()
