// GPIO pins over the sysfs interface under "/sys/class/gpio".
#include "korvane.h"

#include "platform/platform.h"

#include <cerrno>

namespace sys = korvane_platform;

namespace {

const int kGuardedPin = 4;  // never driven: the board uses it for itself
const char kExport[] = "/sys/class/gpio/export";
const char kUnexport[] = "/sys/class/gpio/unexport";

std::string pinFile(int pin, const char* name) {
    return "/sys/class/gpio/gpio" + numberToString(pin) + "/" + name;
}

}  // namespace

korvane_gpio::korvane_gpio() {}

// Only the opening of a sysfs file is looked at, so that is what failed.
// The class has no text of its own.
int korvane_gpio::opened(int rc, const char* path) {
    const int number = errno;  // first: nothing may run between the call and this
    status.begin();
    return rc < 0 ? status.failSystem("", number, std::string("open ") + path) : 1;
}

bool korvane_gpio::fail() { return status.failed(); }

const char* korvane_gpio::getErrorMessage() { return status.text(); }

int korvane_gpio::getErrorNumber() { return status.number(); }

const char* korvane_gpio::getErrorCause() { return status.cause(); }

int korvane_gpio::pinMode(int pin, std::string direction) {
    if (pin == kGuardedPin && direction == "out") return status.refuse("", "pin 4 cannot be an output");
    // A pin exported already makes the kernel refuse the export; the
    // direction still goes to the pin, which is what the caller wants.
    if (opened(sys::writeText(kExport, numberToString(pin)), kExport) < 0) return -1;
    const std::string path = pinFile(pin, "direction");
    return opened(sys::writeText(path, direction), path.c_str());
}

int korvane_gpio::digitalWrite(int pin, int value) {
    if (pin == kGuardedPin) return status.refuse("", "pin 4 cannot be written");
    if (value != 0 && value != 1) return status.refuse("", "value " + numberToString(value) + " is neither 0 nor 1");
    const std::string path = pinFile(pin, "value");
    return opened(sys::writeText(path, value ? "1" : "0"), path.c_str());
}

int korvane_gpio::digitalRead(int pin) {
    std::string word;
    const std::string path = pinFile(pin, "value");
    if (opened(sys::readWord(path, word), path.c_str()) < 0) return -1;
    return stringToNumber(word);
}

int korvane_gpio::unexport(int pin) { return opened(sys::writeText(kUnexport, numberToString(pin)), kUnexport); }
