// The mail outbox against a real SMTP server (aiosmtpd on loopback): queued
// while the server is away, flushed in order once it is back, retried on 4xx,
// given up on 5xx, safe from parallel flushes, cut-off flushes and damaged
// spool files. Time is the test's own clock: nothing waits.
#include "korvane.h"
#include "support/mail.h"
#include "support/port.h"
#include "support/process.h"
#include "support/scripted_smtp.h"
#include "support/smtp_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using korvane_test::kLogin;
using korvane_test::kPassword;
using korvane_test::Server;

// The clock every outbox in this process reads through setClock, moved by hand so backoff and age
// limits are tested without waiting. SetUp puts it back to the same start for every test and every
// table row. A forked child starts with the parent's value, but an outbox run by the tool binary
// reads its own clock instead.
long long gNow = 1800000000;
// Reads gNow on every call, so an outbox made earlier still sees later changes to gNow.
long long testClock() { return gNow; }

// The step at which the fault point kills the process ("" none), and the
// errno it makes a step fail with otherwise.
std::string gKillAt;
// Cleared in SetUp, like gKillAt. gFailWith is never reset, but it only has an effect while
// gFailAt names a step.
std::string gFailAt;
int gFailWith = 0;
// Checks for a kill first, so a step named in both variables kills rather than fails. Example:
// with gFailAt "written" and gFailWith ENOSPC, faultPoint("written") returns ENOSPC and every
// other step returns 0, which means carry on.
int faultPoint(const char* step) {
    // SIGKILL cannot be caught, so the process stops inside the step and no destructors, atexit
    // handlers or stream flushes run.
    if (gKillAt == step) ::raise(SIGKILL);
    return gFailAt == step ? gFailWith : 0;
}

// A port that nothing listens on (for now).
unsigned short freePort() {
    // Binding to port 0 lets the kernel choose an unused loopback port. The socket closes when s
    // leaves scope, so the port is only free at that moment and is not held for the caller.
    korvane_mail::Descriptor s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads and then overwrites length, so it must start as the size of the buffer.
    socklen_t length = sizeof a;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("no free port");
    // sin_port is in network byte order, so ntohs gives the port number itself.
    return ntohs(a.sin_port);
}

// Returns an empty list if the folder cannot be opened. The names are sorted, so in failed/ a
// message id sorts before id + ".reason" (for example "5-2-0" < "5-2-0.reason"). That is why the
// tests read failed[0] as the message and failed[1] as its reason.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission, setuid, setgid and sticky bits. A failed stat gives -1, so a missing path
// never compares equal to a real mode.
int modeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// A saved message without its Date and Message-ID lines, which differ
// between two sends of the same message.
std::string withoutDateAndId(const std::string& message) {
    // A std::regex ^ matches only at the start of the string, so the (^|\r\n) group also catches
    // header lines further down. It keeps the CRLF before the line and drops the line with its own
    // CRLF: "A\r\nDate: x\r\nB" becomes "A\r\nB".
    return std::regex_replace(message, std::regex("(^|\r\n)(Date|Message-ID): [^\r\n]*\r\n"), "$1");
}

std::string subjectOf(const std::string& message) {
    std::smatch m;
    // Needs a CRLF before the header and gives only the first match. A message without a Subject
    // line gives "", which receivedSubjects then counts under the empty key.
    return std::regex_search(message, m, std::regex("\r\nSubject: ([^\r\n]*)\r\n")) ? m[1].str() : "";
}

class MailOutbox : public ::testing::Test {
protected:
    // The server is started once for the whole suite on the port freePort found. Tests tell their
    // own mail apart from earlier tests' mail through first_, and control its DATA reply through
    // the reply file.
    static void SetUpTestSuite() {
        port_ = freePort();
        server_ = std::make_unique<Server>(std::vector<std::string>{"plain,port=" + std::to_string(port_)});
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        // The counter gives every call a new folder, including the extra SetUp calls inside table
        // loops, so a row never sees the spool of an earlier row.
        spool_ = korvane_test::temporaryPath("spool-" + std::to_string(++spools_));
        gNow = 1800000000;
        gKillAt.clear();
        gFailAt.clear();
        // The number of messages the shared server already saved; received() skips these.
        first_ = server_->saved().size();
        // Makes DATA succeed again even if an earlier test stopped before its TearDown removed the
        // reply file.
        std::remove(replyFile().c_str());
    }
    void TearDown() override { std::remove(replyFile().c_str()); }

    std::string replyFile() const { return server_->folder() + "/data-reply"; }
    // Every DATA gets this reply until cleared ("").
    void replyToData(const std::string& reply) const {
        // An empty reply removes the file instead of writing an empty line, which puts the server
        // back to accepting.
        if (reply.empty()) std::remove(replyFile().c_str());
        else std::ofstream(replyFile()) << reply << "\n";
    }

    // Builds one To and one Bcc recipient, a fixed sender and two body lines. The ".dot" line
    // starts with a period, which SMTP's transparency rule requires to be escaped on the wire. No
    // password is set; a flush supplies it. A port of 0 means the suite's server.
    korvane_smtp message(const std::string& subject, unsigned short port = 0) const {
        korvane_smtp c;
        c.SetSMTPServer("127.0.0.1", port ? port : port_);
        c.SetLogin(kLogin);
        c.SetSenderMail("board@site.example");
        c.SetSenderName("Board 7");
        c.AddRecipient("me@example.com", "Me");
        c.AddBCCRecipient("log@example.com");
        c.SetSubject(subject.c_str());
        c.AddMsgLine("Alarm: 31.5 C");
        c.AddMsgLine(".dot");
        return c;
    }

    // Every call makes a new outbox on the same spool_. Tests open several at once or one after
    // another, and each sees the others' entries, so the queue's state lives in the folder.
    std::unique_ptr<korvane_outbox> outbox() const {
        auto box = std::make_unique<korvane_outbox>(spool_);
        box->setClock(testClock);
        box->setFaultPoint(faultPoint);
        return box;
    }

    void enqueue(const std::vector<std::string>& subjects) const {
        auto box = outbox();
        // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // after a failed enqueue.
        for (const std::string& s : subjects) ASSERT_EQ(box->enqueue(message(s)), 1) << box->getErrorCause();
    }

    // Messages saved by the server since the test began.
    std::vector<std::string> received() const {
        std::vector<std::string> out;
        const std::vector<std::string> saved = server_->saved();
        // Relies on saved() keeping the server's earlier files in place and adding new ones at the
        // end.
        for (size_t i = first_; i < saved.size(); ++i) out.push_back(korvane_test::readFile(saved[i]));
        return out;
    }
    // Keyed by subject, so a message delivered twice shows up as a count of 2. Arrival order is
    // lost; tests that care about order read received() or saved().
    std::map<std::string, int> receivedSubjects() const {
        std::map<std::string, int> count;
        for (const std::string& m : received()) ++count[subjectOf(m)];
        return count;
    }

    static unsigned short port_;
    static std::unique_ptr<Server> server_;
    static int spools_;
    std::string spool_;
    size_t first_ = 0;
};

// Out-of-class definitions of the static members the fixture declares.
unsigned short MailOutbox::port_;
std::unique_ptr<Server> MailOutbox::server_;
int MailOutbox::spools_ = 0;

TEST_F(MailOutbox, ServerDownThenUpEveryMessageOnceInOrderAsSentDirectly) {
    const korvane_test::ReservedPort reserved;  // refused now, and nobody else's later
    const unsigned short down = reserved.number;
    // The attachment is rewritten after enqueue and restored before the direct send, to show that
    // the spool holds its own copy.
    const korvane_test::ScratchFile data("readings.csv", "time;value\n1;2\n");
    auto box = outbox();
    for (const char* subject : {"one", "two", "three"}) {
        korvane_smtp m = message(subject, down);
        m.AddAttachment(data.c_str());
        ASSERT_EQ(box->enqueue(m), 1) << box->getErrorCause();
        // Each message is enqueued one second after the previous one. The nextAttempt check below
        // uses gNow as it stands after the loop, three seconds past the start.
        ++gNow;
    }
    // What is attached is the file as it was at enqueue.
    std::ofstream(data.path()) << "changed later\n";
    // Only the owner may read the spool folder and each file, and the password is given only to
    // flush, so it must not appear in a spool file. Only the first entry's file is searched for
    // it.
    EXPECT_EQ(modeOf(spool_), 0700);
    for (const auto& e : box->list()) EXPECT_EQ(modeOf(spool_ + "/" + e.id), 0600);
    EXPECT_EQ(korvane_test::readFile(spool_ + "/" + box->list().at(0).id).find(kPassword), std::string::npos);

    korvane_outbox_report report;
    // A flush that leaves anything behind returns 0. Each failed connect counts one attempt and
    // sets the next try 60 s later, the first step of the backoff that the next test checks.
    EXPECT_EQ(box->flush(kPassword, &report), 0);
    EXPECT_EQ(report.kept, 3u);
    EXPECT_TRUE(received().empty());
    for (const korvane_outbox_entry& e : box->list()) {
        EXPECT_EQ(e.attempts, 1u);
        EXPECT_EQ(e.nextAttempt, gNow + 60);
        EXPECT_NE(e.lastReason.find("ConnectFailed"), std::string::npos) << e.lastReason;
    }

    // The server is back on the port the messages name.
    Server back({"plain,port=" + std::to_string(down)});
    // nextAttempt is the old now + 60 and gNow becomes the old now + 61, so all three entries are
    // due.
    gNow += 61;
    // Returns 1 once the queue is empty. The saved files are in sending order, which must match
    // enqueue order.
    EXPECT_EQ(box->flush(kPassword, &report), 1);
    EXPECT_EQ(report.sent, 3u);
    EXPECT_TRUE(box->list().empty());
    const std::vector<std::string> saved = back.saved();
    ASSERT_EQ(saved.size(), 3u);
    std::vector<std::string> order;
    for (const std::string& path : saved) order.push_back(subjectOf(korvane_test::readFile(path)));
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three"}));

    // Byte for byte what a direct send of the same message gives, the
    // attachment as it was at enqueue.
    std::ofstream(data.path()) << "time;value\n1;2\n";
    // direct gets its password set here, where the queued copies got theirs from flush. It goes to
    // the same port, so back.saved().back() is its file.
    korvane_smtp direct = message("one", down);
    direct.AddAttachment(data.c_str());
    direct.SetPassword(kPassword);
    direct.Send();
    const std::string queued = korvane_test::readFile(saved[0]);
    // Date and Message-ID change with every send, so they are removed before comparing. The next
    // check makes sure the queued copy still has a Message-ID of its own.
    EXPECT_EQ(withoutDateAndId(queued), withoutDateAndId(korvane_test::readFile(back.saved().back())));
    EXPECT_NE(queued.find("\r\nMessage-ID: <"), std::string::npos);
}

TEST_F(MailOutbox, TemporaryRefusalIsRetriedWithBackoffPermanentOneMovesToFailed) {
    enqueue({"later"});
    // The reply file is read by the server at DATA time, so writing it before the outbox exists is
    // enough.
    replyToData("451 4.3.0 try again later");
    auto box = outbox();
    // Each retry waits twice as long, at most an hour; before it is due the
    // message is left alone.
    const long long waits[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
    unsigned attempts = 0;
    for (long long wait : waits) {
        korvane_outbox_report report;
        EXPECT_EQ(box->flush(kPassword, &report), 0);
        EXPECT_EQ(report.kept, 1u);
        const korvane_outbox_entry e = box->list().at(0);
        EXPECT_EQ(e.attempts, ++attempts);
        // Measured at the gNow of the flush that just ran, so the difference is exactly the
        // backoff chosen.
        EXPECT_EQ(e.nextAttempt - gNow, wait);
        EXPECT_NE(e.lastReason.find("451 4.3.0 try again later"), std::string::npos) << e.lastReason;
        // Trace: a flush at T sets next to T+60. At T+59 the flush below must leave the message
        // alone; at T+60 the next round's flush tries it. A message is therefore due once now
        // reaches nextAttempt, not only after it.
        gNow += wait - 1;
        box->flush(kPassword);
        EXPECT_EQ(box->list().at(0).attempts, attempts) << "tried before it was due";
        gNow += 1;
    }
    EXPECT_TRUE(received().empty());

    // A 5xx reply ends the retries. failed/ then holds the message and its .reason, and failed[1]
    // is the reason by sort order.
    replyToData("554 5.7.1 not from you");
    korvane_outbox_report report;
    EXPECT_EQ(box->flush(kPassword, &report), 0);
    EXPECT_EQ(report.failed, 1u);
    EXPECT_TRUE(box->list().empty());
    const std::vector<std::string> failed = namesIn(spool_ + "/failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_NE(korvane_test::readFile(spool_ + "/failed/" + failed[1]).find("554 5.7.1 not from you"),
              std::string::npos);
}

TEST_F(MailOutbox, MessagesOlderThanTheMaximumAgeMoveToFailed) {
    const korvane_test::ReservedPort reserved;  // refused now, and nobody else's later
    const unsigned short down = reserved.number;
    auto box = outbox();
    ASSERT_EQ(box->enqueue(message("old", down)), 1);
    // Set after the message is queued, yet it applies to that message, so the age is checked at
    // flush time.
    box->setMaxAge(3600);
    // At an age of exactly 3600 the message is still kept. One second more makes it too old, so
    // the limit is "older than", not "at least".
    gNow += 3600;
    EXPECT_EQ(box->flush(kPassword), 0);
    EXPECT_EQ(box->list().size(), 1u);
    gNow += 1;
    korvane_outbox_report report;
    EXPECT_EQ(box->flush(kPassword, &report), 0);
    EXPECT_EQ(report.failed, 1u);
    const std::vector<std::string> failed = namesIn(spool_ + "/failed");
    ASSERT_EQ(failed.size(), 2u);
    const std::string reason = korvane_test::readFile(spool_ + "/failed/" + failed[1]);
    // rfind with position 0 tests for a prefix. The reason names the limit and the last delivery
    // error, here the refused connection.
    EXPECT_EQ(reason.rfind("older than 3600 s; last: ConnectFailed", 0), 0u) << reason;
}

TEST_F(MailOutbox, TwoFlushesAtOnceSendEachMessageOnce) {
    std::vector<std::string> subjects;
    // Thirty messages, so the two flushes overlap on the queue rather than one finishing before
    // the other starts.
    for (int i = 0; i < 30; ++i) subjects.push_back("parallel " + std::to_string(i));
    enqueue(subjects);
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        if (child == 0) {
            korvane_outbox box(spool_);
            box.setClock(testClock);
            ::_exit(box.flush(kPassword) < 0 ? 1 : 0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    outbox()->flush(kPassword);  // what a locked message left over
    // All 30 subjects present, each exactly once, means neither child skipped a message for good
    // and neither delivered one the other had sent.
    const std::map<std::string, int> got = receivedSubjects();
    EXPECT_EQ(got.size(), subjects.size());
    for (const auto& [subject, count] : got) EXPECT_EQ(count, 1) << subject;
}

TEST_F(MailOutbox, FlushKilledAtAnyStepLosesNothingAndSendsAtMostOneTwice) {
    // The server's answer decides which steps a flush goes through.
    const struct {
        // "" lets the server accept the message, "451 later" makes it keep the message and "554
        // no" makes it give the message up. Each reply passes through its own set of the steps
        // named in step.
        const char* reply;
        const char* step;
        // Only a kill at "accepted" may duplicate a message. The server already has it but the
        // spool file is still there, so the next flush sends it again. No other step may.
        bool duplicateAllowed;
    } cases[] = {
        {"", "locked", false},      {"", "accepted", true},    {"", "removed", false},
        {"451 later", "temporary", false}, {"451 later", "written", false}, {"451 later", "synced", false},
        {"451 later", "renamed", false},   {"451 later", "kept", false},
        {"554 no", "renamed", false},      {"554 no", "moved", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.reply) + " killed at " + k.step);
        // A fresh spool, clock, kill point and first_ for each row, because the fixture's SetUp
        // runs only once per TEST_F.
        SetUp();
        enqueue({"a", "b", "c"});
        replyToData(k.reply);
        const pid_t child = ::fork();
        if (child == 0) {
            // Set only in the child, so the parent's later flushes run without the kill.
            gKillAt = k.step;
            outbox()->flush(kPassword);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child reaches _exit(0) only if the flush never passed the named step, which is what
        // this check reports.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached";

        // No spool file is damaged; then, the server taking mail again, a
        // later flush delivers everything not given up.
        for (const korvane_outbox_entry& e : outbox()->list())
            EXPECT_EQ(e.lastReason.find("damaged"), std::string::npos) << e.lastReason;
        // Clears the refusal and moves past the longest backoff, an hour, so every message still
        // queued is due.
        replyToData("");
        gNow += 7200;
        outbox()->flush(kPassword);
        EXPECT_TRUE(outbox()->list().empty());
        const std::map<std::string, int> got = receivedSubjects();
        // failed/ holds two files per message, the message and its .reason, so half the count is
        // the number of messages given up.
        const size_t failed = namesIn(spool_ + "/failed").size() / 2;
        EXPECT_EQ(got.size() + failed, 3u);
        int twice = 0;
        for (const auto& [subject, count] : got) {
            EXPECT_LE(count, 2) << subject;
            // A message delivered twice adds 1, so twice counts the extra deliveries across all
            // subjects.
            twice += count - 1;
        }
        EXPECT_EQ(twice, k.duplicateAllowed ? 1 : 0);
    }
}

TEST_F(MailOutbox, FullDiskAtEnqueueLeavesNothingBehind) {
    auto box = outbox();
    for (const char* step : {"temporary", "written", "synced"}) {
        gFailAt = step;
        // The injected errno is what the caller must see through getErrorNumber and in the text of
        // getErrorCause.
        gFailWith = ENOSPC;
        EXPECT_EQ(box->enqueue(message("full")), -1) << step;
        EXPECT_TRUE(box->fail());
        EXPECT_EQ(box->getErrorNumber(), ENOSPC);
        EXPECT_TRUE(std::regex_match(box->getErrorCause(),
                                     std::regex("(write|fsync) " + spool_ + "/\\.tmp-[0-9-]+: No space left on device")))
            << box->getErrorCause();
        // The temporary file must be gone after each failure, leaving only the failed/ folder.
        EXPECT_EQ(namesIn(spool_), std::vector<std::string>{"failed"}) << step;
    }
    gFailAt.clear();
    // Succeeds once the fault is cleared, and fail() turns false, so an earlier error does not
    // stick to the outbox.
    EXPECT_EQ(box->enqueue(message("room again")), 1);
    EXPECT_FALSE(box->fail());

    // A missing attachment: the message goes straight to failed/, with the
    // system's reason, and the caller is told.
    const korvane_test::ScratchFile present("present.txt", "here");
    korvane_smtp m = message("attached");
    m.AddAttachment(present.c_str());
    m.AddAttachment("/no/such/readings.csv");
    std::string id;
    // enqueue returns -1 yet still fills in the id, which locates the copy in failed/. The single
    // entry list() reports is "room again".
    EXPECT_EQ(box->enqueue(m, &id), -1);
    EXPECT_STREQ(box->getErrorCause(), "open /no/such/readings.csv: No such file or directory");
    EXPECT_EQ(box->getErrorNumber(), ENOENT);
    EXPECT_EQ(box->list().size(), 1u);
    EXPECT_EQ(korvane_test::readFile(spool_ + "/failed/" + id + ".reason"),
              "open /no/such/readings.csv: No such file or directory\n");
    const std::string kept = korvane_test::readFile(spool_ + "/failed/" + id);
    // The stored copy holds the present attachment's path, a NUL byte and its content. The missing
    // file's path never appears followed by a NUL.
    EXPECT_NE(kept.find(present.path() + std::string(1, '\0') + "here"), std::string::npos);
    EXPECT_EQ(kept.find(std::string("/no/such/readings.csv") + '\0'), std::string::npos);
}

TEST_F(MailOutbox, DamagedSpoolFilesMoveToFailedWithAReason) {
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> alter;
        const char* reason;
    } cases[] = {
        {"cut short", [](const std::string& f) { return f.substr(0, f.size() / 2); }, "cut short"},
        {"garbage", [](const std::string&) { return std::string("\x01\xfe garbage\n", 11); }, "not a spool file"},
        {"empty", [](const std::string&) { return std::string(); }, "not a spool file"},
        {"one byte changed",
         [](std::string f) {
             // Changes one byte of the body text, so the file's structure is intact and only a
             // checksum can catch it.
             f[f.find("Alarm")] = 'a';
             return f;
         },
         "checksum"},
        {"newer version", [](std::string f) { return f.replace(15, 1, "2"); }, "not a spool file of version 1"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        enqueue({"victim", "fine"});
        auto box = outbox();
        // The first entry in the list is "victim", the message enqueued first.
        const std::string victim = spool_ + "/" + box->list().at(0).id;
        const std::string altered = k.alter(korvane_test::readFile(victim));
        // Binary mode and trunc make the file exactly the altered bytes.
        std::ofstream(victim, std::ios::binary | std::ios::trunc) << altered;
        // list() already reports the file as damaged before any flush, so reading the list checks
        // every file.
        EXPECT_NE(box->list().at(0).lastReason.find("damaged spool file"), std::string::npos);
        korvane_outbox_report report;
        EXPECT_EQ(box->flush(kPassword, &report), 0);
        EXPECT_EQ(report.failed, 1u);
        // The damaged file does not stop the flush; the good message is still sent.
        EXPECT_EQ(report.sent, 1u);
        const std::vector<std::string> failed = namesIn(spool_ + "/failed");
        ASSERT_EQ(failed.size(), 2u);
        const std::string reason = korvane_test::readFile(spool_ + "/failed/" + failed[1]);
        EXPECT_NE(reason.find(std::string("damaged spool file: ") + k.reason), std::string::npos) << reason;
        // The damaged file is moved into failed/ unchanged, for a person to inspect.
        EXPECT_EQ(korvane_test::readFile(spool_ + "/failed/" + failed[0]), altered);
    }
}

TEST_F(MailOutbox, CommandQueuesFlushesAndLists) {
    const korvane_test::ReservedPort reserved;  // refused now, and nobody else's later
    const unsigned short down = reserved.number;
    // A spool given with --queue makes the tool queue the message. With the server refusing
    // connections, it exits with 75 and prints nothing on standard output.
    const std::vector<std::string> send = {KORVANE_TOOL, "mail", "-s", "127.0.0.1", "-p", std::to_string(down),
                                           "-l", kLogin, "-f", "board@site.example", "-t", "me@example.com",
                                           "-S", "alarm", "--queue", spool_};
    const std::vector<std::string> env = {std::string("KORVANE_MAIL_PASSWORD=") + kPassword};
    // The password comes from the environment variable, never from an argument, and the message
    // body comes from standard input.
    korvane_test::ProcessResult r = korvane_test::run(send, env, "pump stopped\n");
    EXPECT_EQ(r.status, 75) << r.err;
    EXPECT_EQ(r.out, "");
    r = korvane_test::run({KORVANE_TOOL, "mail", "--list", spool_});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9]+-[0-9]+-0  age [0-9]+s  attempts 1  next [0-9: -]+  "
                                                   "ConnectFailed \\(104\\): [^\n]*Connection refused  "
                                                   "to me@example.com  subject \"alarm\"\n")))
        << r.out;
    r = korvane_test::run({KORVANE_TOOL, "mail", "--list", spool_, "--json"});
    EXPECT_TRUE(std::regex_match(r.out, std::regex("\\{\"messages\": \\[\\{\"id\": \"[0-9-]+\", \"age\": [0-9]+, "
                                                   "\"attempts\": 1, \"next_attempt\": \"[^\"]+\", "
                                                   "\"last_reason\": \"ConnectFailed[^\"]*\", "
                                                   "\"to\": \\[\"me@example.com\"\\], \"subject\": \"alarm\"\\}\\]\\}\n")))
        << r.out;

    // Not due yet: left for later; with --now, tried at once.
    Server back({"plain,port=" + std::to_string(down)});
    // The tool reads real time, not gNow. The message just got a 60 s backoff, so a flush without
    // --now keeps it and still exits with 75.
    r = korvane_test::run({KORVANE_TOOL, "mail", "--flush", spool_, "--json"}, env);
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.out, "{\"sent\": 0, \"kept\": 1, \"failed\": 0}\n");
    // --now tries the message at once whatever its nextAttempt, and a flush that sends everything
    // exits with 0 and prints nothing.
    r = korvane_test::run({KORVANE_TOOL, "mail", "--flush", spool_, "--now"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    ASSERT_EQ(back.saved().size(), 1u);
    EXPECT_EQ(subjectOf(korvane_test::readFile(back.saved()[0])), "alarm");

    // A refused message: exit status 1, and the --list is empty again.
    std::ofstream(back.folder() + "/data-reply") << "550 5.1.1 no such user\n";
    std::vector<std::string> refused = send;
    // Index 5 is the value after "-p" (tool, "mail", "-s", host, "-p", port), so this send goes to
    // the server that is up and answers DATA with 550.
    refused[5] = std::to_string(back.port());
    r = korvane_test::run(refused, env, "x\n");
    // A permanent refusal exits with 1 and does not stay in the list that follows.
    EXPECT_EQ(r.status, 1) << r.err;
    std::remove((back.folder() + "/data-reply").c_str());
    r = korvane_test::run({KORVANE_TOOL, "mail", "--list", spool_});
    EXPECT_EQ(r.out, "");

    // A relay without AUTH, and the options that exclude each other.
    std::vector<std::string> relay = {KORVANE_TOOL, "mail", "-s", "127.0.0.1", "-p", std::to_string(back.port()),
                                      "--no-login", "-f", "board@site.example", "-t", "me@example.com"};
    const std::vector<std::vector<std::string>> wrong = {
        {"--no-login", "-l", "x"}, {"--flush", "a", "--list", "b"}, {"--list", "a", "--now"}, {"--now"}};
    for (const auto& extra : wrong) {
        std::vector<std::string> args = relay;
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(korvane_test::run(args).status, 2) << extra[0];
    }
}

TEST_F(MailOutbox, ListShowsRecipientsAndSubjectOfEachMessage) {
    // How --list ends each message's line (addresses bare unless they would
    // break the line, the subject always as a JSON string) and its --json
    // object. The last row is a damaged spool file.
    const struct {
        const char* name;
        std::vector<std::string> to, cc, bcc;
        std::string subject;
        std::string plain;
        std::string json;
    } cases[] = {
        {"To, Cc and Bcc, in that order", {"me@example.com", "ops@example.com"}, {"copy@example.com"},
         {"log@example.com"}, "Pump 3 stopped",
         "  to me@example.com,ops@example.com,copy@example.com,log@example.com  subject \"Pump 3 stopped\"",
         "\"to\": [\"me@example.com\", \"ops@example.com\", \"copy@example.com\", \"log@example.com\"], "
         "\"subject\": \"Pump 3 stopped\"}"},
        {"quotes, a backslash and a tab", {"me@example.com"}, {}, {}, "say \"hi\" \\ now\tend",
         "  to me@example.com  subject \"say \\\"hi\\\" \\\\ now\\u0009end\"",
         "\"to\": [\"me@example.com\"], \"subject\": \"say \\\"hi\\\" \\\\ now\\u0009end\"}"},
        {"not ASCII", {"jürgen@example.com"}, {}, {}, "Gewächshaus: 31 °C",
         "  to jürgen@example.com  subject \"Gewächshaus: 31 °C\"",
         "\"to\": [\"jürgen@example.com\"], \"subject\": \"Gewächshaus: 31 °C\"}"},
        {"addresses that would break the line, no subject", {"a b,c@example.com"}, {"-"}, {}, "",
         "  to \"a b,c@example.com\",\"-\"  subject \"\"",
         "\"to\": [\"a b,c@example.com\", \"-\"], \"subject\": \"\"}"},
        {"damaged", {"me@example.com"}, {}, {}, "lost", "  to -  subject \"\"", "\"to\": [], \"subject\": \"\"}"},
    };
    auto box = outbox();
    for (const auto& k : cases) {
        korvane_smtp m = message(k.subject);
        // Clears the recipients that message() added, so each row has only its own To, Cc and Bcc.
        m.DelRecipients();
        m.DelBCCRecipients();
        for (const std::string& a : k.to) m.AddRecipient(a.c_str());
        for (const std::string& a : k.cc) m.AddCCRecipient(a.c_str());
        for (const std::string& a : k.bcc) m.AddBCCRecipient(a.c_str());
        std::string id;
        ASSERT_EQ(box->enqueue(m, &id), 1) << box->getErrorCause();
        // Overwritten after enqueue, so the file exists but cannot be read as a spool file, and
        // its row must show no recipients and an empty subject.
        if (std::string(k.name) == "damaged") std::ofstream(spool_ + "/" + id, std::ios::trunc) << "garbage\n";
    }

    const korvane_test::ProcessResult plain = korvane_test::run({KORVANE_TOOL, "mail", "--list", spool_});
    EXPECT_EQ(plain.status, 0) << plain.err;
    std::istringstream lines(plain.out);
    std::string line;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // One line per message in enqueue order, with no extra line after the last.
        ASSERT_TRUE(std::getline(lines, line));
        ASSERT_GE(line.size(), k.plain.size());
        // Only the end of each line is compared; the id, age, attempts and reason before it differ
        // from run to run.
        EXPECT_EQ(line.substr(line.size() - k.plain.size()), k.plain) << line;
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;

    const korvane_test::ProcessResult json = korvane_test::run({KORVANE_TOOL, "mail", "--list", spool_, "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    size_t at = 0;
    for (const auto& k : cases) {
        // at carries over from the previous row, so each object must come after the one before it;
        // this checks order as well as text.
        at = json.out.find(k.json, at);
        EXPECT_NE(at, std::string::npos) << k.name << ": " << json.out;
    }
    // A JSON reader gives back each text as it was queued.
    const korvane_test::ProcessResult read = korvane_test::run(
        {korvane_test::kPython, "-c",
         "import json, sys\n"
         "for m in json.load(sys.stdin)['messages']:\n"
         "    sys.stdout.write('|'.join(m['to']) + '>' + m['subject'] + '\\n')\n"},
        {}, json.out);
    std::string expected;
    for (const auto& k : cases) {
        std::vector<std::string> all = k.to;
        all.insert(all.end(), k.cc.begin(), k.cc.end());
        all.insert(all.end(), k.bcc.begin(), k.bcc.end());
        std::string joined;
        for (const std::string& a : all) joined += (joined.empty() ? "" : "|") + a;
        // A damaged entry comes back with no recipients and no subject, so it prints as just ">".
        expected += std::string(k.name) == "damaged" ? ">\n" : joined + ">" + k.subject + "\n";
    }
    EXPECT_EQ(read.out, expected) << read.err;
}

TEST_F(MailOutbox, RefusedLoginKeepsTheMessageAndSaysWhy) {
    // A login the server will not take is a setting to mend: both messages
    // stay, are tried again later, and the flush says why on standard error,
    // once. A refused recipient is the message's own fault: failed/.
    using Lines = std::vector<std::string>;
    const std::string offersLogin = "250-hi\r\n250 AUTH LOGIN PLAIN\r\n";
    const std::string asksLogin = "334 VXNlcm5hbWU6\r\n", asksPassword = "334 UGFzc3dvcmQ6\r\n";
    const std::string kept = "; its messages stay in the outbox. ";
    const struct {
        const char* name;
        Lines replies;  // the greeting, then one reply per command
        bool login;     // queued with a login; else for a relay (--no-login)
        bool password;  // the flush has one
        std::string said;  // standard error; PORT stands for the server's port
        int status;
    } cases[] = {
        {"538 to AUTH, which the server does not offer before TLS",
         {"220 ready\r\n", "250-hi\r\n250 8BITMIME\r\n",
          "538 5.7.11 Encryption required for requested authentication mechanism\r\n"},
         true, false,
         "login refused by 127.0.0.1:PORT: 538 5.7.11 Encryption required for requested authentication mechanism" +
             kept + "The server wants TLS before the login (--security starttls or tls).",
         75},
        {"530 to AUTH", {"220 ready\r\n", offersLogin, "530 5.7.0 Must issue a STARTTLS command first\r\n"}, true, true,
         "login refused by 127.0.0.1:PORT: 530 5.7.0 Must issue a STARTTLS command first" + kept +
             "The server wants a login (--login), over TLS if its reply says so (--security starttls or tls).",
         75},
        {"530 to MAIL FROM without a login", {"220 ready\r\n", offersLogin, "530 5.7.0 Authentication required\r\n"},
         false, false,
         "login refused by 127.0.0.1:PORT: 530 5.7.0 Authentication required" + kept +
             "The server wants a login (--login), over TLS if its reply says so (--security starttls or tls).",
         75},
        {"534 to AUTH", {"220 ready\r\n", offersLogin, "534 5.7.9 Authentication mechanism is too weak\r\n"}, true,
         true,
         "login refused by 127.0.0.1:PORT: 534 5.7.9 Authentication mechanism is too weak" + kept +
             "The server wants TLS before the login (--security starttls or tls).",
         75},
        {"535 to the password",
         {"220 ready\r\n", offersLogin, asksLogin, asksPassword, "535 5.7.8 Authentication credentials invalid\r\n"},
         true, true,
         "login refused by 127.0.0.1:PORT: 535 5.7.8 Authentication credentials invalid" + kept +
             "Check the login (--login) and the password.",
         75},
        {"454 to the password",
         {"220 ready\r\n", offersLogin, asksLogin, asksPassword, "454 4.7.0 Temporary authentication failure\r\n"},
         true, true,
         "login refused by 127.0.0.1:PORT: 454 4.7.0 Temporary authentication failure" + kept +
             "The server refused for now; the next flush tries again.",
         75},
        {"no AUTH offered", {"220 ready\r\n", "250 hi\r\n", "503 5.5.1 Error: authentication not enabled\r\n"}, true,
         true,
         "login refused by 127.0.0.1:PORT: 503 5.5.1 Error: authentication not enabled" + kept +
             "The server takes no login here: check --server, --port and --security, or use --no-login for a relay.",
         75},
        {"no password for the flush", {"220 ready\r\n", offersLogin, asksLogin, asksPassword}, true, false,
         "no password for the login to 127.0.0.1:PORT" + kept +
             "Give it in KORVANE_MAIL_PASSWORD or with --password-file.",
         75},
        {"550 to RCPT",
         {"220 ready\r\n", offersLogin, asksLogin, asksPassword, "235 ok\r\n", "250 sender ok\r\n",
          "550 5.1.1 no such user\r\n"},
         true, true, "", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        // The scripted server answers with the replies in order, greeting first, whatever the
        // client sends.
        korvane_test::ScriptedSmtp server(k.replies, 2);
        korvane_outbox box(spool_);
        for (const char* subject : {"first", "second"}) {
            korvane_smtp m = message(subject, server.port());
            // For a relay row the messages carry no login and authentication is switched off.
            if (!k.login) {
                m.SetLogin("");
                m.DisableAuthentication();
            }
            ASSERT_EQ(box.enqueue(m), 1) << box.getErrorCause();
        }
        const std::vector<std::string> env = {std::string("KORVANE_MAIL_PASSWORD=") + kPassword};
        const korvane_test::ProcessResult r = korvane_test::run({KORVANE_TOOL, "mail", "--flush", spool_, "--now"},
                                                                k.password ? env : std::vector<std::string>{});
        // Taken after the tool exits. Its flush set nextAttempt to its own start time plus 60,
        // which falls within (after, after + 60] unless the run took a full minute.
        const long long after = static_cast<long long>(std::time(nullptr));
        EXPECT_EQ(r.status, k.status);
        const std::string said = std::regex_replace(k.said, std::regex("PORT"), std::to_string(server.port()));
        // Only the part after "korvane mail: " varies. Standard error must hold one line even
        // though two messages were queued.
        EXPECT_EQ(r.err, said.empty() ? "" : "korvane mail: " + said + "\n");
        EXPECT_EQ(r.out, "");
        const std::vector<korvane_outbox_entry> waiting = box.list();
        if (k.status == 75) {
            // The reasons are collected only so that a failed check shows why a message was moved.
            std::string reasons;  // why, should one have been moved after all
            for (const std::string& name : namesIn(spool_ + "/failed"))
                if (name.size() > 7 && name.compare(name.size() - 7, 7, ".reason") == 0)
                    reasons += name + ": " + korvane_test::readFile(spool_ + "/failed/" + name) + "\n";
            EXPECT_EQ(namesIn(spool_ + "/failed"), std::vector<std::string>{}) << reasons << r.err;
            ASSERT_EQ(waiting.size(), 2u);
            for (const korvane_outbox_entry& e : waiting) {
                // The login was refused, yet both entries count one attempt and wait no longer
                // than the first backoff step.
                EXPECT_EQ(e.attempts, 1u);
                EXPECT_GT(e.nextAttempt, after);
                EXPECT_LE(e.nextAttempt, after + 60);
            }
        } else {
            EXPECT_TRUE(waiting.empty());
            // Both messages were given up, each leaving a message file and a .reason file.
            EXPECT_EQ(namesIn(spool_ + "/failed").size(), 4u);
        }
    }
}

TEST_F(MailOutbox, RelayWithoutAuthTakesMailOnlyWhenNoLoginIsSet) {
    // A server that offers no AUTH, for the relay case.
    Server relay({"plain,no-auth"});
    const struct {
        const char* login;
        const char* log;
    } cases[] = {{"", ""}, {kLogin, "LOGIN\n"}};
    for (const auto& k : cases) {
        korvane_smtp c = message("relay", relay.port());
        // Both rows disable authentication and set a password. Only the login differs, and the log
        // shows a LOGIN for the row that sets one. Both sends succeed.
        c.SetLogin(k.login);
        c.SetPassword(kPassword);
        c.DisableAuthentication();
        EXPECT_EQ(korvane_test::smtpErrorOf([&] { c.Send(); }), korvane_smtp::NoError);
        EXPECT_EQ(relay.log("auth.log"), k.log);
        // Clears the log so the next row reads only its own AUTH traffic.
        std::remove((relay.folder() + "/auth.log").c_str());
    }
    EXPECT_EQ(relay.saved().size(), 2u);
}

}  // namespace
