// Test main for suites on the virtual board: the board's contents are asserted
// on, not printed at exit.
#include <gtest/gtest.h>

#include "korvane_virtual.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    korvane_virtual::showAtExit(false);
    return RUN_ALL_TESTS();
}
