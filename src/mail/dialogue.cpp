// Mail client: the SMTP dialogue that sends the whole message.
#include "korvane.h"

#include "mail/connection.h"
#include "failure.h"
#include "mail/mail_internal.h"
#include "mail/smtp_steps.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <sys/stat.h>

using korvane_failures::systemCause;
using korvane_mail::oneLine;

namespace {

const unsigned int kBytesPerLine = 54;          // 72 base64 characters
const unsigned int kFlushThreshold = 5119;      // pending bytes before a SendData
const unsigned long long kMaxAttachments = 5ull * 1024 * 1024 + 1023;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The name shown for an attachment: the text after the path's last "/" or
// "\\", never a directory path.
std::string shownName(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return oneLine(cut == std::string::npos ? path : path.substr(cut + 1));
}

// The content type by the name's extension, in any letter case.
std::string contentType(const std::string& name) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"csv", "text/csv"},         {"txt", "text/plain"},       {"log", "text/plain"},
        {"json", "application/json"}, {"png", "image/png"},        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"pdf", "application/pdf"},  {"zip", "application/zip"},
        {"gz", "application/gzip"},
    };
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& row : kTypes)
        if (extension == row.extension) return row.type;
    return "application/octet-stream";
}

std::string partHead(const std::string& name) {
    return std::string("--") + BOUNDARY_TEXT + "\r\n" +
           "Content-Type: " + contentType(name) + "; name=\"" + name + "\"\r\n" +
           "Content-Transfer-Encoding: base64\r\n" +
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n" +
           "\r\n";
}

// True when a line of the EHLO reply after the first names `keyword` (and,
// when given, `parameter` among its parameters), e.g. "250-AUTH PLAIN LOGIN"
// or the older "250-AUTH=LOGIN".
bool offers(const std::string& extensions, const std::string& keyword, const std::string& parameter = "") {
    std::istringstream lines(extensions);
    std::string line;
    std::getline(lines, line);  // the server's name and greeting
    while (std::getline(lines, line)) {
        std::string words = line.size() > 4 ? line.substr(4) : "";
        for (char& c : words) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (c == '=' || c == '\r') c = ' ';
        }
        std::istringstream split(words);
        std::string word;
        if (!(split >> word) || word != keyword) continue;
        if (parameter.empty()) return true;
        while (split >> word)
            if (word == parameter) return true;
    }
    return false;
}

// One body line as it goes on the wire: every CR, LF or CRLF inside it ends a
// line properly, and a line starting with '.' gets a second one, so no line
// of the body can end the data early.
std::string bodyText(const std::string& line) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find_first_of("\r\n", start);
        const std::string piece = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty() && piece[0] == '.') out += '.';
        out += piece;
        out += "\r\n";
        if (end == std::string::npos) return out;
        start = end + (line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n' ? 2 : 1);
    }
}

// Reads up to kBytesPerLine bytes; a read error (a directory, an I/O fault)
// reports the file as unusable.
size_t readPiece(std::FILE* f, unsigned char* buffer, const std::string& path) {
    const size_t n = std::fread(buffer, 1, kBytesPerLine, f);
    if (n < kBytesPerLine && std::ferror(f))
        throw korvane_smtp(korvane_smtp::FileNotFound, systemCause(errno, "read " + path));
    return n;
}

// Present, a regular file and readable, or the system's reason why not,
// e.g. "open /x: No such file or directory".
std::string unusable(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return systemCause(errno, "open " + path);
    if (S_ISDIR(info.st_mode)) return systemCause(EISDIR, "open " + path);
    if (!S_ISREG(info.st_mode)) return "open " + path + ": not a regular file";
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return systemCause(errno, "open " + path);
    return "";
}

}  // namespace

// The files the message needs, checked before connecting: a wrong path is
// reported with the system's reason and nothing goes on the wire.
void korvane_smtp_steps::CheckFiles() const {
    if (client.Security != korvane_smtp::NoSecurity && !client.CAFile.empty()) {
        const std::string why = unusable(client.CAFile);
        if (!why.empty()) throw korvane_smtp(korvane_smtp::CAFileFailed, why);
    }
    for (size_t i = 0; i < client.Attachments.size(); ++i) {
        if (i < client.AttachmentBytes.size()) continue;
        const std::string why = unusable(client.Attachments[i]);
        if (!why.empty()) throw korvane_smtp(korvane_smtp::FileNotFound, why);
    }
}

// Hands text of any length to SendData, in pieces that fit SendBuf.
void korvane_smtp_steps::SendText(const std::string& text) {
    size_t done = 0;
    do {
        const size_t n = std::min<size_t>(text.size() - done, korvane_smtp::BufferSize - 1);
        std::memcpy(client.SendBuf.get(), text.data() + done, n);
        client.SendBuf[n] = '\0';
        client.SendData();
        done += n;
    } while (done < text.size());
}

// One whole reply: the lines of a multi-line reply ("250-...") are read up to
// its last line. The code is that of the last line.
// The lines' text is added to `lines` when given.
int korvane_smtp_steps::ReadReply(std::string* lines) {
    for (;;) {
        client.ReceiveData();
        const char* const line = client.RecvBuf.get();
        if (lines) *lines += line;
        if (line[0] == '\0' || line[1] == '\0' || line[2] == '\0' || line[3] != '-') return client.SmtpXYZdigits();
    }
}

// Reads replies until one that is not `skipped`; returns its code.
int korvane_smtp_steps::WaitUntil(int accepted, int skipped) {
    for (;;) {
        const int code = ReadReply();
        if (code == accepted || code != skipped) return code;
    }
}

// EHLO; the reply's lines are kept for the extensions the server offers.
void korvane_smtp_steps::Greet(std::string& extensions) {
    SendText("EHLO [127.0.0.1]\r\n");
    extensions.clear();
    if (ReadReply(&extensions) != 250) throw korvane_smtp(korvane_smtp::EhloRejected);
}

// AUTH PLAIN when the server offers PLAIN but not LOGIN, AUTH LOGIN otherwise.
void korvane_smtp_steps::Authenticate(const std::string& extensions) {
    if (offers(extensions, "AUTH", "PLAIN") && !offers(extensions, "AUTH", "LOGIN")) {
        if (client.Login.empty()) throw korvane_smtp(korvane_smtp::NoLogin);
        if (client.Password.empty()) throw korvane_smtp(korvane_smtp::NoPassword);
        const std::string token = std::string(1, '\0') + client.Login + '\0' + client.Password;
        SendText("AUTH PLAIN " +
                 base64_encode(reinterpret_cast<const unsigned char*>(token.data()),
                               static_cast<unsigned int>(token.size())) +
                 "\r\n");
        const int code = ReadReply();
        if (code == 535) throw korvane_smtp(korvane_smtp::BadLoginOrPassword);
        if (code != 235) throw korvane_smtp(korvane_smtp::AuthPlainRejected);
        return;
    }

    SendText("AUTH LOGIN\r\n");
    if (WaitUntil(334, 250) != 334) throw korvane_smtp(korvane_smtp::AuthLoginRejected);

    if (client.Login.empty()) throw korvane_smtp(korvane_smtp::NoLogin);
    SendText(base64_encode(reinterpret_cast<const unsigned char*>(client.Login.data()),
                           static_cast<unsigned int>(client.Login.size())) + "\r\n");
    if (ReadReply() != 334) throw korvane_smtp(korvane_smtp::UnexpectedReply);

    if (client.Password.empty()) throw korvane_smtp(korvane_smtp::NoPassword);
    SendText(base64_encode(reinterpret_cast<const unsigned char*>(client.Password.data()),
                           static_cast<unsigned int>(client.Password.size())) + "\r\n");
    const int authCode = WaitUntil(235, 334);
    if (authCode == 535) throw korvane_smtp(korvane_smtp::BadLoginOrPassword);
    if (authCode != 235) throw korvane_smtp(korvane_smtp::UnexpectedReply);
}

void korvane_smtp::Send() {
    if (!SendBuf) throw korvane_smtp(SendBufMissing);
    if (!RecvBuf) throw korvane_smtp(RecvBufMissing);
    DataAccepted = false;
    korvane_smtp_steps steps(*this);
    steps.CheckFiles();

    // Set up before connecting: a CA file that cannot be loaded, or a build
    // without TLS, fails before anything goes on the wire.
    std::unique_ptr<korvane_mail::TlsContext> tls;
    if (Security != NoSecurity)
        tls = korvane_mail::tlsContext(korvane_mail::TlsSettings{SMTPServer, CAFile, CertificateCheck});

    // Closed when Send ends, whether it succeeds or throws; the connection's
    // face goes first, while its socket is still open.
    korvane_mail::Descriptor connection(ConnectRemoteServer(SMTPServer.c_str(), SMTPPort));
    Socket = connection.get();
    struct Release {
        std::unique_ptr<korvane_mail::Channel>& link;
        ~Release() { link.reset(); }
    } release{Link};
    Link = korvane_mail::plainChannel(Socket);
    auto secure = [&] {
        timeval timeLeft = korvane_mail::budget();
        Link = tls->handshake(Socket, timeLeft);
    };

    if (Security == UseTls) secure();
    if (steps.ReadReply() != 220) throw korvane_smtp(ServerNotReady);

    std::string extensions;
    steps.Greet(extensions);
    if (Security == UseStartTls) {
        // Nothing of the credentials goes out before TLS is up.
        if (!offers(extensions, "STARTTLS")) throw korvane_smtp(StartTlsNotOffered);
        steps.SendText("STARTTLS\r\n");
        if (steps.ReadReply() != 220) throw korvane_smtp(StartTlsRejected);
        secure();
        steps.Greet(extensions);
    }
    // Without a login the caller's explicit choice alone skips AUTH.
    if (Authentication || !Login.empty()) steps.Authenticate(extensions);

    if (MailFrom.empty()) throw korvane_smtp(NoMailSender);
    steps.SendText("MAIL FROM:<" + oneLine(MailFrom) + ">\r\n");
    if (steps.ReadReply() != 250) throw korvane_smtp(MailFromRejected);

    // Each RCPT TO gets exactly one reply; a refused recipient is counted and
    // the dialogue goes on with the next one.
    if (Recipients.empty()) throw korvane_smtp(NoRecipients);
    long accepted = static_cast<long>(Recipients.size());
    for (const Recipient& r : Recipients) {
        steps.SendText("RCPT TO:<" + oneLine(r.Mail) + ">\r\n");
        const int code = steps.ReadReply();
        if (code != 250 && code != 251) --accepted;
    }
    if (accepted <= 0) throw korvane_smtp(RcptToRejected);
    for (const std::vector<Recipient>* list : {&CCRecipients, &BCCRecipients}) {
        for (const Recipient& r : *list) {
            steps.SendText("RCPT TO:<" + oneLine(r.Mail) + ">\r\n");
            steps.ReadReply();  // a refused copy recipient is passed over
        }
    }

    steps.SendText("DATA\r\n");
    if (steps.WaitUntil(354, 250) != 354) throw korvane_smtp(DataRejected);

    steps.SendText(steps.BuildHeader());

    if (MsgLines.empty()) {
        steps.SendText(" \r\n");
    } else if (steps.Utf8Body()) {
        for (const std::string& line : MsgLines) steps.SendText(korvane_mail::quotedPrintable(line));
    } else {
        for (const std::string& line : MsgLines) steps.SendText(bodyText(line));
    }

    if (!Attachments.empty()) {
        std::unique_ptr<unsigned char[]> fileBuffer(new (std::nothrow) unsigned char[kBytesPerLine + 1]);
        if (!fileBuffer) throw korvane_smtp(OutOfMemory);
        unsigned long long total = 0;
        for (size_t index = 0; index < Attachments.size(); ++index) {
            const std::string& path = Attachments[index];
            steps.SendText(partHead(shownName(path)));

            // A queued message's copy is read from memory like a file.
            std::string* held = index < AttachmentBytes.size() ? &AttachmentBytes[index] : nullptr;
            File file(held ? (held->empty() ? std::fopen("/dev/null", "rb")
                                            : ::fmemopen(&(*held)[0], held->size(), "rb"))
                           : std::fopen(path.c_str(), "rb"));
            if (!file) throw korvane_smtp(FileNotFound, systemCause(errno, "open " + path));

            // Measured first, so that a file over the limit is refused before
            // any of its bytes are sent and no file is ever held whole.
            unsigned long long size = 0;
            for (size_t n; (n = readPiece(file.get(), fileBuffer.get(), path)) > 0;) size += n;
            total += size;
            if (total > kMaxAttachments) throw korvane_smtp(MessageTooBig);
            if (std::fseek(file.get(), 0, SEEK_SET) != 0)
                throw korvane_smtp(FileNotFound, systemCause(errno, "seek " + path));

            // 54 bytes per line; a size that is a multiple of 54 ends with an
            // empty line. SendBuf is handed on every 92 lines.
            unsigned int pending = 0;
            size_t used = 0;
            for (unsigned long long line = 0; line <= size / kBytesPerLine; ++line) {
                const size_t n = readPiece(file.get(), fileBuffer.get(), path);
                const std::string encoded = base64_encode(fileBuffer.get(), static_cast<unsigned int>(n));
                if (pending == 0) used = 0;
                std::memcpy(&SendBuf[used], encoded.data(), encoded.size());
                used += encoded.size();
                std::memcpy(&SendBuf[used], "\r\n", 3);
                used += 2;
                pending += static_cast<unsigned int>(n) + 2;
                // The second test only matters for short reads, which pack
                // more text per counted byte: the next line must still fit.
                if (pending > kFlushThreshold || used + 80 > BufferSize) {
                    pending = 0;
                    SendData();
                }
            }
            if (pending != 0) SendData();
        }
        steps.SendText(std::string("\r\n--") + BOUNDARY_TEXT + "--\r\n");
    }

    steps.SendText("\r\n.\r\n");
    if (steps.ReadReply() != 250) throw korvane_smtp(MessageBodyRejected);
    DataAccepted = true;

    steps.SendText("QUIT\r\n");
    if (steps.ReadReply() != 221) throw korvane_smtp(QuitRejected);
}
