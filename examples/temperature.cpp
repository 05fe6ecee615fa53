// Reads the LM75 temperature sensor module (I2C address 0x4F on /dev/i2c-1).
#include "korvane.h"

#include <cstdio>

int main() {
    korvane_module_lm75 sensor;  // binds /dev/i2c-1, address 0x4F
    float degrees = sensor.getTempFloat();
    // 0.0 is also a valid temperature: only fail() tells a failed reading.
    if (sensor.fail()) {
        std::fprintf(stderr, "temperature: %s", sensor.getErrorMessage());
        return 1;
    }
    std::printf("Temperature: %.3f C (raw %d)\n", degrees, sensor.getValue());
    return 0;
}
