// korvane temp: the LM75 temperature sensor (korvane_module_lm75).
#include "tool.h"

#include "korvane.h"

#include <cstdio>

namespace korvane_tool {

namespace {

// The command takes no operands, and the device and address options are checked before any sensor
// call. With no -a option the address is 0x4F.
int run(Invocation& in) {
    in.expectOperands(0, 0);
    const std::string device = in.i2cDevice();
    const int address = in.i2cAddress(0x4F);

    korvane_module_lm75 sensor;
    sensor.setDevicefile(device);
    sensor.setAddress(address);
    // The --raw path prints the sensor's integer reading, with no conversion to degrees.
    if (in.has("raw")) {
        short raw = sensor.getValue();
        if (sensor.fail()) return failed(in, sensor, "read temperature");
        in.out.number("raw", raw);
        return 0;
    }
    float degrees = sensor.getTempFloat();
    // A failure is reported through failed(), which gives exit status 1. The help text's exit
    // status 2 is only for usage errors.
    if (sensor.fail()) return failed(in, sensor, "read temperature");
    char text[32];
    // The value is passed on already formatted. For example, 25.125f becomes "25.125" in both the
    // plain and the JSON output.
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(degrees));
    in.out.decimal("temperature", text);
    return 0;
}

}  // namespace

// The options are the shared -d/-a followed by the -r/--raw flag, which takes no value.
const Command tempCommand = {
    "temp", "read the LM75 temperature sensor",
    "Usage: korvane temp [OPTION]...\n"
    "Read the LM75 sensor and print degrees Celsius with three decimals\n"
    "(steps of 0.125), or with --raw its reading in eighths of a degree\n"
    "(-1024 to 1023).\n"
    "  -r, --raw            print the raw reading\n"
    "  -d, --device PATH    the i2c-dev node (default /dev/i2c-1)\n"
    "  -a, --address ADDR   the sensor's address (default 0x4f)\n"
    "  -j, --json           print the result as a JSON object: temperature or raw\n"
    "  -h, --help           show this help\n",
    i2cOptions({{"raw", 'r', false}}),
    run};

}  // namespace korvane_tool
