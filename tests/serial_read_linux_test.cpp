// Receiving on a real pseudo-terminal: the kernel's tty layer delivers the
// bytes, hang-ups and flushes.
#include <gtest/gtest.h>

#include "korvane.h"
#include "support/pty.h"

#include <string>
#include <thread>

namespace {

using korvane_test::Pty;

// The time-out of a read that must get its bytes: it only ends a hang (bytes
// that are there return at once), so it is generous for a loaded machine.
const int kPatienceMs = 30000;

class SerialReceive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(pty.terminal.empty()) << "no pseudo-terminal"; }
    void feed(const std::string& bytes) {
        ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    Pty pty;
};

TEST_F(SerialReceive, ReadsLinesAndBytesAsTheLineDeliversThem) {
    korvane_serial port(pty.terminal, 115200);
    ASSERT_EQ(port.setBaudrate(115200), 0);
    feed("$GPRMC,1*2A\r\n$GPG");
    std::string line;
    ASSERT_EQ(port.readLine(line, kPatienceMs), 1) << port.getErrorCause();
    EXPECT_EQ(line, "$GPRMC,1*2A\r\n");
    // The rest of the line comes from another thread while the read waits.
    std::thread writer([this] { feed("GA\r\n\x01\x02"); });
    EXPECT_EQ(port.readLine(line, kPatienceMs), 1) << port.getErrorCause();
    writer.join();
    EXPECT_EQ(line, "$GPGGA\r\n");
    unsigned char buffer[2];
    ASSERT_EQ(port.read(buffer, 2, kPatienceMs), 2);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x02);
    EXPECT_FALSE(port.fail());
}

TEST_F(SerialReceive, AQuietLineTimesOutWithoutFailing) {
    korvane_serial port(pty.terminal);
    unsigned char buffer[4];
    EXPECT_EQ(port.read(buffer, 4, 10), 0);
    std::string line;
    EXPECT_EQ(port.readLine(line, 0), 0);
    EXPECT_FALSE(port.fail());
    EXPECT_EQ(port.getErrorNumber(), 0);
}

TEST_F(SerialReceive, FlushDropsWhatTheLineHolds) {
    korvane_serial port(pty.terminal);
    ASSERT_EQ(port.setBaudrate(9600), 0);
    feed("old");
    // The first byte read shows the terminal has them all; the flush must
    // drop the rest.
    unsigned char one[1];
    ASSERT_EQ(port.read(one, 1, kPatienceMs), 1);
    ASSERT_EQ(port.flushInput(), 1);
    feed("new\n");
    std::string line;
    ASSERT_EQ(port.readLine(line, kPatienceMs), 1);
    EXPECT_EQ(line, "new\n");
}

TEST_F(SerialReceive, AHangUpFailsInsteadOfSpinning) {
    korvane_serial port(pty.terminal);
    ASSERT_EQ(port.setBaudrate(9600), 0);
    ::close(pty.master);
    pty.master = -1;
    unsigned char buffer[4];
    EXPECT_EQ(port.read(buffer, 4, kPatienceMs), -1);
    EXPECT_TRUE(port.fail());
    // The tty reads end of file after a hang-up: no errno to give.
    EXPECT_EQ(port.getErrorNumber(), 0);
    EXPECT_EQ(std::string(port.getErrorCause()), "read " + pty.terminal + ": the line hung up");
    EXPECT_STREQ(port.getErrorMessage(), "serial read error!\n");
}

}  // namespace
