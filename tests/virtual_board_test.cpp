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

class Board : public korvane_test::VirtualBoard {};

TEST_F(Board, PathsTheBoardDoesNotClaimReachTheRealFiles) {
    const std::string path = korvane_test::temporaryPath("plain");
    std::ofstream(path) << "0x2a\n";
    std::string word;
    EXPECT_EQ(sys::readWord(path, word), 0);
    EXPECT_EQ(word, "0x2a");
    EXPECT_EQ(sys::writeText(path, "7"), 0);
    EXPECT_EQ(korvane_test::readFile(path), "7");
    // Never creates a file: a missing node stays missing.
    EXPECT_EQ(sys::writeText(path + ".missing", "1"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(korvane_test::readFile(path + ".missing"), "");
    // Claimed paths never fall through to the OS.
    EXPECT_EQ(sys::open("/dev/spidev1.0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kv::trace().back(), "open(\"/dev/spidev1.0\", O_RDWR) = -1 ENOENT (No such file or directory)");
}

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
        results.push_back(fd >= 0 ? 1 : -errno);
        if (fd >= 0) sys::close(fd);
    }
    EXPECT_EQ(results, (std::vector<int>{1, -EBUSY, -EBUSY, 1}));
    EXPECT_NE(kv::trace()[2].find("= -1 EBUSY (Device or resource busy)"), std::string::npos);
}

TEST_F(Board, SleepsAdvanceVirtualTimeOnly) {
    sys::sleep(2);
    sys::usleep(20);
    EXPECT_EQ(kv::elapsedMicroseconds(), 2000020u);
    EXPECT_EQ(kv::trace(), (std::vector<std::string>{"sleep(2) = 0", "usleep(20) = 0"}));
    kv::reset();
    EXPECT_EQ(kv::elapsedMicroseconds(), 0u);
    EXPECT_TRUE(kv::trace().empty());
}

TEST_F(Board, UnknownCommandsAndModulesFailLikeTheShell) {
    EXPECT_EQ(sys::system("modprobe nosuchmodule"), 1 << 8);
    EXPECT_EQ(sys::system("reboot"), 127 << 8);
}

TEST_F(Board, DirectivesAreCheckedAndExplained) {
    std::string error;
    EXPECT_TRUE(kv::configure("spidev 3 present; fault open /dev/spidev0.3 errno=EACCES", &error)) << error;
    EXPECT_EQ(sys::open("/dev/spidev0.3", O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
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
        std::vector<unsigned char> f{static_cast<unsigned char>(rs ? 0xFA : 0xF8)};
        for (unsigned char d : data) {
            unsigned char lo = 0, hi = 0;
            for (int b = 0; b < 4; ++b) {
                if (d & (1 << b)) lo |= static_cast<unsigned char>(0x80 >> b);
                if (d & (0x10 << b)) hi |= static_cast<unsigned char>(0x80 >> b);
            }
            f.push_back(lo);
            f.push_back(hi);
        }
        spi.send(f.data(), static_cast<int>(f.size()));
    };
    frame(0, bytes({0x3A, 0x09, 0x38, 0x0C, 0xA0}));
    frame(1, bytes({'o', 'k'}));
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
        auto survivor = std::make_unique<korvane_spi>();
        kv::reset();
        korvane_spi fresh;
        EXPECT_EQ(survivor->getMode(), -1);
        EXPECT_EQ(errno, ENODEV);
        survivor.reset();  // closes its own descriptor, not the fresh object's
        EXPECT_EQ(fresh.getMode(), 0);
    }
    EXPECT_EQ(korvane_test::openDescriptorCount(), before);
}

}  // namespace
