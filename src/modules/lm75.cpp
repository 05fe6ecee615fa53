// LM75 temperature sensor: register 0, eleven significant bits, 0.125 degrees
// per step.
#include "korvane.h"

namespace {

// Register bytes (first high) to the reading: the top eleven bits as a
// two's-complement number.
short reading(const unsigned char bytes[2]) {
    const int raw = (bytes[0] << 8) | bytes[1];
    const int signedRaw = raw >= 0x8000 ? raw - 0x10000 : raw;
    // Division rounds toward zero, so step down for negatives to floor like an
    // arithmetic shift by 5.
    return static_cast<short>(signedRaw >= 0 ? signedRaw / 32 : -((-signedRaw + 31) / 32));
}

}  // namespace

// The sensor's own steps, kept out of the public header.
class korvane_module_lm75_steps {
public:
    explicit korvane_module_lm75_steps(korvane_module_lm75& sensor) : sensor(sensor) {}

    bool read(short& value) {
        sensor.status.begin();
        unsigned char bytes[2] = {0, 0};
        if (sensor.i2c.receive(0, bytes, 2) <= 0) {
            sensor.status.failFrom("Error i2c receive\n", sensor.i2c.getErrorNumber(), sensor.i2c.getErrorCause());
            return false;
        }
        value = reading(bytes);
        return true;
    }

private:
    korvane_module_lm75& sensor;
};

korvane_module_lm75::korvane_module_lm75() { i2c.setAddress(0x4F); }

const char* korvane_module_lm75::getErrorMessage() { return status.text(); }

bool korvane_module_lm75::fail() { return status.failed(); }

int korvane_module_lm75::getErrorNumber() { return status.number(); }

const char* korvane_module_lm75::getErrorCause() { return status.cause(); }

void korvane_module_lm75::setAddress(int address) { i2c.setAddress(address); }

void korvane_module_lm75::setDevicefile(std::string devicefile) { i2c.setDevicefile(devicefile); }

short korvane_module_lm75::getValue() {
    short value = 0;
    return korvane_module_lm75_steps(*this).read(value) ? value : 0;
}

float korvane_module_lm75::getTempFloat() {
    short value = 0;
    return korvane_module_lm75_steps(*this).read(value) ? static_cast<float>(value * 0.125) : 0.0f;
}

int korvane_module_lm75::getTemp() {
    short value = 0;
    return korvane_module_lm75_steps(*this).read(value) ? static_cast<int>(value * 0.125) : 0;
}
