"""What the mail benchmarks share: the credentials and addresses they use,
and the local aiosmtpd server of the tests (tests/mail_server.py)."""
import contextlib
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"
LOGIN, PASSWORD = "bench", "bench-pass"
SENDER, RECIPIENT = "board@example.com", "me@example.com"


def build_dir():
    """The build folder named on the command line, or build-bench."""
    return os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))


@contextlib.contextmanager
def servers(saved, kinds):
    """Runs one server per kind of tests/mail_server.py ("plain",
    "starttls,CERT,KEY", ...), saving messages in the folder saved; yields
    their ports."""
    proc = subprocess.Popen([PYTHON, os.path.join(ROOT, "tests", "mail_server.py"), saved, LOGIN, PASSWORD] + kinds,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        yield proc.stdout.readline().split()
    finally:
        proc.stdin.close()
        proc.wait(timeout=30)


@contextlib.contextmanager
def server(saved):
    """Runs a plain-TCP server, saving messages in the folder saved; yields its port."""
    with servers(saved, ["plain"]) as ports:
        yield ports[0]


def check_saved(saved, messages):
    """Exits unless the server saved exactly that many messages."""
    count = len([name for name in os.listdir(saved) if name.endswith(".eml")])
    if count != messages:
        sys.exit("the server saved %d messages, not %d" % (count, messages))
