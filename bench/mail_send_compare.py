"""Sends one 5 MiB attachment to a local aiosmtpd server with the mail_send
example, with curl (SMTP upload, AUTH LOGIN, MIME attachment) and with
Python's smtplib/email, over plain TCP and over STARTTLS (curl --ssl-reqd,
certificates checked against a test CA made with tests/make_certs.sh), and
prints each client's CPU time and peak memory and the ratios. Also sends
1 MiB with mail_send to show that its peak memory does not grow with the
attachment.

Usage: /usr/bin/python3 bench/mail_send_compare.py [BUILD_DIR]
BUILD_DIR holds a Release build of mail_send (default: build-bench, made if
missing). Run with Debian's python3: the server needs python3-aiosmtpd.
"""
import os
import statistics
import subprocess
import sys
import tempfile

from local_mail import LOGIN, PASSWORD, PYTHON, RECIPIENT, ROOT, SENDER, build_dir, check_saved, servers

BUILD = build_dir()
RUNS = 7

SMTPLIB_CLIENT = r"""
import smtplib, sys
from email.message import EmailMessage
import ssl
port, login, password, sender, to, path, ca = sys.argv[1:]
msg = EmailMessage()
msg["From"], msg["To"], msg["Subject"] = sender, to, "Readings"
msg.set_content("Hello,\ntoday's readings are attached.\n")
with open(path, "rb") as f:
    msg.add_attachment(f.read(), maintype="application", subtype="octet-stream", filename="readings.bin")
with smtplib.SMTP("localhost", int(port)) as s:
    s.ehlo()
    if ca:
        s.starttls(context=ssl.create_default_context(cafile=ca))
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


def measure(argv, tmp, env=None):
    """Runs argv; returns (CPU seconds, peak RSS in KiB) of that process.

    The client runs under /usr/bin/time, which reports its peak RSS: a child
    forked straight from this Python process would inherit Python's own RSS as
    its high-water mark. The CPU time comes from wait4 on time, which includes
    the client it waited for, in microseconds.
    """
    report = os.path.join(tmp, "time.out")
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=dict(os.environ, **(env or {})))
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
    env = {"MAIL_PASSWORD": PASSWORD}  # mail_send takes no password argument
    with tempfile.TemporaryDirectory() as tmp:
        saved = os.path.join(tmp, "saved")
        os.mkdir(saved)
        certs = os.path.join(tmp, "certs")
        subprocess.run(["bash", os.path.join(ROOT, "tests", "make_certs.sh"), certs], check=True)
        ca = os.path.join(certs, "ca.pem")
        tls = "starttls,%s/server.pem,%s/server.key" % (certs, certs)
        with servers(saved, ["plain", tls]) as port_list:
            ports = dict(zip(("plain", "starttls"), port_list))
            files = {}
            for mib in (1, 5):
                files[mib] = os.path.join(tmp, "attachment-%d.bin" % mib)
                with open(files[mib], "wb") as f:
                    f.write(os.urandom(mib * 1024 * 1024))

            def clients(transport, path):
                port = ports[transport]
                secure = transport == "starttls"
                mail_send = [binary] + (["-s", "starttls", "-c", ca] if secure else [])
                curl_tls = ["--ssl-reqd", "--cacert", ca] if secure else []
                return {
                    "korvane mail_send": mail_send + ["localhost", port, LOGIN, SENDER, RECIPIENT, path],
                    "curl": ["curl", "-sS", "--url", "smtp://localhost:" + port] + curl_tls +
                            ["--mail-from", SENDER, "--mail-rcpt", RECIPIENT, "--user", LOGIN + ":" + PASSWORD,
                             "--login-options", "AUTH=LOGIN",
                             "-H", "Subject: Readings", "-H", "From: <%s>" % SENDER, "-H", "To: <%s>" % RECIPIENT,
                             "-F", "=Hello, today's readings are attached.;type=text/plain",
                             "-F", "=@%s;encoder=base64;type=application/octet-stream" % path],
                    "python smtplib": [PYTHON, "-c", SMTPLIB_CLIENT, port, LOGIN, PASSWORD, SENDER, RECIPIENT, path,
                                       ca if secure else ""],
                }

            results, small = {}, {}
            for transport in ("plain", "starttls"):
                big = clients(transport, files[5])
                results[transport] = {name: [] for name in big}
                for _ in range(RUNS):  # interleaved, so load from elsewhere hits all alike
                    for name, argv in big.items():
                        results[transport][name].append(measure(argv, tmp, env))
                one = clients(transport, files[1])["korvane mail_send"]
                small[transport] = [measure(one, tmp, env) for _ in range(RUNS)]
            check_saved(saved, 2 * RUNS * (len(big) + 1))

    def cpu(rs):
        return statistics.median(r[0] for r in rs)

    def rss(rs):
        return max(r[1] for r in rs)

    print("one 5 MiB attachment, %d runs each, median CPU time (user+sys), largest peak RSS" % RUNS)
    for transport in ("plain", "starttls"):
        print("%s:" % ("plain TCP" if transport == "plain" else "STARTTLS (curl --ssl-reqd)"))
        r = results[transport]
        for name, rs in r.items():
            print("  %-18s CPU %7.1f ms   peak RSS %7d KiB" % (name, cpu(rs) * 1000, rss(rs)))
        k = r["korvane mail_send"]
        for peer in ("curl", "python smtplib"):
            print("  korvane / %-15s CPU %.2f   peak RSS %.2f" % (peer, cpu(k) / cpu(r[peer]), rss(k) / rss(r[peer])))
        print("  korvane peak RSS, 1 MiB vs 5 MiB attachment: %d KiB vs %d KiB" % (rss(small[transport]), rss(k)))


main()
