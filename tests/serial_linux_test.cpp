// The serial port on real pseudo-terminals, through the Linux platform: the
// bytes are read on the master side, the line settings checked with tcgetattr
// and with "stty -F".
#include <gtest/gtest.h>

#include "korvane.h"
#include "support/process.h"
#include "support/pty.h"

#include <cerrno>
#include <fstream>

namespace {

using korvane_test::Pty;

// Each test gets a fresh pseudo-terminal pair: the port opens pty.terminal, and the test reads
// what arrived through the master side or checks the settings with the termios and stty helpers.
class SerialLine : public ::testing::Test {
protected:
    // An empty terminal path means no pair could be made, and the ASSERT stops the test before its
    // body runs.
    void SetUp() override { ASSERT_FALSE(pty.terminal.empty()) << "no pseudo-terminal"; }

    // The raw settings are checked twice, once in the words stty prints and once through
    // tcgetattr. VMIN 1 with VTIME 0 is the non-canonical mode in which a read waits for at least
    // one byte and has no byte timer. The context string names the row in every failure message.
    void expectRaw(const std::string& context) {
        std::vector<std::string> words = korvane_test::stty(pty.terminal);
        for (const auto& flag : korvane_test::rawFlags())
            EXPECT_TRUE(korvane_test::sttySays(words, flag)) << context << ": stty lacks " << flag;
        termios t = korvane_test::settingsOf(pty.terminal);
        EXPECT_EQ(t.c_cc[VMIN], 1) << context;
        EXPECT_EQ(t.c_cc[VTIME], 0) << context;
    }

    Pty pty;
};

// One port walks the whole table, so each row also shows that changing the rate of a line that is
// already open keeps its raw settings.
TEST_F(SerialLine, EveryRateOfTheTableSetsThatSpeed) {
    const struct {
        int rate;
        speed_t speed;
        const char* stty;
    } table[] = {{300, B300, "300"},       {600, B600, "600"},       {1200, B1200, "1200"},
                 {2400, B2400, "2400"},    {4800, B4800, "4800"},    {9600, B9600, "9600"},
                 {19200, B19200, "19200"}, {38400, B38400, "38400"}, {115200, B115200, "115200"}};
    // Built with 300, the first row's rate, so the first row sets the rate the constructor was
    // given.
    korvane_serial port(pty.terminal, 300);
    for (const auto& row : table) {
        const std::string context = "rate " + std::to_string(row.rate);
        // setBaudrate answers 0 on success. The new speed is then checked in stty's text and in
        // both termios speed fields.
        EXPECT_EQ(port.setBaudrate(row.rate), 0) << context;
        EXPECT_EQ(port.fail(), 0) << context;
        EXPECT_EQ(korvane_test::sttySpeed(korvane_test::stty(pty.terminal)), row.stty) << context;
        termios t = korvane_test::settingsOf(pty.terminal);
        EXPECT_EQ(cfgetispeed(&t), row.speed) << context;
        EXPECT_EQ(cfgetospeed(&t), row.speed) << context;
        expectRaw(context);
    }
}

// The line is set to 4800 outside the library first. A rate missing from the table then leaves
// that speed in place, while setBaudrate still returns 0 and the raw settings are still applied.
TEST_F(SerialLine, RatesOutsideTheTableKeepTheLineSpeed) {
    termios before = korvane_test::settingsOf(pty.terminal);
    cfsetspeed(&before, B4800);
    ASSERT_TRUE(korvane_test::applySettings(pty.terminal, before));
    for (int rate : {57600, 1800}) {
        korvane_serial port(pty.terminal);
        EXPECT_EQ(port.setBaudrate(rate), 0) << rate;
        EXPECT_EQ(korvane_test::sttySpeed(korvane_test::stty(pty.terminal)), "4800") << rate;
        expectRaw("rate " + std::to_string(rate));
    }
}

// Only the listed bits change; the others keep what the line had.
TEST_F(SerialLine, SettingsChangeExactlyTheirBits) {
    // Nearly every flag the port may clear is turned on first, with VMIN 5 and VTIME 3, so a bit
    // it leaves alone and a bit it clears give different results.
    termios before = korvane_test::settingsOf(pty.terminal);
    before.c_iflag |= IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON | IGNCR | IXOFF;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN | ECHOE;
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CLOCAL | CREAD | CRTSCTS;
    before.c_cc[VMIN] = 5;
    before.c_cc[VTIME] = 3;
    ASSERT_TRUE(korvane_test::applySettings(pty.terminal, before));
    before = korvane_test::settingsOf(pty.terminal);  // as the line keeps them

    korvane_serial port(pty.terminal, 9600);
    // setDevicefile opens and configures the line, and its 0 means success.
    ASSERT_EQ(port.setDevicefile(pty.terminal), 0);
    termios after = korvane_test::settingsOf(pty.terminal);
    // Each flag word must equal the earlier one with just the given mask cleared. The output flags
    // must end fully cleared.
    EXPECT_EQ(after.c_iflag, before.c_iflag & ~0x57Bu);
    EXPECT_EQ(after.c_oflag, 0u);
    EXPECT_EQ(after.c_lflag, before.c_lflag & ~0x804Bu);
    // The speed bits are masked out on both sides and checked on the next line. Of the other bits,
    // those in one mask are cleared and those in the other are set.
    EXPECT_EQ(after.c_cflag & ~CBAUD, ((before.c_cflag & ~0x130u) | 0x30u) & ~CBAUD);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_cc[VMIN], 1);
    EXPECT_EQ(after.c_cc[VTIME], 0);
    // Among the control characters only VMIN and VTIME change, and VINTR stands for the rest.
    EXPECT_EQ(after.c_cc[VINTR], before.c_cc[VINTR]);
}

// Raw output: a newline is not turned into CR LF, every byte value passes.
TEST_F(SerialLine, SendPutsTheBytesOnTheLineUnchanged) {
    // Newline, carriage return and the bytes 0x00 and 0xff are among those sent, so any
    // translation or dropping on the way shows in the comparison.
    unsigned char data[] = {'a', '\n', 'b', '\r', 0x00, 0xff, 0x11, 0x13};
    korvane_serial port(pty.terminal);
    // send returns 1 for success, not a byte count.
    EXPECT_EQ(port.send(data, sizeof data), 1);
    EXPECT_EQ(port.fail(), 0);
    EXPECT_EQ(pty.received(), std::vector<unsigned char>(data, data + sizeof data));
}

// One port takes every row, and each failure replaces the text of the one before. getErrorNumber
// is 0 because no system call failed.
TEST_F(SerialLine, BadArgumentsFailBeforeThePortOpens) {
    unsigned char data[] = {'x'};
    const struct {
        unsigned char* data;
        int length;
        const char* text;
        const char* cause;
    } table[] = {{nullptr, 0, "Send method received a null TxBuf pointer.\n", "send with a null buffer"},
                 {nullptr, 5, "Send method received a null TxBuf pointer.\n", "send with a null buffer"},
                 {data, 0, "Send method received an invalid buffer length.\n", "send length 0 is below 1"},
                 {data, -1, "Send method received an invalid buffer length.\n", "send length -1 is below 1"}};
    // A count that is unchanged after each row shows the bad call returned before anything was
    // opened.
    const int descriptors = korvane_test::openDescriptorCount();
    korvane_serial port(pty.terminal);
    for (const auto& row : table) {
        EXPECT_EQ(port.send(row.data, row.length), -1) << row.text;
        EXPECT_EQ(port.fail(), 1) << row.text;
        EXPECT_STREQ(port.getErrorMessage(), row.text);
        EXPECT_EQ(port.getErrorNumber(), 0) << row.text;
        EXPECT_STREQ(port.getErrorCause(), row.cause);
        EXPECT_EQ(korvane_test::openDescriptorCount(), descriptors) << "port opened for " << row.text;
    }
    EXPECT_TRUE(pty.received().empty());
}

// A regular file is refused before any setting is read or written.
TEST_F(SerialLine, ADeviceThatIsNoTerminalOrMissingFails) {
    // A regular file with known content: isatty fails on it, and the content read back at the end
    // shows nothing was written to it.
    const std::string file = korvane_test::temporaryPath("not-a-tty");
    std::ofstream(file) << "keep";
    const struct {
        std::string path;
        std::string text;
        int number;
        std::string cause;
    } table[] = {{file, "Error isatty(fd)\n", ENOTTY, "isatty " + file + ": Inappropriate ioctl for device"},
                 {"/nonexistent/ttyS9", "ERROR opening: /nonexistent/ttyS9\n", ENOENT,
                  "open /nonexistent/ttyS9: No such file or directory"}};
    const int descriptors = korvane_test::openDescriptorCount();
    for (const auto& row : table) {
        korvane_serial port;
        EXPECT_EQ(port.setDevicefile(row.path), -1) << row.path;
        EXPECT_EQ(port.fail(), 1) << row.path;
        EXPECT_EQ(port.getErrorMessage(), row.text);
        EXPECT_EQ(port.getErrorNumber(), row.number) << row.path;
        // The cause reads "<call> <path>: <system text>", with the errno that isatty or open gave.
        EXPECT_EQ(port.getErrorCause(), row.cause);
        EXPECT_EQ(korvane_test::openDescriptorCount(), descriptors) << row.path << " left open";
        unsigned char data[] = {'x'};
        // The port keeps the failing path, so a later send tries it again and fails with the same
        // message.
        EXPECT_EQ(port.send(data, 1), -1) << row.path;
        EXPECT_EQ(port.getErrorMessage(), row.text);
    }
    EXPECT_EQ(korvane_test::readFile(file), "keep");
}

// The port does not block: once the line holds all it can, a send fails
// instead of waiting; it closes the port, and the next send reopens it.
TEST_F(SerialLine, AFullLineRefusesTheWriteAndTheNextSendReopens) {
    // The master side is not read during the loop, so the terminal's buffer fills. The cap of 4096
    // sends of 4096 bytes ends a line that never fills through the ASSERT below, instead of
    // looping on.
    std::vector<unsigned char> chunk(4096, 'z');
    const int descriptors = korvane_test::openDescriptorCount();
    korvane_serial port(pty.terminal);
    int sends = 0;
    while (sends < 4096 && port.send(chunk.data(), static_cast<int>(chunk.size())) == 1) ++sends;
    ASSERT_LT(sends, 4096) << "the line never filled";
    EXPECT_EQ(port.fail(), 1);
    EXPECT_STREQ(port.getErrorMessage(), "serial write error!\n");
    // The descriptor count is back at its start, so the failed send closed the port.
    EXPECT_EQ(korvane_test::openDescriptorCount(), descriptors) << "a failed send leaves the port open";
    // The kernel either refuses the write or takes part of it.
    const std::string write = "write " + pty.terminal + ": ";
    // A non-blocking write to a full line gives EAGAIN. When the kernel takes part of the chunk
    // instead, the cause starts with "write <path>: only ", and rfind at position 0 tests for that
    // prefix.
    if (port.getErrorNumber() == EAGAIN)
        EXPECT_EQ(port.getErrorCause(), write + "Resource temporarily unavailable");
    else
        EXPECT_EQ(std::string(port.getErrorCause()).rfind(write + "only ", 0), 0u) << port.getErrorCause();

    // Reading the master empties the line so the next send has room; the bytes read are dropped.
    pty.received();
    unsigned char data[] = {'o', 'k'};
    // This send reopens the port. Success clears the flag, the errno and the cause, but leaves the
    // message text.
    EXPECT_EQ(port.send(data, 2), 1);
    EXPECT_EQ(port.fail(), 0);
    EXPECT_EQ(pty.received(), std::vector<unsigned char>({'o', 'k'}));
    EXPECT_EQ(port.getErrorNumber(), 0);
    EXPECT_STREQ(port.getErrorCause(), "");
    EXPECT_STREQ(port.getErrorMessage(), "serial write error!\n") << "a success keeps the old text";
}

// The descriptor count rises by one while the port is open and falls back to its start once the
// port goes out of scope.
TEST_F(SerialLine, DestructionClosesAnOpenPort) {
    const int descriptors = korvane_test::openDescriptorCount();
    {
        korvane_serial port(pty.terminal, 115200);
        unsigned char data[] = {'1'};
        ASSERT_EQ(port.send(data, 1), 1);
        EXPECT_EQ(korvane_test::openDescriptorCount(), descriptors + 1);
        ASSERT_EQ(port.setBaudrate(9600), 0);  // reopening does not pile descriptors up
        EXPECT_EQ(korvane_test::openDescriptorCount(), descriptors + 1);
    }
    EXPECT_EQ(korvane_test::openDescriptorCount(), descriptors);
}

}  // namespace
