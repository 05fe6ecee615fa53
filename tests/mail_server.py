"""A real SMTP server for the mail client's tests.

Usage: mail_server.py FOLDER LOGIN PASSWORD

Listens on 127.0.0.1 on a free port, requires AUTH LOGIN over plain TCP with
the given credentials and saves each accepted message as FOLDER/NNNN.eml with
its envelope recipients in FOLDER/NNNN.rcpt. Prints the port once it accepts
connections, then serves until it is terminated or its standard input closes.
"""
import logging
import os
import socket
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Saver:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        with open(base + ".rcpt", "w") as f:
            f.write("".join(r + "\n" for r in envelope.rcpt_tos))
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"


def authenticator_for(login, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "LOGIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == login and auth_data.password == password)
        # A refusal must stay "not handled", or the server answers nothing.
        return AuthResult(success=ok, handled=False)
    return authenticate


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    # Plain-text AUTH is what these tests want; keep its warnings quiet.
    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    folder, login, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    for attempt in range(20):
        controller = Controller(Saver(folder), hostname="127.0.0.1", port=free_port(),
                                authenticator=authenticator_for(login, password),
                                auth_required=True, auth_require_tls=False)
        try:
            controller.start()
            break
        except Exception:
            if attempt == 19:
                raise
    print(controller.port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


main()
