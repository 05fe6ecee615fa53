"""Fixtures of the Python suite: every test runs on the virtual board, from
its power-on state; the mail tests get the suite's real SMTP server, the
MQTT tests a real broker."""
import email
import os
import shutil
import socket
import subprocess
import sys
import threading

import pytest

import korvane.virtual as board  # selects the virtual board for this process

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Debian's interpreter runs the server (it has aiosmtpd), whatever runs the
# suite (under the emulator: the board's interpreter).
HOST_PYTHON = os.environ.get("KORVANE_HOST_PYTHON", "/usr/bin/python3")


@pytest.fixture(autouse=True)
def power_on():
    board.showAtExit(False)
    board.reset()
    board.clearViolations()  # they outlive reset(), for the summary at exit
    yield
    # Our own traffic must be what the real chips accept; a test that means
    # to break a rule clears what it provoked.
    unexpected = [v.line for v in board.violations()]
    board.reset()
    board.clearViolations()
    assert unexpected == []


class MailServer:
    login = "korvane"
    password = "s3cret pass"

    def __init__(self, folder, servers=()):
        """servers: the mail_server.py server kinds (none: one plain server);
        ports holds their ports in that order, port the first."""
        self.folder = folder
        self.process = subprocess.Popen(
            [HOST_PYTHON, os.path.join(ROOT, "tests", "mail_server.py"), str(folder), self.login, self.password,
             *servers],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ports = [int(p) for p in self.process.stdout.readline().split()]
        self.port = self.ports[0]

    def messages(self):
        """The saved messages, parsed, in the order they came."""
        names = sorted(n for n in os.listdir(self.folder) if n.endswith(".eml"))
        out = []
        for n in names:
            with open(os.path.join(self.folder, n), "rb") as f:
                out.append(email.message_from_binary_file(f))
        return out

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()


@pytest.fixture
def mail_server(tmp_path):
    folder = tmp_path / "saved"
    folder.mkdir()
    server = MailServer(folder)
    yield server
    server.stop()


@pytest.fixture
def certificates(tmp_path):
    """The TLS tests' certificates (tests/make_certs.sh), made for this test."""
    folder = tmp_path / "certs"
    subprocess.run(["bash", os.path.join(ROOT, "tests", "make_certs.sh"), str(folder)], check=True)
    return folder


@pytest.fixture
def tls_mail_server(tmp_path, certificates):
    """STARTTLS servers: ports[0] with a certificate for localhost and
    127.0.0.1, ports[1] with one for other.example only; both by ca.pem."""
    folder = tmp_path / "saved"
    folder.mkdir()
    pair = lambda name: "%s/%s.pem,%s/%s.key" % (certificates, name, certificates, name)
    server = MailServer(folder, ["starttls," + pair("server"), "starttls," + pair("wrongname")])
    server.certificates = certificates
    yield server
    server.stop()


@pytest.fixture
def run_script(tmp_path):
    """Runs a Python script as its own process on the virtual board, as a user
    would test a board script: returns the finished process."""
    # Under the emulator the board's interpreter cannot be exec'd by itself.
    interpreter = os.environ.get("KORVANE_TEST_PYTHON", sys.executable).split()

    def run(source, args=(), env=None):
        script = tmp_path / "script.py"
        script.write_text(source)
        environment = dict(os.environ, KORVANE_BOARD="virtual")
        environment.update(env or {})
        return subprocess.run(interpreter + [str(script), *args], env=environment, capture_output=True,
                              text=True, timeout=120)
    return run


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def mqtt_broker(tmp_path):
    """mosquitto on a free loopback port, anonymous; .port. Ready once it
    logs that it runs."""
    program = shutil.which("mosquitto") or shutil.which("mosquitto", path="/usr/sbin")
    if not program:
        pytest.skip("no mosquitto (Debian: mosquitto)")
    port = _free_port()
    config = tmp_path / "mosquitto.conf"
    # A root broker keeps root (the tests run as root in CI); it logs to
    # standard output, a line at a time (stdbuf), where the fixture reads
    # that it runs.
    config.write_text("user root\nlog_dest stdout\nlistener %d 127.0.0.1\nallow_anonymous true\n" % port)
    broker = subprocess.Popen(["stdbuf", "-oL", program, "-c", str(config)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    log = []
    for line in broker.stdout:
        log.append(line)
        if " running" in line:
            break
    else:
        broker.wait(timeout=30)
        pytest.fail("mosquitto did not start:\n" + "".join(log))
    broker.port = port
    # Its later lines are read and dropped, so that a full pipe never stops it.
    drain = threading.Thread(target=lambda: [None for _ in broker.stdout], daemon=True)
    drain.start()
    yield broker
    broker.terminate()
    broker.wait(timeout=30)
    drain.join(timeout=30)
    broker.stdout.close()
