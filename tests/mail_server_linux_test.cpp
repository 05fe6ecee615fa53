// The mail client against a real SMTP server (Debian's aiosmtpd on loopback);
// what it saved is read back with Python's email package.
#include "korvane.h"
#include "mail/mail_internal.h"
#include "support/mail.h"
#include "support/process.h"
#include "support/smtp_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

using korvane_mail::Descriptor;
using korvane_test::smtpErrorOf;

using korvane_test::kLogin;
using korvane_test::kPassword;
using korvane_test::kPython;
using korvane_test::Server;

// What Python's email package found in a saved message.
struct Parsed {
    // A multimap because a header name can occur more than once; header() below returns only the
    // first value found for a name.
    std::multimap<std::string, std::string> headers;
    // Filled from the parser's "decoded" lines; tests read it with at(), which throws if the
    // parser gave no line for that name.
    std::map<std::string, std::string> decoded;  // Subject, From, To as a reader shows them
    bool dateValid = false;
    // Stays -1 when the parser printed no "defects" line, so a check for 0 defects fails instead
    // of passing on missing output.
    int defects = -1;
    std::string body;
    struct Attachment {
        std::string name, type, bytes;
    };
    std::vector<Attachment> attachments;
    // Read from a separate .rcpt file next to the saved message, not from the message headers, so
    // Bcc recipients appear here.
    std::vector<std::string> envelope;  // RCPT TO addresses
};

// Splits on every delimiter with getline, so "a\n\nb" gives {"a", "", "b"} while a trailing
// delimiter adds no empty last item: "a\n" gives {"a"}.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string item; std::getline(s, item, by);) out.push_back(item);
    return out;
}

// Runs the Python parser on one saved message and rebuilds its tab-separated report: each line is
// a kind followed by its fields, and larger contents (body, attachments) arrive as paths of files
// the script wrote into the output folder.
Parsed parse(const std::string& message) {
    const std::string out = korvane_test::temporaryPath("parsed-" + std::to_string(std::rand()));
    ::mkdir(out.c_str(), 0700);
    const korvane_test::ProcessResult r =
        korvane_test::run({kPython, KORVANE_SOURCE_DIR "/tests/mail_parse.py", message, out});
    // EXPECT rather than ASSERT, so a parser failure is reported and an empty or partial Parsed is
    // still returned to the caller.
    EXPECT_EQ(r.status, 0) << r.err;
    // Each body or attachment file is deleted once read, so repeated parses leave no extracted
    // copies behind.
    auto take = [](const std::string& path) {  // read, then remove
        std::string bytes = korvane_test::readFile(path);
        std::remove(path.c_str());
        return bytes;
    };
    Parsed p;
    for (const std::string& line : split(r.out, '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        // A header line without a value field (an empty header) is stored as an empty string;
        // at(1) throws if even the name is missing.
        if (f[0] == "header") p.headers.emplace(f.at(1), f.size() > 2 ? f[2] : "");
        if (f[0] == "decoded") p.decoded[f.at(1)] = f.size() > 2 ? f[2] : "";
        if (f[0] == "date-valid") p.dateValid = f.at(1) == "1";
        if (f[0] == "defects") p.defects = std::stoi(f.at(1));
        if (f[0] == "body") p.body = take(f.at(1));
        // Fields 2, 3 and 4 are the shown name, the content type and the path of the extracted
        // bytes; field 1 is not used.
        if (f[0] == "attachment") p.attachments.push_back({f.at(2), f.at(3), take(f.at(4))});
    }
    // Drops the last four characters of the saved message's path and adds ".rcpt"; that file lists
    // the envelope recipients one per line, and its final newline adds no empty entry.
    p.envelope = split(korvane_test::readFile(message.substr(0, message.size() - 4) + ".rcpt"), '\n');
    return p;
}

std::string header(const Parsed& p, const std::string& name) {
    auto it = p.headers.find(name);
    return it == p.headers.end() ? "<none>" : it->second;
}

// A seeded Mersenne Twister gives the same bytes on every run, so a failing size reproduces; only
// the low eight bits of each output are kept.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

using korvane_test::ScratchFile;

// One SMTP server is started for the whole suite and shared by its tests, so each test counts the
// saved messages before sending and looks only at what was added.
class MailServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<Server>(); }
    static void TearDownTestSuite() { server_.reset(); }

    // A client for the server with the right credentials and one recipient.
    void fill(korvane_smtp& c) {
        c.SetSMTPServer("127.0.0.1", server_->port());
        c.SetLogin(kLogin);
        c.SetPassword(kPassword);
        c.SetSenderMail("sender@example.com");
    }

    // Sends c and returns the parsed message the server saved.
    Parsed sendAndParse(korvane_smtp& c) {
        // The count before the send lets the test demand exactly one new saved message rather than
        // a total.
        const size_t before = server_->saved().size();
        EXPECT_EQ(smtpErrorOf([&] { c.Send(); }), korvane_smtp::NoError);
        const std::vector<std::string> saved = server_->saved();
        if (saved.size() != before + 1) {
            ADD_FAILURE() << "the server saved " << saved.size() - before << " messages";
            // An empty Parsed makes the following checks fail (defects is -1, no headers) instead
            // of parsing an unrelated message.
            return Parsed();
        }
        return parse(saved.back());
    }

    static std::unique_ptr<Server> server_;
};

std::unique_ptr<Server> MailServer::server_;

TEST_F(MailServer, MessageArrivesWithHeadersBodyAndAttachments) {
    korvane_smtp c;
    fill(c);
    c.SetSenderName("Sender Name");
    // A null name (next line) yields a bare "<address>" in the To header, as the expectation below
    // shows.
    c.AddRecipient("first@example.com", "First");
    c.AddRecipient("second@example.com", nullptr);
    c.AddCCRecipient("copy@example.com", "Copy");
    c.AddBCCRecipient("hidden@example.com", "Hidden");
    c.SetSubject("Readings of the day");
    c.SetXMailer("korvane");
    c.SetReplyTo("reply@example.com");
    c.SetXPriority(XPriorityHigh);
    // Lines consisting of or starting with dots, an empty line, and a line holding its own
    // newlines and a lone dot must all come back unchanged in the body.
    const std::vector<std::string> body = {"Hello,", ".", "..two dots", "", "a\n.\nb", "last line"};
    for (const std::string& l : body) c.AddMsgLine(l.c_str());

    struct File {
        std::string shown, type, bytes;
    };
    std::vector<File> files;
    std::vector<std::unique_ptr<ScratchFile>> scratch;
    unsigned seed = 1;
    // Sizes from empty through one byte, three consecutive small sizes and one MiB; each file gets
    // its own seed, so no two share contents.
    for (size_t size : {0, 1, 53, 54, 55, 100, 1024 * 1024}) {
        // Only the file's own name is shown, never its folder.
        const std::string bytes = randomBytes(size, seed++);
        // Only the 100-byte file gets a .csv name, and the checks expect text/csv for it and
        // application/octet-stream for the .bin files.
        const std::string name = "file-" + std::to_string(size) + (size == 100 ? ".csv" : ".bin");
        // unique_ptr keeps each ScratchFile at a fixed address while the vector grows, and all of
        // them live until the send at the end of the test.
        scratch.push_back(std::make_unique<ScratchFile>(name, bytes));
        files.push_back({name, size == 100 ? "text/csv" : "application/octet-stream", bytes});
        c.AddAttachment(scratch.back()->c_str());
    }
    // A Windows-style path shows its last part only.
    files.push_back({"report.txt", "text/plain", "from a backslash path\n"});
    const std::string dir = korvane_test::temporaryPath("C:\\docs");
    ::mkdir(dir.c_str(), 0700);
    // On Linux a backslash is an ordinary character, so this writes a single file whose name
    // contains backslashes; the client must still show only "report.txt".
    std::ofstream(dir + "\\report.txt") << files.back().bytes;
    c.AddAttachment((dir + "\\report.txt").c_str());

    const Parsed p = sendAndParse(c);
    EXPECT_EQ(header(p, "From"), "Sender Name <sender@example.com>");
    EXPECT_EQ(header(p, "To"), "First<first@example.com>,<second@example.com>");
    EXPECT_EQ(header(p, "Cc"), "Copy<copy@example.com>");
    EXPECT_EQ(header(p, "Bcc"), "<none>");
    EXPECT_EQ(header(p, "Subject"), "Readings of the day");
    EXPECT_EQ(header(p, "X-Mailer"), "korvane");
    EXPECT_EQ(header(p, "Reply-To"), "reply@example.com");
    EXPECT_EQ(header(p, "X-Priority"), "2 (High)");
    EXPECT_EQ(header(p, "MIME-Version"), "1.0");
    EXPECT_TRUE(p.dateValid) << header(p, "Date");
    EXPECT_EQ(p.defects, 0);
    // Envelope order is To, then Cc, then Bcc, each in the order added.
    EXPECT_EQ(p.envelope, (std::vector<std::string>{"first@example.com", "second@example.com", "copy@example.com",
                                                     "hidden@example.com"}));
    EXPECT_EQ(p.body, "Hello,\n.\n..two dots\n\na\n.\nb\nlast line");
    // ASSERT stops the test before the indexed loop if the counts differ; attachments must arrive
    // in the order they were added.
    ASSERT_EQ(p.attachments.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(p.attachments[i].name, files[i].shown);
        EXPECT_EQ(p.attachments[i].type, files[i].type);
        // EXPECT_TRUE on == avoids gtest printing a megabyte of binary when the bytes differ; the
        // shown name identifies the file instead.
        EXPECT_TRUE(p.attachments[i].bytes == files[i].bytes) << files[i].shown;
    }
}

TEST_F(MailServer, PlainMessageWithoutBody) {
    korvane_smtp c;
    fill(c);
    c.AddRecipient("to@example.com", nullptr);
    const Parsed p = sendAndParse(c);
    EXPECT_EQ(header(p, "From"), "<sender@example.com>");  // the parser drops the leading blank
    // The lookup is case-sensitive, so the header name must match the parser's spelling exactly.
    EXPECT_EQ(header(p, "Content-type"), "text/plain; charset=US-ASCII");
    EXPECT_EQ(header(p, "Subject"), "");
    EXPECT_EQ(p.body, " \n\n");  // the blank line, then the CRLF before the final dot
    EXPECT_TRUE(p.attachments.empty());
}

TEST_F(MailServer, AttachmentsOfExactlyTheLimit) {
    // The two attachments sum to exactly this: 1048576 + 4195327 = 5243903 bytes.
    const size_t limit = 5 * 1024 * 1024 + 1023;
    const std::string first = randomBytes(1024 * 1024, 7), second = randomBytes(limit - first.size(), 8);
    korvane_smtp c;
    fill(c);
    c.AddRecipient("to@example.com", nullptr);
    // Both scratch files live until the end of the test, past the send.
    const ScratchFile firstFile("first.bin", first), secondFile("second.bin", second);
    c.AddAttachment(firstFile.c_str());
    c.AddAttachment(secondFile.c_str());
    const Parsed p = sendAndParse(c);
    ASSERT_EQ(p.attachments.size(), 2u);
    EXPECT_TRUE(p.attachments[0].bytes == first);
    EXPECT_TRUE(p.attachments[1].bytes == second);
}

TEST_F(MailServer, ThousandRecipients) {
    korvane_smtp c;
    fill(c);
    std::vector<std::string> mails;
    for (int i = 0; i < 1000; ++i) mails.push_back("user" + std::to_string(i) + "@example.com");
    for (const std::string& m : mails) c.AddRecipient(m.c_str(), nullptr);
    const Parsed p = sendAndParse(c);
    // All 1000 addresses must reach the envelope in the order added.
    EXPECT_EQ(p.envelope, mails);
    std::string to;
    for (const std::string& m : mails) to += (to.empty() ? "<" : ",<") + m + ">";
    std::string got = header(p, "To");
    // The addresses contain no spaces, so removing every space cannot hide a wrong address.
    got.erase(std::remove(got.begin(), got.end(), ' '), got.end());  // folding blanks
    EXPECT_EQ(got, to);
}

TEST_F(MailServer, ExampleSendsItsAttachment) {
    const ScratchFile data("readings.csv", "time;value\n1;2\n");
    const std::string port = std::to_string(server_->port());
    const size_t before = server_->saved().size();
    const std::string password = korvane_test::temporaryPath("password");
    // Written with a trailing newline; the send succeeds only if the example accepts the password
    // line with its line ending.
    std::ofstream(password) << kPassword << "\n";
    const korvane_test::ProcessResult r =
        korvane_test::run({KORVANE_BINARY_DIR "/mail_send_virtual", "-p", password, "127.0.0.1", port, kLogin,
                           "board@example.com", "me@example.com", data.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mail sent\n");
    const std::vector<std::string> saved = server_->saved();
    ASSERT_EQ(saved.size(), before + 1);
    const Parsed p = parse(saved.back());
    EXPECT_EQ(p.envelope, std::vector<std::string>{"me@example.com"});
    ASSERT_EQ(p.attachments.size(), 1u);
    EXPECT_EQ(p.attachments[0].bytes, "time;value\n1;2\n");

    // The password from the environment; a wrong one is refused.
    const korvane_test::ProcessResult refused =
        korvane_test::run({KORVANE_BINARY_DIR "/mail_send_virtual", "127.0.0.1", port, kLogin, "board@example.com",
                           "me@example.com", data.path()},
                          {"MAIL_PASSWORD=wrong"});
    // Without -p the password comes from MAIL_PASSWORD; a refused login gives exit status 1 and
    // the error name, number and reason on stderr.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "mail not sent: BadLoginOrPassword (406): Bad login or password\n");

    // A missing attachment fails with FileNotFound, and the reason carries the failing open call
    // with the system's error text.
    const korvane_test::ProcessResult missing =
        korvane_test::run({KORVANE_BINARY_DIR "/mail_send_virtual", "-p", password, "127.0.0.1", port, kLogin,
                           "board@example.com", "me@example.com", data.path() + ".missing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "mail not sent: FileNotFound (404): File not exist: open " + data.path() +
                               ".missing: No such file or directory\n");
}

TEST_F(MailServer, NonAsciiTextReachesTheReaderIntact) {
    korvane_smtp c;
    fill(c);
    c.SetSenderName("Gewächshaus Süd");
    c.AddRecipient("first@example.com", "Zoë");
    // Mixes ASCII and non-ASCII text in a long subject; the check compares the reader's decoded
    // value, not the raw header.
    const std::string subject = "Gewächshaus °C: " + std::string(50, 'x') + " Überschreitung ✓";
    c.SetSubject(subject.c_str());
    // A non-ASCII line with a leading dot, a long line ending in a non-ASCII letter, and a plain
    // ASCII line.
    const std::vector<std::string> body = {"Temperatur 31,5 °C", ".führend", std::string(100, 'a') + "ä", "ascii"};
    for (const std::string& line : body) c.AddMsgLine(line.c_str());
    const Parsed p = sendAndParse(c);
    EXPECT_EQ(p.defects, 0);
    EXPECT_EQ(p.decoded.at("Subject"), subject);
    EXPECT_EQ(p.decoded.at("From"), "Gewächshaus Süd <sender@example.com>");
    EXPECT_EQ(p.decoded.at("To"), "Zoë <first@example.com>");
    // Compared with US-ASCII in the plain message, the declared charset follows what the text
    // contains.
    EXPECT_EQ(header(p, "Content-type"), "text/plain; charset=utf-8");
    std::string expected;
    for (const std::string& line : body) expected += line + "\n";
    EXPECT_EQ(p.body, expected + "\n");  // the CRLF before the final dot
}

TEST_F(MailServer, WrongPasswordIsRefused) {
    korvane_smtp c;
    fill(c);
    c.SetPassword("wrong");
    c.AddRecipient("to@example.com", nullptr);
    const size_t before = server_->saved().size();
    EXPECT_EQ(smtpErrorOf([&] { c.Send(); }), korvane_smtp::BadLoginOrPassword);
    // A refused login must leave nothing saved on the server.
    EXPECT_EQ(server_->saved().size(), before);
}

// ------------------------------------------------------------------ TLS

// A TCP relay between the client and a server that keeps every byte the
// client sent: what anyone on the network path could read.
class RecordingRelay {
public:
    // Binds loopback with port 0 so the kernel picks a free port, read back with getsockname; the
    // thread starts last, once listener_ and port_ are ready. If the constructor throws, no thread
    // has been started.
    explicit RecordingRelay(unsigned short target) : target_(target) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_.get(), 4) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("relay: no listening socket");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { relay(); });
    }
    // Joining here means the thread is never destroyed while joinable, which would terminate the
    // process.
    ~RecordingRelay() { recorded(); }

    unsigned short port() const { return port_; }

    // Waits until the session is over; the bytes the client sent.
    const std::string& recorded() {
        // Returns only after the relay thread has ended, so fromClient_ is never read while that
        // thread still writes it.
        if (thread_.joinable()) thread_.join();
        return fromClient_;
    }

private:
    // Serves one connection: it waits up to 20 seconds for a client, connects to the target, then
    // copies both ways until a side closes, an error occurs or 20 seconds pass without data.
    void relay() {
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, 20000) != 1) return;
        Descriptor client(::accept(listener_.get(), nullptr, nullptr));
        Descriptor server(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(target_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (client.get() < 0 || ::connect(server.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        char chunk[65536];
        for (;;) {
            pollfd p[2] = {{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}};
            if (::poll(p, 2, 20000) <= 0) return;
            for (int i = 0; i < 2; ++i) {
                // A hang-up also sets revents; recv then returns 0 and the session ends.
                if (!p[i].revents) continue;
                const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0) return;  // either side hung up: the session is over
                // Only the client-to-server direction is recorded, which is what
                // NoCredentialCrossesInClear inspects.
                if (i == 0) fromClient_.append(chunk, static_cast<size_t>(n));
                // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the
                // test process; a short send ends the session.
                if (::send(p[1 - i].fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }

    unsigned short target_;
    unsigned short port_ = 0;
    Descriptor listener_;
    std::thread thread_;
    std::string fromClient_;
};

std::string base64Of(const std::string& s) {
    // Lets the test search the recorded bytes for credentials in their base64 form as well as raw.
    return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned int>(s.size()));
}

// The servers of the TLS tests, each on a port of its own, with certificates
// made for this run.
class MailTls : public MailServer {
protected:
    // Each value is the index of a server spec in the vector passed to Server in SetUpTestSuite
    // and is handed to tls_->port(); the two lists must stay in the same order.
    enum Port { StartTls, Tls, TlsPlainOnly, TlsExpired, TlsWrongName, Plain };

    // This hides MailServer's SetUpTestSuite, so this suite starts only the TLS servers and uses
    // tls_, not server_.
    static void SetUpTestSuite() {
        certs_ = korvane_test::temporaryPath("certs");
        const korvane_test::ProcessResult made =
            korvane_test::run({"bash", KORVANE_SOURCE_DIR "/tests/make_certs.sh", certs_});
        // The certificates are made fresh for this run; without them no case could run, so the
        // suite setup throws.
        if (made.status != 0) throw std::runtime_error("make_certs.sh: " + made.err);
        // Gives "<name>.pem,<name>.key" from the certificate folder for a server spec.
        auto pair = [](const std::string& name) { return certs_ + "/" + name + ".pem," + certs_ + "/" + name + ".key"; };
        tls_ = std::make_unique<Server>(std::vector<std::string>{
            "starttls," + pair("server"), "tls," + pair("server"), "tls," + pair("server") + ",plain-only",
            "tls," + pair("expired"), "tls," + pair("wrongname"), "plain"});
    }
    static void TearDownTestSuite() { tls_.reset(); }

    void SetUp() override {
        // The suite setup still runs when TLS is not built; each test is skipped here instead.
        if (!KORVANE_TLS_BUILT) GTEST_SKIP() << "built without TLS (KORVANE_TLS=OFF)";
    }

    static std::string ca() { return certs_ + "/ca.pem"; }

    // A client for one of the servers, trusting the test CA.
    void fillTls(korvane_smtp& c, Port port, korvane_smtp::CSmtpSecurity security, const char* host = "127.0.0.1") {
        c.SetSMTPServer(host, tls_->port(port));
        c.SetSecurityType(security);
        c.SetCAFile(ca().c_str());
        c.SetLogin(kLogin);
        c.SetPassword(kPassword);
        c.SetSenderMail("sender@example.com");
        c.AddRecipient("to@example.com", "To");
        c.SetSubject("Over TLS");
        c.AddMsgLine("Hello over TLS.");
    }

    static std::string certs_;
    static std::unique_ptr<Server> tls_;
};

std::string MailTls::certs_;
std::unique_ptr<Server> MailTls::tls_;

TEST_F(MailTls, MessageArrivesIntactOverStartTlsAndTls) {
    struct Case {
        Port port;
        korvane_smtp::CSmtpSecurity security;
        const char* host;  // a name is checked as a name (and sent as SNI), an address as an address
        const char* mechanism;
        const char* serverName;  // the SNI the server received
    };
    const std::vector<Case> cases = {
        {StartTls, korvane_smtp::UseStartTls, "localhost", "LOGIN", "localhost"},
        {StartTls, korvane_smtp::UseStartTls, "127.0.0.1", "LOGIN", "-"},
        {Tls, korvane_smtp::UseTls, "localhost", "LOGIN", "localhost"},
        {TlsPlainOnly, korvane_smtp::UseTls, "127.0.0.1", "PLAIN", "-"},
    };
    // CRLF line endings in the CSV must arrive byte for byte, and the large file has a size that
    // is not a round number.
    const std::string big = randomBytes(1024 * 1024 + 17, 21), csv = "time;value\r\n1;2\r\n";
    const ScratchFile bigFile("big.bin", big), csvFile("readings.csv", csv);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.host) + " " + k.mechanism + " port " + std::to_string(k.port));
        korvane_smtp c;
        fillTls(c, k.port, k.security, k.host);
        c.AddAttachment(bigFile.c_str());
        c.AddAttachment(csvFile.c_str());
        // Each send must append exactly one line to each log: the mechanism used and the server
        // name received.
        const std::string authBefore = tls_->log("auth.log"), sniBefore = tls_->log("sni.log");
        const size_t before = tls_->saved().size();
        const korvane_smtp failure = korvane_test::smtpFailureOf([&] { c.Send(); });
        // ASSERT ends the whole test at the first failing case, since later checks rely on a
        // successful send.
        ASSERT_EQ(failure.ErrorCode, korvane_smtp::NoError) << failure.GetErrorName() << ": " << failure.GetErrorReason();
        EXPECT_EQ(tls_->log("auth.log"), authBefore + k.mechanism + "\n");
        EXPECT_EQ(tls_->log("sni.log"), sniBefore + k.serverName + "\n");
        const std::vector<std::string> saved = tls_->saved();
        ASSERT_EQ(saved.size(), before + 1);
        const Parsed p = parse(saved.back());
        EXPECT_EQ(header(p, "Subject"), "Over TLS");
        EXPECT_EQ(header(p, "To"), "To<to@example.com>");
        EXPECT_EQ(p.defects, 0);
        EXPECT_EQ(p.body, "Hello over TLS.");
        ASSERT_EQ(p.attachments.size(), 2u);
        EXPECT_EQ(p.attachments[0].name, "big.bin");
        EXPECT_TRUE(p.attachments[0].bytes == big);
        EXPECT_EQ(p.attachments[1].type, "text/csv");
        EXPECT_EQ(p.attachments[1].bytes, csv);
    }
}

TEST_F(MailTls, FailedChecksSendNothingMore) {
    struct Case {
        const char* name;
        Port port;
        korvane_smtp::CSmtpSecurity security;
        const char* host;
        // The system's store does not hold the test CA, so the "system store" case must come out
        // untrusted.
        std::string caFile;  // empty: the system's trusted certificates
        korvane_smtp::CSmtpError expected;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"expired", TlsExpired, korvane_smtp::UseTls, "localhost", ca(), korvane_smtp::CertificateExpired,
         "certificate of localhost: certificate has expired"},
        {"wrong name", TlsWrongName, korvane_smtp::UseTls, "localhost", ca(),
         korvane_smtp::CertificateNameMismatch, "certificate of localhost: hostname mismatch"},
        {"wrong address", TlsWrongName, korvane_smtp::UseTls, "127.0.0.1", ca(),
         korvane_smtp::CertificateNameMismatch, "certificate of 127.0.0.1: IP address mismatch"},
        {"unknown CA", Tls, korvane_smtp::UseTls, "127.0.0.1", certs_ + "/stranger-ca.pem",
         korvane_smtp::CertificateUntrusted, "certificate of 127.0.0.1: unable to get local issuer certificate"},
        {"system store", StartTls, korvane_smtp::UseStartTls, "localhost", "", korvane_smtp::CertificateUntrusted,
         "certificate of localhost: unable to get local issuer certificate"},
        {"CA file missing", Tls, korvane_smtp::UseTls, "localhost", certs_ + "/none.pem", korvane_smtp::CAFileFailed,
         nullptr},
        {"no STARTTLS", Plain, korvane_smtp::UseStartTls, "127.0.0.1", ca(), korvane_smtp::StartTlsNotOffered, ""},
        {"plain server", Plain, korvane_smtp::UseTls, "127.0.0.1", ca(), korvane_smtp::TlsHandshakeFailed, nullptr},
    };
    const int descriptors = korvane_test::openDescriptorCount();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        korvane_smtp c;
        fillTls(c, k.port, k.security, k.host);
        // Replaces the CA that fillTls set with this case's file.
        c.SetCAFile(k.caFile.c_str());
        const std::string authBefore = tls_->log("auth.log");
        const size_t before = tls_->saved().size();
        const korvane_smtp failure = korvane_test::smtpFailureOf([&] { c.Send(); });
        EXPECT_EQ(failure.ErrorCode, k.expected) << failure.GetErrorName() << ": " << failure.GetErrorReason();
        if (k.reason) EXPECT_EQ(failure.GetErrorReason(), k.reason);
        else EXPECT_FALSE(failure.GetErrorReason().empty());
        // No authentication may reach the server after a failed check, and nothing may be saved.
        EXPECT_EQ(tls_->log("auth.log"), authBefore);
        EXPECT_EQ(tls_->saved().size(), before);
    }
    // Checked once after all cases: no failed connection may leave a descriptor open.
    EXPECT_EQ(korvane_test::openDescriptorCount(), descriptors);

    // Switched off on purpose, the check lets the expired certificate pass.
    korvane_smtp c;
    fillTls(c, TlsExpired, korvane_smtp::UseTls, "localhost");
    // Neither a CA file nor the check is used.
    c.SetCAFile(nullptr);
    c.DisableCertificateCheck();
    EXPECT_FALSE(c.GetCertificateCheck());
    EXPECT_EQ(smtpErrorOf([&] { c.Send(); }), korvane_smtp::NoError);
}

TEST_F(MailTls, NoCredentialCrossesInClear) {
    // The SASL PLAIN form, NUL, login, NUL and password, whose base64 an AUTH PLAIN exchange would
    // carry.
    const std::string plainToken = std::string(1, '\0') + kLogin + '\0' + kPassword;
    const std::vector<std::pair<Port, korvane_smtp::CSmtpSecurity>> cases = {
        {StartTls, korvane_smtp::UseStartTls}, {Tls, korvane_smtp::UseTls}, {TlsPlainOnly, korvane_smtp::UseTls},
        {Plain, korvane_smtp::NoSecurity}};
    for (const auto& [port, security] : cases) {
        SCOPED_TRACE(port);
        RecordingRelay relay(tls_->port(port));
        korvane_smtp c;
        fillTls(c, port, security);
        // The client connects to the relay, which forwards to the chosen server, so every byte it
        // sends is recorded.
        c.SetSMTPServer("127.0.0.1", relay.port());
        EXPECT_EQ(smtpErrorOf([&] { c.Send(); }), korvane_smtp::NoError);
        // Blocks until the relay's session ends, once a side closes the connection or 20 seconds
        // pass.
        const std::string& wire = relay.recorded();
        // STARTTLS begins in clear, TLS does not.
        EXPECT_EQ(wire.find("EHLO") != std::string::npos, security != korvane_smtp::UseTls);
        const bool clear = wire.find(kPassword) != std::string::npos ||
                           wire.find(base64Of(kPassword)) != std::string::npos ||
                           wire.find(base64Of(plainToken)) != std::string::npos;
        // Without TLS the relay does see it: proof that it would notice.
        EXPECT_EQ(clear, security == korvane_smtp::NoSecurity);
        // The body too may be seen only when no security is used.
        EXPECT_EQ(wire.find("Hello over TLS.") != std::string::npos, security == korvane_smtp::NoSecurity);
    }
}

TEST_F(MailTls, ExampleTakesTheSecurityMode) {
    const ScratchFile data("readings.csv", "time;value\n1;2\n");
    const size_t before = tls_->saved().size();
    const std::string port = std::to_string(tls_->port(StartTls));
    const korvane_test::ProcessResult r =
        korvane_test::run({KORVANE_BINARY_DIR "/mail_send_virtual", "-s", "starttls", "-c", ca(), "localhost", port,
                           kLogin, "board@example.com", "me@example.com", data.path()},
                          {std::string("MAIL_PASSWORD=") + kPassword});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mail sent\n");
    EXPECT_EQ(tls_->saved().size(), before + 1);

    const korvane_test::ProcessResult refused =
        korvane_test::run({KORVANE_BINARY_DIR "/mail_send_virtual", "-s", "tls", "-c", ca(), "localhost",
                           std::to_string(tls_->port(TlsExpired)), kLogin, "board@example.com", "me@example.com",
                           data.path()},
                          {std::string("MAIL_PASSWORD=") + kPassword});
    EXPECT_EQ(refused.status, 1);
    // The exit status is 1, and the line gives the error name, its number and its description,
    // followed by the certificate reason.
    EXPECT_EQ(refused.err, "mail not sent: CertificateExpired (505): Server certificate has expired: "
                           "certificate of localhost: certificate has expired\n");
}

}  // namespace
