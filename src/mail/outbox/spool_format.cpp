// The spool file's records and seal, and the message each file holds.
#include "mail/outbox/spool_format.h"
#include "mail/outbox/outbox_steps.h"

#include <cstdio>

namespace korvane_mail::outbox {

namespace {

// The version line that opens every spool file; parse compares its bytes, without the terminating
// NUL, against the start of the file.
const char kMagic[] = "korvane-outbox 1\n";

// Hashes only the first length bytes. sealed passes the whole record text, while parse passes
// everything before "end ". Each byte is XORed in and then multiplied, wrapping modulo 2^64
// through unsigned overflow.
unsigned long long fnv1a(const std::string& bytes, size_t length) {
    unsigned long long hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

// The text starts with the version line, so the checksum that sealed adds covers it too.
Records::Records() : out(kMagic) {}

void Records::add(const std::string& key, const std::string& value) {
    // Each record is the key, a blank, the value's byte count in decimal, a newline, the value and
    // a newline: add("port", "25") appends "port 2\n25\n". The length marks where the value ends,
    // so a value may hold newlines or NULs. parse reads the key up to the first blank, so a key
    // holding a blank or newline would not read back.
    out += key + " " + std::to_string(value.size()) + "\n" + value + "\n";
}

void Records::add(const std::string& key, long long value) { add(key, std::to_string(value)); }

std::string Records::sealed() const { return outbox::sealed(out); }

std::string sealed(const std::string& records) {
    char end[32];
    // The end line is "end ", 16 lowercase hex digits and a newline, 21 bytes in all, which fits
    // the 32-byte buffer with its NUL.
    std::snprintf(end, sizeof end, "end %016llx\n", fnv1a(records, records.size()));
    return records + end;
}

Fields parse(const std::string& file) {
    const size_t magic = sizeof kMagic - 1;
    if (file.compare(0, magic, kMagic) != 0) throw Damaged{"not a spool file of version 1"};
    // rfind takes the last "end ", so "end " inside a value does not matter. The size check then
    // requires the file to stop exactly 21 bytes after it.
    const size_t end = file.rfind("end ");
    if (end == std::string::npos || end < magic || file.size() != end + 4 + 16 + 1 || file.back() != '\n')
        throw Damaged{"cut short: no checksum at its end"};
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016llx", fnv1a(file, end));
    if (file.compare(end + 4, 16, expected) != 0) throw Damaged{"checksum does not match its contents"};

    Fields fields;
    // The loop walks the records from after the version line up to "end ". Each record must end
    // with a newline at or before that point, so a record cannot reach into the checksum.
    for (size_t at = magic; at < end;) {
        const size_t blank = file.find(' ', at), newline = file.find('\n', at);
        if (blank == std::string::npos || newline == std::string::npos || blank > newline)
            throw Damaged{"a record without a length"};
        const std::string key = file.substr(at, blank - at), digits = file.substr(blank + 1, newline - blank - 1);
        // With at most 12 digits, stoull cannot overflow.
        if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
            throw Damaged{"a bad length in record '" + key + "'"};
        const size_t length = std::stoull(digits);
        // Example: if the newline after "port 2" sits at index n, the value occupies n+1 and n+2,
        // and byte n+3 must be '\n'.
        if (length > end - newline - 1 || file[newline + 1 + length] != '\n')
            throw Damaged{"record '" + key + "' runs past its end"};
        fields.emplace_back(key, file.substr(newline + 1, length));
        at = newline + 1 + length + 1;
    }
    return fields;
}

// Only digits are accepted, at most 18 of them, so stoll stays below 2^63 and negative numbers are
// refused.
long long number(const std::string& key, const std::string& value) {
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        throw Damaged{"a bad number in record '" + key + "'"};
    return std::stoll(value);
}

}  // namespace korvane_mail::outbox

using korvane_mail::outbox::Damaged;

// Records are written in this order, and booleans as 1 or 0. Each recipient is stored as its
// address, a NUL, then its name. Each attachment is its name, a NUL, then its bytes; .at(i) throws
// std::out_of_range when there are fewer byte entries than names.
std::string korvane_outbox_steps::serialize(const korvane_outbox_entry& state, const korvane_smtp& m) {
    korvane_mail::outbox::Records out;
    out.add("message-id", state.messageId);
    out.add("created", state.created);
    out.add("attempts", state.attempts);
    out.add("next", state.nextAttempt);
    out.add("reason", state.lastReason);
    out.add("server", m.SMTPServer);
    out.add("port", m.SMTPPort);
    out.add("security", static_cast<long long>(m.Security));
    out.add("ca-file", m.CAFile);
    out.add("verify", m.CertificateCheck ? 1 : 0);
    out.add("auth", m.Authentication ? 1 : 0);
    out.add("login", m.Login);
    out.add("from", m.MailFrom);
    out.add("name", m.SenderName);
    out.add("subject", m.Subject);
    out.add("x-mailer", m.XMailer);
    out.add("reply-to", m.ReplyTo);
    out.add("priority", static_cast<long long>(m.XPriority));
    for (const auto& r : m.Recipients) out.add("to", r.Mail + '\0' + r.Name);
    for (const auto& r : m.CCRecipients) out.add("cc", r.Mail + '\0' + r.Name);
    for (const auto& r : m.BCCRecipients) out.add("bcc", r.Mail + '\0' + r.Name);
    for (const auto& line : m.MsgLines) out.add("line", line);
    for (size_t i = 0; i < m.Attachments.size(); ++i)
        out.add("attachment", m.Attachments[i] + '\0' + m.AttachmentBytes.at(i));
    return out.sealed();
}

// parse checks the seal before any field is read. When a single-valued key repeats, its last value
// wins; list keys append in file order; an unknown key throws Damaged.
korvane_mail::outbox::Entry korvane_outbox_steps::deserialize(const std::string& id, const std::string& file) {
    using korvane_mail::outbox::number;
    korvane_mail::outbox::Entry e;
    e.state.id = id;
    korvane_smtp& m = e.message;
    auto person = [](const std::string& value) {
        const size_t cut = value.find('\0');
        if (cut == std::string::npos) throw Damaged{"a recipient without its name field"};
        // The part before the first NUL is the address and the rest is the name.
        return korvane_smtp::Recipient{value.substr(cut + 1), value.substr(0, cut)};
    };
    for (const auto& [key, value] : korvane_mail::outbox::parse(file)) {
        if (key == "message-id") e.state.messageId = value;
        else if (key == "created") e.state.created = number(key, value);
        else if (key == "attempts") e.state.attempts = static_cast<unsigned>(number(key, value));
        else if (key == "next") e.state.nextAttempt = number(key, value);
        else if (key == "reason") e.state.lastReason = value;
        else if (key == "server") m.SMTPServer = value;
        else if (key == "port") m.SMTPPort = static_cast<unsigned short>(number(key, value));
        else if (key == "security") m.Security = static_cast<korvane_smtp::CSmtpSecurity>(number(key, value) % 3);
        else if (key == "ca-file") m.CAFile = value;
        else if (key == "verify") m.CertificateCheck = number(key, value) != 0;
        else if (key == "auth") m.Authentication = number(key, value) != 0;
        else if (key == "login") m.Login = value;
        else if (key == "from") m.MailFrom = value;
        else if (key == "name") m.SenderName = value;
        else if (key == "subject") m.Subject = value;
        else if (key == "x-mailer") m.XMailer = value;
        else if (key == "reply-to") m.ReplyTo = value;
        else if (key == "priority") m.XPriority = static_cast<CSmptXPriority>(number(key, value));
        else if (key == "to") m.Recipients.push_back(person(value));
        else if (key == "cc") m.CCRecipients.push_back(person(value));
        else if (key == "bcc") m.BCCRecipients.push_back(person(value));
        else if (key == "line") m.MsgLines.push_back(value);
        else if (key == "attachment") {
            // The split is at the first NUL, so the bytes may contain NULs but the name cannot.
            const size_t cut = value.find('\0');
            if (cut == std::string::npos) throw Damaged{"an attachment without its contents"};
            m.Attachments.push_back(value.substr(0, cut));
            m.AttachmentBytes.push_back(value.substr(cut + 1));
        } else {
            throw Damaged{"unknown record '" + key + "'"};
        }
    }
    // A message needs a message-id, a positive creation time and at least one "to" record; cc or
    // bcc records alone are refused.
    if (e.state.messageId.empty() || e.state.created <= 0 || m.Recipients.empty())
        throw Damaged{"a record is missing"};
    // The rebuilt message carries the stored id and creation time rather than new ones.
    m.MessageID = e.state.messageId;
    m.DateOverride = e.state.created;
    e.state.subject = m.Subject;
    // The summary lists the to, cc and bcc addresses, in that order.
    for (const auto* list : {&m.Recipients, &m.CCRecipients, &m.BCCRecipients})
        for (const auto& r : *list) e.state.recipients.push_back(r.Mail);
    return e;
}
