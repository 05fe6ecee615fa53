// 8-relay board: relays 1-8 on expander port 0 (pins 0-7).
#include "korvane.h"

namespace {

const unsigned char kOutputPort0 = 2;

bool validRelay(int relay) { return korvane_limitOf(korvane_rule::relay).takes(relay); }

}  // namespace

// The relay board's own steps, kept out of the public header.
class korvane_module_relay_steps {
public:
    explicit korvane_module_relay_steps(korvane_module_relay& board) : board(board) {}

    int refused(int relay) {
        return board.status.refuse("pin is not between 1-8!\n",
                                   "relay " + numberToString(relay) + " is not between 1 and 8");
    }

    // The expander's cause stands for both of its steps (its text only for the first).
    int expanderFailure(const char* text) {
        return board.status.failFrom(text, board.pca9555.getErrorNumber(), board.pca9555.getErrorCause());
    }

private:
    korvane_module_relay& board;
};

korvane_module_relay::korvane_module_relay() {
    // Both devices name the same file and address; each keeps its own descriptor.
    pca9555.setAddress(0x20);
    i2c.setAddress(0x20);
}

const char* korvane_module_relay::getErrorMessage() { return status.text(); }

bool korvane_module_relay::fail() { return status.failed(); }

int korvane_module_relay::getErrorNumber() { return status.number(); }

const char* korvane_module_relay::getErrorCause() { return status.cause(); }

void korvane_module_relay::setAddress(int address) {
    pca9555.setAddress(address);
    i2c.setAddress(address);
}

void korvane_module_relay::setDevicefile(std::string devicefile) {
    pca9555.setDevicefile(devicefile);
    i2c.setDevicefile(devicefile);
}

int korvane_module_relay::switchPin(int relay, int value) {
    korvane_module_relay_steps steps(*this);
    status.begin();
    if (!validRelay(relay)) return steps.refused(relay);
    if (pca9555.pinMode(relay - 1, "out") < 0) return steps.expanderFailure(pca9555.getErrorMessage());
    if (pca9555.digitalWrite(relay - 1, value) < 0)
        return steps.expanderFailure("pca9555.digitalWrite failed! Address correct?\n");
    return 1;
}

// The latch that switchPin writes, not the level at the pin.
int korvane_module_relay::readState(int relay) {
    status.begin();
    if (!validRelay(relay)) return korvane_module_relay_steps(*this).refused(relay);
    unsigned char latch = 0;
    if (i2c.receive(kOutputPort0, &latch, 1) <= 0)
        return status.failFrom("i2c.receive Error", i2c.getErrorNumber(), i2c.getErrorCause());
    return (latch >> (relay - 1)) & 1;
}
