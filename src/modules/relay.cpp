// 8-relay board: relays 1-8 on expander port 0 (pins 0-7).
#include "korvane.h"

namespace {

const unsigned char kOutputPort0 = 2;

bool validRelay(int relay) { return relay >= 1 && relay <= 8; }

}  // namespace

korvane_module_relay::korvane_module_relay() : error(false) {
    // Both devices name the same file and address; each keeps its own descriptor.
    pca9555.setAddress(0x20);
    i2c.setAddress(0x20);
}

const char* korvane_module_relay::getErrorMessage() { return errorText.c_str(); }

bool korvane_module_relay::fail() { return error; }

void korvane_module_relay::setAddress(int address) {
    pca9555.setAddress(address);
    i2c.setAddress(address);
}

void korvane_module_relay::setDevicefile(std::string devicefile) {
    pca9555.setDevicefile(devicefile);
    i2c.setDevicefile(devicefile);
}

int korvane_module_relay::failure(const std::string& text) {
    error = true;
    errorText = text;
    return -1;
}

int korvane_module_relay::switchPin(int relay, int value) {
    error = false;
    if (!validRelay(relay)) return failure("pin is not between 1-8!\n");
    if (pca9555.pinMode(relay - 1, "out") < 0) return failure(pca9555.getErrorMessage());
    if (pca9555.digitalWrite(relay - 1, value) < 0)
        return failure("pca9555.digitalWrite failed! Address correct?\n");
    return 1;
}

// The latch that switchPin writes, not the level at the pin.
int korvane_module_relay::readState(int relay) {
    error = false;
    if (!validRelay(relay)) return failure("pin is not between 1-8!\n");
    unsigned char latch = 0;
    if (i2c.receive(kOutputPort0, &latch, 1) <= 0) return failure("i2c.receive Error");
    return (latch >> (relay - 1)) & 1;
}
