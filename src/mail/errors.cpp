// Mail client: the error codes' texts and the error object.
#include "korvane.h"

korvane_smtp::korvane_smtp(CSmtpError code)
    : ErrorCode(code), SMTPPort(0), XPriority(XPriorityNormal), Socket(-1) {}

std::string korvane_smtp::GetErrorText() const {
    switch (ErrorCode) {
    case NoError: return "";
    case SocketLibInitFailed: return "Unable to initialise winsock2";
    case SocketLibVersionMismatch: return "Wrong version of the winsock2";
    case SendFailed: return "Function send() failed";
    case RecvFailed: return "Function recv() failed";
    case ConnectFailed: return "Function connect failed";
    case ServerUnresolved: return "Unable to determine remote server";
    case SocketInvalid: return "Invalid winsock2 socket";
    case HostNameFailed: return "Function hostname() failed";
    case IoctlFailed: return "Function ioctlsocket() failed";
    case BadIPv4Address: return "Improper IPv4 address";
    case NoMessageHeader: return "Undefined message header";
    case NoMailSender: return "Undefined mail sender";
    case NoSubject: return "Undefined message subject";
    case NoRecipients: return "Undefined at least one reciepent";
    case NoLogin: return "Undefined user login";
    case NoPassword: return "Undefined user password";
    case NoRecipientMail: return "Undefined recipent mail";
    case MailFromRejected: return "Server returned error after sending MAIL FROM";
    case EhloRejected: return "Server returned error after sending EHLO";
    case AuthLoginRejected: return "Server returned error after sending AUTH LOGIN";
    case DataRejected: return "Server returned error after sending DATA";
    case QuitRejected: return "Server returned error after sending QUIT";
    case RcptToRejected: return "Server returned error after sending RCPT TO";
    case MessageBodyRejected: return "Error in message body";
    case ConnectionClosed: return "Server has closed the connection";
    case ServerNotReady: return "Server is not ready";
    case ServerNotResponding: return "Server not responding";
    case FileNotFound: return "File not exist";
    case MessageTooBig: return "Message is too big";
    case BadLoginOrPassword: return "Bad login or password";
    case UnexpectedReply: return "Undefined xyz SMTP response";
    case OutOfMemory: return "Lack of memory";
    case TimeFailed: return "time() error";
    case RecvBufMissing: return "RecvBuf is empty";
    case SendBufMissing: return "SendBuf is empty";
    case LineOutOfRange: return "Specified line number is out of message size";
    default: return "Undefined error id";  // SelectFailed, ConnectTimedOut, unknown values
    }
}
