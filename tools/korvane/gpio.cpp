// korvane gpio: single pins through sysfs (korvane_gpio).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

int run(Invocation& in) {
    const std::string action = in.action({"export", "write", "read", "unexport"});
    in.expectOperands(action == "export" || action == "write" ? 3 : 2, action == "export" || action == "write" ? 3 : 2);
    const int pin = static_cast<int>(in.integer(in.operand(1), "pin", 0, 1023));
    std::string direction;
    int value = 0;
    if (action == "export") {
        direction = in.operand(2);
        if (direction != "in" && direction != "out" && direction != "high" && direction != "low")
            throw UsageError("direction '" + direction + "' is not in, out, high or low");
        if (pin == 4 && direction != "in") throw UsageError("pin 4 is kept by the board: it is never an output");
    }
    if (action == "write") {
        value = in.onOff(in.operand(2), "value");
        if (pin == 4) throw UsageError("pin 4 is kept by the board: it is never written");
    }

    korvane_gpio gpio;
    const std::string name = "pin " + std::to_string(pin);
    if (action == "export") {
        if (gpio.pinMode(pin, direction) < 0) return failed(in, gpio, "export " + name);
    } else if (action == "write") {
        if (gpio.digitalWrite(pin, value) < 0) return failed(in, gpio, "write " + name);
    } else if (action == "read") {
        int level = gpio.digitalRead(pin);
        if (level < 0 || gpio.fail()) return failed(in, gpio, "read " + name);
        in.out.number("value", level);
    } else if (gpio.unexport(pin) < 0) {
        return failed(in, gpio, "unexport " + name);
    }
    return 0;
}

}  // namespace

const Command gpioCommand = {
    "gpio", "export, write, read and unexport GPIO pins (sysfs)",
    "Usage: korvane gpio export PIN in|out|high|low\n"
    "       korvane gpio write PIN 0|1\n"
    "       korvane gpio read PIN\n"
    "       korvane gpio unexport PIN\n"
    "Drive single GPIO pins through sysfs, named by the kernel's GPIO number\n"
    "(0 to 1023). A pin must be exported before it is written or read; high\n"
    "and low make it an output at that level. Pin 4 belongs to the board and is\n"
    "never made an output. read prints the level, 0 or 1.\n"
    "  -j, --json    print the result as a JSON object: value\n"
    "  -h, --help    show this help\n",
    {},
    run};

}  // namespace korvane_tool
