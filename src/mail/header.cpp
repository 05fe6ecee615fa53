// Mail client: the message header.
#include "korvane.h"

#include "mail/mail_internal.h"
#include "mail/smtp_steps.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Header lines stay below the 1000-octet limit of SMTP lines: a long list of
// addresses is folded after a comma (CRLF and a blank continue the line).
const size_t kMaxLine = 998;

void appendAddresses(std::string& out, const char* field,
                     const std::vector<korvane_smtp::Recipient>& list) {
    std::string line = field;
    for (size_t i = 0; i < list.size(); ++i) {
        std::string entry = korvane_mail::headerText(korvane_mail::oneLine(list[i].Name)) + "<" +
                            korvane_mail::oneLine(list[i].Mail) + ">";
        if (i > 0) {
            line += ",";
            if (line.size() + entry.size() > kMaxLine) {
                out += line + "\r\n";
                line = " ";
            }
        }
        line += entry;
    }
    out += line + "\r\n";
}

// Bytes of UTF-8 text per encoded word: 52 characters of base64, so a word
// with its frame stays within 66 characters.
const size_t kWordBytes = 39;

// The length of the UTF-8 sequence that starts with lead (1 for a stray
// continuation byte, so a broken text still moves on).
size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The domain of the sender's address for the Message-ID: the text after the
// last '@', reduced to what a domain may hold.
std::string domainOf(const std::string& mail) {
    const size_t at = mail.rfind('@');
    std::string domain;
    if (at != std::string::npos)
        for (char c : mail.substr(at + 1))
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '[' || c == ']' ||
                c == ':')
                domain += c;
    return domain.empty() ? "localhost" : domain;
}

}  // namespace

namespace korvane_mail {

bool isAscii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string headerText(const std::string& s) {
    if (isAscii(s)) return s;
    std::string out;
    for (size_t start = 0; start < s.size();) {
        size_t end = start;
        while (end < s.size()) {
            const size_t next = end + sequenceLength(static_cast<unsigned char>(s[end]));
            if (next - start > kWordBytes && end > start) break;
            end = std::min(next, s.size());
        }
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" +
               base64_encode(reinterpret_cast<const unsigned char*>(s.data()) + start,
                             static_cast<unsigned int>(end - start)) +
               "?=";
        start = end;
    }
    return out;
}

std::string quotedPrintable(const std::string& line) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find_first_of("\r\n", start);
        const std::string piece = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string wire;
        for (size_t i = 0; i < piece.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(piece[i]);
            const bool last = i + 1 == piece.size();
            std::string code;
            // Blanks at a line's end would be lost in transit; '.' first could end the data.
            if (c == '=' || c >= 0x7F || (c < 0x20 && c != '\t') || ((c == ' ' || c == '\t') && last) ||
                (c == '.' && wire.empty()))
                code = std::string("=") + kHex[c >> 4] + kHex[c & 15];
            else
                code = std::string(1, static_cast<char>(c));
            // 75 characters and the soft break's '=' make 76.
            if (wire.size() + code.size() > 75) {
                out += wire + "=\r\n";
                wire.clear();
                if (code == ".") code = "=2E";
            }
            wire += code;
        }
        out += wire + "\r\n";
        if (end == std::string::npos) return out;
        start = end + (line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n' ? 2 : 1);
    }
}

std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

std::string dateLine(const std::tm& local) {
    const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
    const long magnitude = std::labs(offset);
    char line[96];
    std::snprintf(line, sizeof line, "Date: %d %s %d %02d:%02d:%02d %c%02ld%02ld\r\n", local.tm_mday,
                  kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return line;
}

}  // namespace korvane_mail

// The header of the message as Send writes it. On a missing sender, what was
// built so far (the date line) is left in `partial` when given.
std::string korvane_smtp_steps::BuildHeader(char* partial) const {
    using korvane_mail::oneLine;
    const korvane_smtp& m = client;
    const std::time_t now = m.DateOverride > 0 ? static_cast<std::time_t>(m.DateOverride) : std::time(nullptr);
    std::tm local;
    if (now <= 0 || !localtime_r(&now, &local)) throw korvane_smtp(korvane_smtp::TimeFailed);
    if (m.Recipients.empty()) throw korvane_smtp(korvane_smtp::NoRecipients);

    std::string h = korvane_mail::dateLine(local);
    if (m.MailFrom.empty()) {
        if (partial) std::memcpy(partial, h.c_str(), h.size() + 1);
        throw korvane_smtp(korvane_smtp::NoMailSender);
    }
    h += "From: " + korvane_mail::headerText(oneLine(m.SenderName)) + " <" + oneLine(m.MailFrom) + ">\r\n";
    h += "Message-ID: " + (m.MessageID.empty() ? NewMessageID() : oneLine(m.MessageID)) + "\r\n";
    if (!m.XMailer.empty()) h += "X-Mailer: " + korvane_mail::headerText(oneLine(m.XMailer)) + "\r\n";
    if (!m.ReplyTo.empty()) h += "Reply-To: " + oneLine(m.ReplyTo) + "\r\n";
    switch (m.XPriority) {
    case XPriorityHigh: h += "X-Priority: 2 (High)\r\n"; break;
    case XPriorityLow: h += "X-Priority: 4 (Low)\r\n"; break;
    default: h += "X-Priority: 3 (Normal)\r\n"; break;
    }
    appendAddresses(h, "To: ", m.Recipients);
    if (!m.CCRecipients.empty()) appendAddresses(h, "Cc: ", m.CCRecipients);
    // Bcc recipients get their RCPT TO only: a Bcc line would show them to all.
    h += m.Subject.empty() ? std::string("Subject:  \r\n")
                           : "Subject: " + korvane_mail::headerText(oneLine(m.Subject)) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    const char* const text = Utf8Body() ? "Content-type: text/plain; charset=utf-8\r\n"
                                          "Content-Transfer-Encoding: quoted-printable\r\n"
                                          "\r\n"
                                        : "Content-type: text/plain; charset=US-ASCII\r\n"
                                          "Content-Transfer-Encoding: 7bit\r\n"
                                          "\r\n";
    if (!m.Attachments.empty()) {
        h += std::string("Content-Type: multipart/mixed; boundary=\"") + BOUNDARY_TEXT + "\"\r\n\r\n";
        h += std::string("--") + BOUNDARY_TEXT + "\r\n";
    }
    h += text;
    return h;
}

void korvane_smtp::FormatHeader(char* header) {
    const std::string h = korvane_smtp_steps(*this).BuildHeader(header);
    // header holds BufferSize bytes: refuse rather than write past them.
    if (h.size() >= BufferSize) throw korvane_smtp(MessageTooBig);
    std::memcpy(header, h.c_str(), h.size() + 1);
}

// True when a line of the text is not plain ASCII: the body then goes out as
// UTF-8, quoted-printable.
bool korvane_smtp_steps::Utf8Body() const {
    for (const std::string& line : client.MsgLines)
        if (!korvane_mail::isAscii(line)) return true;
    return false;
}

// A new unique Message-ID with the sender's domain, angle brackets included.
std::string korvane_smtp_steps::NewMessageID() const {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), static_cast<unsigned>(std::time(nullptr)),
                           static_cast<unsigned>(::getpid())};
        return std::mt19937_64(seed);
    }();
    char id[96];
    std::snprintf(id, sizeof id, "<%lld.%d.%u.%016llx@", static_cast<long long>(std::time(nullptr)),
                  static_cast<int>(::getpid()), counter++, static_cast<unsigned long long>(random()));
    return id + domainOf(client.MailFrom) + ">";
}
