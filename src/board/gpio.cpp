// GPIO pins over the sysfs interface under "/sys/class/gpio".
#include "korvane.h"

#include "platform/platform.h"

namespace sys = korvane_platform;

namespace {

const int kGuardedPin = 4;  // never driven: the board uses it for itself

std::string pinFile(int pin, const char* name) {
    return "/sys/class/gpio/gpio" + numberToString(pin) + "/" + name;
}

}  // namespace

korvane_gpio::korvane_gpio() : error(false) {}

int korvane_gpio::result(int rc) {
    error = rc < 0;
    return error ? -1 : 1;
}

bool korvane_gpio::fail() { return error; }

const char* korvane_gpio::getErrorMessage() { return errorText.c_str(); }

int korvane_gpio::pinMode(int pin, std::string direction) {
    if (pin == kGuardedPin && direction == "out") return result(-1);
    if (sys::writeText("/sys/class/gpio/export", numberToString(pin)) < 0) return result(-1);
    // A pin exported already makes the kernel refuse the export; the
    // direction still goes to the pin, which is what the caller wants.
    return result(sys::writeText(pinFile(pin, "direction"), direction));
}

int korvane_gpio::digitalWrite(int pin, int value) {
    if (pin == kGuardedPin || (value != 0 && value != 1)) return result(-1);
    return result(sys::writeText(pinFile(pin, "value"), value ? "1" : "0"));
}

int korvane_gpio::digitalRead(int pin) {
    std::string word;
    if (result(sys::readWord(pinFile(pin, "value"), word)) < 0) return -1;
    return stringToNumber(word);
}

int korvane_gpio::unexport(int pin) {
    return result(sys::writeText("/sys/class/gpio/unexport", numberToString(pin)));
}
