// The virtual board's own mechanisms: pass-through, faults, time, directives
// and the framed display's decoding.
#include <gtest/gtest.h>

#include "korvane.h"
#include "korvane_virtual.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/virtual_board.h"

#include <fcntl.h>
#include <fstream>
#include <memory>

namespace kv = korvane_virtual;
namespace sys = korvane_platform;
using korvane_test::bytes;

namespace {

// An empty subclass of the fixture, so every test here starts from a reset board and ends by
// checking that each protocol violation was announced with expectViolation.
class Board : public korvane_test::VirtualBoard {};

TEST_F(Board, PathsTheBoardDoesNotClaimReachTheRealFiles) {
    const std::string path = korvane_test::temporaryPath("plain");
    std::ofstream(path) << "0x2a\n";
    std::string word;
    // readWord returns the first word without its newline, so "0x2a\n" reads back as "0x2a".
    EXPECT_EQ(sys::readWord(path, word), 0);
    EXPECT_EQ(word, "0x2a");
    // The old contents are replaced rather than appended to: after writing "7" over "0x2a\n" the
    // file holds exactly "7".
    EXPECT_EQ(sys::writeText(path, "7"), 0);
    EXPECT_EQ(korvane_test::readFile(path), "7");
    // Never creates a file: a missing node stays missing.
    EXPECT_EQ(sys::writeText(path + ".missing", "1"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(korvane_test::readFile(path + ".missing"), "");
    // Claimed paths never fall through to the OS.
    EXPECT_EQ(sys::open("/dev/spidev1.0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    // A refused open still leaves a trace line, formatted like strace output, with the errno name
    // and its message.
    EXPECT_EQ(kv::trace().back(), "open(\"/dev/spidev1.0\", O_RDWR) = -1 ENOENT (No such file or directory)");
}

// skip=1 lets the first matching open through, and times=2 then fails the next two, so four opens
// give success, EBUSY, EBUSY, success.
TEST_F(Board, FaultsHonourSkipTimesAndPath) {
    kv::Fault f;
    f.op = kv::Op::Open;
    f.path = "/dev/spidev0.11";
    f.error = EBUSY;
    f.skip = 1;
    f.times = 2;
    kv::injectFault(f);
    std::vector<int> results;
    for (int i = 0; i < 4; ++i) {
        int fd = sys::open("/dev/spidev0.11", O_RDWR);
        // A success is recorded as 1 and a failure as -errno, so one vector holds both outcomes.
        results.push_back(fd >= 0 ? 1 : -errno);
        if (fd >= 0) sys::close(fd);
    }
    EXPECT_EQ(results, (std::vector<int>{1, -EBUSY, -EBUSY, 1}));
    // The trace runs open, close, open, so index 2 is the first failed open; the successful open
    // before it added its close line.
    EXPECT_NE(kv::trace()[2].find("= -1 EBUSY (Device or resource busy)"), std::string::npos);
}

TEST_F(Board, SleepsAdvanceVirtualTimeOnly) {
    sys::sleep(2);
    sys::usleep(20);
    // Virtual time only: sleep(2) adds 2,000,000 µs and usleep(20) adds 20, giving 2,000,020. No
    // real time passes.
    EXPECT_EQ(kv::elapsedMicroseconds(), 2000020u);
    EXPECT_EQ(kv::trace(), (std::vector<std::string>{"sleep(2) = 0", "usleep(20) = 0"}));
    // reset sets the clock back to zero and empties the trace.
    kv::reset();
    EXPECT_EQ(kv::elapsedMicroseconds(), 0u);
    EXPECT_TRUE(kv::trace().empty());
}

TEST_F(Board, UnknownCommandsAndModulesFailLikeTheShell) {
    // system() returns a wait status with the exit code in bits 8 and up, so 1 << 8 is exit status
    // 1 and 127 << 8 is the shell's status for an unknown command.
    EXPECT_EQ(sys::system("modprobe nosuchmodule"), 1 << 8);
    EXPECT_EQ(sys::system("reboot"), 127 << 8);
}

TEST_F(Board, DirectivesAreCheckedAndExplained) {
    std::string error;
    // Directives are separated by ';'. A fault directive takes its errno by name.
    EXPECT_TRUE(kv::configure("spidev 3 present; fault open /dev/spidev0.3 errno=EACCES", &error)) << error;
    EXPECT_EQ(sys::open("/dev/spidev0.3", O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    // A bad directive returns false and puts the expected form of that directive into error.
    EXPECT_FALSE(kv::configure("spidev 3 sideways", &error));
    EXPECT_NE(error.find("spidev <cs> present|absent|loadable"), std::string::npos) << error;
    EXPECT_FALSE(kv::configure("teleport now", &error));
    EXPECT_NE(error.find("unknown directive"), std::string::npos) << error;
}

TEST_F(Board, FramedDisplayRecordsFramesItCannotTake) {
    korvane_spi spi;
    struct Case {
        std::vector<unsigned char> frame;
        const char* why;
    };
    const Case cases[] = {
        {bytes({0x00, 0x80, 0x00}), "bad start byte"},
        {bytes({0xF8, 0x80}), "odd number of transfer bytes"},
        {bytes({0xF8, 0x81, 0x00}), "transfer byte with low bits set"},
        {bytes({0xFC, 0x80, 0x00}), "read frame"},
    };
    // Each bad frame must add a display error and a violation. The violation's rule starts with
    // "display frame: " plus the reason and carries the frame's bytes. expectViolation is called
    // after the checks so that TearDown accepts these violations.
    for (const Case& c : cases) {
        std::vector<unsigned char> frame = c.frame;
        spi.send(frame.data(), static_cast<int>(frame.size()));
        ASSERT_FALSE(kv::framedDisplay().errors.empty());
        EXPECT_EQ(kv::framedDisplay().errors.back().rfind(c.why, 0), 0u) << kv::framedDisplay().errors.back();
        ASSERT_FALSE(kv::violations().empty());
        EXPECT_EQ(kv::violations().back().rule.rfind(std::string("display frame: ") + c.why, 0), 0u)
            << kv::violations().back().rule;
        EXPECT_EQ(kv::violations().back().bytes, c.frame);
        korvane_test::expectViolation(c.why);
    }
    EXPECT_EQ(kv::framedDisplay().lines[0], std::string(20, ' '));
}

TEST_F(Board, FramedDisplayFollowsAddressesInFourLineMode) {
    korvane_spi spi;
    // Frames for: function set RE, 4-line mode, function set back, display on,
    // address 0x20 (line 2), "ok".
    auto frame = [&](int rs, std::vector<unsigned char> data) {
        // The start byte is 0xF8 for commands and 0xFA for data (rs set). Each data byte then goes
        // out as two transfer bytes, low nibble first.
        std::vector<unsigned char> f{static_cast<unsigned char>(rs ? 0xFA : 0xF8)};
        for (unsigned char d : data) {
            unsigned char lo = 0, hi = 0;
            for (int b = 0; b < 4; ++b) {
                // Bit b of a nibble goes to bit 7-b, so the low four bits of a transfer byte stay
                // clear. For 'o' (0x6F): the low nibble 0xF gives 0xF0, and the high nibble 0x6
                // gives 0x40|0x20 = 0x60.
                if (d & (1 << b)) lo |= static_cast<unsigned char>(0x80 >> b);
                if (d & (0x10 << b)) hi |= static_cast<unsigned char>(0x80 >> b);
            }
            f.push_back(lo);
            f.push_back(hi);
        }
        spi.send(f.data(), static_cast<int>(f.size()));
    };
    // 0xA0 sets the address to 0x20, the start of the second line in four-line mode, which is
    // where "ok" lands.
    frame(0, bytes({0x3A, 0x09, 0x38, 0x0C, 0xA0}));
    frame(1, bytes({'o', 'k'}));
    // 0xE0 + 18 = 0xF2 sets address 0x72, column 18 of the fourth line (base 0x60). Writing '!'
    // then moves the address on to 0x73.
    frame(0, bytes({0xE0 + 18}));
    frame(1, bytes({'!'}));
    kv::FramedDisplay d = kv::framedDisplay();
    EXPECT_TRUE(d.errors.empty());
    EXPECT_EQ(d.lines[1], "ok" + std::string(18, ' '));
    EXPECT_EQ(d.lines[3], std::string(18, ' ') + "! ");
    EXPECT_EQ(d.address, 0x73);
}

TEST_F(Board, ObjectsThatOutliveAResetSeeTheirDeviceGone) {
    const int before = korvane_test::openDescriptorCount();
    {
        // This object opens its device before the reset below, so it holds a descriptor from the
        // old power cycle.
        auto survivor = std::make_unique<korvane_spi>();
        kv::reset();
        korvane_spi fresh;
        // The old descriptor no longer names a device on the reset board, so calls through it fail
        // with ENODEV while the fresh object works.
        EXPECT_EQ(survivor->getMode(), -1);
        EXPECT_EQ(errno, ENODEV);
        survivor.reset();  // closes its own descriptor, not the fresh object's
        EXPECT_EQ(fresh.getMode(), 0);
    }
    // An equal descriptor count shows that neither object leaked its descriptor across the reset.
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);
}

}  // namespace

namespace {

// A path under /dev or /sys that no model claims never reaches the PC's own
// device; the harmless nodes and the paths let through on purpose do.
TEST_F(Board, RealDevicesAreRefusedUnlessHarmlessOrAllowed) {
    // Paths are normalised before they are checked: "/dev/./full" and "/tmp/../dev/full" are
    // refused like "/dev/full" itself.
    for (const char* refused : {"/dev/ttyS0", "/dev/./full", "/tmp/../dev/full", "/sys/class/leds/x/brightness",
                                "/dev/i2c-7"}) {
        SCOPED_TRACE(refused);
        errno = 0;
        EXPECT_EQ(sys::open(refused, O_RDWR), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    // The refusal's trace line names the allow-real directive that would let the path through.
    EXPECT_EQ(kv::trace()[0],
              "open(\"/dev/ttyS0\", O_RDWR) = -1 ENOENT (No such file or directory) <not a device of the virtual "
              "board; the real one is not used (allow-real /dev/ttyS0 lets it through)>");
    std::string word;
    EXPECT_EQ(sys::readWord("/sys/kernel/mm/transparent_hugepage/enabled", word), -1);
    EXPECT_EQ(sys::writeText("/sys/class/leds/x/brightness", "1"), -1);
    // These nodes reach the real OS without any permission being given.
    for (const char* harmless : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/stdin", "/dev/fd/0"}) {
        SCOPED_TRACE(harmless);
        const int fd = sys::open(harmless, O_RDONLY);
        EXPECT_GE(fd, 0);
        if (fd >= 0) sys::close(fd);
    }
    kv::allowRealPath("/dev/full");
    int fd = sys::open("/dev/full", O_WRONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) sys::close(fd);
    std::string error;
    ASSERT_TRUE(kv::configure("allow-real /dev/ttyS0", &error)) << error;
    // allow-real accepts only absolute paths, so "dev/full" is rejected.
    EXPECT_FALSE(kv::configure("allow-real dev/full", &error));
    kv::reset();  // the permissions go with the power
    EXPECT_EQ(sys::open("/dev/full", O_WRONLY), -1);
}

TEST_F(Board, SerialSendToAHostPortFailsOnTheVirtualBoard) {
    auto result = korvane_test::run({KORVANE_BINARY_DIR "/serial_send_virtual", "hi", "/dev/ttyS0", "9600"},
                                    {"KORVANE_VIRTUAL_TRACE=/dev/stderr"});
    // The tool's own failure exit is 1. Status 2 is kept for directives the board refuses before
    // main.
    EXPECT_EQ(result.status, 1) << result.err;
    // With KORVANE_VIRTUAL_TRACE=/dev/stderr the child's trace lines appear in its standard error,
    // so the refused open can be found there.
    EXPECT_NE(result.err.find("open(\"/dev/ttyS0\", O_RDWR|O_NOCTTY"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("ENOENT (No such file or directory) <not a device of the virtual board"),
              std::string::npos)
        << result.err;
}

// A directive the board cannot read stops the program before main: nothing
// the program prints appears, the status is 2, the word at fault and the
// valid forms are named. (configure() only returns the error.)
TEST_F(Board, ABadDirectiveStopsTheProgramBeforeMain) {
    struct Case {
        const char* directives;
        const char* named;
    };
    const Case cases[] = {
        {"spidev 11 absnet", "\"spidev 11 absnet\": spidev <cs> present|absent|loadable"},
        {"spidevv 11 absent", "\"spidevv 11 absent\": unknown directive spidevv"},
        {"fault read /dev/i2c-1 errno=-100000000", "errno=-100000000: an errno name (EIO) or number 1 to 4095"},
        {"fault read /dev/i2c-1 errno=EIOO", "errno=EIOO: an errno name"},
        {"fault read /dev/i2c-1 times=once", "times=once: 1 or more, or -1 for always"},
        {"fault read /dev/i2c-1 times=0", "times=0: 1 or more"},
        {"fault read /dev/i2c-1 skip=-1", "skip=-1: 0 or more"},
        {"fault read /dev/i2c-1 skip=99999999999999999999", "skip=99999999999999999999: 0 or more"},
        {"fault reed /dev/i2c-1", "reed: not a call kind"},
        {"lm75 1 0x4f 204; trace-limit 0", "\"trace-limit 0\": trace-limit <events, 1 or more>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directives);
        // Each case runs a whole program with the directive in KORVANE_VIRTUAL, so the check
        // happens at program start.
        auto result = korvane_test::run({KORVANE_BINARY_DIR "/temperature_virtual"},
                                        {std::string("KORVANE_VIRTUAL=") + c.directives});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("korvane virtual board: KORVANE_VIRTUAL: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.named), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("valid directives (separated by ';'):\n"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("\n  spidev <cs> present|absent|loadable\n"), std::string::npos) << result.err;
        std::string error;
        // configure() gives the same wording, but only returns it: this test process keeps
        // running.
        EXPECT_FALSE(kv::configure(c.directives, &error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    auto good = korvane_test::run({KORVANE_BINARY_DIR "/temperature_virtual"},
                                  {"KORVANE_VIRTUAL=lm75 1 0x4f 204; fault any /dev/i2c-1 skip=3 errno=EIO times=-1"});
    // A valid set only has to avoid the parse status 2; the injected I2C fault may still make the
    // program fail.
    EXPECT_NE(good.status, 2) << good.err;
}

// A negative errno once turned a failed read into a byte count (and a
// segmentation fault) and a failed ioctl into a success.
TEST_F(Board, FaultsTakeOnlyRealErrnos) {
    // Each of 0, negatives and 4096 throws, so only 1 to 4095 are accepted.
    for (int error : {0, -1, -100000000, 4096}) {
        kv::Fault f;
        f.error = error;
        EXPECT_THROW(kv::injectFault(f), std::invalid_argument) << error;
    }
    kv::Fault badTimes;
    badTimes.times = 0;
    EXPECT_THROW(kv::injectFault(badTimes), std::invalid_argument);
    kv::Fault badSkip;
    badSkip.skip = -2;
    EXPECT_THROW(kv::injectFault(badSkip), std::invalid_argument);
    std::string error;
    // 4095 is accepted as a number and traced as "E4095", since it has no name.
    ASSERT_TRUE(kv::configure("fault read /dev/i2c-1 errno=ENXIO; fault ioctl /dev/i2c-1 errno=4095", &error)) << error;
    korvane_module_lm75 sensor;  // its I2C_SLAVE meets the ioctl fault
    // The failed I2C calls show up as a value of 0 with fail() set.
    EXPECT_EQ(sensor.getValue(), 0);
    EXPECT_TRUE(sensor.fail());
    EXPECT_EQ(korvane_test::traceLines("= -1 ENXIO").size(), 1u);
    EXPECT_EQ(korvane_test::traceLines("= -1 E4095").size(), 1u);
}

// Close faults fire, and a failed close still releases the descriptor.
TEST_F(Board, CloseFaultsFireAndStillReleaseTheDescriptor) {
    const int before = korvane_test::openDescriptorCount();
    std::string error;
    ASSERT_TRUE(kv::configure("fault close /dev/spidev0.11 errno=EINTR", &error)) << error;
    const int fd = sys::open("/dev/spidev0.11", O_RDWR);
    ASSERT_GE(fd, 0);
    // The close fault returns -1 with EINTR, yet the count below shows the descriptor was freed
    // anyway.
    EXPECT_EQ(sys::close(fd), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);
    unsigned char b = 0;
    EXPECT_EQ(sys::write(fd, &b, 1), -1);  // no longer the board's
    // trace[0] is the open and trace[1] the close; the trace shows a descriptor's path in angle
    // brackets.
    EXPECT_NE(kv::trace()[1].find("close(" + std::to_string(fd) + "</dev/spidev0.11>) = -1 EINTR"), std::string::npos)
        << kv::trace()[1];
}

// "any" counts every seam call on the path once, whatever its kind, so a
// sweep can fail the k-th call of a whole operation.
TEST_F(Board, AnyFaultFailsTheKthCallOfWhateverKind) {
    std::vector<std::string> failedCalls;
    for (int k = 0; k < 4; ++k) {
        // Resetting before each pass restarts the fault's call counting and clears the trace, so
        // skip=k fails the k-th call of this pass only, counting from zero.
        kv::reset();
        kv::Fault f;
        f.op = kv::Op::Any;
        f.path = "/dev/i2c-1";
        f.skip = k;
        kv::injectFault(f);
        korvane_module_lm75 sensor;      // open, ioctl I2C_SLAVE
        sensor.getValue();               // write the pointer, read two bytes
        for (const auto& line : kv::trace())
            if (line.find("= -1 EIO") != std::string::npos) failedCalls.push_back(line.substr(0, line.find('(')));
    }
    EXPECT_EQ(failedCalls, (std::vector<std::string>{"open", "ioctl", "write", "read"}));
}

TEST_F(Board, TheTraceKeepsTheMostRecentEventsOnly) {
    kv::setTraceLimit(5);
    for (unsigned i = 1; i <= 23; ++i) sys::usleep(i);
    // With a limit of 5, the 23 sleeps leave only usleep(19) to usleep(23).
    EXPECT_EQ(kv::trace(), (std::vector<std::string>{"usleep(19) = 0", "usleep(20) = 0", "usleep(21) = 0",
                                                     "usleep(22) = 0", "usleep(23) = 0"}));
    std::string error;
    ASSERT_TRUE(kv::configure("trace-limit 2", &error)) << error;
    // Lowering the limit drops the oldest lines at once.
    EXPECT_EQ(kv::trace(), (std::vector<std::string>{"usleep(22) = 0", "usleep(23) = 0"}));
    kv::reset();
    for (unsigned i = 0; i < kv::kDefaultTraceLimit + 10; ++i) sys::usleep(1);
    // After a reset the default limit applies again, and it caps events() as well as the trace
    // lines.
    EXPECT_EQ(kv::events().size(), kv::kDefaultTraceLimit);
    // The models' own records are bounded too.
    korvane_spi spi;
    unsigned char frame[] = {0xF8, 0x00, 0x00};
    for (int i = 0; i < 1200; ++i) spi.send(frame, 3);
    // After 1200 sends only 1000 messages are kept for 11.
    EXPECT_EQ(kv::spiMessages(11).size(), 1000u);
}

// The live trace file gets every line, also those the ring has dropped.
TEST_F(Board, TheTraceFileGetsEveryLine) {
    const std::string path = korvane_test::temporaryPath("trace.log");
    auto result = korvane_test::run({KORVANE_BINARY_DIR "/temperature_virtual"},
                                    {"KORVANE_VIRTUAL=trace-limit 1", "KORVANE_VIRTUAL_TRACE=" + path});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string log = korvane_test::readFile(path);
    EXPECT_NE(log.find("open(\"/dev/i2c-1\", O_RDWR"), std::string::npos) << log;
    EXPECT_NE(log.find("</dev/i2c-1@0x4f>, [00 00], 2) = 2"), std::string::npos) << log;
}

}  // namespace
