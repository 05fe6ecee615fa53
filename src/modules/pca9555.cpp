// PCA9555 port expander: one register byte per transfer, no cached copy.
#include "korvane.h"

namespace {

// Register numbers of port 0; port 1's is one more.
const unsigned char kInput = 0, kOutput = 2, kConfig = 6;

bool validPin(int pin) { return pin >= 0 && pin <= 15; }
unsigned char portOf(int pin) { return static_cast<unsigned char>(pin / 8); }
unsigned char maskOf(int pin) { return static_cast<unsigned char>(1 << (pin % 8)); }

}  // namespace

korvane_module_pca9555::korvane_module_pca9555() : error(false) {
    // Binds at once; a failure shows at the first operation.
    i2c.setAddress(0x20);
}

const char* korvane_module_pca9555::getErrorMessage() { return errorText.c_str(); }

bool korvane_module_pca9555::fail() { return error; }

void korvane_module_pca9555::setAddress(int address) { i2c.setAddress(address); }

void korvane_module_pca9555::setDevicefile(std::string devicefile) { i2c.setDevicefile(devicefile); }

int korvane_module_pca9555::failure(const char* text) {
    error = true;
    errorText = text;
    return -1;
}

int korvane_module_pca9555::readRegister(unsigned char reg, unsigned char& value) {
    return i2c.receive(reg, &value, 1) > 0 ? 1 : failure("i2c.receive Error");
}

int korvane_module_pca9555::writeRegister(unsigned char reg, unsigned char value) {
    return i2c.send(reg, &value, 1) > 0 ? 1 : failure("i2c.send Error");
}

int korvane_module_pca9555::pinMode(int pin, std::string direction) {
    error = false;
    if (!validPin(pin)) return failure("Pin Number is not between 0-15");
    const unsigned char reg = static_cast<unsigned char>(kConfig + portOf(pin));
    unsigned char value = 0;
    if (readRegister(reg, value) < 0) return -1;
    if (direction == "out") value = static_cast<unsigned char>(value & ~maskOf(pin));
    else if (direction == "in") value = static_cast<unsigned char>(value | maskOf(pin));
    else return failure("direction != IN/OUTPUT");
    return writeRegister(reg, value);
}

int korvane_module_pca9555::portMode(int port, std::string direction) {
    error = false;
    if (port != 0 && port != 1) return failure("Port Number is not between 0-1");
    unsigned char value;
    if (direction == "out") value = 0x00;
    else if (direction == "in") value = 0xFF;
    else return failure("direction != IN/OUTPUT");
    return writeRegister(static_cast<unsigned char>(kConfig + port), value);
}

int korvane_module_pca9555::digitalWrite(int pin, int level) {
    error = false;
    if (!validPin(pin)) return failure("Pin Number is not between 0-15");
    const unsigned char reg = static_cast<unsigned char>(kOutput + portOf(pin));
    unsigned char value = 0;
    if (readRegister(reg, value) < 0) return -1;
    if (level == 0) value = static_cast<unsigned char>(value & ~maskOf(pin));
    else if (level == 1) value = static_cast<unsigned char>(value | maskOf(pin));
    else return failure(pin < 8 ? "value != 1/0" : "value != HIGH/LOW");
    return writeRegister(reg, value);
}

int korvane_module_pca9555::writePort(int port, unsigned char value) {
    error = false;
    if (port != 0 && port != 1) return failure("Pin Number is not between 0-1");
    return writeRegister(static_cast<unsigned char>(kOutput + port), value);
}

int korvane_module_pca9555::digitalRead(int pin) { return readBit(kInput, pin); }

int korvane_module_pca9555::readPort(int port) {
    error = false;
    if (port != 0 && port != 1) {
        failure("Port Number is not between 0-1\n");
        return 255;
    }
    unsigned char value = 0;
    if (readRegister(static_cast<unsigned char>(kInput + port), value) < 0) return 255;
    return value;
}

int korvane_module_pca9555::readState(int pin) { return readBit(kOutput, pin); }

// One pin's bit of a port register pair (input or output), 0 or 1.
int korvane_module_pca9555::readBit(unsigned char port0Register, int pin) {
    error = false;
    if (!validPin(pin)) return failure("Pin Number is not between 0-15\n");
    unsigned char value = 0;
    if (readRegister(static_cast<unsigned char>(port0Register + portOf(pin)), value) < 0) return -1;
    return (value & maskOf(pin)) ? 1 : 0;
}
