// Edge waits on the virtual board's sysfs GPIO: input changes scheduled in
// the board's time wake poll on "value" as the kernel's notification does.
#include <gtest/gtest.h>

#include "korvane.h"
#include "support/virtual_board.h"

#include <cerrno>
#include <string>
#include <vector>

namespace {

namespace kv = korvane_virtual;
using korvane_test::traceLines;

class GpioEdge : public korvane_test::VirtualBoard {};

struct Change {
    int level;
    unsigned long long atMs;
};

TEST_F(GpioEdge, AWaitReturnsTheEdgeItWasAskedForOrTimesOut) {
    const struct {
        const char* name;
        int start;  // the level before the wait
        std::vector<Change> changes;
        korvane_edge edge;
        int timeoutMs;
        int result;
        korvane_edge seen;
        int level;
        unsigned long long atMs;  // the event's time, or the time-out's end
    } table[] = {
        {"rising", 0, {{1, 250}}, korvane_edge::rising, 1000, 1, korvane_edge::rising, 1, 250},
        {"falling skips the rise", 0, {{1, 100}, {0, 300}}, korvane_edge::falling, 1000, 1, korvane_edge::falling, 0, 300},
        {"both sees a fall", 1, {{0, 40}}, korvane_edge::both, 100, 1, korvane_edge::falling, 0, 40},
        {"rising ignores a fall", 1, {{0, 100}}, korvane_edge::rising, 500, 0, korvane_edge::both, -1, 500},
        {"too late", 0, {{1, 800}}, korvane_edge::both, 500, 0, korvane_edge::both, -1, 500},
        {"same level is no edge", 0, {{0, 100}}, korvane_edge::both, 200, 0, korvane_edge::both, -1, 200},
        {"only looking", 0, {{1, 1}}, korvane_edge::both, 0, 0, korvane_edge::both, -1, 0},
    };
    for (const auto& row : table) {
        kv::reset();
        korvane_gpio gpio;
        ASSERT_EQ(gpio.pinMode(16, "in"), 1) << row.name;
        kv::setGpioInput(16, row.start);
        for (const auto& c : row.changes) kv::scheduleGpioInput(16, c.level, c.atMs * 1000);
        korvane_edge_event event;
        EXPECT_EQ(gpio.waitForEdge(16, row.edge, row.timeoutMs, &event), row.result) << row.name;
        EXPECT_FALSE(gpio.fail()) << row.name << ": " << gpio.getErrorCause();
        EXPECT_EQ(event.level, row.level) << row.name;
        if (row.result == 1) {
            EXPECT_EQ(event.pin, 16) << row.name;
            EXPECT_EQ(event.edge, row.seen) << row.name;
            EXPECT_EQ(event.timeMicroseconds, row.atMs * 1000) << row.name;
        }
        EXPECT_EQ(kv::elapsedMicroseconds(), row.atMs * 1000) << row.name;
    }
}

// Between two waits the program is busy; the edge that came meanwhile
// wakes the next wait at once, and the edge file is written only once.
TEST_F(GpioEdge, AnEdgeBetweenTwoWaitsIsNotLost) {
    korvane_gpio gpio;
    ASSERT_EQ(gpio.pinMode(16, "in"), 1);
    kv::scheduleGpioInput(16, 1, 100000);
    kv::scheduleGpioInput(16, 0, 200000);
    korvane_edge_event event;
    ASSERT_EQ(gpio.waitForEdge(16, korvane_edge::both, 1000, &event), 1);
    EXPECT_EQ(event.edge, korvane_edge::rising);
    kv::setGpioInput(16, 0);  // the program is busy: the fall comes now
    ASSERT_EQ(gpio.waitForEdge(16, korvane_edge::both, 0, &event), 1);
    EXPECT_EQ(event.edge, korvane_edge::falling);
    EXPECT_EQ(event.level, 0);
    EXPECT_EQ(traceLines("write(").size(), 1u) << "the edge file was written again";
    EXPECT_EQ(traceLines("open(\"/sys/class/gpio/gpio16/value\"").size(), 1u);
}

TEST_F(GpioEdge, SeveralPinsAreServedInTurn) {
    korvane_gpio gpio;
    for (int pin : {16, 17}) ASSERT_EQ(gpio.pinMode(pin, "in"), 1);
    korvane_edge_event event;
    ASSERT_EQ(gpio.waitForEdges({16, 17}, korvane_edge::rising, 0, &event), 0);
    // Both rise at once: the first wait takes one, the next the other.
    kv::setGpioInput(16, 1);
    kv::setGpioInput(17, 1);
    std::vector<int> order;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(gpio.waitForEdges({16, 17}, korvane_edge::rising, 100, &event), 1);
        order.push_back(event.pin);
    }
    EXPECT_EQ(order, (std::vector<int>{16, 17}));
    EXPECT_EQ(gpio.waitForEdges({16, 17}, korvane_edge::rising, 0, &event), 0);
}

TEST_F(GpioEdge, FailuresAndRefusalsSetTheRecord) {
    const struct {
        const char* name;
        const char* mode;      // pinMode before the wait, or null
        std::vector<int> pins;
        int timeoutMs;
        const char* cause;
        int number;
        const char* violation;  // the checker's rule, or null
    } table[] = {
        {"not exported", nullptr, {16}, 10, "open /sys/class/gpio/gpio16/edge: No such file or directory", ENOENT, nullptr},
        {"an output", "out", {16}, 10, "write /sys/class/gpio/gpio16/edge: Input/output error", EIO, "on gpio16, an output"},
        {"no pin", nullptr, {}, 10, "wait for an edge on no pin", 0, nullptr},
        {"negative pin", nullptr, {-1}, 10, "pin -1 is negative", 0, nullptr},
        // No time-out and no change scheduled: the board ends the wait at once.
        {"nothing can end it", "in", {16}, -1,
         "poll /sys/class/gpio/gpio16/value: nothing can change the input again on the virtual board", EDEADLK, nullptr},
    };
    for (const auto& row : table) {
        kv::reset();
        korvane_gpio gpio;
        if (row.mode) {
            ASSERT_EQ(gpio.pinMode(16, row.mode), 1) << row.name;
        }
        if (row.violation) korvane_test::expectViolation(row.violation);
        korvane_edge_event event;
        EXPECT_EQ(gpio.waitForEdges(row.pins, korvane_edge::both, row.timeoutMs, &event), -1) << row.name;
        EXPECT_TRUE(gpio.fail()) << row.name;
        EXPECT_STREQ(gpio.getErrorCause(), row.cause) << row.name;
        EXPECT_EQ(gpio.getErrorNumber(), row.number) << row.name;
        if (row.violation) korvane_test::checkViolations();
    }

    // A pin unexported while watched: the wait wakes and its read fails.
    kv::reset();
    korvane_gpio gpio;
    ASSERT_EQ(gpio.pinMode(16, "in"), 1);
    korvane_edge_event event;
    ASSERT_EQ(gpio.waitForEdge(16, korvane_edge::both, 0, &event), 0);
    ASSERT_EQ(gpio.unexport(16), 1);
    EXPECT_EQ(gpio.waitForEdge(16, korvane_edge::both, 100, &event), -1);
    EXPECT_STREQ(gpio.getErrorCause(), "read /sys/class/gpio/gpio16/value: No such device");
}

TEST_F(GpioEdge, TheDirectiveSchedulesChangesAndRefusesWhatItCannotRead) {
    std::string error;
    ASSERT_TRUE(kv::configure("gpio-input 16 1 0@250ms 1@0.5s", &error)) << error;
    korvane_gpio gpio;
    ASSERT_EQ(gpio.pinMode(16, "in"), 1);
    EXPECT_EQ(gpio.digitalRead(16), 1);
    korvane_edge_event event;
    ASSERT_EQ(gpio.waitForEdge(16, korvane_edge::both, 1000, &event), 1);
    EXPECT_EQ(event.edge, korvane_edge::falling);
    EXPECT_EQ(event.timeMicroseconds, 250000u);
    ASSERT_EQ(gpio.waitForEdge(16, korvane_edge::both, 1000, &event), 1);
    EXPECT_EQ(event.timeMicroseconds, 500000u);
    for (const char* bad : {"gpio-input 16", "gpio-input x 1", "gpio-input 16 2", "gpio-input 16 0 1@soon", "gpio-input 16 0 1"}) {
        error.clear();
        EXPECT_FALSE(kv::configure(bad, &error)) << bad;
        EXPECT_NE(error.find("gpio-input <pin> <0|1>"), std::string::npos) << bad << ": " << error;
    }
}

// udev gives an exported pin's files to the gpio group a moment later: the
// object that exported waits that out for up to a second, nobody else does.
TEST_F(GpioEdge, PermissionRightAfterAnExportIsWaitedOutForASecond) {
    const struct {
        const char* name;
        unsigned long long delayMs;
        int result;
        unsigned long long atLeastMs, atMostMs;  // the board's clock after pinMode
    } table[] = {
        {"no delay", 0, 1, 0, 0},
        {"udev is quick", 300, 1, 300, 320},
        {"udev never comes in time", 2000, -1, 1000, 1020},
    };
    for (const auto& row : table) {
        kv::reset();
        kv::setGpioUdevDelay(row.delayMs * 1000);
        korvane_gpio gpio;
        EXPECT_EQ(gpio.pinMode(16, "out"), row.result) << row.name;
        EXPECT_GE(kv::elapsedMicroseconds(), row.atLeastMs * 1000) << row.name;
        EXPECT_LE(kv::elapsedMicroseconds(), row.atMostMs * 1000) << row.name;
        if (row.result < 0) {
            EXPECT_STREQ(gpio.getErrorCause(), "open /sys/class/gpio/gpio16/direction: Permission denied") << row.name;
            EXPECT_EQ(gpio.getErrorNumber(), EACCES) << row.name;
        } else {
            EXPECT_EQ(kv::gpioDirection(16), "out") << row.name;
            EXPECT_EQ(gpio.digitalWrite(16, 1), 1) << row.name;
        }
    }

    // An object that did not export the pin takes EACCES as it comes.
    kv::reset();
    ASSERT_TRUE(kv::configure("gpio-udev-delay 500ms", nullptr));
    korvane_gpio exporter, other;
    ASSERT_EQ(exporter.pinMode(16, "in"), 1);
    const unsigned long long settled = kv::elapsedMicroseconds();
    kv::Fault denied;
    denied.op = kv::Op::Open;
    denied.path = "/sys/class/gpio/gpio16/value";
    denied.error = EACCES;
    denied.times = -1;
    kv::injectFault(denied);
    EXPECT_EQ(other.digitalRead(16), -1);
    EXPECT_EQ(other.getErrorNumber(), EACCES);
    EXPECT_EQ(kv::elapsedMicroseconds(), settled);
}

}  // namespace
