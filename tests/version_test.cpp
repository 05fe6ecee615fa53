#include <gtest/gtest.h>

#include "korvane.h"

#include <string>

namespace {

// The header's version, the library's own and the build's (project(VERSION),
// which also names the packages and the CMake package) are one.
TEST(Version, HeaderLibraryAndBuildAgree) {
    const std::string joined = std::to_string(KORVANE_VERSION_MAJOR) + "." +
                               std::to_string(KORVANE_VERSION_MINOR) + "." +
                               std::to_string(KORVANE_VERSION_PATCH);
    EXPECT_EQ(joined, KORVANE_VERSION_STRING);
    ASSERT_NE(korvane_version(), nullptr);
    EXPECT_STREQ(korvane_version(), KORVANE_VERSION_STRING);
    EXPECT_EQ(joined, KORVANE_PROJECT_VERSION);
}

}  // namespace
