// korvane_gpio on the real OS of a machine without sysfs GPIO: every file
// fails to open, so every operation fails and sets the flag.
#include <gtest/gtest.h>

#include "korvane.h"

#include <functional>
#include <sys/stat.h>

namespace {

TEST(GpioLinux, WithoutSysfsGpioEveryOperationFails) {
    struct stat st;
    if (stat("/sys/class/gpio", &st) == 0) GTEST_SKIP() << "this machine has sysfs GPIO; its pins are left alone";
    const std::function<int(korvane_gpio&)> calls[] = {
        [](korvane_gpio& g) { return g.pinMode(14, "out"); }, [](korvane_gpio& g) { return g.digitalWrite(14, 1); },
        [](korvane_gpio& g) { return g.digitalRead(14); }, [](korvane_gpio& g) { return g.unexport(14); }};
    for (const auto& call : calls) {
        korvane_gpio gpio;
        EXPECT_EQ(call(gpio), -1);
        EXPECT_TRUE(gpio.fail());
    }
}

}  // namespace
