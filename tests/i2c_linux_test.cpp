// korvane_i2c against the real OS: what a missing node or a plain file in
// place of the device does.
#include <gtest/gtest.h>

#include "support/process.h"

#include "korvane.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

TEST(I2cLinux, MissingDeviceFile) {
    const std::string path = korvane_test::temporaryPath("i2c-missing");
    korvane_i2c dev(path, 0x20);
    EXPECT_EQ(dev.setAddress(0x20), -1);
    EXPECT_TRUE(dev.fail());
    EXPECT_EQ(std::string(dev.getErrorMessage()), "ERROR opening: " + path + "\n");
    EXPECT_EQ(dev.getErrorNumber(), ENOENT);
    EXPECT_EQ(dev.getErrorCause(), "open " + path + ": No such file or directory");
    unsigned char b = 0;
    EXPECT_EQ(dev.receive(&b, 1), -1);
    EXPECT_EQ(std::string(dev.getErrorMessage()), "ERROR opening: " + path + "\n");
    EXPECT_EQ(dev.getErrorNumber(), ENOENT);
}

// A regular file opens, but the kernel refuses I2C_SLAVE on it; the refused
// file is closed again.
TEST(I2cLinux, RegularFileRefusesTheSlaveAddress) {
    const std::string path = korvane_test::temporaryPath("i2c-regular");
    std::ofstream(path) << "not a bus";
    int before = korvane_test::openDescriptorCount();
    {
        korvane_i2c dev(path, 0x48);
        EXPECT_EQ(dev.setDevicefile(path), -1);
        EXPECT_STREQ(dev.getErrorMessage(), "ERROR address: 72\n");
        // The kernel says ENOTTY; qemu-user, which does not know I2C_SLAVE, ENOSYS.
        const int refused = std::string(KORVANE_TEST_EMULATOR).empty() ? ENOTTY : ENOSYS;
        EXPECT_EQ(dev.getErrorNumber(), refused);
        EXPECT_EQ(dev.getErrorCause(), "ioctl I2C_SLAVE 0x48 on " + path + ": " + std::strerror(refused));
        EXPECT_EQ(korvane_test::openDescriptorCount(), before);
        EXPECT_EQ(dev.send(0x00), -1);
        EXPECT_STREQ(dev.getErrorMessage(), "ERROR address: 72\n");
        EXPECT_EQ(korvane_test::openDescriptorCount(), before);
    }
    EXPECT_EQ(korvane_test::readFile(path), "not a bus");  // nothing was written to it
}

}  // namespace
