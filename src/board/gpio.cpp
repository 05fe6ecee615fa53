// GPIO pins over the sysfs interface under "/sys/class/gpio".
#include "korvane.h"

#include "failure.h"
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

korvane_gpio::korvane_gpio() : error(false) {}

int korvane_gpio::result(int rc) {
    error = rc < 0;
    if (!error) korvane_failures::clear(lastFailure);
    return error ? -1 : 1;
}

// Only the opening of a sysfs file is looked at, so that is what failed.
int korvane_gpio::fileResult(int rc, const char* path) {
    const int number = errno;  // first: nothing may run between the call and this
    if (rc < 0) korvane_failures::system(lastFailure, number, std::string("open ") + path);
    return result(rc);
}

int korvane_gpio::refused(const std::string& cause) {
    korvane_failures::refused(lastFailure, cause);
    return result(-1);
}

bool korvane_gpio::fail() { return error; }

const char* korvane_gpio::getErrorMessage() { return errorText.c_str(); }

int korvane_gpio::getErrorNumber() { return lastFailure.number; }

const char* korvane_gpio::getErrorCause() { return lastFailure.cause.c_str(); }

int korvane_gpio::pinMode(int pin, std::string direction) {
    if (pin == kGuardedPin && direction == "out") return refused("pin 4 cannot be an output");
    if (fileResult(sys::writeText(kExport, numberToString(pin)), kExport) < 0) return -1;
    noteExport(pin);
    // A pin exported already makes the kernel refuse the export; the
    // direction still goes to the pin, which is what the caller wants.
    const std::string path = pinFile(pin, "direction");
    return fileResult(accessRetried(pin, path, &direction, nullptr), path.c_str());
}

int korvane_gpio::digitalWrite(int pin, int value) {
    if (pin == kGuardedPin) return refused("pin 4 cannot be written");
    if (value != 0 && value != 1) return refused("value " + numberToString(value) + " is neither 0 nor 1");
    const std::string path = pinFile(pin, "value");
    const std::string text = value ? "1" : "0";
    return fileResult(accessRetried(pin, path, &text, nullptr), path.c_str());
}

int korvane_gpio::digitalRead(int pin) {
    std::string word;
    const std::string path = pinFile(pin, "value");
    if (fileResult(accessRetried(pin, path, nullptr, &word), path.c_str()) < 0) return -1;
    return stringToNumber(word);
}

int korvane_gpio::unexport(int pin) {
    return fileResult(sys::writeText(kUnexport, numberToString(pin)), kUnexport);
}
