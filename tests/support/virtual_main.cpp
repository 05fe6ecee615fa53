// Test main for suites on the virtual board: the board's contents are asserted
// on, not printed at exit, and a test that leaves a protocol violation it did
// not announce fails, with or without the fixture.
#include <gtest/gtest.h>

#include "korvane_virtual.h"
#include "support/virtual_board.h"

namespace {

class ViolationCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        korvane_virtual::clearViolations();
        korvane_test::expectedViolations().clear();
    }
    // End events reach listeners in reverse order: this runs before the
    // printer reports the test, so a failure added here counts.
    void OnTestEnd(const testing::TestInfo&) override { korvane_test::checkViolations(); }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    korvane_virtual::showAtExit(false);
    testing::UnitTest::GetInstance()->listeners().Append(new ViolationCheck);
    return RUN_ALL_TESTS();
}
