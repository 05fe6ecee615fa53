// Mail client: the message header.
#include "korvane.h"

#include "mail/mail_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        std::string entry = korvane_mail::oneLine(list[i].Name) + "<" +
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

}  // namespace

namespace korvane_mail {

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

std::string korvane_smtp::BuildHeader(char* partial) const {
    using korvane_mail::oneLine;
    const std::time_t now = std::time(nullptr);
    std::tm local;
    if (now <= 0 || !localtime_r(&now, &local)) throw korvane_smtp(TimeFailed);
    if (Recipients.empty()) throw korvane_smtp(NoRecipients);

    std::string h = korvane_mail::dateLine(local);
    if (MailFrom.empty()) {
        if (partial) std::memcpy(partial, h.c_str(), h.size() + 1);
        throw korvane_smtp(NoMailSender);
    }
    h += "From: " + oneLine(SenderName) + " <" + oneLine(MailFrom) + ">\r\n";
    if (!XMailer.empty()) h += "X-Mailer: " + oneLine(XMailer) + "\r\n";
    if (!ReplyTo.empty()) h += "Reply-To: " + oneLine(ReplyTo) + "\r\n";
    switch (XPriority) {
    case XPriorityHigh: h += "X-Priority: 2 (High)\r\n"; break;
    case XPriorityLow: h += "X-Priority: 4 (Low)\r\n"; break;
    default: h += "X-Priority: 3 (Normal)\r\n"; break;
    }
    appendAddresses(h, "To: ", Recipients);
    if (!CCRecipients.empty()) appendAddresses(h, "Cc: ", CCRecipients);
    // Bcc recipients get their RCPT TO only: a Bcc line would show them to all.
    h += Subject.empty() ? std::string("Subject:  \r\n") : "Subject: " + oneLine(Subject) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    if (Attachments.empty()) {
        h += "Content-type: text/plain; charset=US-ASCII\r\n"
             "Content-Transfer-Encoding: 7bit\r\n"
             "\r\n";
    } else {
        h += std::string("Content-Type: multipart/mixed; boundary=\"") + BOUNDARY_TEXT + "\"\r\n\r\n";
        h += std::string("--") + BOUNDARY_TEXT + "\r\n";
        h += "Content-type: text/plain; charset=US-ASCII\r\n"
             "Content-Transfer-Encoding: 7bit\r\n"
             "\r\n";
    }
    return h;
}

void korvane_smtp::FormatHeader(char* header) {
    const std::string h = BuildHeader(header);
    // header holds BufferSize bytes: refuse rather than write past them.
    if (h.size() >= BufferSize) throw korvane_smtp(MessageTooBig);
    std::memcpy(header, h.c_str(), h.size() + 1);
}
