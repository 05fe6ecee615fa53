// PCA9555 port expander: one register byte per transfer, no cached copy.
#include "korvane.h"

namespace {

// Register numbers of port 0; port 1's is one more.
const unsigned char kInput = 0, kOutput = 2, kConfig = 6;

// The limits come from the shared rule table. The refusal texts give pins as 0 to 15 and ports as
// 0 to 1.
bool validPin(int pin) { return korvane_limitOf(korvane_rule::expanderPin).takes(pin); }
bool validPort(int port) { return korvane_limitOf(korvane_rule::expanderPort).takes(port); }
// Pins run across both ports. Pin 10, for example, gives port 1 and mask 1 << 2 = 0x04. Callers
// run validPin first, so the division and shift only ever see 0 to 15.
unsigned char portOf(int pin) { return static_cast<unsigned char>(pin / 8); }
unsigned char maskOf(int pin) { return static_cast<unsigned char>(1 << (pin % 8)); }

}  // namespace

korvane_module_pca9555::korvane_module_pca9555() {
    // Binds at once; a failure shows at the first operation.
    i2c.setAddress(0x20);
}

const char* korvane_module_pca9555::getErrorMessage() { return status.text(); }

bool korvane_module_pca9555::fail() { return status.failed(); }

int korvane_module_pca9555::getErrorNumber() { return status.number(); }

const char* korvane_module_pca9555::getErrorCause() { return status.cause(); }

void korvane_module_pca9555::setAddress(int address) { i2c.setAddress(address); }

void korvane_module_pca9555::setDevicefile(std::string devicefile) { i2c.setDevicefile(devicefile); }

namespace {

// These build the cause that each refusal carries beside its short message.
std::string pinCause(int pin) { return "pin " + numberToString(pin) + " is not between 0 and 15"; }
std::string portCause(int port) { return "port " + numberToString(port) + " is not between 0 and 1"; }
std::string directionCause(const std::string& direction) {
    return "direction \"" + direction + "\" is neither \"out\" nor \"in\"";
}

}  // namespace

// The expander's own steps, kept out of the public header.
class korvane_module_pca9555_steps {
public:
    explicit korvane_module_pca9555_steps(korvane_module_pca9555& expander) : expander(expander) {}

    // A failed transfer: the device recorded why.
    int deviceFailure(const char* text) {
        return expander.status.failFrom(text, expander.i2c.getErrorNumber(), expander.i2c.getErrorCause());
    }

    // Exactly one byte moves per transfer. A receive that reports zero bytes counts as a failure,
    // just like a negative result.
    int readRegister(unsigned char reg, unsigned char& value) {
        return expander.i2c.receive(reg, &value, 1) > 0 ? 1 : deviceFailure("i2c.receive Error");
    }

    int writeRegister(unsigned char reg, unsigned char value) {
        return expander.i2c.send(reg, &value, 1) > 0 ? 1 : deviceFailure("i2c.send Error");
    }

    // One pin's bit of a port register pair (input or output), 0 or 1.
    int readBit(unsigned char port0Register, int pin) {
        expander.status.begin();
        if (!validPin(pin)) return expander.status.refuse("Pin Number is not between 0-15\n", pinCause(pin));
        unsigned char value = 0;
        if (readRegister(static_cast<unsigned char>(port0Register + portOf(pin)), value) < 0) return -1;
        return (value & maskOf(pin)) ? 1 : 0;
    }

private:
    korvane_module_pca9555& expander;
};

// This is a read-modify-write of the configuration register, so the other seven pins keep their
// direction; a cleared bit means output. The direction is checked only after the read, so a bad
// direction still costs one transfer, and a failed read is reported instead of the bad direction.
int korvane_module_pca9555::pinMode(int pin, std::string direction) {
    status.begin();
    if (!validPin(pin)) return status.refuse("Pin Number is not between 0-15", pinCause(pin));
    const unsigned char reg = static_cast<unsigned char>(kConfig + portOf(pin));
    korvane_module_pca9555_steps steps(*this);
    unsigned char value = 0;
    if (steps.readRegister(reg, value) < 0) return -1;
    if (direction == "out") value = static_cast<unsigned char>(value & ~maskOf(pin));
    else if (direction == "in") value = static_cast<unsigned char>(value | maskOf(pin));
    else return status.refuse("direction != IN/OUTPUT", directionCause(direction));
    return steps.writeRegister(reg, value);
}

// The whole configuration byte is written without a read, which sets every pin on the port at
// once.
int korvane_module_pca9555::portMode(int port, std::string direction) {
    status.begin();
    if (!validPort(port)) return status.refuse("Port Number is not between 0-1", portCause(port));
    unsigned char value;
    if (direction == "out") value = 0x00;
    else if (direction == "in") value = 0xFF;
    else return status.refuse("direction != IN/OUTPUT", directionCause(direction));
    return korvane_module_pca9555_steps(*this).writeRegister(static_cast<unsigned char>(kConfig + port), value);
}

// The output latch is read, one bit is changed, and the byte is written back, so the other pins
// keep their levels. digitalWrite(12, 1) reads register 3 and sets bit 0x10. Any level other than
// 0 or 1 is refused after the read, and nothing is written.
int korvane_module_pca9555::digitalWrite(int pin, int level) {
    status.begin();
    if (!validPin(pin)) return status.refuse("Pin Number is not between 0-15", pinCause(pin));
    const unsigned char reg = static_cast<unsigned char>(kOutput + portOf(pin));
    korvane_module_pca9555_steps steps(*this);
    unsigned char value = 0;
    if (steps.readRegister(reg, value) < 0) return -1;
    if (level == 0) value = static_cast<unsigned char>(value & ~maskOf(pin));
    else if (level == 1) value = static_cast<unsigned char>(value | maskOf(pin));
    else
        return status.refuse(pin < 8 ? "value != 1/0" : "value != HIGH/LOW",
                       "value " + numberToString(level) + " is neither 0 nor 1");
    return steps.writeRegister(reg, value);
}

// All eight output bits are replaced with no read first.
int korvane_module_pca9555::writePort(int port, unsigned char value) {
    status.begin();
    if (!validPort(port)) return status.refuse("Pin Number is not between 0-1", portCause(port));
    return korvane_module_pca9555_steps(*this).writeRegister(static_cast<unsigned char>(kOutput + port), value);
}

// This reads the input register, which holds the level present at the pin.
int korvane_module_pca9555::digitalRead(int pin) { return korvane_module_pca9555_steps(*this).readBit(kInput, pin); }

// Both a refused port and a failed transfer return 255, the same as eight high inputs, so only
// fail() tells them apart.
int korvane_module_pca9555::readPort(int port) {
    status.begin();
    if (!validPort(port)) {
        status.refuse("Port Number is not between 0-1\n", portCause(port));
        return 255;
    }
    unsigned char value = 0;
    if (korvane_module_pca9555_steps(*this).readRegister(static_cast<unsigned char>(kInput + port), value) < 0)
        return 255;
    return value;
}

// This reads the output register, which holds the last level written to the latch, not the level
// measured at the pin.
int korvane_module_pca9555::readState(int pin) { return korvane_module_pca9555_steps(*this).readBit(kOutput, pin); }
