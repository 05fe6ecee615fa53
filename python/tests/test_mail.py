"""The mail client from Python against the suite's real SMTP server, and its
failures raised as korvane_smtp.Error."""
import errno
import socket
import threading

import pytest

import korvane


def client(server, password=None):
    mail = korvane.korvane_smtp()
    mail.SetSMTPServer("127.0.0.1", server.port)
    mail.SetLogin(server.login)
    mail.SetPassword(password if password is not None else server.password)
    mail.SetSenderMail("board@example.com")
    mail.SetSenderName("Board")
    mail.AddRecipient("me@example.com", "Me")
    mail.AddCCRecipient("copy@example.com")
    mail.SetSubject("Readings")
    return mail


def test_message_with_attachment_arrives(mail_server, tmp_path):
    readings = tmp_path / "readings.csv"
    content = bytes(range(256)) * 40
    readings.write_bytes(content)
    mail = client(mail_server)
    mail.AddMsgLine("Today's readings are attached.")
    mail.AddMsgLine("second line")
    mail.AddAttachment(str(readings))
    mail.SetXPriority(korvane.XPriorityHigh)
    assert mail.GetMsgLines() == 2 and mail.GetMsgLineText(1) == "second line"
    assert mail.GetRecipientCount() == 1 and mail.GetCCRecipientCount() == 1
    assert "Subject: Readings" in mail.FormatHeader()

    mail.Send()

    [message] = mail_server.messages()
    assert message["Subject"] == "Readings"
    assert message["From"] == "Board <board@example.com>"
    assert message["X-Priority"] == "2 (High)"
    parts = [p for p in message.walk() if not p.is_multipart()]
    assert parts[0].get_payload(decode=True).decode().splitlines() == [
        "Today's readings are attached.", "second line"]
    assert parts[1].get_payload(decode=True) == content


def closed_port():
    """A port of 127.0.0.1 nobody listens on (just released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def refused(mail, server):
    port = closed_port()
    mail.SetSMTPServer("127.0.0.1", port)
    return "connect to 127.0.0.1:%d: Connection refused" % port


# Failures the client finds before, at and after connecting: each raised with
# its code, the code's name, the C++ text and the cause (change returns the
# expected cause, None when the client gives none).
FAILURES = [
    ("wrong password", lambda m, s: None, korvane.korvane_smtp.BadLoginOrPassword, "Bad login or password"),
    ("no recipient", lambda m, s: m.DelRecipients(), korvane.korvane_smtp.NoRecipients,
     "Undefined at least one reciepent"),
    ("missing attachment", lambda m, s: m.AddAttachment("/nonexistent/file"), korvane.korvane_smtp.FileNotFound,
     "File not exist"),
    ("connection refused", refused, korvane.korvane_smtp.ConnectFailed, "Function connect failed"),
]


@pytest.mark.parametrize("case", FAILURES, ids=[f[0] for f in FAILURES])
def test_failures_raise_the_error_class(mail_server, case):
    name, change, code, text = case
    mail = client(mail_server, password="wrong" if name == "wrong password" else None)
    cause = change(mail, mail_server)
    with pytest.raises(korvane.korvane_smtp.Error) as raised:
        mail.Send()
    e = raised.value
    assert e.code == code and int(e.code) == int(code) and e.ErrorCode == code
    assert e.name == code.name and e.text == text and e.GetErrorText() == text
    assert isinstance(e.cause, str)
    if cause is not None:
        assert e.cause == cause and str(e).endswith(": " + cause)
    assert text in str(e) and isinstance(e, Exception)
    assert mail_server.messages() == []


def tls_client(server, port, ca):
    mail = client(server)
    mail.SetSMTPServer("127.0.0.1", port)
    mail.SetSecurityType(korvane.korvane_smtp.UseStartTls)
    mail.SetCAFile(str(server.certificates / ca))
    assert mail.GetSecurityType() == korvane.korvane_smtp.UseStartTls and mail.GetCertificateCheck()
    return mail


def send_or_skip_without_tls(mail):
    try:
        mail.Send()
    except korvane.korvane_smtp.Error as e:
        if e.code == korvane.korvane_smtp.TlsNotBuilt:
            pytest.skip("built without TLS")
        raise


def test_message_arrives_over_starttls(tls_mail_server):
    mail = tls_client(tls_mail_server, tls_mail_server.ports[0], "ca.pem")
    mail.AddMsgLine("Hello over TLS.")
    send_or_skip_without_tls(mail)
    [message] = tls_mail_server.messages()
    assert message["Subject"] == "Readings"
    assert message.get_payload(decode=True).decode().strip() == "Hello over TLS."


# The server's certificate refused: the error's name and the TLS library's
# cause reach Python, and nothing is sent.
TLS_FAILURES = [
    ("wrong address", 1, "ca.pem", korvane.korvane_smtp.CertificateNameMismatch,
     "certificate of 127.0.0.1: IP address mismatch"),
    ("unknown CA", 0, "stranger-ca.pem", korvane.korvane_smtp.CertificateUntrusted,
     "certificate of 127.0.0.1: unable to get local issuer certificate"),
]


@pytest.mark.parametrize("case", TLS_FAILURES, ids=[f[0] for f in TLS_FAILURES])
def test_refused_certificate_raises(tls_mail_server, case):
    _, server, ca, code, cause = case
    mail = tls_client(tls_mail_server, tls_mail_server.ports[server], ca)
    with pytest.raises(korvane.korvane_smtp.Error) as raised:
        send_or_skip_without_tls(mail)
    e = raised.value
    assert (e.code, e.name, e.cause) == (code, code.name, cause)
    assert tls_mail_server.messages() == []


def test_line_out_of_range_raises():
    mail = korvane.korvane_smtp()
    with pytest.raises(korvane.korvane_smtp.Error) as raised:
        mail.GetMsgLineText(0)
    assert raised.value.code == korvane.korvane_smtp.LineOutOfRange


def test_send_lets_other_threads_run():
    """A peer served by a Python thread of this process: it can only greet
    while Send waits with the GIL released; otherwise Send would wait out its
    10 seconds and fail with ServerNotResponding. The code tells which: no
    clock is read, so a slow machine cannot fail it."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def peer():
        connection, _ = listener.accept()
        with connection:
            connection.sendall(b"220 ready\r\n")
            connection.recv(1024)  # EHLO
            connection.sendall(b"554 go away\r\n")
            connection.recv(1024)

    thread = threading.Thread(target=peer)
    thread.start()
    mail = korvane.korvane_smtp()
    mail.SetSMTPServer("127.0.0.1", listener.getsockname()[1])
    mail.SetLogin("l")
    mail.SetPassword("p")
    mail.SetSenderMail("a@example.com")
    mail.AddRecipient("b@example.com")
    mail.SetSubject("s")
    with pytest.raises(korvane.korvane_smtp.Error) as raised:
        mail.Send()
    thread.join(timeout=30)
    listener.close()
    assert raised.value.code == korvane.korvane_smtp.EhloRejected


def test_outbox_keeps_a_message_until_the_server_takes_it(mail_server, tmp_path):
    mail = client(mail_server, password="")
    mail.SetMessageID("alarm-1@example.com")
    mail.AddMsgLine("Gewächshaus 31 °C")
    outbox = korvane.korvane_outbox(str(tmp_path / "spool"))
    result, queued = outbox.enqueue(mail)
    assert result == 1 and not outbox.fail()
    [entry] = outbox.list()
    assert (entry.id, entry.messageId, entry.attempts) == (queued, "<alarm-1@example.com>", 0)
    assert (entry.subject, entry.recipients) == ("Readings", ["me@example.com", "copy@example.com"])

    # No password given: kept for later, with the reason.
    result, report = outbox.flush()
    assert (result, report.sent, report.kept) == (0, 0, 1)
    assert outbox.list()[0].lastReason.startswith("NoPassword")
    [refused] = report.refusedLogins
    assert (refused.server, refused.error, refused.reply) == (
        "127.0.0.1:%d" % mail_server.port, korvane.korvane_smtp.NoPassword, "")

    result, report = outbox.flush(mail_server.password, all=True)
    assert (result, report.sent) == (1, 1) and outbox.list() == []
    [message] = mail_server.messages()
    assert message["Message-ID"] == "<alarm-1@example.com>"
    assert message.get_content_charset() == "utf-8"


def test_authentication_is_skipped_only_on_request():
    mail = korvane.korvane_smtp()
    assert mail.GetAuthentication()
    mail.DisableAuthentication()
    assert not mail.GetAuthentication()


def test_python_outbox_queues_flushes_and_lists(mail_server, tmp_path):
    mail = korvane.Mail("127.0.0.1", mail_server.port, login=mail_server.login)
    outbox = korvane.Outbox(tmp_path / "spool", mail)
    first = outbox.queue(sender="board@example.com", to="me@example.com", subject="Too hot", body="31.5 C")
    second = outbox.queue(sender="board@example.com", to=["me@example.com"], subject="Still hot")
    entries = outbox.list()
    assert [e.id for e in entries] == [first, second] and [e.attempts for e in entries] == [0, 0]
    assert entries[0].message_id != entries[1].message_id

    # Without the password both wait, with the reason.
    assert outbox.flush() == korvane.OutboxReport(sent=0, kept=2, failed=0)
    assert outbox.list()[0].last_reason.startswith("NoPassword") and outbox.list()[0].attempts == 1
    assert outbox.flush(mail_server.password, all=True) == korvane.OutboxReport(sent=2, kept=0, failed=0)
    assert outbox.list() == []
    assert [m["Subject"] for m in mail_server.messages()] == ["Too hot", "Still hot"]


def test_python_outbox_failures_are_korvane_errors(tmp_path):
    mail = korvane.Mail("127.0.0.1")
    with pytest.raises(korvane.DeviceError) as raised:
        korvane.Outbox(tmp_path / "no" / "spool", mail).queue(sender="b@example.com", to="m@example.com", subject="x")
    assert raised.value.errno == errno.ENOENT and str(tmp_path / "no") in raised.value.cause
    with pytest.raises(korvane.DeviceError) as raised:
        korvane.Outbox(tmp_path / "spool", mail).queue(sender="b@example.com", to="m@example.com", subject="x",
                                                       attachments=[str(tmp_path / "missing.csv")])
    assert "missing.csv" in raised.value.cause
    for wrong in (lambda: korvane.Outbox(tmp_path, "smtp.example.org"), lambda: korvane.Outbox(tmp_path, mail, 0)):
        with pytest.raises(korvane.UsageError):
            wrong()
