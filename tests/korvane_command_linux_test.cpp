// The board's korvane (linked against the real platform) where this machine
// can show what it does: a real pty as the serial port, a bus node that is
// not there, a regular file where the I2C device belongs.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/pty.h"

#include <fstream>

namespace {

TEST(KorvaneCommandLinux, SerialSendsOnARealTerminalAtTheGivenRate) {
    korvane_test::Pty pty;
    ASSERT_FALSE(pty.terminal.empty());
    const auto r = korvane_test::run({KORVANE_TOOL, "serial", "-d", pty.terminal, "-b", "19200", "-n", "hello", "board"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<unsigned char> got = pty.received();
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello board\r\n");
    const termios line = korvane_test::settingsOf(pty.terminal);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B19200));
}

TEST(KorvaneCommandLinux, DevicesThatAreNotThereFailWithStatusOne) {
    const std::string regular = korvane_test::temporaryPath("not-a-bus");
    std::ofstream(regular) << "x";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"temp", "-d", "/nonexistent/i2c-9"}, "korvane temp: read temperature failed"},
        {{"temp", "-d", regular}, "korvane temp: read temperature failed"},
        {{"i2c", "-d", regular, "-a", "0x20", "read", "1"}, "korvane i2c: read failed"},
        {{"serial", "-d", "/nonexistent/tty", "x"}, "korvane serial: open /nonexistent/tty failed"},
        {{"serial", "-d", regular, "x"}, "korvane serial: open " + regular + " failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        std::vector<std::string> argv{KORVANE_TOOL};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = korvane_test::run(argv);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
}

}  // namespace
