// Causes on the real OS for the classes whose other Linux suites do not
// reach them: the PWM device and modules through the I2C device they hold.
#include <gtest/gtest.h>

#include "support/process.h"

#include "korvane.h"

#include <cerrno>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace {

TEST(FailureCauseLinux, MissingPwmDevice) {
    struct stat st;
    if (stat("/dev/lpc313x_pwm", &st) == 0) GTEST_SKIP() << "this machine has the PWM driver; it is left alone";
    korvane_pwm pwm;
    testing::internal::CaptureStdout();
    pwm.setValue(50);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "7ff\n");
    EXPECT_TRUE(pwm.fail());
    EXPECT_EQ(pwm.getErrorNumber(), ENOENT);
    EXPECT_STREQ(pwm.getErrorCause(), "open /dev/lpc313x_pwm: No such file or directory");
    // The device is never created by the write that failed.
    EXPECT_NE(stat("/dev/lpc313x_pwm", &st), 0);
}

// A module names the failure of the device it holds, whatever its own text.
TEST(FailureCauseLinux, ModulesGiveTheirDevicesMissingFile) {
    const std::string path = korvane_test::temporaryPath("i2c-missing");
    const std::string cause = "open " + path + ": No such file or directory";

    korvane_module_lm75 sensor;
    sensor.setDevicefile(path);
    EXPECT_EQ(sensor.getTemp(), 0);
    EXPECT_STREQ(sensor.getErrorMessage(), "Error i2c receive\n");
    EXPECT_EQ(sensor.getErrorNumber(), ENOENT);
    EXPECT_EQ(sensor.getErrorCause(), cause);

    korvane_module_adc adc;
    EXPECT_EQ(adc.setDevicefile(path), -1);
    EXPECT_EQ(adc.getErrorNumber(), ENOENT);
    EXPECT_EQ(adc.getErrorCause(), cause);

    korvane_module_relay relay;
    relay.setDevicefile(path);
    EXPECT_EQ(relay.switchPin(1, 1), -1);
    EXPECT_STREQ(relay.getErrorMessage(), "i2c.receive Error");
    EXPECT_EQ(relay.getErrorNumber(), ENOENT);
    EXPECT_EQ(relay.getErrorCause(), cause);
}

}  // namespace
