// The SPI device on the real OS of a machine without spidev.
#include <gtest/gtest.h>

#include "korvane.h"

#include <cerrno>
#include <sys/stat.h>

TEST(SpiLinux, MissingDeviceIsSilentUntilTheFirstOperation) {
    struct stat st;
    if (stat("/dev/spidev0.11", &st) == 0) GTEST_SKIP() << "this machine has /dev/spidev0.11";
    korvane_spi spi;  // loads no driver here: construction still stays silent
    EXPECT_FALSE(spi.fail());
    EXPECT_EQ(spi.getSpeed(), -1);
    EXPECT_TRUE(spi.fail());
    EXPECT_STREQ(spi.getErrorMessage(), "");
    // The operation ran on no descriptor; the open that failed says why.
    EXPECT_EQ(spi.getErrorNumber(), ENOENT);
    EXPECT_STREQ(spi.getErrorCause(), "open /dev/spidev0.11: No such file or directory");
}
