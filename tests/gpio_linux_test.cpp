// korvane_gpio on the real OS of a machine without sysfs GPIO: every file
// fails to open, so every operation fails and sets the flag.
#include <gtest/gtest.h>

#include "korvane.h"

#include <cerrno>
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
    } calls[] = {{[](korvane_gpio& g) { return g.pinMode(14, "out"); }, "/sys/class/gpio/export"},
                 {[](korvane_gpio& g) { return g.digitalWrite(14, 1); }, "/sys/class/gpio/gpio14/value"},
                 {[](korvane_gpio& g) { return g.digitalRead(14); }, "/sys/class/gpio/gpio14/value"},
                 {[](korvane_gpio& g) { return g.unexport(14); }, "/sys/class/gpio/unexport"}};
    for (const auto& c : calls) {
        korvane_gpio gpio;
        EXPECT_EQ(c.call(gpio), -1);
        EXPECT_TRUE(gpio.fail());
        EXPECT_EQ(gpio.getErrorNumber(), ENOENT) << c.path;
        EXPECT_EQ(gpio.getErrorCause(), "open " + std::string(c.path) + ": No such file or directory");
    }
}

}  // namespace
