"""Sends one 5 MiB attachment to a local aiosmtpd server with the mail_send
example, with curl (SMTP upload, AUTH LOGIN, MIME attachment) and with
Python's smtplib/email, and prints each client's CPU time and peak memory and
the ratios. Also sends 1 MiB with mail_send to show that its peak memory does
not grow with the attachment.

Usage: /usr/bin/python3 bench/mail_send_compare.py [BUILD_DIR]
BUILD_DIR holds a Release build of mail_send (default: build-bench, made if
missing). Run with Debian's python3: the server needs python3-aiosmtpd.
"""
import os
import statistics
import subprocess
import sys
import tempfile

from local_mail import LOGIN, PASSWORD, PYTHON, RECIPIENT, ROOT, SENDER, build_dir, check_saved, server

BUILD = build_dir()
RUNS = 7

SMTPLIB_CLIENT = r"""
import smtplib, sys
from email.message import EmailMessage
port, login, password, sender, to, path = sys.argv[1:]
msg = EmailMessage()
msg["From"], msg["To"], msg["Subject"] = sender, to, "Readings"
msg.set_content("Hello,\ntoday's readings are attached.\n")
with open(path, "rb") as f:
    msg.add_attachment(f.read(), maintype="application", subtype="octet-stream", filename="readings.bin")
with smtplib.SMTP("127.0.0.1", int(port)) as s:
    s.ehlo()
    s.user, s.password = login, password
    s.auth("LOGIN", s.auth_login)
    s.send_message(msg)
"""


def build():
    binary = os.path.join(BUILD, "mail_send")
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DKORVANE_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "mail_send", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    return binary


def measure(argv, tmp):
    """Runs argv; returns (CPU seconds, peak RSS in KiB) of that process.

    The client runs under /usr/bin/time, which reports its peak RSS: a child
    forked straight from this Python process would inherit Python's own RSS as
    its high-water mark. The CPU time comes from wait4 on time, which includes
    the client it waited for, in microseconds.
    """
    report = os.path.join(tmp, "time.out")
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode, err.decode(errors="replace")))
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return usage.ru_utime + usage.ru_stime, peak


def main():
    binary = build()
    with tempfile.TemporaryDirectory() as tmp:
        saved = os.path.join(tmp, "saved")
        os.mkdir(saved)
        with server(saved) as port:
            files = {}
            for mib in (1, 5):
                files[mib] = os.path.join(tmp, "attachment-%d.bin" % mib)
                with open(files[mib], "wb") as f:
                    f.write(os.urandom(mib * 1024 * 1024))
            big = files[5]
            clients = {
                "korvane mail_send": [binary, "127.0.0.1", port, LOGIN, PASSWORD, SENDER, RECIPIENT, big],
                "curl": ["curl", "-sS", "--url", "smtp://127.0.0.1:" + port, "--mail-from", SENDER,
                         "--mail-rcpt", RECIPIENT, "--user", LOGIN + ":" + PASSWORD, "--login-options", "AUTH=LOGIN",
                         "-H", "Subject: Readings", "-H", "From: <%s>" % SENDER, "-H", "To: <%s>" % RECIPIENT,
                         "-F", "=Hello, today's readings are attached.;type=text/plain",
                         "-F", "=@%s;encoder=base64;type=application/octet-stream" % big],
                "python smtplib": [PYTHON, "-c", SMTPLIB_CLIENT, port, LOGIN, PASSWORD, SENDER, RECIPIENT, big],
            }
            results = {name: [] for name in clients}
            for _ in range(RUNS):  # interleaved, so load from elsewhere hits all alike
                for name, argv in clients.items():
                    results[name].append(measure(argv, tmp))
            small = [measure(clients["korvane mail_send"][:-1] + [files[1]], tmp) for _ in range(RUNS)]
            check_saved(saved, RUNS * (len(clients) + 1))

    def cpu(rs):
        return statistics.median(r[0] for r in rs)

    def rss(rs):
        return max(r[1] for r in rs)

    print("one 5 MiB attachment, %d runs each, median CPU time (user+sys), largest peak RSS" % RUNS)
    for name, rs in results.items():
        print("  %-18s CPU %7.1f ms   peak RSS %7d KiB" % (name, cpu(rs) * 1000, rss(rs)))
    k = results["korvane mail_send"]
    for peer in ("curl", "python smtplib"):
        print("  korvane / %-15s CPU %.2f   peak RSS %.2f" % (peer, cpu(k) / cpu(results[peer]),
                                                           rss(k) / rss(results[peer])))
    print("  korvane peak RSS, 1 MiB vs 5 MiB attachment: %d KiB vs %d KiB" % (rss(small), rss(k)))


main()
