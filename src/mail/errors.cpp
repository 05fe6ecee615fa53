// Mail client: the error codes' names and texts, and the error object.
#include "korvane.h"

#include "mail/connection.h"

#include <utility>

namespace {

// One table entry: the enumerator, its name spelled by the macro, and the text GetErrorText
// returns.
struct Row {
    korvane_smtp::CSmtpError code;
    const char* name;
    const char* text;  // null: "Undefined error id", as for unknown values
};

// The name is the enumerator itself, so the two cannot drift apart.
#define KORVANE_ERROR(code, text) {korvane_smtp::code, #code, text}

// find scans this table in order, so the row order does not matter; if a code appeared twice, its
// first row would win. SelectFailed and ConnectTimedOut have a name but no text, so GetErrorText
// reports them as "Undefined error id".
const Row kErrors[] = {
    KORVANE_ERROR(NoError, ""),
    KORVANE_ERROR(SocketLibInitFailed, "Unable to initialise winsock2"),
    KORVANE_ERROR(SocketLibVersionMismatch, "Wrong version of the winsock2"),
    KORVANE_ERROR(SendFailed, "Function send() failed"),
    KORVANE_ERROR(RecvFailed, "Function recv() failed"),
    KORVANE_ERROR(ConnectFailed, "Function connect failed"),
    KORVANE_ERROR(ServerUnresolved, "Unable to determine remote server"),
    KORVANE_ERROR(SocketInvalid, "Invalid winsock2 socket"),
    KORVANE_ERROR(HostNameFailed, "Function hostname() failed"),
    KORVANE_ERROR(IoctlFailed, "Function ioctlsocket() failed"),
    KORVANE_ERROR(SelectFailed, nullptr),
    KORVANE_ERROR(BadIPv4Address, "Improper IPv4 address"),
    KORVANE_ERROR(NoMessageHeader, "Undefined message header"),
    KORVANE_ERROR(NoMailSender, "Undefined mail sender"),
    KORVANE_ERROR(NoSubject, "Undefined message subject"),
    KORVANE_ERROR(NoRecipients, "Undefined at least one reciepent"),
    KORVANE_ERROR(NoLogin, "Undefined user login"),
    KORVANE_ERROR(NoPassword, "Undefined user password"),
    KORVANE_ERROR(NoRecipientMail, "Undefined recipent mail"),
    KORVANE_ERROR(MailFromRejected, "Server returned error after sending MAIL FROM"),
    KORVANE_ERROR(EhloRejected, "Server returned error after sending EHLO"),
    KORVANE_ERROR(AuthLoginRejected, "Server returned error after sending AUTH LOGIN"),
    KORVANE_ERROR(DataRejected, "Server returned error after sending DATA"),
    KORVANE_ERROR(QuitRejected, "Server returned error after sending QUIT"),
    KORVANE_ERROR(RcptToRejected, "Server returned error after sending RCPT TO"),
    KORVANE_ERROR(MessageBodyRejected, "Error in message body"),
    KORVANE_ERROR(StartTlsNotOffered, "Server does not offer STARTTLS"),
    KORVANE_ERROR(StartTlsRejected, "Server returned error after sending STARTTLS"),
    KORVANE_ERROR(AuthPlainRejected, "Server returned error after sending AUTH PLAIN"),
    KORVANE_ERROR(ConnectionClosed, "Server has closed the connection"),
    KORVANE_ERROR(ServerNotReady, "Server is not ready"),
    KORVANE_ERROR(ServerNotResponding, "Server not responding"),
    KORVANE_ERROR(ConnectTimedOut, nullptr),
    KORVANE_ERROR(FileNotFound, "File not exist"),
    KORVANE_ERROR(MessageTooBig, "Message is too big"),
    KORVANE_ERROR(BadLoginOrPassword, "Bad login or password"),
    KORVANE_ERROR(UnexpectedReply, "Undefined xyz SMTP response"),
    KORVANE_ERROR(OutOfMemory, "Lack of memory"),
    KORVANE_ERROR(TimeFailed, "time() error"),
    KORVANE_ERROR(RecvBufMissing, "RecvBuf is empty"),
    KORVANE_ERROR(SendBufMissing, "SendBuf is empty"),
    KORVANE_ERROR(LineOutOfRange, "Specified line number is out of message size"),
    KORVANE_ERROR(TlsNotBuilt, "Mail client built without TLS"),
    KORVANE_ERROR(TlsSetupFailed, "Unable to set up TLS"),
    KORVANE_ERROR(CAFileFailed, "Unable to load the trusted certificates"),
    KORVANE_ERROR(TlsHandshakeFailed, "TLS handshake failed"),
    KORVANE_ERROR(CertificateUntrusted, "Server certificate has an unknown issuer"),
    KORVANE_ERROR(CertificateExpired, "Server certificate has expired"),
    KORVANE_ERROR(CertificateNameMismatch, "Server certificate is not for this server name"),
    KORVANE_ERROR(CertificateRejected, "Server certificate check failed"),
};

#undef KORVANE_ERROR

// Linear search over every row. Returns null for a value the table does not hold, and each getter
// then falls back to its own placeholder.
const Row* find(korvane_smtp::CSmtpError code) {
    for (const Row& row : kErrors)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

// The error object is a whole korvane_smtp: besides the code, the port is 0, the priority normal
// and Socket -1, with no security and the certificate check on. ErrorReason stays empty.
korvane_smtp::korvane_smtp(CSmtpError code)
    : ErrorCode(code), SMTPPort(0), XPriority(XPriorityNormal), Socket(-1), Security(NoSecurity),
      CertificateCheck(true) {}

// Delegates first so the same defaults apply, then takes the reason. In Send, for example, a
// missing attachment gives FileNotFound with "open /x: No such file or directory".
korvane_smtp::korvane_smtp(CSmtpError code, std::string reason) : korvane_smtp(code) {
    ErrorReason = std::move(reason);
}

std::string korvane_smtp::GetErrorText() const {
    const Row* row = find(ErrorCode);
    // Both an unknown code and a row with null text give the placeholder.
    return row && row->text ? row->text : "Undefined error id";
}

std::string korvane_smtp::GetErrorName() const {
    const Row* row = find(ErrorCode);
    // The name is the enumerator's spelling, e.g. FileNotFound gives "FileNotFound". A code
    // missing from the table gives "Undefined".
    return row ? row->name : "Undefined";
}

// Empty when the object was built from a code alone.
std::string korvane_smtp::GetErrorReason() const { return ErrorReason; }
