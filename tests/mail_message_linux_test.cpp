// Mail client without a server: error texts, the message model, base64 and
// the header.
#include "korvane.h"
#include "support/mail.h"
#include "mail/mail_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <utility>
#include <vector>

namespace {

using E = korvane_smtp::CSmtpError;

const auto codeOf = korvane_test::smtpErrorOf;

// Every known code must map to its fixed name and text. The values 999, -1 and 111 fall outside
// the known set (111 sits in the gap after 110), so they must all give "Undefined" with the
// generic text.
TEST(MailErrors, EveryCodeHasItsNameAndText) {
    // The values and texts of the codes up to 412 never change; later codes
    // came with the TLS transport.
    struct Row {
        int value;
        const char* name;
        const char* text;
    };
    // Values are stored as plain ints and cast at use, so out-of-range numbers such as -1 and 999
    // reach the lookup exactly as a bad code would.
    const std::vector<Row> table = {
        {0, "NoError", ""},
        {100, "SocketLibInitFailed", "Unable to initialise winsock2"},
        {101, "SocketLibVersionMismatch", "Wrong version of the winsock2"},
        {102, "SendFailed", "Function send() failed"},
        {103, "RecvFailed", "Function recv() failed"},
        {104, "ConnectFailed", "Function connect failed"},
        {105, "ServerUnresolved", "Unable to determine remote server"},
        {106, "SocketInvalid", "Invalid winsock2 socket"},
        {107, "HostNameFailed", "Function hostname() failed"},
        {108, "IoctlFailed", "Function ioctlsocket() failed"},
        {109, "SelectFailed", "Undefined error id"},
        {110, "BadIPv4Address", "Improper IPv4 address"},
        {200, "NoMessageHeader", "Undefined message header"},
        {201, "NoMailSender", "Undefined mail sender"},
        {202, "NoSubject", "Undefined message subject"},
        {203, "NoRecipients", "Undefined at least one reciepent"},
        {204, "NoLogin", "Undefined user login"},
        {205, "NoPassword", "Undefined user password"},
        {206, "NoRecipientMail", "Undefined recipent mail"},
        {300, "MailFromRejected", "Server returned error after sending MAIL FROM"},
        {301, "EhloRejected", "Server returned error after sending EHLO"},
        {302, "AuthLoginRejected", "Server returned error after sending AUTH LOGIN"},
        {303, "DataRejected", "Server returned error after sending DATA"},
        {304, "QuitRejected", "Server returned error after sending QUIT"},
        {305, "RcptToRejected", "Server returned error after sending RCPT TO"},
        {306, "MessageBodyRejected", "Error in message body"},
        {307, "StartTlsNotOffered", "Server does not offer STARTTLS"},
        {308, "StartTlsRejected", "Server returned error after sending STARTTLS"},
        {309, "AuthPlainRejected", "Server returned error after sending AUTH PLAIN"},
        {400, "ConnectionClosed", "Server has closed the connection"},
        {401, "ServerNotReady", "Server is not ready"},
        {402, "ServerNotResponding", "Server not responding"},
        {403, "ConnectTimedOut", "Undefined error id"},
        {404, "FileNotFound", "File not exist"},
        {405, "MessageTooBig", "Message is too big"},
        {406, "BadLoginOrPassword", "Bad login or password"},
        {407, "UnexpectedReply", "Undefined xyz SMTP response"},
        {408, "OutOfMemory", "Lack of memory"},
        {409, "TimeFailed", "time() error"},
        {410, "RecvBufMissing", "RecvBuf is empty"},
        {411, "SendBufMissing", "SendBuf is empty"},
        {412, "LineOutOfRange", "Specified line number is out of message size"},
        {500, "TlsNotBuilt", "Mail client built without TLS"},
        {501, "TlsSetupFailed", "Unable to set up TLS"},
        {502, "CAFileFailed", "Unable to load the trusted certificates"},
        {503, "TlsHandshakeFailed", "TLS handshake failed"},
        {504, "CertificateUntrusted", "Server certificate has an unknown issuer"},
        {505, "CertificateExpired", "Server certificate has expired"},
        {506, "CertificateNameMismatch", "Server certificate is not for this server name"},
        {507, "CertificateRejected", "Server certificate check failed"},
        {999, "Undefined", "Undefined error id"},
        {-1, "Undefined", "Undefined error id"},
        {111, "Undefined", "Undefined error id"},
    };
    for (const Row& row : table) {
        const korvane_smtp e(static_cast<E>(row.value));
        EXPECT_EQ(e.GetErrorText(), row.text) << row.value;
        EXPECT_EQ(e.GetErrorName(), row.name) << row.value;
        EXPECT_EQ(e.GetErrorReason(), "") << row.value;
    }
    // A default-constructed client reports NoError with an empty text, the same as row 0 of the
    // table.
    EXPECT_EQ(korvane_smtp().GetErrorText(), "");
    EXPECT_EQ(korvane_smtp().GetErrorName(), "NoError");
}

// Each pass throws NoRecipientMail from AddRecipient with a null address. The caught object is
// copied, then moved, then copied again into the vector, so 100 passes leave 200 entries.
TEST(MailErrors, ErrorObjectsCopyAndMoveWithoutSharingBuffers) {
    // Run under the sanitizers, a shared buffer shows as a double free.
    std::vector<korvane_smtp> kept;
    for (int i = 0; i < 100; ++i) {
        try {
            korvane_smtp client;
            client.AddRecipient(nullptr, "n");
        } catch (const korvane_smtp& e) {
            korvane_smtp copy(e);
            kept.push_back(std::move(copy));
            kept.push_back(e);
        }
    }
    ASSERT_EQ(kept.size(), 200u);
    // The two-argument constructor stores a reason string, and a copy pushed into the vector must
    // still return it.
    const korvane_smtp withReason(korvane_smtp::FileNotFound, "open /x: No such file or directory");
    kept.push_back(withReason);
    EXPECT_EQ(kept.back().GetErrorReason(), "open /x: No such file or directory");
    // This is popped again so the check below covers only the 200 caught errors.
    kept.pop_back();
    for (const korvane_smtp& e : kept) EXPECT_EQ(e.ErrorCode, korvane_smtp::NoRecipientMail);

    // The client itself copies, assigns and moves. Changing a afterwards must not reach c or d, so
    // the subject and body lines belong to each object separately.
    korvane_smtp a;
    a.SetSubject("one");
    a.AddMsgLine("line");
    korvane_smtp b(a);
    korvane_smtp c;
    c = b;
    korvane_smtp d(std::move(b));
    a.SetSubject("changed");
    EXPECT_STREQ(c.GetSubject(), "one");
    EXPECT_STREQ(d.GetSubject(), "one");
    EXPECT_STREQ(d.GetMsgLineText(0), "line");
}

// An error object built from a code has no send or receive buffers. Every buffer call throws the
// matching *BufMissing code, while the object's own ErrorCode stays SendFailed.
TEST(MailErrors, ErrorObjectOwnsNoBuffer) {
    korvane_smtp e(korvane_smtp::SendFailed);
    EXPECT_EQ(codeOf([&] { e.ReceiveData(); }), korvane_smtp::RecvBufMissing);
    EXPECT_EQ(codeOf([&] { e.SendData(); }), korvane_smtp::SendBufMissing);
    EXPECT_EQ(codeOf([&] { e.Send(); }), korvane_smtp::SendBufMissing);
    EXPECT_EQ(e.ErrorCode, korvane_smtp::SendFailed);
}

// EXPECT_STREQ fails on a null pointer, so each getter must return an empty string, not null.
TEST(MailModel, NewClientIsEmpty) {
    korvane_smtp c;
    EXPECT_EQ(c.ErrorCode, korvane_smtp::NoError);
    for (const char* s : {c.GetMailFrom(), c.GetSenderName(), c.GetSubject(), c.GetXMailer(), c.GetReplyTo()})
        EXPECT_STREQ(s, "");
    // All four counts are summed, so any nonzero list or line count fails the check.
    EXPECT_EQ(c.GetRecipientCount() + c.GetCCRecipientCount() + c.GetBCCRecipientCount() + c.GetMsgLines(), 0u);
    EXPECT_EQ(c.GetXPriority(), XPriorityNormal);
}

// Most setters replace the old value, but SetReplyTo puts the new text in front: "a" then "b"
// gives "ba". A priority of 7, outside the named values, is stored unchanged.
TEST(MailModel, SettersReplaceButReplyToPrepends) {
    korvane_smtp c;
    c.SetSubject("a");
    c.SetSubject("b");
    c.SetReplyTo("a");
    c.SetReplyTo("b");
    c.SetSenderMail("m@x");
    c.SetSenderName("N");
    c.SetXMailer("X");
    c.SetXPriority(static_cast<CSmptXPriority>(7));
    EXPECT_STREQ(c.GetSubject(), "b");
    EXPECT_STREQ(c.GetReplyTo(), "ba");
    EXPECT_STREQ(c.GetMailFrom(), "m@x");
    EXPECT_STREQ(c.GetSenderName(), "N");
    EXPECT_STREQ(c.GetXMailer(), "X");
    EXPECT_EQ(static_cast<int>(c.GetXPriority()), 7);
}

// The member-pointer table runs the same checks over the To, Cc and Bcc lists in turn.
TEST(MailModel, RecipientLists) {
    korvane_smtp c;
    using Add = void (korvane_smtp::*)(const char*, const char*);
    using Count = unsigned int (korvane_smtp::*)() const;
    using Del = void (korvane_smtp::*)();
    const std::vector<std::tuple<Add, Count, Del>> lists = {
        {&korvane_smtp::AddRecipient, &korvane_smtp::GetRecipientCount, &korvane_smtp::DelRecipients},
        {&korvane_smtp::AddCCRecipient, &korvane_smtp::GetCCRecipientCount, &korvane_smtp::DelCCRecipients},
        {&korvane_smtp::AddBCCRecipient, &korvane_smtp::GetBCCRecipientCount, &korvane_smtp::DelBCCRecipients},
    };
    // A null name and an empty address are both accepted. Only a null address throws
    // NoRecipientMail, and the count stays at 3 afterwards.
    for (const auto& [add, count, del] : lists) {
        (c.*add)("a@x", nullptr);
        (c.*add)("a@x", "A");
        (c.*add)("", "empty address is accepted");
        EXPECT_EQ((c.*count)(), 3u);
        EXPECT_EQ(codeOf([&] { (c.*add)(nullptr, "N"); }), korvane_smtp::NoRecipientMail);
        EXPECT_EQ((c.*count)(), 3u);
        (c.*del)();
        // The delete call empties just that list, so the next list starts again from zero.
        EXPECT_EQ((c.*count)(), 0u);
    }
}

// On an empty body, DelMsgLine and GetMsgLineText refuse index 0, but ModMsgLine(0, nullptr)
// throws nothing.
TEST(MailModel, BodyLines) {
    korvane_smtp c;
    EXPECT_EQ(codeOf([&] { c.DelMsgLine(0); }), korvane_smtp::LineOutOfRange);
    EXPECT_EQ(codeOf([&] { c.GetMsgLineText(0); }), korvane_smtp::LineOutOfRange);
    EXPECT_EQ(codeOf([&] { c.ModMsgLine(0, nullptr); }), korvane_smtp::NoError);

    for (const char* l : {"one", "two", "three"}) c.AddMsgLine(l);
    // Deleting index 1 of three lines moves "three" down to index 1.
    c.DelMsgLine(1);
    ASSERT_EQ(c.GetMsgLines(), 2u);
    EXPECT_STREQ(c.GetMsgLineText(0), "one");
    EXPECT_STREQ(c.GetMsgLineText(1), "three");
    c.ModMsgLine(1, "THREE");
    EXPECT_STREQ(c.GetMsgLineText(1), "THREE");
    // With 2 lines, index 3 is past the end. All three accessors refuse it, and the line count
    // does not change.
    EXPECT_EQ(codeOf([&] { c.DelMsgLine(3); }), korvane_smtp::LineOutOfRange);
    EXPECT_EQ(codeOf([&] { c.ModMsgLine(3, "x"); }), korvane_smtp::LineOutOfRange);
    EXPECT_EQ(codeOf([&] { c.GetMsgLineText(3); }), korvane_smtp::LineOutOfRange);
    EXPECT_EQ(c.GetMsgLines(), 2u);
    c.DelMsgLines();
    EXPECT_EQ(c.GetMsgLines(), 0u);
}

// Adapts a std::string to the byte pointer and unsigned length that base64_encode takes.
std::string encode(const std::string& s) {
    return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned int>(s.size()));
}

// Each full group of 3 bytes becomes 4 characters. One leftover byte gives two characters plus
// "==", and two leftover bytes give three plus "=". The last vector is built with an explicit
// length of 3 so its leading NUL byte is kept.
TEST(MailBase64, EncodesTheStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(encode(plain), text);
        EXPECT_EQ(base64_decode(text), plain);
    }
    // 54 bytes make 18 groups of 3, giving 72 characters with no padding and no line break
    // inserted.
    const std::string line = encode(std::string(54, '\x5a'));
    EXPECT_EQ(line.size(), 72u);
    EXPECT_EQ(line.find('='), std::string::npos);
}

TEST(MailBase64, AlphabetIsThePublicTable) {
    ASSERT_EQ(base64_chars.size(), 64u);
    for (unsigned int v = 0; v < 64; ++v) {
        // Shifting v left by 2 puts it in the top six bits, so the first output character is
        // base64_chars[v]. For example, v=1 gives byte 4, whose top bits 000001 select index 1.
        const unsigned char byte = static_cast<unsigned char>(v << 2);
        EXPECT_EQ(base64_encode(&byte, 1)[0], base64_chars[v]) << v;
        // Appending "A", whose value is 0, supplies the low bits, so decoding returns the same
        // byte.
        EXPECT_EQ(base64_decode(std::string(1, base64_chars[v]) + "A"), std::string(1, static_cast<char>(byte)))
            << v;
    }
}

// The decoder stops at the first character outside the alphabet, including CR, a blank or '=', and
// returns the bytes completed so far. "Zm" holds 12 bits, enough for one byte, while "Z" holds
// only 6, so it yields nothing.
TEST(MailBase64, DecodingStopsSilently) {
    EXPECT_EQ(base64_decode("Zm9v\r\nYmFy"), "foo");  // at the line end
    EXPECT_EQ(base64_decode("Zm 9v"), "f");           // at the blank
    EXPECT_EQ(base64_decode("Zm"), "f");               // no padding needed
    EXPECT_EQ(base64_decode("Z"), "");
    EXPECT_EQ(base64_decode("Zm9=YmFy"), "fo");        // '=' ends the input
    // 'Z' is 25 and 'h' is 33. The byte is 25<<2 | 33>>4 = 100 + 2 = 102, which is 'f', and the 4
    // low bits of 'h' are dropped.
    EXPECT_EQ(base64_decode("Zh"), "f");               // stray low bits dropped
}

// Lengths 0 to 299 cover every remainder modulo 3 many times. The byte formula varies the values,
// so high bytes are included.
TEST(MailBase64, RoundTripsEveryLength) {
    std::string bytes;
    for (int n = 0; n < 300; ++n) {
        EXPECT_EQ(base64_decode(encode(bytes)), bytes) << n;
        bytes += static_cast<char>(n * 37 + 11);
    }
}

// Splits a header into its lines, CRLF kept.
std::vector<std::string> lines(const std::string& text) {
    // Each piece keeps its trailing CRLF. Text after the last CRLF becomes a final piece without
    // one, and empty input gives no lines.
    std::vector<std::string> out;
    size_t start = 0;
    // Each search starts just past the previous CRLF, so adjacent CRLFs produce a line that is
    // "\r\n" alone.
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        out.push_back(text.substr(start, at + 2 - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The header with its Message-ID line taken out (it differs in every
// message); the line itself must follow From and name the sender's domain.
std::string header(korvane_smtp& c) {
    // FormatHeader writes text ending in a NUL into this buffer, and h takes everything up to that
    // NUL.
    std::vector<char> buffer(korvane_smtp::BufferSize, 'Z');
    c.FormatHeader(buffer.data());
    const std::string h = buffer.data();
    std::string domain = c.GetMailFrom();
    // The domain is whatever follows the last '@'. With no '@', rfind returns npos and npos + 1
    // wraps to 0, so the whole address is used.
    domain = domain.substr(domain.rfind('@') + 1);
    std::smatch id;
    // The Message-ID must come directly after the From line, with a local part free of '@', blanks
    // and angle brackets.
    if (!std::regex_search(h, id, std::regex("(\r\nFrom: [^\r\n]*\r\n)Message-ID: <[^\\s<>@]+@([^\\s<>]+)>\r\n"))) {
        ADD_FAILURE() << "no Message-ID after From in " << h;
        return h;
    }
    EXPECT_EQ(id[2].str(), domain);
    // Joins the text before the match, the From line kept in group 1, and the text after the
    // match, so only the Message-ID line is removed.
    return h.substr(0, id.position(0)) + id[1].str() + h.substr(id.position(0) + id.length(0));
}

// dateLine prints the day without a leading zero, the month abbreviation and the year as tm_year +
// 1900. Time fields have two digits, and tm_gmtoff becomes a sign plus hhmm.
TEST(MailHeader, DateLineIsAValidDate) {
    std::tm t{};
    t.tm_mday = 6;
    t.tm_mon = 11;
    t.tm_year = 2026 - 1900;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    // 3600 seconds gives +0100. Below, -(9*3600 + 30*60) = -34200 gives -0930, so the minutes come
    // from the remainder.
    t.tm_gmtoff = 3600;
    EXPECT_EQ(korvane_mail::dateLine(t), "Date: 6 Dec 2026 07:05:09 +0100\r\n");
    t.tm_gmtoff = -(9 * 3600 + 30 * 60);
    EXPECT_EQ(korvane_mail::dateLine(t), "Date: 6 Dec 2026 07:05:09 -0930\r\n");
}

// After header() removes Message-ID, nine lines remain, ending with the empty line that closes the
// header. In To there is no space between name and address, while From has one.
TEST(MailHeader, PlainMessageHasTheseLinesInOrder) {
    korvane_smtp c;
    c.SetSenderMail("me@example.com");
    c.SetSenderName("Me");
    c.SetSubject("Hello");
    c.AddRecipient("you@example.com", "You");
    const std::vector<std::string> got = lines(header(c));
    ASSERT_EQ(got.size(), 9u);
    // The Date line holds the current time, so only its shape is checked.
    EXPECT_TRUE(std::regex_match(got[0], std::regex("Date: \\d{1,2} [A-Z][a-z]{2} \\d{4} "
                                                    "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n")))
        << got[0];
    const std::vector<std::string> rest = {
        "From: Me <me@example.com>\r\n",
        "X-Priority: 3 (Normal)\r\n",
        "To: You<you@example.com>\r\n",
        "Subject: Hello\r\n",
        "MIME-Version: 1.0\r\n",
        "Content-type: text/plain; charset=US-ASCII\r\n",
        "Content-Transfer-Encoding: 7bit\r\n",
        "\r\n",
    };
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), rest);
}

// X-Mailer and Reply-To follow From, and Cc follows To. With no subject set, the Subject line
// shows two spaces.
TEST(MailHeader, OptionalLinesListsAndAttachments) {
    korvane_smtp c;
    c.SetSenderMail("me@example.com");
    c.AddRecipient("a@x", "A");
    // A null name writes the bare "<b@x>", and To entries are joined by commas only.
    c.AddRecipient("b@x", nullptr);
    c.AddCCRecipient("c@x", "C");
    c.AddBCCRecipient("hidden@x", "H");
    c.SetXMailer("mailer");
    c.SetReplyTo("r@x");
    c.SetXPriority(XPriorityLow);
    c.AddAttachment("file.bin");
    const std::string h = header(c);
    const std::string boundary = BOUNDARY_TEXT;
    // An empty sender name shows the sender's own address.
    EXPECT_NE(h.find("\r\nFrom:  <me@example.com>\r\nX-Mailer: mailer\r\nReply-To: r@x\r\n"
                     "X-Priority: 4 (Low)\r\nTo: A<a@x>,<b@x>\r\nCc: C<c@x>\r\nSubject:  \r\n"
                     "MIME-Version: 1.0\r\n"),
              std::string::npos)
        << h;
    // Bcc addresses count as recipients but never appear in the header text.
    EXPECT_EQ(h.find("hidden"), std::string::npos) << "Bcc must not reach the header";
    // An attachment makes the header end with the multipart declaration, followed by the opening
    // of its first part, the plain text part.
    const std::string tail = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
                             "\r\nContent-type: text/plain; charset=US-ASCII\r\n"
                             "Content-Transfer-Encoding: 7bit\r\n\r\n";
    ASSERT_GE(h.size(), tail.size());
    EXPECT_EQ(h.substr(h.size() - tail.size()), tail);

    c.SetXPriority(XPriorityHigh);
    EXPECT_NE(header(c).find("X-Priority: 2 (High)\r\n"), std::string::npos);
    c.SetXPriority(static_cast<CSmptXPriority>(7));
    EXPECT_NE(header(c).find("X-Priority: 3 (Normal)\r\n"), std::string::npos);
}

// Without a set ID, every FormatHeader call makes a new one at the sender's domain. SetMessageID
// fixes the ID and wraps it in angle brackets, and an empty string brings back generated IDs.
TEST(MailHeader, MessageIdIsNewForEachMessageUnlessSet) {
    korvane_smtp c;
    c.SetSenderMail("board@site.example");
    c.AddRecipient("you@example.com", nullptr);
    auto idOf = [&c] {
        std::vector<char> buffer(korvane_smtp::BufferSize, 0);
        c.FormatHeader(buffer.data());
        const std::string h = buffer.data();
        // 14 is the length of "\r\nMessage-ID: ": 2 for CRLF plus 12.
        const size_t at = h.find("\r\nMessage-ID: ") + 14;
        return h.substr(at, h.find("\r\n", at) - at);
    };
    const std::string first = idOf(), second = idOf();
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::regex_match(first, std::regex("<[^\\s<>@]+@site\\.example>"))) << first;
    c.SetMessageID("alarm-7@site.example");
    EXPECT_EQ(idOf(), "<alarm-7@site.example>");
    EXPECT_EQ(idOf(), "<alarm-7@site.example>");
    c.SetMessageID("");
    EXPECT_NE(idOf(), "<alarm-7@site.example>");
}

TEST(MailHeader, NonAsciiTextIsDeclaredUtf8AsciiStaysAsItWas) {
    // Header fields become encoded words; the text part is declared UTF-8 in
    // quoted-printable only when a body line needs it.
    const std::string longSubject = "Gewächshaus " + std::string(60, 'x') + " °C";
    struct Case {
        const char* subject;
        const char* name;
        const char* line;
        const char* subjectLine;
        const char* fromLine;
        bool utf8Body;
    };
    // Row 2 shows that a non-ASCII subject alone leaves the body at 7bit. Row 3 shows that a
    // non-ASCII name is encoded while the address after it stays plain.
    const Case cases[] = {
        {"Hello", "Me", "plain", "Subject: Hello\r\n", "From: Me <me@example.com>\r\n", false},
        {"Gewächshaus °C", "Me", "plain", "Subject: =?UTF-8?B?R2V3w6RjaHNoYXVzIMKwQw==?=\r\n",
         "From: Me <me@example.com>\r\n", false},
        {"Hello", "Büro", "21 °C", "Subject: Hello\r\n", "From: =?UTF-8?B?QsO8cm8=?= <me@example.com>\r\n", true},
    };
    for (const Case& k : cases) {
        korvane_smtp c;
        c.SetSenderMail("me@example.com");
        c.SetSenderName(k.name);
        c.SetSubject(k.subject);
        c.AddRecipient("you@example.com", nullptr);
        c.AddMsgLine(k.line);
        const std::string h = header(c);
        EXPECT_NE(h.find(k.subjectLine), std::string::npos) << h;
        EXPECT_NE(h.find(k.fromLine), std::string::npos) << h;
        EXPECT_NE(h.find(k.utf8Body ? "Content-type: text/plain; charset=utf-8\r\n"
                                      "Content-Transfer-Encoding: quoted-printable\r\n"
                                    : "Content-type: text/plain; charset=US-ASCII\r\n"
                                      "Content-Transfer-Encoding: 7bit\r\n"),
                  std::string::npos)
            << h;
    }
    // A long subject is split at character boundaries into folded words.
    korvane_smtp c;
    c.SetSenderMail("me@example.com");
    c.AddRecipient("you@example.com", nullptr);
    c.SetSubject(longSubject.c_str());
    std::string decoded;
    // Every encoded word on every line, including folded continuation lines, is decoded in order.
    // The bytes joined together must rebuild the subject exactly.
    for (const std::string& line : lines(header(c))) {
        EXPECT_LE(line.size(), 78u) << line;
        std::smatch word;
        std::string rest = line;
        while (std::regex_search(rest, word, std::regex("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?="))) {
            decoded += base64_decode(word[1].str());
            rest = word.suffix();
        }
    }
    EXPECT_EQ(decoded, longSubject);
}

// Non-ASCII bytes become =XX in upper-case hex, '=' becomes =3D, a trailing blank becomes =20
// while an inner tab stays, and lone LF becomes CRLF. A dot that starts a line becomes =2E.
TEST(MailHeader, QuotedPrintableKeepsLinesShortAndSafe) {
    const struct {
        std::string line;
        std::string wire;
    } cases[] = {
        {"21 °C", "21 =C2=B0C\r\n"},
        {".ende", "=2Eende\r\n"},
        {"a=b\tc ", "a=3Db\tc=20\r\n"},
        {"zwei\r\nZeilen\n.x", "zwei\r\nZeilen\r\n=2Ex\r\n"},
        {std::string(74, 'a') + "ä", std::string(74, 'a') + "=\r\n=C3=A4\r\n"},
        {std::string(75, 'a') + ".", std::string(75, 'a') + "=\r\n=2E\r\n"},
    };
    // 74 'a' plus "=C3=A4" would pass 76 characters, so a soft break "=\r\n" comes first. With 75
    // 'a', the dot moves past a soft break and starts the new line as =2E.
    for (const auto& k : cases) EXPECT_EQ(korvane_mail::quotedPrintable(k.line), k.wire) << k.line;
}

TEST(MailHeader, MissingDataIsRefusedInOrder) {
    // The recipients are checked before anything is written, the sender only
    // after the date line: that line is then left in the buffer.
    korvane_smtp c;
    std::vector<char> buffer(korvane_smtp::BufferSize, 'Z');
    EXPECT_EQ(codeOf([&] { c.FormatHeader(buffer.data()); }), korvane_smtp::NoRecipients);
    // 'Z' still at index 0 proves nothing was written before the NoRecipients refusal.
    EXPECT_EQ(buffer[0], 'Z');
    c.AddRecipient("a@x", nullptr);
    EXPECT_EQ(codeOf([&] { c.FormatHeader(buffer.data()); }), korvane_smtp::NoMailSender);
    const std::vector<std::string> written =
        lines(std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(std::regex_match(written[0], std::regex("Date: [^\r\n]*\r\n"))) << written[0];
}

// A CR or LF is put into each user field. Every header line must have its only CR and LF at its
// end, and none may begin with X-Evil or Bcc.
TEST(MailHeader, LineBreaksInUserTextCannotStartNewLines) {
    korvane_smtp c;
    c.SetSenderMail("me@x\r\nBcc: spy@x");
    c.SetSenderName("Me\nX-Evil: 1");
    c.SetSubject("Hi\r\nX-Evil: 2");
    c.SetXMailer("m\rX-Evil: 3");
    c.SetReplyTo("r@x\nX-Evil: 4");
    c.AddRecipient("a@x\r\nX-Evil: 5", "A\r\nX-Evil: 6");
    c.AddCCRecipient("c@x", "C\nX-Evil: 7");
    const std::string h = header(c);
    for (const std::string& line : lines(h)) {
        EXPECT_EQ(line.find('\r'), line.size() - 2) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_NE(line.rfind("X-Evil", 0), 0u) << line;
        EXPECT_NE(line.rfind("Bcc", 0), 0u) << line;
    }
    // In the subject, CR and LF each become a blank, so "Hi\r\nX-Evil" turns into "Hi  X-Evil".
    EXPECT_NE(h.find("Subject: Hi  X-Evil: 2\r\n"), std::string::npos);
}

TEST(MailHeader, LongAddressListsAreFoldedAndTooBigForTheBufferIsRefused) {
    korvane_smtp c;
    c.SetSenderMail("me@x");
    std::vector<std::string> mails;
    for (int i = 0; i < 1000; ++i) mails.push_back("recipient" + std::to_string(i) + "@example.com");
    for (const std::string& m : mails) c.AddRecipient(m.c_str(), nullptr);
    std::vector<char> buffer(korvane_smtp::BufferSize, 'Z');
    // 1000 addresses of about 26 bytes each do not fit in BufferSize, so FormatHeader throws
    // MessageTooBig.
    EXPECT_EQ(codeOf([&] { c.FormatHeader(buffer.data()); }), korvane_smtp::MessageTooBig);

    c.DelRecipients();
    // 200 addresses fit, and each physical line, CRLF included, stays under 1000 bytes.
    for (int i = 0; i < 200; ++i) c.AddRecipient(mails[i].c_str(), nullptr);
    const std::string h = header(c);
    std::string unfolded;
    for (const std::string& line : lines(h)) {
        EXPECT_LT(line.size(), 1000u);
        // A continuation line starts with a blank. Unfolding removes the preceding CRLF and that
        // one blank, so folding must insert exactly CRLF plus one blank between addresses.
        if (line[0] == ' ') unfolded.replace(unfolded.size() - 2, 2, line.substr(1));
        else unfolded += line;
    }
    std::string to = "To: ";
    // The expected To list is "<addr>" entries joined by commas, with no names and no blanks.
    for (int i = 0; i < 200; ++i) to += (i ? ",<" : "<") + mails[i] + ">";
    EXPECT_NE(unfolded.find(to + "\r\n"), std::string::npos);
}

}  // namespace
