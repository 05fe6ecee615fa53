// The virtual board from several threads at once: one lock keeps the
// registry, the models, the trace and the faults whole. Built with
// ThreadSanitizer by scripts/test.sh, where any data race fails the run.
#include <gtest/gtest.h>

#include "korvane.h"
#include "korvane_virtual.h"
#include "support/virtual_board.h"

#include <atomic>
#include <string>
#include <thread>

namespace kv = korvane_virtual;

namespace {

class Threads : public korvane_test::VirtualBoard {};

// Each thread owns its library object, as on the board; the board is shared.
TEST_F(Threads, TemperatureReadingsAndGpioWritesRunSideBySide) {
    const int kRounds = 300;
    kv::setLm75Temperature(204);
    std::atomic<int> badReadings{0}, failedWrites{0};
    std::atomic<bool> done{false};
    std::thread sensorThread([&] {
        korvane_module_lm75 sensor;
        for (int i = 0; i < kRounds; ++i)
            if (sensor.getValue() != 204 || sensor.fail()) ++badReadings;
    });
    std::thread gpioThread([&] {
        korvane_gpio gpio;
        if (gpio.pinMode(15, "out") < 0) ++failedWrites;
        for (int i = 0; i < kRounds; ++i)
            if (gpio.digitalWrite(15, i & 1) < 0) ++failedWrites;
    });
    // A third thread reads what the board keeps while the others work.
    std::thread watcher([&] {
        while (!done) {
            for (const auto& line : kv::trace()) ASSERT_NE(line.find(" = "), std::string::npos) << line;
            (void)kv::violations();
            (void)kv::elapsedMicroseconds();
        }
    });
    sensorThread.join();
    gpioThread.join();
    done = true;
    watcher.join();
    EXPECT_EQ(badReadings, 0);
    EXPECT_EQ(failedWrites, 0);
    EXPECT_EQ(kv::gpioValue(15), (kRounds - 1) & 1);
    EXPECT_EQ(kv::eventsOf("read", "/dev/i2c-1").size(), static_cast<size_t>(kRounds));
    EXPECT_EQ(kv::eventsOf("write_text", "/sys/class/gpio/gpio15/value").size(), static_cast<size_t>(kRounds));
}

}  // namespace
