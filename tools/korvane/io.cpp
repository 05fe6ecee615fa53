// korvane io: the PCA9555 port expander (korvane_module_pca9555).
#include "tool.h"

#include "korvane.h"

namespace korvane_tool {

namespace {

// The expander's polarity inversion registers, port 0 and port 1: the class
// has no call for them, so they are written as plain registers.
const int kPolarityPort0 = 4;

// Every operand is checked before a device is made. polarity writes the register directly, and
// every other action goes through korvane_module_pca9555. read, state and read-port print the
// result as value.
int run(Invocation& in) {
    const std::string action = in.action({"mode", "write", "read", "state", "read-port", "write-port", "polarity"});
    // The port actions number one of the two ports and take their value as a whole byte. All other
    // actions number a single pin.
    const bool port = action == "read-port" || action == "write-port" || action == "polarity";
    const bool takesValue = action == "mode" || action == "write" || action == "write-port" || action == "polarity";
    // Actions with a value take exactly three operands (action, number, value). The rest take
    // exactly two.
    in.expectOperands(takesValue ? 3 : 2, takesValue ? 3 : 2);
    const std::string device = in.i2cDevice();
    const int address = in.i2cAddress(0x20);
    // The same operand is checked against the port rule or the pin rule, depending on the action.
    const int number = static_cast<int>(
        in.integer(in.operand(1), port ? "port" : "pin", port ? korvane_rule::expanderPort : korvane_rule::expanderPin));
    std::string direction;
    int value = 0;
    if (action == "mode") {
        direction = in.operand(2);
        if (direction != "in" && direction != "out") throw UsageError("direction '" + direction + "' is not in or out");
    } else if (action == "write") {
        // write takes 0 or 1 through onOff, not a number range.
        value = in.onOff(in.operand(2), "value");
    } else if (takesValue) {
        value = static_cast<int>(in.integer(in.operand(2), "value", korvane_rule::expanderPortValue));
    }

    const std::string name = (port ? "port " : "pin ") + std::to_string(number);
    // polarity returns early, so it never makes a korvane_module_pca9555.
    if (action == "polarity") {
        korvane_i2c i2c(device, address);
        unsigned char byte = static_cast<unsigned char>(value);
        // The register is kPolarityPort0 plus the port number, so port 1 gives 5. The single data
        // byte carries the eight inversion bits.
        if (i2c.send(static_cast<unsigned char>(kPolarityPort0 + number), &byte, 1) < 0)
            return failed(in, i2c, "set polarity of " + name);
        return 0;
    }
    korvane_module_pca9555 io;
    io.setDevicefile(device);
    io.setAddress(address);
    int result = 0;
    // Exactly one call runs, chosen by the action. polarity has already returned.
    if (action == "mode") result = io.pinMode(number, direction);
    else if (action == "write") result = io.digitalWrite(number, value);
    else if (action == "write-port") result = io.writePort(number, static_cast<unsigned char>(value));
    else if (action == "read") result = io.digitalRead(number);
    else if (action == "state") result = io.readState(number);
    else result = io.readPort(number);
    // A failure counts whether it shows as a negative result or as the object's fail flag. Either
    // way, failed() names the action and the pin or port.
    if (result < 0 || io.fail()) return failed(in, io, action + " " + name);
    // mode, write and write-port print nothing on success.
    if (action == "read" || action == "state" || action == "read-port") in.out.number("value", result);
    return 0;
}

}  // namespace

const Command ioCommand = {
    "io", "pin modes, levels, ports and polarity of the PCA9555 expander",
    "Usage: korvane io [OPTION]... mode PIN in|out\n"
    "       korvane io [OPTION]... write PIN 0|1\n"
    "       korvane io [OPTION]... read PIN\n"
    "       korvane io [OPTION]... state PIN\n"
    "       korvane io [OPTION]... read-port PORT\n"
    "       korvane io [OPTION]... write-port PORT VALUE\n"
    "       korvane io [OPTION]... polarity PORT VALUE\n"
    "Drive the 16 pins of the PCA9555 port expander: pins 0 to 7 are port 0,\n"
    "8 to 15 port 1. read prints the level at a pin, state its output latch,\n"
    "read-port the 8 input bits of a port (0 to 255). polarity sets the port's\n"
    "inversion bits (VALUE {expanderPortValue}, a set bit inverts that input).\n"
    "  -d, --device PATH    the i2c-dev node (default /dev/i2c-1)\n"
    "  -a, --address ADDR   the expander's address (default 0x20)\n"
    "  -j, --json           print the result as a JSON object: value\n"
    "  -h, --help           show this help\n",
    i2cOptions(),
    run};

}  // namespace korvane_tool
