// The serial port on the virtual board: "/dev/eser0" is a pty of the board's
// own, and injected faults reach the failures a real line rarely shows.
#include <gtest/gtest.h>

#include "korvane.h"
#include "support/pty.h"
#include "support/virtual_board.h"

#include <sys/ioctl.h>

namespace {

namespace kv = korvane_virtual;
using korvane_test::traceLines;

// Tests on the virtual board, whose /dev/eser0 is a pty of its own that stty can inspect through
// serialTerminal.
class Serial : public korvane_test::VirtualBoard {};

// Construction touches nothing. The first send opens /dev/eser0 read-write, non-blocking and
// without making it the controlling terminal, then sets 9600 and the raw flags.
TEST_F(Serial, TheDefaultPortIsTheBoardsEser0At9600) {
    korvane_serial port;
    EXPECT_TRUE(kv::trace().empty()) << "construction opened something";
    unsigned char data[] = {'A', 'T', '\r', '\n'};
    ASSERT_EQ(port.send(data, sizeof data), 1);
    EXPECT_EQ(kv::serialSent(), std::vector<unsigned char>(data, data + sizeof data));

    ASSERT_FALSE(traceLines("open(").empty());
    EXPECT_EQ(traceLines("open(")[0].rfind("open(\"/dev/eser0\", O_RDWR|O_NOCTTY|O_NONBLOCK) = ", 0), 0u);
    std::vector<std::string> stty = korvane_test::stty(kv::serialTerminal());
    EXPECT_EQ(korvane_test::sttySpeed(stty), "9600");
    for (const auto& flag : korvane_test::rawFlags()) EXPECT_TRUE(korvane_test::sttySays(stty, flag)) << flag;
}

// Every failure sets the flag and its text and leaves no descriptor open.
TEST_F(Serial, FailuresOfTheLineCloseThePort) {
    kv::Fault openFault;
    openFault.op = kv::Op::Open;
    openFault.path = "/dev/eser0";
    openFault.error = EACCES;
    kv::Fault isatty;  // isatty and tcgetattr are both TCGETS
    isatty.op = kv::Op::Ioctl;
    isatty.path = "/dev/eser0";
    isatty.request = TCGETS;
    isatty.error = ENOTTY;
    kv::Fault tcgetattr = isatty;
    // skip = 1 lets the first TCGETS pass, which is the isatty check, so the fault hits the second
    // one, from tcgetattr.
    tcgetattr.skip = 1;
    tcgetattr.error = EIO;
    kv::Fault writeFault;
    writeFault.op = kv::Op::Write;
    writeFault.path = "/dev/eser0";
    writeFault.error = EAGAIN;
    kv::Fault shortWrite = writeFault;
    // shortCount 2 lets the write take two of the three bytes, which counts as a failed send.
    shortWrite.shortCount = 2;
    const struct {
        const char* name;
        kv::Fault fault;
        const char* text;
    } table[] = {{"open", openFault, "ERROR opening: /dev/eser0\n"},
                 {"isatty", isatty, "Error isatty(fd)\n"},
                 {"tcgetattr", tcgetattr, "Error tcgetattr\n"},
                 {"write", writeFault, "serial write error!\n"},
                 {"short write", shortWrite, "serial write error!\n"}};
    for (const auto& row : table) {
        kv::reset();
        kv::injectFault(row.fault);
        korvane_serial port;
        unsigned char data[] = {'a', 'b', 'c'};
        EXPECT_EQ(port.send(data, 3), -1) << row.name;
        EXPECT_EQ(port.fail(), 1) << row.name;
        EXPECT_STREQ(port.getErrorMessage(), row.text) << row.name;
        // Only opens that succeeded need a close. In the "open" row nothing opened, so no close is
        // expected.
        size_t opened = 0;
        for (const auto& e : kv::eventsOf("open", "/dev/eser0")) opened += e.result >= 0;
        EXPECT_EQ(kv::eventsOf("close", "/dev/eser0").size(), opened) << row.name << ": port left open";
    }
}

// A failed tcsetattr is printed to stdout but sets no failure. setBaudrate returns 0, the flag and
// text stay clear, and the same open port still sends.
TEST_F(Serial, AFailedAttributeWriteIsOnlyAWarning) {
    kv::Fault f;
    f.op = kv::Op::Ioctl;
    f.path = "/dev/eser0";
    f.request = TCSETSF;  // tcsetattr(TCSAFLUSH)
    korvane_serial port;
    kv::injectFault(f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(port.setBaudrate(19200), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error set Attr\n");
    EXPECT_EQ(port.fail(), 0);
    EXPECT_STREQ(port.getErrorMessage(), "");
    unsigned char data[] = {'x'};
    EXPECT_EQ(port.send(data, 1), 1);
    EXPECT_EQ(kv::eventsOf("open", "/dev/eser0").size(), 1u) << "the port did not stay open";
    EXPECT_EQ(kv::serialSent(), std::vector<unsigned char>({'x'}));
}

TEST_F(Serial, ASendAfterAFailedOneReopensThePort) {
    kv::Fault f;
    f.op = kv::Op::Write;
    f.path = "/dev/eser0";
    kv::injectFault(f);
    korvane_serial port("/dev/eser0", 115200);
    unsigned char data[] = {'h', 'i'};
    // The write fault fails the first send, which closes the port. The second send reopens it (two
    // opens, one close), and the line gets 115200 again. Only the second send's bytes reach the
    // board.
    EXPECT_EQ(port.send(data, 2), -1);
    EXPECT_EQ(port.send(data, 2), 1);
    EXPECT_EQ(port.fail(), 0);
    EXPECT_EQ(kv::eventsOf("open", "/dev/eser0").size(), 2u);
    EXPECT_EQ(kv::eventsOf("close", "/dev/eser0").size(), 1u);
    EXPECT_EQ(kv::serialSent(), std::vector<unsigned char>({'h', 'i'}));
    EXPECT_EQ(korvane_test::sttySpeed(korvane_test::stty(kv::serialTerminal())), "115200");
}

// "serial absent" makes opening /dev/eser0 fail with ENOENT. /dev/eser1 fails as well, and
// setSerialPresent(true) then lets the same port object open /dev/eser0.
TEST_F(Serial, AnAbsentPortIsMissing) {
    ASSERT_TRUE(kv::configure("serial absent"));
    korvane_serial port;
    EXPECT_EQ(port.setDevicefile("/dev/eser0"), -1);
    EXPECT_STREQ(port.getErrorMessage(), "ERROR opening: /dev/eser0\n");
    ASSERT_EQ(kv::eventsOf("open", "/dev/eser0").size(), 1u);
    EXPECT_EQ(kv::eventsOf("open", "/dev/eser0")[0].error, ENOENT);
    EXPECT_EQ(port.setDevicefile("/dev/eser1"), -1) << "the board's serial ports are its own";
    kv::setSerialPresent(true);
    EXPECT_EQ(port.setDevicefile("/dev/eser0"), 0);
}

}  // namespace
