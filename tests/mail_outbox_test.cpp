// The mail outbox on the virtual board: its file calls go through the board,
// so the board's faults reach them. A call that fails says why as the system
// would, leaves the spool exactly as it was (no partial or temporary file,
// every message queued before still whole), and works again once the fault
// is gone. Time is the test's own clock; no message is sent.
#include "korvane.h"
#include "korvane_virtual.h"
#include "support/process.h"
#include "support/virtual_board.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>

namespace {

long long gNow = 1800000000;
long long testClock() { return gNow; }

korvane_smtp message(const std::string& subject) {
    korvane_smtp m;
    m.SetSMTPServer("127.0.0.1", 2525);
    m.SetLogin("board");
    m.SetSenderMail("board@site.example");
    m.AddRecipient("me@example.com", "Me");
    m.SetSubject(subject.c_str());
    m.AddMsgLine("Alarm: 31.5 C");
    return m;
}

// Every file under the spool, failed/ included, with its bytes.
std::map<std::string, std::string> filesIn(const std::string& spool) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(spool))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(spool).string()] = korvane_test::readFile(entry.path().string());
    return files;
}

// The calls on paths starting with prefix that the trace shows before the
// first `call` on such a path: the skip that makes a fault of kind any fail
// that call.
int callsBefore(const std::string& call, const std::string& prefix) {
    int count = 0;
    for (const korvane_virtual::Event& e : korvane_virtual::events()) {
        if (e.path.compare(0, prefix.size(), prefix) != 0) continue;
        if (e.call == call) return count;
        ++count;
    }
    ADD_FAILURE() << "no " << call << " on " << prefix << " in the trace:\n" << korvane_virtual::traceText();
    return 0;
}

using MailOutboxFaults = korvane_test::VirtualBoard;

TEST_F(MailOutboxFaults, AFailedFileCallLosesNothingAndLeavesNothingBehind) {
    const struct {
        const char* name;
        bool flush;          // a flush that moves an old message to failed/; else an enqueue
        const char* call;    // the call that fails
        int error;
        const char* cause;   // getErrorCause(), SPOOL standing for the spool folder
    } cases[] = {
        {"full disk on the spool file's write", false, "write", ENOSPC,
         R"(write SPOOL/\.tmp-[0-9-]+: No space left on device)"},
        {"i/o error on its sync", false, "fsync", EIO, R"(fsync SPOOL/\.tmp-[0-9-]+: Input/output error)"},
        {"rename refused when queueing", false, "rename", EROFS,
         R"(rename SPOOL/\.tmp-[0-9-]+: Read-only file system)"},
        {"temporary file refused", false, "open", EACCES, R"(open SPOOL/\.tmp-[0-9-]+: Permission denied)"},
        {"rename to failed/ refused during a flush", true, "rename", EIO,
         R"(rename SPOOL/[0-9-]+: Input/output error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_virtual::reset();
        gNow = 1800000000;
        const std::string spool = korvane_test::temporaryPath("spool");
        korvane_outbox box(spool);
        box.setClock(testClock);
        box.setMaxAge(3600);

        // The same call once without a fault: its trace shows where the call
        // to fail comes among the calls on its file.
        // A queued message's calls are on its temporary file, a flushed one's
        // on its spool file.
        std::string first, second;
        korvane_virtual::clearTrace();
        ASSERT_EQ(box.enqueue(message("first"), &first), 1) << box.getErrorCause();
        std::string prefix = spool + "/.tmp-";
        if (c.flush) {
            gNow += 3601;
            korvane_virtual::clearTrace();
            korvane_outbox_report report;
            ASSERT_EQ(box.flush("", &report), 0) << box.getErrorCause();
            ASSERT_EQ(report.failed, 1u);
            prefix = spool + "/" + first;
        }
        const int skip = callsBefore(c.call, prefix);
        if (c.flush) {
            ASSERT_EQ(box.enqueue(message("second"), &second), 1) << box.getErrorCause();
            gNow += 3601;
            prefix = spool + "/" + second;
        }

        const std::map<std::string, std::string> before = filesIn(spool);
        const int descriptors = korvane_test::openDescriptorCount();
        korvane_virtual::Fault f;
        f.op = korvane_virtual::Op::Any;
        f.path = prefix;
        f.error = c.error;
        f.skip = skip;
        korvane_virtual::injectFault(f);
        korvane_virtual::clearTrace();
        EXPECT_EQ(c.flush ? box.flush("") : box.enqueue(message("lost")), -1);
        EXPECT_TRUE(box.fail());
        EXPECT_EQ(box.getErrorNumber(), c.error);
        const std::string cause = std::regex_replace(c.cause, std::regex("SPOOL"), spool);
        EXPECT_TRUE(std::regex_match(box.getErrorCause(), std::regex(cause))) << box.getErrorCause();
        std::vector<std::string> failedCalls;
        for (const korvane_virtual::Event& e : korvane_virtual::events())
            if (e.result < 0 && e.error == c.error) failedCalls.push_back(e.call);
        EXPECT_EQ(failedCalls, std::vector<std::string>{c.call}) << korvane_virtual::traceText();
        EXPECT_EQ(filesIn(spool), before);
        EXPECT_EQ(korvane_test::openDescriptorCount(), descriptors);

        korvane_virtual::clearFaults();
        if (c.flush) {
            korvane_outbox_report report;
            EXPECT_EQ(box.flush("", &report), 0) << box.getErrorCause();
            EXPECT_EQ(report.failed, 1u);
            EXPECT_TRUE(box.list().empty());
            const std::map<std::string, std::string> failed = filesIn(spool);
            EXPECT_EQ(failed.count("failed/" + second), 1u);
            EXPECT_EQ(failed.at("failed/" + second + ".reason").rfind("older than 3600 s", 0), 0u);
        } else {
            EXPECT_EQ(box.enqueue(message("again")), 1) << box.getErrorCause();
            const std::vector<korvane_outbox_entry> waiting = box.list();
            ASSERT_EQ(waiting.size(), 2u);
            EXPECT_EQ(waiting[0].id, first);
            EXPECT_EQ(waiting[0].subject, "first");
            EXPECT_EQ(waiting[1].subject, "again");
        }
    }
}

}  // namespace
