// GPIO lines through the virtual board's character devices: lines by chip
// and offset or by name, values, edge events with the board's timestamps,
// and what the kernel refuses.
#include <gtest/gtest.h>

#include "korvane.h"
#include "support/virtual_board.h"

#include <cerrno>
#include <functional>
#include <linux/gpio.h>
#include <string>
#include <vector>

namespace {

namespace kv = korvane_virtual;
using korvane_test::traceLines;

class GpioLine : public korvane_test::VirtualBoard {
protected:
    // Chips are numbered in the order they are added, so the first becomes gpiochip0 and the
    // second gpiochip1, and every table below relies on that: DOOR, for example, is gpiochip1:2.
    // The tests take the bases as 512 and 516. They are four apart because the first chip has four
    // lines, so the second chip's three lines cover 516 to 518.
    void SetUp() override {
        korvane_test::VirtualBoard::SetUp();
        kv::addGpioChip("9030000.pl061", {"-", "-", "-", "POWER"});
        kv::addGpioChip("relays", {"RELAY1", "RELAY2", "DOOR"});
    }
};

// Each row names one line in one of three ways: "gpiochipN:offset", a line name, or a global
// number. A global number minus its chip's base gives the offset, so "518" is 518 - 516 = offset 2
// on gpiochip1, the DOOR line.
TEST_F(GpioLine, LinesAreFoundByChipAndOffsetOrByName) {
    const struct {
        const char* name;
        int chip, offset;
    } table[] = {{"gpiochip0:3", 0, 3}, {"POWER", 0, 3}, {"gpiochip1:0", 1, 0}, {"DOOR", 1, 2},
                 // Global numbers through each chip's base: 512 and 516 here.
                 {"512", 0, 0}, {"515", 0, 3}, {"518", 1, 2}};
    for (const auto& row : table) {
        korvane_gpio_line line;
        // A request as output drives its initial value at once, before any setValue, and the next
        // check sees that level.
        ASSERT_EQ(line.requestOutput(row.name, 1), 1) << row.name << ": " << line.getErrorCause();
        EXPECT_EQ(kv::gpioChipOutput(row.chip, row.offset), 1) << row.name;
        EXPECT_EQ(line.setValue(0), 1) << row.name;
        EXPECT_EQ(kv::gpioChipOutput(row.chip, row.offset), 0) << row.name;
        EXPECT_EQ(line.getValue(), 0) << row.name;
        // Rows share lines: gpiochip0:3, POWER and 515 are all one line. Without the release, the
        // next row's request for the same line would be refused as busy, as the refusals test
        // shows for a held line.
        line.release();
        // Released with the request: nothing drives it any more.
        EXPECT_EQ(kv::gpioChipOutput(row.chip, row.offset), -1) << row.name;
    }
}

TEST_F(GpioLine, EdgesQueueWithTheirTimestampsAndNoneIsLost) {
    korvane_gpio_line door;
    // Both edges are watched, with 5000 passed as debounce. The changes below are scheduled at
    // board times in microseconds, the unit the events report.
    ASSERT_EQ(door.requestInput("DOOR", korvane_edge::both, 5000), 1) << door.getErrorCause();
    kv::setGpioChipInput(1, 2, 1, 100000);
    kv::setGpioChipInput(1, 2, 0, 150000);
    kv::setGpioChipInput(1, 2, 1, 400000);
    korvane_edge_event event;
    // The first wait returns the earliest scheduled change, the rise at 100000, and getValue then
    // reads the level that change left.
    ASSERT_EQ(door.waitForEdge(1000, &event), 1);
    EXPECT_EQ(event.edge, korvane_edge::rising);
    EXPECT_EQ(event.timeMicroseconds, 100000u);
    EXPECT_EQ(door.getValue(), 1);
    // The program is busy past the fall and the next rise: both wait in order.
    ASSERT_EQ(door.waitForEdge(0, &event), 0);
    kv::setGpioChipInput(0, 0, 0);  // another chip's line: no event here
    ASSERT_EQ(door.waitForEdge(1000, &event), 1);
    EXPECT_EQ(event.edge, korvane_edge::falling);
    EXPECT_EQ(event.timeMicroseconds, 150000u);
    ASSERT_EQ(door.waitForEdge(1000, &event), 1);
    EXPECT_EQ(event.edge, korvane_edge::rising);
    EXPECT_EQ(event.timeMicroseconds, 400000u);
    // All three scheduled changes have been handed out, so a bounded wait ends with 0, which does
    // not count as a failure.
    EXPECT_EQ(door.waitForEdge(100, &event), 0);
    EXPECT_FALSE(door.fail());
    // The schedule is used up: a wait without a time-out could never end.
    EXPECT_EQ(door.waitForEdge(-1, &event), -1);
    EXPECT_EQ(door.getErrorNumber(), EDEADLK);
    EXPECT_STREQ(door.getErrorCause(), "poll DOOR: nothing can change the input again on the virtual board");

    korvane_gpio_line power;
    // Only falling edges are requested and no debounce is given. The rise at 10000 below therefore
    // yields no event, and the first event is the fall at 20000, reported with offset 3 as its
    // pin.
    ASSERT_EQ(power.requestInput("gpiochip0:3", korvane_edge::falling), 1);
    kv::setGpioChipInput(0, 3, 1, 10000);
    kv::setGpioChipInput(0, 3, 0, 20000);
    ASSERT_EQ(power.waitForEdge(100, &event), 1);
    EXPECT_EQ(event.edge, korvane_edge::falling);
    EXPECT_EQ(event.pin, 3);
}

TEST_F(GpioLine, WhatTheKernelRefusesFailsWithItsCause) {
    korvane_gpio_line holder;
    // The holder keeps RELAY1 (gpiochip1:0) driven low for the whole loop. This makes the first
    // row meet a held line and lets the end check that the refusal took nothing from the holder.
    ASSERT_EQ(holder.requestOutput("RELAY1", 0), 1);
    const struct {
        const char* name;
        const char* line;
        bool output;
        const char* cause;
        int number;
        const char* violation;
    } table[] = {
        {"held already", "RELAY1", true, "ioctl GPIO_V2_GET_LINE_IOCTL offset 0 on /dev/gpiochip1: Device or resource busy",
         EBUSY, "requested while an earlier request holds it"},
        {"no such chip", "gpiochip7:0", false, "open /dev/gpiochip7: No such file or directory", ENOENT, nullptr},
        {"no such offset", "gpiochip1:9", false, "ioctl GPIO_V2_GET_LINE_IOCTL offset 9 on /dev/gpiochip1: Invalid argument",
         EINVAL, nullptr},
        {"no such name", "PUMP", false, "no GPIO line is named PUMP", 0, nullptr},
        {"no base covers it", "519", false, "no GPIO chip's base covers number 519", 0, nullptr},
        {"below every base", "16", false, "no GPIO chip's base covers number 16", 0, nullptr},
    };
    for (const auto& row : table) {
        // Only the busy row breaks a rule the virtual board checks. expectViolation names that
        // rule before the request, and checkViolations afterwards checks that it was reported.
        if (row.violation) korvane_test::expectViolation(row.violation);
        korvane_gpio_line line;
        // Only the first row asks for an output, matching the holder's direction; the other rows
        // request inputs on both edges.
        const int rc = row.output ? line.requestOutput(row.line, 1) : line.requestInput(row.line, korvane_edge::both);
        EXPECT_EQ(rc, -1) << row.name;
        EXPECT_TRUE(line.fail()) << row.name;
        EXPECT_STREQ(line.getErrorCause(), row.cause) << row.name;
        // Failures the library finds before any system call, such as an unknown name or a number
        // no base covers, carry error number 0. The others carry the errno of the failing open or
        // ioctl.
        EXPECT_EQ(line.getErrorNumber(), row.number) << row.name;
        // A failed request leaves no line behind, so getValue fails as well and replaces the cause
        // with "no line requested".
        EXPECT_EQ(line.getValue(), -1) << row.name;
        EXPECT_STREQ(line.getErrorCause(), "no line requested") << row.name;
        if (row.violation) korvane_test::checkViolations();
    }
    EXPECT_EQ(kv::gpioChipOutput(1, 0), 0) << "the holder lost its line";
}

TEST_F(GpioLine, TheDirectivesPlaceChipsAndScheduleInputs) {
    std::string error;
    ASSERT_TRUE(kv::configure("gpiochip extra - BUTTON; gpiochip-input 2 1 0 1@250ms 0@300ms", &error)) << error;
    korvane_gpio_line button;
    ASSERT_EQ(button.requestInput("BUTTON", korvane_edge::rising), 1) << button.getErrorCause();
    korvane_edge_event event;
    // Only rising edges are watched, so the fall at 300 ms gives no event and the second wait
    // times out with 0.
    ASSERT_EQ(button.waitForEdge(1000, &event), 1);
    EXPECT_EQ(event.timeMicroseconds, 250000u);
    EXPECT_EQ(button.waitForEdge(1000, &event), 0);
    // The request went through the character device's line ioctl, which the trace records.
    ASSERT_FALSE(traceLines("GPIO_V2_GET_LINE_IOCTL").empty());
    // Each directive is incomplete: a chip with no lines, an input with no level, and a time with
    // no number.
    for (const char* bad : {"gpiochip x", "gpiochip-input 2 1", "gpiochip-input 2 1 0 1@later"}) {
        EXPECT_FALSE(kv::configure(bad, &error)) << bad;
    }
}

// A kernel that refuses the debounce gets the request again without it; any
// other refusal, or one of a request without debounce, is the failure.
TEST_F(GpioLine, ARefusedDebounceIsAskedAgainWithoutIt) {
    // Each row gives the errno injected into the line request, the debounce asked for, the
    // expected result, and how many ioctls reach the chip. With debounce 5000, a refusal with
    // EINVAL, 524 or ENXIO is followed by a second request that succeeds, while EIO fails after
    // one request. With debounce 0, ENXIO also fails after one request, since there is no debounce
    // to drop.
    const struct {
        int error;
        unsigned int debounce;
        int result, requests;
    } table[] = {{EINVAL, 5000, 1, 2}, {524, 5000, 1, 2}, {ENXIO, 5000, 1, 2}, {EIO, 5000, -1, 1}, {ENXIO, 0, -1, 1}};
    for (const auto& row : table) {
        SCOPED_TRACE(std::to_string(row.error) + " debounce " + std::to_string(row.debounce));
        kv::Fault f;
        f.op = kv::Op::Ioctl;
        f.path = "/dev/gpiochip1";
        f.request = GPIO_V2_GET_LINE_IOCTL;
        f.error = row.error;
        // The fault makes the chip's GPIO_V2_GET_LINE_IOCTL fail with the row's errno. In the rows
        // expecting 1, the second request gets through.
        kv::injectFault(f);
        // The trace is cleared after setup so that the count below holds only this row's requests.
        kv::clearTrace();
        korvane_gpio_line door;
        EXPECT_EQ(door.requestInput("gpiochip1:2", korvane_edge::both, row.debounce), row.result);
        EXPECT_EQ(traceLines("/dev/gpiochip1>, ").size(), static_cast<size_t>(row.requests));  // the ioctls on the chip
        if (row.result < 0) {
            // When the request fails, the object reports the injected errno.
            EXPECT_EQ(door.getErrorNumber(), row.error);
        }
        // Faults are cleared after each row so that the next row's injected error is the only one
        // in force.
        kv::clearFaults();
    }
}

// Without sysfs GPIO, korvane_gpio takes its numbers through the chips' bases
// (512 and 516 here) and holds each pin's line while the object lives.
TEST_F(GpioLine, SysfsNumbersGoThroughTheChipsWithoutSysfs) {
    // With sysfs GPIO off, korvane_gpio goes through the character devices, so pin 516 becomes
    // gpiochip1 offset 0 and pin 512 becomes gpiochip0 offset 0.
    kv::setGpioSupport(false);
    const struct {
        int pin;
        const char* direction;
        int chip, offset, driven;
    } table[] = {{516, "out", 1, 0, 0}, {517, "high", 1, 1, 1}, {512, "low", 0, 0, 0}};
    // One object serves all rows, so each line it takes stays held; the end of the test checks
    // that 512 is still driven.
    korvane_gpio gpio;
    for (const auto& row : table) {
        SCOPED_TRACE(std::to_string(row.pin) + " " + row.direction);
        // The direction words act as they do on sysfs: "out" drives 0, "high" drives 1 and "low"
        // drives 0, as the driven column records.
        ASSERT_EQ(gpio.pinMode(row.pin, row.direction), 1) << gpio.getErrorCause();
        EXPECT_EQ(kv::gpioChipOutput(row.chip, row.offset), row.driven);
        EXPECT_EQ(gpio.digitalRead(row.pin), row.driven);
        // Writing the opposite level and reading it back shows that the object keeps the line it
        // took in pinMode.
        EXPECT_EQ(gpio.digitalWrite(row.pin, !row.driven), 1) << gpio.getErrorCause();
        EXPECT_EQ(kv::gpioChipOutput(row.chip, row.offset), !row.driven);
        EXPECT_EQ(gpio.digitalRead(row.pin), !row.driven);
        EXPECT_FALSE(gpio.fail());
    }
    // An input reads what the circuit drives; an output made an input stops driving.
    kv::setGpioChipInput(1, 2, 1);
    ASSERT_EQ(gpio.pinMode(518, "in"), 1) << gpio.getErrorCause();
    EXPECT_EQ(gpio.digitalRead(518), 1);
    // After the loop, 517 was an output driving 0; once made an input it drives nothing, so the
    // chip shows -1.
    ASSERT_EQ(gpio.pinMode(517, "in"), 1) << gpio.getErrorCause();
    EXPECT_EQ(kv::gpioChipOutput(1, 1), -1);
    // unexport gives one line back, the object's end the others.
    EXPECT_EQ(gpio.unexport(516), 1);
    EXPECT_EQ(kv::gpioChipOutput(1, 0), -1);
    {
        // A second object takes 513 (gpiochip0 offset 1) and gives it up when it goes out of
        // scope.
        korvane_gpio other;
        ASSERT_EQ(other.pinMode(513, "high"), 1) << other.getErrorCause();
        EXPECT_EQ(kv::gpioChipOutput(0, 1), 1);
    }
    EXPECT_EQ(kv::gpioChipOutput(0, 1), -1);
    EXPECT_EQ(kv::gpioChipOutput(0, 0), 1) << "the first object still holds 512";
    // All pins here lie between 512 and 518, so any sysfs file for them would start with gpio5;
    // the empty result shows none was touched.
    EXPECT_TRUE(traceLines("/sys/class/gpio/gpio5").empty());
}

TEST_F(GpioLine, WithoutSysfsFailuresNameThePinAndItsLine) {
    kv::setGpioSupport(false);
    const struct {
        const char* name;
        std::function<int(korvane_gpio&)> call;
        int number;
        const char* cause;
        const char* violation;
    } table[] = {
        {"a number no chip covers", [](korvane_gpio& g) { return g.pinMode(16, "out"); }, ENOENT,
         "pin 16: no sysfs GPIO, and no GPIO chip's base covers number 16", nullptr},
        {"past the last chip", [](korvane_gpio& g) { return g.pinMode(519, "in"); }, ENOENT,
         "pin 519: no sysfs GPIO, and no GPIO chip's base covers number 519", nullptr},
        {"held by another request", [](korvane_gpio& g) { return g.pinMode(517, "high"); }, EBUSY,
         "pin 517: ioctl GPIO_V2_GET_LINE_IOCTL offset 1 on /dev/gpiochip1: Device or resource busy",
         "requested while an earlier request holds it"},
        {"an input written",
         [](korvane_gpio& g) { return g.pinMode(518, "in") == 1 ? g.digitalWrite(518, 1) : 0; }, EPERM,
         "pin 518 (gpiochip1:2): ioctl GPIO_V2_LINE_SET_VALUES_IOCTL on 518: Operation not permitted", nullptr},
        {"pin 4", [](korvane_gpio& g) { return g.pinMode(4, "high"); }, 0, "pin 4 cannot be an output", nullptr},
        {"a direction the kernel has no word for", [](korvane_gpio& g) { return g.pinMode(516, "sideways"); }, 0,
         "direction \"sideways\" is not in, out, high or low", nullptr},
        // As on sysfs, a pin is set up before it is read.
        {"read before pinMode", [](korvane_gpio& g) { return g.digitalRead(516); }, ENOENT,
         "open /sys/class/gpio/gpio516/value: No such file or directory", nullptr},
    };
    // The holder takes RELAY2 (gpiochip1:1), which is pin 517, so the busy row meets a held line.
    korvane_gpio_line holder;
    ASSERT_EQ(holder.requestOutput("RELAY2", 0), 1);
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        if (row.violation) korvane_test::expectViolation(row.violation);
        // Each row gets a fresh object, so a line an earlier row took, such as 518 in the input
        // row, is given back at that object's end.
        korvane_gpio gpio;
        // Failures on the chip path start with "pin N:" and, once a line is held, also give its
        // chip and offset, as in "pin 518 (gpiochip1:2)". The pin 4 and direction-word checks fail
        // before any system call, so their number is 0.
        EXPECT_EQ(row.call(gpio), -1);
        EXPECT_TRUE(gpio.fail());
        EXPECT_EQ(gpio.getErrorNumber(), row.number);
        EXPECT_STREQ(gpio.getErrorCause(), row.cause);
        if (row.violation) korvane_test::checkViolations();
    }
    // The busy refusal left the holder's line driven low.
    EXPECT_EQ(kv::gpioChipOutput(1, 1), 0) << "the holder lost its line";
}

}  // namespace
