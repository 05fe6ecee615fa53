// 8-relay board: relays 1-8 on expander port 0 (pins 0-7).
#include "korvane.h"

#include "failure.h"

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

int korvane_module_relay::getErrorNumber() { return lastFailure.number; }

const char* korvane_module_relay::getErrorCause() { return lastFailure.cause.c_str(); }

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

int korvane_module_relay::refused(int relay) {
    korvane_failures::refused(lastFailure, "relay " + numberToString(relay) + " is not between 1 and 8");
    return failure("pin is not between 1-8!\n");
}

int korvane_module_relay::switchPin(int relay, int value) {
    error = false;
    korvane_failures::clear(lastFailure);
    if (!validRelay(relay)) return refused(relay);
    // The expander's cause stands for both of its steps (its text only for the first).
    if (pca9555.pinMode(relay - 1, "out") < 0) {
        korvane_failures::take(lastFailure, pca9555.getErrorNumber(), pca9555.getErrorCause());
        return failure(pca9555.getErrorMessage());
    }
    if (pca9555.digitalWrite(relay - 1, value) < 0) {
        korvane_failures::take(lastFailure, pca9555.getErrorNumber(), pca9555.getErrorCause());
        return failure("pca9555.digitalWrite failed! Address correct?\n");
    }
    return 1;
}

// The latch that switchPin writes, not the level at the pin.
int korvane_module_relay::readState(int relay) {
    error = false;
    korvane_failures::clear(lastFailure);
    if (!validRelay(relay)) return refused(relay);
    unsigned char latch = 0;
    if (i2c.receive(kOutputPort0, &latch, 1) <= 0) {
        korvane_failures::take(lastFailure, i2c.getErrorNumber(), i2c.getErrorCause());
        return failure("i2c.receive Error");
    }
    return (latch >> (relay - 1)) & 1;
}
