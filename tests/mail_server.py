"""A real SMTP server for the mail client's tests.

Usage: mail_server.py FOLDER LOGIN PASSWORD [SERVER...]

Each SERVER listens on 127.0.0.1 on a free port and requires AUTH (LOGIN or
PLAIN) with the given credentials:
  plain                          over plain TCP (the one server when none is named)
  starttls,CERT,KEY              STARTTLS required; AUTH offered only after it
  tls,CERT,KEY                   TLS from the first byte
  ...,plain-only                 (appended) offers AUTH PLAIN but not LOGIN
  ...,no-auth                    (appended) takes mail without AUTH too
  ...,port=N                     (appended) listens on port N instead of a free one
Every server saves each accepted message as FOLDER/NNNN.eml with its envelope
recipients in FOLDER/NNNN.rcpt, appends the mechanism of every AUTH it
receives to FOLDER/auth.log and the server name (SNI) of every TLS handshake
to FOLDER/sni.log ("-" when the client sent none). While FOLDER/data-reply
exists, its first line is the reply to every DATA, and nothing is saved. Prints the ports on one line, separated by blanks,
once all accept connections, then serves until it is terminated or its
standard input closes.
"""
import logging
import os
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Saver:
    """One for all servers, so the numbers of the saved messages never clash."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        try:
            with open(os.path.join(self.folder, "data-reply")) as f:
                return f.readline().strip()
        except FileNotFoundError:
            pass
        with self.lock:
            self.count += 1
            number = self.count
        base = os.path.join(self.folder, "%04d" % number)
        with open(base + ".rcpt", "w") as f:
            f.write("".join(r + "\n" for r in envelope.rcpt_tos))
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"


def authenticator_for(folder, login, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        with open(os.path.join(folder, "auth.log"), "a") as f:
            f.write(mechanism + "\n")
        ok = (mechanism in ("LOGIN", "PLAIN") and isinstance(auth_data, LoginPassword)
              and auth_data.login == login and auth_data.password == password)
        # A refusal must stay "not handled", or the server answers nothing.
        return AuthResult(success=ok, handled=False)
    return authenticate


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_context(folder, cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    def record_server_name(connection, name, context):
        with open(os.path.join(folder, "sni.log"), "a") as f:
            f.write((name or "-") + "\n")

    context.sni_callback = record_server_name
    return context


def start(kind, handler, folder, login, password):
    fields = kind.split(",")
    mode = fields[0]
    options = dict(hostname="127.0.0.1", authenticator=authenticator_for(folder, login, password),
                   auth_required=True, auth_require_tls=False)
    if mode == "starttls":
        options.update(tls_context=server_context(folder, fields[1], fields[2]), require_starttls=True,
                       auth_require_tls=True)
    elif mode == "tls":
        options.update(ssl_context=server_context(folder, fields[1], fields[2]))
    elif mode != "plain":
        raise SystemExit("unknown server: " + kind)
    if "plain-only" in fields[1:]:
        options.update(auth_exclude_mechanism=["LOGIN"])
    if "no-auth" in fields[1:]:
        options.update(auth_required=False)
    fixed = [int(f[5:]) for f in fields[1:] if f.startswith("port=")]
    for attempt in range(20):
        # aiosmtpd gives its thread 5 s to start by default; a loaded machine
        # (both cores busy, the sanitizers' runtimes preloaded) may need more.
        controller = Controller(handler, port=fixed[0] if fixed else free_port(), ready_timeout=60, **options)
        try:
            controller.start()
            return controller
        except Exception:
            if attempt == 19:
                raise


def main():
    # Plain-text AUTH is what some of these tests want; keep its warnings quiet.
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    folder, login, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    handler = Saver(folder)
    controllers = [start(kind, handler, folder, login, password) for kind in sys.argv[4:] or ["plain"]]
    print(" ".join(str(c.port) for c in controllers), flush=True)
    try:
        sys.stdin.read()
    finally:
        for c in controllers:
            c.stop()


main()
