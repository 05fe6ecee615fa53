// The SMTP dialogue against a scripted peer on loopback: every reply the
// dialogue can meet, and what exactly reaches the wire.
#include "korvane.h"
#include "support/mail.h"
#include "mail/mail_internal.h"
#include "support/process.h"
#include "support/scripted_smtp.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <netinet/tcp.h>
#include <functional>
#include <sys/stat.h>

namespace {

using korvane_test::ScriptedSmtp;
using E = korvane_smtp::CSmtpError;
using Lines = std::vector<std::string>;

// Used as codeOf([&] { c.Send(); }) to turn a whole send into the error code compared in each
// test.
const auto codeOf = korvane_test::smtpErrorOf;

const char* const kLogin = "user";          // dXNlcg==
const char* const kPassword = "secret";     // c2VjcmV0

// A message with one To recipient, ready to send to `port`.
void fill(korvane_smtp& c, unsigned short port) {
    // Fills in every field a complete send needs; tests then clear or change one to reach a
    // particular failure.
    c.SetSMTPServer("127.0.0.1", port);
    c.SetLogin(kLogin);
    c.SetPassword(kPassword);
    c.SetSenderMail("me@example.com");
    c.AddRecipient("you@example.com", "You");
    c.SetSubject("Test");
    c.AddMsgLine("Hello");
}

// The replies of a server that accepts everything, one per unit.
Lines accepting(int recipients = 1) {
    // The indices matter for with(): 0 greeting, 1 EHLO, 2 AUTH LOGIN, 3 login, 4 password, 5 MAIL
    // FROM, then one RCPT TO per recipient; with one recipient DATA, the end of the data and QUIT
    // sit at 7, 8 and 9.
    Lines r = {"220 ready\r\n", "250 hi\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
               "235 ok\r\n", "250 sender ok\r\n"};
    for (int i = 0; i < recipients; ++i) r.push_back("250 rcpt ok\r\n");
    for (const char* s : {"354 go\r\n", "250 queued\r\n", "221 bye\r\n"}) r.push_back(s);
    return r;
}

// The message itself goes out in the data block, which server.data() holds, so it never appears
// among these commands.
const Lines kFullDialogue = {"EHLO [127.0.0.1]", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0",
                             "MAIL FROM:<me@example.com>", "RCPT TO:<you@example.com>",
                             "DATA", "QUIT"};

// The commands up to (and including) the first n of a full dialogue.
Lines firstCommands(size_t n) { return Lines(kFullDialogue.begin(), kFullDialogue.begin() + n); }

// One scripted session: the peer's replies in order, the code Send must end with, and the commands
// the peer must have logged.
struct Row {
    const char* name;
    Lines replies;
    E expected;
    Lines commands;  // what the client must have sent
};

// Replies where the one at `index` is replaced by `reply`.
Lines with(size_t index, const std::string& reply) {
    // Always built on a one-recipient accepting(), so any index up to 9 is in range.
    Lines r = accepting();
    r[index] = reply;
    return r;
}

// Sends the message of fill() to a scripted peer for each row.
void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh peer and client for each row, so no row sees another's state.
        ScriptedSmtp server(row.replies);
        korvane_smtp c;
        fill(c, server.port());
        EXPECT_EQ(codeOf([&] { c.Send(); }), row.expected);
        EXPECT_EQ(server.commands(), row.commands);
    }
}

TEST(MailDialogue, EveryStepAcceptsAndRejectsAsItShould) {
    // Replies of several lines are read to their last line, whose code counts, and a stray 250
    // ahead of an awaited 334 or 354 is passed over. Codes must be three plain digits: "21:" would
    // weigh to 2 × 100 + 1 × 10 + 10 = 220 if ':' counted as a digit worth ten, so each such reply
    // is refused.
    const std::vector<Row> rows = {
        {"accepted", accepting(), korvane_smtp::NoError, kFullDialogue},
        {"greeting refused", with(0, "554 no\r\n"), korvane_smtp::ServerNotReady, {}},
        {"greeting of several lines", with(0, "220-first\r\n220-second\r\n220 ready\r\n"),
         korvane_smtp::NoError, kFullDialogue},
        {"EHLO refused", with(1, "500 what\r\n"), korvane_smtp::EhloRejected, firstCommands(1)},
        {"EHLO of several lines", with(1, "250-hi\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"),
         korvane_smtp::NoError, kFullDialogue},
        {"AUTH LOGIN 503", with(2, "503 no\r\n"), korvane_smtp::AuthLoginRejected, firstCommands(2)},
        {"AUTH LOGIN after left-over 250", with(2, "250 late\r\n334 VXNlcm5hbWU6\r\n"),
         korvane_smtp::NoError, kFullDialogue},
        {"login answered 501", with(3, "501 bad\r\n"), korvane_smtp::UnexpectedReply, firstCommands(3)},
        {"password: 334 then 235", with(4, "334 again\r\n235 ok\r\n"), korvane_smtp::NoError, kFullDialogue},
        {"password 535", with(4, "535 bad credentials\r\n"), korvane_smtp::BadLoginOrPassword,
         firstCommands(4)},
        {"password 454", with(4, "454 try later\r\n"), korvane_smtp::UnexpectedReply, firstCommands(4)},
        {"MAIL FROM 550", with(5, "550 no\r\n"), korvane_smtp::MailFromRejected, firstCommands(5)},
        {"RCPT TO 550", with(6, "550 no such user\r\n"), korvane_smtp::RcptToRejected, firstCommands(6)},
        {"DATA after left-over 250", with(7, "250 late\r\n354 go\r\n"), korvane_smtp::NoError, kFullDialogue},
        {"DATA 554", with(7, "554 no\r\n"), korvane_smtp::DataRejected, firstCommands(7)},
        {"data 550", with(8, "550 spam\r\n"), korvane_smtp::MessageBodyRejected, firstCommands(7)},
        {"QUIT 500", with(9, "500 what\r\n"), korvane_smtp::QuitRejected, kFullDialogue},
        {"hang-up after the greeting", with(1, ScriptedSmtp::kClose), korvane_smtp::ConnectionClosed,
         firstCommands(1)},
        {"reply without a code", with(1, "2\n"), korvane_smtp::EhloRejected, firstCommands(1)},
        // Characters just above '9' once added up to the expected code.
        {"greeting 21:", with(0, "21: ready\r\n"), korvane_smtp::ServerNotReady, {}},
        {"EHLO 24:", with(1, "24: hi\r\n"), korvane_smtp::EhloRejected, firstCommands(1)},
        {"AUTH LOGIN 32>", with(2, "32> VXNlcm5hbWU6\r\n"), korvane_smtp::AuthLoginRejected, firstCommands(2)},
        {"login 32>", with(3, "32> UGFzc3dvcmQ6\r\n"), korvane_smtp::UnexpectedReply, firstCommands(3)},
        {"password 22?", with(4, "22? ok\r\n"), korvane_smtp::UnexpectedReply, firstCommands(4)},
        {"MAIL FROM 24:", with(5, "24: ok\r\n"), korvane_smtp::MailFromRejected, firstCommands(5)},
        {"DATA 34>", with(7, "34> go\r\n"), korvane_smtp::DataRejected, firstCommands(7)},
        {"data 24:", with(8, "24: queued\r\n"), korvane_smtp::MessageBodyRejected, firstCommands(7)},
        {"QUIT 21;", with(9, "21; bye\r\n"), korvane_smtp::QuitRejected, kFullDialogue},
        {"a sign before the digits", with(0, "-20 ready\r\n"), korvane_smtp::ServerNotReady, {}},
    };
    // Rows that fail after DATA stop at seven commands, because the body goes out as data and QUIT
    // is never sent; a refused QUIT still leaves the full list.
    check(rows);
}

TEST(MailDialogue, AuthMechanismFollowsTheEhloReply) {
    // AUTH PLAIN ("\0user\0secret") only where PLAIN is offered without LOGIN.
    const std::string plain = "AUTH PLAIN AHVzZXIAc2VjcmV0";
    const Lines afterPlain = {"MAIL FROM:<me@example.com>", "RCPT TO:<you@example.com>", "DATA", "QUIT"};
    Lines plainDialogue = {"EHLO [127.0.0.1]", plain};
    plainDialogue.insert(plainDialogue.end(), afterPlain.begin(), afterPlain.end());
    // The replies of a server that takes AUTH PLAIN with one answer.
    auto plainServer = [](const std::string& ehlo, const std::string& authReply) {
        // The EHLO and the AUTH PLAIN reply are the slots that vary; PLAIN takes one answer, so
        // the list is one reply shorter than accepting().
        return Lines{"220 ready\r\n", ehlo, authReply, "250 sender ok\r\n", "250 rcpt ok\r\n", "354 go\r\n",
                     "250 queued\r\n", "221 bye\r\n"};
    };
    // Only the EHLO lines after the first are searched for a mechanism, and "auth=plain" in any
    // case also counts; where LOGIN is offered too, LOGIN is used. A 535 maps to
    // BadLoginOrPassword and any other refusal of PLAIN to AuthPlainRejected.
    const std::vector<Row> rows = {
        {"PLAIN only", plainServer("250-hi\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n", "235 ok\r\n"),
         korvane_smtp::NoError, plainDialogue},
        {"PLAIN only, old form, lower case", plainServer("250-hi\r\n250 auth=plain\r\n", "235 ok\r\n"),
         korvane_smtp::NoError, plainDialogue},
        {"PLAIN and LOGIN", with(1, "250-hi\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n"), korvane_smtp::NoError,
         kFullDialogue},
        {"PLAIN in the server's name only", with(1, "250-PLAIN AUTH PLAIN\r\n250 8BITMIME\r\n"),
         korvane_smtp::NoError, kFullDialogue},
        {"PLAIN refused", plainServer("250-hi\r\n250 AUTH PLAIN\r\n", "535 bad\r\n"),
         korvane_smtp::BadLoginOrPassword, Lines{"EHLO [127.0.0.1]", plain}},
        {"PLAIN answered 504", plainServer("250-hi\r\n250 AUTH PLAIN\r\n", "504 no\r\n"),
         korvane_smtp::AuthPlainRejected, Lines{"EHLO [127.0.0.1]", plain}},
    };
    check(rows);
    // Missing credentials are found before anything of them is sent.
    for (const char* which : {"login", "password"}) {
        ScriptedSmtp server(plainServer("250-hi\r\n250 AUTH PLAIN\r\n", "235 ok\r\n"));
        korvane_smtp c;
        fill(c, server.port());
        (std::string(which) == "login" ? c.SetLogin("") : c.SetPassword(""));
        EXPECT_EQ(codeOf([&] { c.Send(); }),
                  std::string(which) == "login" ? korvane_smtp::NoLogin : korvane_smtp::NoPassword);
        // Only EHLO went out: the empty field is found before the AUTH PLAIN line is sent.
        EXPECT_EQ(server.commands(), Lines{"EHLO [127.0.0.1]"});
    }
}

TEST(MailDialogue, StartTlsNeverLeavesCredentialsInClear) {
    // Against servers that do not take STARTTLS, nothing after it goes out.
    const std::vector<Row> rows = {
        {"not offered", with(1, "250-hi\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"), korvane_smtp::StartTlsNotOffered,
         firstCommands(1)},
        {"named in the greeting line only", with(1, "250-STARTTLS\r\n250 AUTH LOGIN\r\n"),
         korvane_smtp::StartTlsNotOffered, firstCommands(1)},
        {"refused", Lines{"220 ready\r\n", "250-hi\r\n250 STARTTLS\r\n", "454 not now\r\n"},
         korvane_smtp::StartTlsRejected, Lines{"EHLO [127.0.0.1]", "STARTTLS"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedSmtp server(row.replies);
        korvane_smtp c;
        fill(c, server.port());
        c.SetSecurityType(korvane_smtp::UseStartTls);
        EXPECT_EQ(c.GetSecurityType(), korvane_smtp::UseStartTls);
        // Without TLS support Send ends with TlsNotBuilt and the peer gets nothing, not even EHLO;
        // with it, each row's code applies. STARTTLS on the first EHLO line, the server's name
        // line, does not count as offered.
        EXPECT_EQ(codeOf([&] { c.Send(); }), KORVANE_TLS_BUILT ? row.expected : korvane_smtp::TlsNotBuilt);
        EXPECT_EQ(server.commands(), KORVANE_TLS_BUILT ? row.commands : Lines{});
    }
}

TEST(MailDialogue, TlsHandshakeHasTheCallsBudget) {
    // A server that says nothing after the connection: no TLS answer comes.
    ScriptedSmtp server({""});
    korvane_smtp c;
    fill(c, server.port());
    c.SetSecurityType(korvane_smtp::UseTls);
    // Descriptors are counted around the failed handshake to show the socket is released on that
    // path too.
    const int before = korvane_test::openDescriptorCount();
    EXPECT_EQ(codeOf([&] { c.Send(); }), KORVANE_TLS_BUILT ? korvane_smtp::ServerNotResponding : korvane_smtp::TlsNotBuilt);
    server.units();  // the peer runs in this process: let it close its side first
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);
}

TEST(MailDialogue, MissingDataIsFoundAtItsStep) {
    using Setter = std::function<void(korvane_smtp&)>;
    // Each row clears one field; the third value is how many commands reach the peer first. The
    // login is found missing only after AUTH LOGIN, the password after the login line, the sender
    // after the password and the recipients after MAIL FROM.
    const std::vector<std::tuple<Setter, E, size_t>> rows = {
        {[](korvane_smtp& c) { c.SetLogin(""); }, korvane_smtp::NoLogin, 2},
        {[](korvane_smtp& c) { c.SetPassword(""); }, korvane_smtp::NoPassword, 3},
        {[](korvane_smtp& c) { c.SetSenderMail(""); }, korvane_smtp::NoMailSender, 4},
        {[](korvane_smtp& c) { c.DelRecipients(); }, korvane_smtp::NoRecipients, 5},
    };
    for (const auto& [change, expected, sent] : rows) {
        ScriptedSmtp server(accepting());
        korvane_smtp c;
        fill(c, server.port());
        change(c);
        EXPECT_EQ(codeOf([&] { c.Send(); }), expected);
        EXPECT_EQ(server.commands(), firstCommands(sent));
    }
}

TEST(MailDialogue, RefusedRecipientsAreCountedAndPassedOver) {
    struct Case {
        Lines toReplies, ccReplies, bccReplies;
        E expected;
    };
    // fill() gives one To recipient and the loop adds a second, so each case has two To replies;
    // CC and BCC replies exist only where those recipients are added. Only the case where every
    // recipient is refused ends in RcptToRejected; 251 counts as acceptance, 450 and 452 as
    // refusals.
    const std::vector<Case> cases = {
        {{"550 no\r\n", "250 ok\r\n"}, {}, {}, korvane_smtp::NoError},
        {{"250 ok\r\n", "450 busy\r\n"}, {}, {}, korvane_smtp::NoError},
        {{"550 no\r\n", "551 no\r\n"}, {}, {}, korvane_smtp::RcptToRejected},
        {{"250 ok\r\n", "251 forwarded\r\n"}, {"550 no\r\n"}, {"550 no\r\n"}, korvane_smtp::NoError},
        {{"250 ok\r\n", "250 ok\r\n"}, {"250 ok\r\n"}, {"452 full\r\n"}, korvane_smtp::NoError},
    };
    for (const Case& k : cases) {
        Lines replies = accepting();
        replies.resize(6);  // up to MAIL FROM
        // Replies are queued To, CC, BCC, the order the RCPT TO commands are expected in.
        for (const Lines* l : {&k.toReplies, &k.ccReplies, &k.bccReplies}) replies.insert(replies.end(), l->begin(), l->end());
        for (const char* s : {"354 go\r\n", "250 queued\r\n", "221 bye\r\n"}) replies.push_back(s);
        ScriptedSmtp server(replies);
        korvane_smtp c;
        fill(c, server.port());
        c.AddRecipient("second@example.com", nullptr);
        if (!k.ccReplies.empty()) c.AddCCRecipient("cc@example.com", "Cc");
        if (!k.bccReplies.empty()) c.AddBCCRecipient("bcc@example.com", "Bcc");
        // One reply per RCPT TO: a refusal never waits for a 250 that will
        // not come (that would end in ServerNotResponding after 10 s).
        EXPECT_EQ(codeOf([&] { c.Send(); }), k.expected);
        Lines rcpts;
        for (const std::string& cmd : server.commands())
            if (cmd.rfind("RCPT TO:", 0) == 0) rcpts.push_back(cmd);
        Lines want = {"RCPT TO:<you@example.com>", "RCPT TO:<second@example.com>"};
        // CC and BCC commands are expected only on success; the one failing case adds neither.
        if (k.expected == korvane_smtp::NoError) {
            if (!k.ccReplies.empty()) want.push_back("RCPT TO:<cc@example.com>");
            if (!k.bccReplies.empty()) want.push_back("RCPT TO:<bcc@example.com>");
        }
        EXPECT_EQ(rcpts, want);
    }
}

TEST(MailDialogue, ReplyLinesUpToTheBufferSize) {
    // 4 + 10233 + 2 = 10239 bytes is the longest reply line accepted; the second block's line is
    // one byte longer, 10240, and ends in OutOfMemory.
    const std::string longest = "220 " + std::string(10239 - 6, 'x') + "\r\n";  // 10239 bytes
    ASSERT_EQ(longest.size(), 10239u);
    {
        ScriptedSmtp server(with(0, longest));
        korvane_smtp c;
        fill(c, server.port());
        EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::NoError);
    }
    {
        ScriptedSmtp server(with(0, "220 " + std::string(10239 - 5, 'x') + "\r\n"));
        korvane_smtp c;
        fill(c, server.port());
        EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::OutOfMemory);
    }
}

// The data block the server received for a message with no attachments,
// header left out.
std::string bodyOf(const std::string& data) { return data.substr(data.find("\r\n\r\n") + 4); }

TEST(MailDialogue, BodyLinesAreSentTransparently) {
    // With no lines at all one line holding a space is sent; every line ends in CRLF, a leading
    // dot gets a second dot, and the data ends with an empty line and then the lone dot.
    const std::vector<std::pair<Lines, std::string>> cases = {
        {{}, " \r\n\r\n.\r\n"},
        {{"Hello", "", "world"}, "Hello\r\n\r\nworld\r\n\r\n.\r\n"},
        {{".", "..x", ".end"}, "..\r\n...x\r\n..end\r\n\r\n.\r\n"},
        // A bare LF or CR inside a line is a proper line end; a dot after it
        // is doubled too, so "\n.\n" cannot end the data.
        {{"a\n.\nRCPT TO:<x@y>", "b\rc\r\nd"}, "a\r\n..\r\nRCPT TO:<x@y>\r\nb\r\nc\r\nd\r\n\r\n.\r\n"},
    };
    for (const auto& [body, wire] : cases) {
        ScriptedSmtp server(accepting());
        korvane_smtp c;
        fill(c, server.port());
        c.DelMsgLines();
        for (const std::string& l : body) c.AddMsgLine(l.c_str());
        EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::NoError);
        EXPECT_EQ(bodyOf(server.data()), wire);
        EXPECT_EQ(server.commands(), kFullDialogue);
    }
}

TEST(MailDialogue, LineBreaksInAddressesNeverMakeACommand) {
    // Three accepting RCPT replies, one each for the To, CC and BCC set after DelRecipients below.
    ScriptedSmtp server(accepting(3));
    korvane_smtp c;
    fill(c, server.port());
    c.SetSenderMail("me@example.com>\r\nRCPT TO:<spy@example.com");
    c.DelRecipients();
    c.AddRecipient("you@example.com>\nDATA\n", "You");
    c.AddCCRecipient("cc@example.com>\rQUIT\r", "Cc");
    c.AddBCCRecipient("bcc@example.com\r\n", nullptr);
    EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::NoError);
    // Each CR and each LF in an address becomes one space, so "\r\n" leaves two spaces and every
    // address stays inside its own command.
    const Lines want = {"EHLO [127.0.0.1]", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0",
                        "MAIL FROM:<me@example.com>  RCPT TO:<spy@example.com>",
                        "RCPT TO:<you@example.com> DATA >", "RCPT TO:<cc@example.com> QUIT >",
                        "RCPT TO:<bcc@example.com  >", "DATA", "QUIT"};
    EXPECT_EQ(server.commands(), want);
}

TEST(MailDialogue, LongLinesAndPathsAreSentWhole) {
    // Larger than the send buffer: sent in pieces, never written past it.
    const std::string line(30000, 'b');
    std::string dir = korvane_test::temporaryPath("");
    for (int i = 0; i < 3; ++i) {  // a path of about 600 bytes
        dir += std::string(190, 'd') + std::to_string(i) + "/";
        ::mkdir(dir.c_str(), 0700);
    }
    const std::string name = std::string(240, 'f') + ".txt";  // about as long as a file name may be
    const std::string path = dir + name;
    std::ofstream(path) << "abc";

    ScriptedSmtp server(accepting());
    korvane_smtp c;
    fill(c, server.port());
    c.AddMsgLine(line.c_str());
    c.AddAttachment(path.c_str());
    EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::NoError);
    const std::string data = server.data();
    // The long line follows "Hello" whole and ends before the first part boundary; the
    // 244-character name appears whole in both the Content-Type and the filename header, and the
    // .txt file is typed text/plain.
    EXPECT_NE(data.find("\r\nHello\r\n" + line + "\r\n--"), std::string::npos);
    EXPECT_NE(data.find("Content-Type: text/plain; name=\"" + name + "\"\r\n"), std::string::npos);
    EXPECT_NE(data.find("filename=\"" + name + "\"\r\n\r\nYWJj\r\n"), std::string::npos);
}

using korvane_test::ScratchFile;

// `size` bytes of a repeating pattern.
std::string pattern(size_t size) {
    // Byte i is the low byte of i × 7 + 3, so 3, 10, 17 and onward: varied bytes that make the
    // base64 lines differ.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// The part head of an attachment shown as `name`.
std::string head(const std::string& name, const std::string& type = "application/octet-stream") {
    // The part head the client writes before an attachment's base64, ending in an empty line;
    // BOUNDARY_TEXT is the client's own boundary.
    return std::string("--") + BOUNDARY_TEXT + "\r\nContent-Type: " + type + "; name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\n\r\n";
}

// 54 bytes encode to exactly 72 base64 characters, so each full line carries 54 bytes of the file.
TEST(MailDialogue, AttachmentsAreSentIn54ByteLines) {
    const ScratchFile f0("empty.bin", ""), f54("a54.bin", pattern(54)), f100("a100.bin", pattern(100));
    const std::string &p0 = f0.path(), &p54 = f54.path(), &p100 = f100.path();
    ScriptedSmtp server(accepting());
    korvane_smtp c;
    fill(c, server.port());
    c.AddAttachment(p0.c_str());
    c.AddAttachment(p54.c_str());
    c.AddAttachment(p100.c_str());
    EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::NoError);
    const std::string data = server.data();

    const std::string b54 = korvane_test::readFile(p54), b100 = korvane_test::readFile(p100);
    // Encodes n bytes of s from offset `from` with the client's own base64_encode, so the
    // expectation uses the same alphabet.
    auto enc = [](const std::string& s, size_t from, size_t n) {
        return base64_encode(reinterpret_cast<const unsigned char*>(s.data()) + from, static_cast<unsigned int>(n));
    };
    // The 100-byte file splits into a 54-byte line and a 46-byte one; 46 = 15 × 3 + 1, so the last
    // line is 16 groups, 64 characters, ending in two '=' pads.
    const std::string line100b = enc(b100, 54, 46);
    ASSERT_EQ(line100b.size(), 64u);
    ASSERT_EQ(line100b.substr(62), "==");
    // Each attachment is followed by one empty line, so the empty file contributes its head and
    // that line only. "Hello" runs straight into the first head, and the closing boundary is
    // followed by an empty line and the lone dot.
    const std::string tail = "Hello\r\n" + head("empty.bin") + "\r\n" + head("a54.bin") + enc(b54, 0, 54) +
                             "\r\n\r\n" + head("a100.bin") +
                             enc(b100, 0, 54) + "\r\n" + line100b + "\r\n" + "\r\n--" + BOUNDARY_TEXT +
                             "--\r\n\r\n.\r\n";
    ASSERT_GE(data.size(), tail.size());
    EXPECT_EQ(data.substr(data.size() - tail.size()), tail);
}

TEST(MailDialogue, ShownNameAndTypeOfAnAttachment) {
    const std::string folder = korvane_test::temporaryPath("names");
    ::mkdir(folder.c_str(), 0700);
    // The shown name is what follows the last backslash, CR and LF become spaces, and the type
    // follows the last extension in any case; no extension or a trailing dot gives
    // application/octet-stream. Backslashes are plain characters in these file names on Linux.
    const std::vector<std::array<std::string, 3>> cases = {
        // file name in the folder, shown name, content type
        {"C:\\docs\\report.pdf", "report.pdf", "application/pdf"},
        {"report.pdf", "report.pdf", "application/pdf"},
        {"a\\b\\readings.csv", "readings.csv", "text/csv"},
        {"name\r\nX-Evil: 1", "name  X-Evil: 1", "application/octet-stream"},
        {"notes.txt", "notes.txt", "text/plain"},
        {"boot.LOG", "boot.LOG", "text/plain"},
        {"data.json", "data.json", "application/json"},
        {"photo.png", "photo.png", "image/png"},
        {"photo.jpg", "photo.jpg", "image/jpeg"},
        {"photo.JPEG", "photo.JPEG", "image/jpeg"},
        {"all.zip", "all.zip", "application/zip"},
        {"readings.csv.gz", "readings.csv.gz", "application/gzip"},
        {"tool.exe", "tool.exe", "application/octet-stream"},
        {"README", "README", "application/octet-stream"},
        {"archive.", "archive.", "application/octet-stream"},
    };
    for (const auto& [name, shown, type] : cases) {
        const ScratchFile file("names/" + name, "x");
        ScriptedSmtp server(accepting());
        korvane_smtp c;
        fill(c, server.port());
        c.AddAttachment(file.c_str());
        EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::NoError) << name;
        EXPECT_NE(server.data().find(head(shown, type)), std::string::npos) << name;
    }
}

TEST(MailDialogue, AuthIsSkippedOnlyOnRequestAndWithoutLogin) {
    // A relay server answers neither AUTH step, so its list has no 334 or 235 replies.
    const Lines relay = {"220 ready\r\n", "250 hi\r\n", "250 sender ok\r\n", "250 rcpt ok\r\n",
                         "354 go\r\n",    "250 queued\r\n", "221 bye\r\n"};
    const struct {
        const char* name;
        bool disable;
        const char* login;
        Lines replies;
        E expected;
        Lines commands;
    } cases[] = {
        {"relay", true, "", relay, korvane_smtp::NoError,
         {"EHLO [127.0.0.1]", "MAIL FROM:<me@example.com>", "RCPT TO:<you@example.com>", "DATA", "QUIT"}},
        {"login set", true, kLogin, accepting(), korvane_smtp::NoError, kFullDialogue},
        {"not disabled", false, "", accepting(), korvane_smtp::NoLogin, firstCommands(2)},
    };
    for (const auto& k : cases) {
        ScriptedSmtp server(k.replies);
        korvane_smtp c;
        fill(c, server.port());
        c.SetLogin(k.login);
        if (k.disable) c.DisableAuthentication();
        // With authentication disabled and no login, AUTH is skipped; a login that is set still
        // gets the whole AUTH LOGIN exchange although GetAuthentication reports false, and without
        // disabling an empty login stops at NoLogin after two commands.
        EXPECT_EQ(c.GetAuthentication(), !k.disable);
        EXPECT_EQ(codeOf([&] { c.Send(); }), k.expected) << k.name;
        EXPECT_EQ(server.commands(), k.commands) << k.name;
    }
}

TEST(MailDialogue, UnusableFilesAreRefusedBeforeConnecting) {
    // Nothing listens on the port: a connection would fail with ConnectFailed.
    const std::string folder = korvane_test::temporaryPath("a-folder");
    ::mkdir(folder.c_str(), 0700);
    // A readable attachment for the CA cases, so the CA file is the one refused.
    const ScratchFile good("good.pem", "x");
    const struct {
        std::string attachment;
        std::string caFile;
        E expected;
        std::string reason;
    } cases[] = {
        {"/no/such/report.pdf", "", korvane_smtp::FileNotFound,
         "open /no/such/report.pdf: No such file or directory"},
        {folder, "", korvane_smtp::FileNotFound, "open " + folder + ": Is a directory"},
        {good.path(), "/no/such/ca.pem", korvane_smtp::CAFileFailed,
         "open /no/such/ca.pem: No such file or directory"},
        {good.path(), folder, korvane_smtp::CAFileFailed, "open " + folder + ": Is a directory"},
    };
    for (const auto& k : cases) {
        korvane_smtp c;
        fill(c, 1);
        c.AddAttachment(k.attachment.c_str());
        // The CA file is set only together with TLS, as in the cases that expect CAFileFailed.
        if (!k.caFile.empty()) {
            c.SetSecurityType(korvane_smtp::UseTls);
            c.SetCAFile(k.caFile.c_str());
        }
        const korvane_smtp failure = korvane_test::smtpFailureOf([&] { c.Send(); });
        EXPECT_EQ(failure.ErrorCode, k.expected) << failure.GetErrorName();
        // The reason is "open ", the path, and the system's error text.
        EXPECT_EQ(failure.GetErrorReason(), k.reason);
    }
}

// The part of the path after its last '/', the name the client shows for a file.
std::string shownOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(MailDialogue, AttachmentTotalIsLimited) {
    // 5 × 1024 × 1024 + 1023 = 5243903 bytes is the largest total accepted; one byte more is
    // refused, as are two 3000000-byte files that pass alone but total 6000000.
    const size_t limit = 5 * 1024 * 1024 + 1023;
    const ScratchFile fLimit("limit.bin", pattern(limit)), fOver("over.bin", pattern(limit + 1)),
        fThree("three.bin", pattern(3000000));
    const std::string &atLimit = fLimit.path(), &over = fOver.path(), &three = fThree.path();
    const std::vector<std::pair<Lines, E>> cases = {
        {{atLimit}, korvane_smtp::NoError},
        {{over}, korvane_smtp::MessageTooBig},
        {{three, three}, korvane_smtp::MessageTooBig},
    };
    for (const auto& [paths, expected] : cases) {
        ScriptedSmtp server(accepting());
        korvane_smtp c;
        fill(c, server.port());
        for (const std::string& p : paths) c.AddAttachment(p.c_str());
        EXPECT_EQ(codeOf([&] { c.Send(); }), expected);
        const std::string data = server.data();
        // The refused file's part head went out, none of its bytes did.
        if (expected == korvane_smtp::MessageTooBig)
            EXPECT_EQ(data.substr(data.size() - head(shownOf(paths.back())).size()), head(shownOf(paths.back())));
        else
            EXPECT_EQ(data.size() > limit * 4 / 3, true);
    }
}

TEST(MailDialogue, FailedSendsReleaseEverything) {
    // A file over the size limit: the send fails while the attachment is
    // open and the connection is up.
    const int sends = 10;
    const std::string over = korvane_test::temporaryPath("over-limit.bin");
    {
        korvane_mail::Descriptor fd(::open(over.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        // ftruncate gives the file 5 × 1024 × 1024 + 1024 bytes, one over the limit, without
        // writing them; the inner block ends the descriptor's scope before counting starts.
        ASSERT_EQ(::ftruncate(fd.get(), 5 * 1024 * 1024 + 1024), 0);
    }
    // The peer serves `sends` sessions, one per loop pass.
    ScriptedSmtp server(accepting(), sends);
    const int before = korvane_test::openDescriptorCount();
    for (int i = 0; i < sends; ++i) {
        korvane_smtp c;
        fill(c, server.port());
        c.AddAttachment(over.c_str());
        ASSERT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::MessageTooBig);
    }
    // The peer runs in this process: let it close its side of the last
    // session before counting.
    server.units();
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);
}

TEST(MailDialogue, PeerHangingUpInTheDataIsAnErrorNotASignal) {
    // 4 MiB keeps the client writing the attachment when the peer hangs up right after 354.
    const ScratchFile big("big.bin", pattern(4 * 1024 * 1024));
    ScriptedSmtp server(with(7, std::string("354 go\r\n") + ScriptedSmtp::kClose));
    korvane_smtp c;
    fill(c, server.port());
    c.AddAttachment(big.c_str());
    const E code = codeOf([&] { c.Send(); });
    // Which code appears depends on when the closed socket is noticed; the test needs only an
    // error code, since a SIGPIPE ending the process would fail the whole test program.
    EXPECT_TRUE(code == korvane_smtp::SendFailed || code == korvane_smtp::RecvFailed ||
                code == korvane_smtp::ConnectionClosed)
        << code;
}

TEST(MailDialogue, ConnectionRefusedAndUnknownServer) {
    int port;
    {
        // A peer that closes at once; the block ends it, so its port has no listener afterwards.
        ScriptedSmtp probe({ScriptedSmtp::kClose});
        port = probe.port();
        korvane_smtp c;
        fill(c, probe.port());
        EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::ConnectionClosed);
    }
    // Nobody listens on that port any more.
    korvane_smtp c;
    fill(c, static_cast<unsigned short>(port));
    const int before = korvane_test::openDescriptorCount();
    const korvane_smtp refused = korvane_test::smtpFailureOf([&] { c.Send(); });
    EXPECT_EQ(refused.ErrorCode, korvane_smtp::ConnectFailed);
    EXPECT_EQ(refused.GetErrorName(), "ConnectFailed");
    EXPECT_EQ(refused.GetErrorText(), "Function connect failed");
    // The reason is "connect to ", host and port, and the system's error text.
    EXPECT_EQ(refused.GetErrorReason(), "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    // ".invalid" is a reserved top-level domain that never resolves.
    c.SetSMTPServer("no-such-host.invalid", 25);
    const korvane_smtp unknown = korvane_test::smtpFailureOf([&] { c.Send(); });
    EXPECT_EQ(unknown.ErrorCode, korvane_smtp::ServerUnresolved);
    EXPECT_EQ(unknown.GetErrorReason().rfind("resolve no-such-host.invalid: ", 0), 0u) << unknown.GetErrorReason();
    // Neither the refused connect nor the failed lookup leaves a descriptor open.
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);
}

TEST(MailDialogue, SilentServerFailsAfterItsBudget) {
    // A single empty reply means the peer never answers, so Send gives up with
    // ServerNotResponding.
    ScriptedSmtp server({""});
    korvane_smtp c;
    fill(c, server.port());
    EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::ServerNotResponding);
}

TEST(MailDialogue, UnansweredConnectTimesOut) {
    // A listener whose accept queue is full drops further handshakes, so the
    // connect never completes.
    korvane_mail::Descriptor owner(::socket(AF_INET, SOCK_STREAM, 0));
    const int listener = owner.get();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets bind pick a free port, which getsockname reads back into a.
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Backlog 0 plus the two non-blocking connects below fill the accept queue before the client
    // tries.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    korvane_mail::Descriptor fillers[2];
    for (korvane_mail::Descriptor& f : fillers) {
        f.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(f.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    korvane_smtp c;
    fill(c, ntohs(a.sin_port));
    const int before = korvane_test::openDescriptorCount();
    EXPECT_EQ(codeOf([&] { c.Send(); }), korvane_smtp::ConnectTimedOut);
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);
}

// Small writes go out at once: without it every mail waits for the server's
// delayed ACK (see the mail benchmark).
TEST(MailDialogue, ConnectionSendsWithoutDelay) {
    ScriptedSmtp server({""});
    korvane_smtp c;
    // ConnectRemoteServer yields the connected socket; the Descriptor takes it so its options can
    // be read.
    korvane_mail::Descriptor connection(c.ConnectRemoteServer("127.0.0.1", server.port()));
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(::getsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0);
}

TEST(MailDialogue, LocalHostName) {
    korvane_smtp c;
    char expected[256] = {};
    // Passing 255 with a zeroed 256-byte buffer keeps a terminator even if the name is cut short.
    ASSERT_EQ(gethostname(expected, 255), 0);
    EXPECT_STREQ(c.GetLocalHostName(), expected);
}

}  // namespace
