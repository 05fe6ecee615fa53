// korvane_gpio on the real OS of a machine without sysfs GPIO: every file
// fails to open, so every operation fails and sets the flag. The text write
// it uses tells on real files what the kernel took.
#include <gtest/gtest.h>

#include "korvane.h"
#include "platform/platform.h"
#include "support/process.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

TEST(GpioLinux, WithoutSysfsGpioEveryOperationFails) {
    struct stat st;
    if (stat("/sys/class/gpio", &st) == 0) GTEST_SKIP() << "this machine has sysfs GPIO; its pins are left alone";
    const struct {
        std::function<int(korvane_gpio&)> call;
        const char* path;
    } calls[] = {// Without sysfs the number is looked for on the chips, and this machine has none.
                 {[](korvane_gpio& g) { return g.pinMode(14, "out"); }, nullptr},
                 {[](korvane_gpio& g) { return g.digitalWrite(14, 1); }, "/sys/class/gpio/gpio14/value"},
                 {[](korvane_gpio& g) { return g.digitalRead(14); }, "/sys/class/gpio/gpio14/value"},
                 {[](korvane_gpio& g) { return g.unexport(14); }, "/sys/class/gpio/unexport"}};
    for (const auto& c : calls) {
        korvane_gpio gpio;
        EXPECT_EQ(c.call(gpio), -1);
        EXPECT_TRUE(gpio.fail());
        EXPECT_EQ(gpio.getErrorNumber(), ENOENT) << (c.path ? c.path : "pinMode");
        EXPECT_EQ(gpio.getErrorCause(), c.path ? "open " + std::string(c.path) + ": No such file or directory"
                                               : std::string("pin 14: no sysfs GPIO, and no GPIO chip's base covers number 14"));
    }
}

// A direction or value the kernel refuses shows as the write's result and
// errno; a file that cannot be opened never gets to the write.
TEST(GpioLinux, TextWriteTellsWhatTheFileTook) {
    const std::string file = korvane_test::temporaryPath("direction");
    std::ofstream(file) << "in";  // writeText never creates a file
    const struct {
        std::string path;
        int result;
        ssize_t written;  // 99: left as it was
        int error;
    } cases[] = {{file, 0, 3, 0}, {"/dev/full", 0, -1, ENOSPC}, {"/nonexistent/direction", -1, 99, ENOENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ssize_t written = 99;
        errno = 0;
        EXPECT_EQ(korvane_platform::writeText(c.path, "out", &written), c.result);
        const int error = errno;
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(korvane_test::readFile(file), "out");
    std::remove(file.c_str());
}

}  // namespace
