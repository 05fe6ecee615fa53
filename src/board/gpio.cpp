// GPIO pins over the sysfs interface under "/sys/class/gpio" (without it,
// through the character device: gpio_chosen.cpp).
#include "korvane.h"

#include "board/gpio_lines.h"
#include "board/gpio_steps.h"
#include "platform/platform.h"

#include <cerrno>

namespace sys = korvane_platform;

namespace {

const char kExport[] = "/sys/class/gpio/export";
const char kUnexport[] = "/sys/class/gpio/unexport";

std::string pinFile(int pin, const char* name) {
    return "/sys/class/gpio/gpio" + numberToString(pin) + "/" + name;
}

}  // namespace

korvane_gpio::korvane_gpio() {}

// Every operation that gets to its file ends here or in written(). The
// class has no text of its own.
int korvane_gpio_steps::opened(int rc, const char* path) {
    const int number = errno;  // first: nothing may run between the call and this
    gpio.status.begin();
    return rc < 0 ? gpio.status.failSystem("", number, std::string("open ") + path) : 1;
}

// A direction or value the kernel refuses (or takes only in part) fails the
// operation like a file that cannot be opened.
int korvane_gpio_steps::written(int pin, const std::string& path, const std::string& text) {
    ssize_t count = 0;
    const int rc = accessRetried(pin, path, &text, nullptr, &count);
    const int number = errno;
    gpio.status.begin();
    if (rc < 0) return gpio.status.failSystem("", number, "open " + path);
    if (count == static_cast<ssize_t>(text.size())) return 1;
    return gpio.status.failTransfer("", count, number, "write \"" + text + "\" to " + path, text.size());
}

bool korvane_gpio::fail() { return status.failed(); }

const char* korvane_gpio::getErrorMessage() { return status.text(); }

int korvane_gpio::getErrorNumber() { return status.number(); }

const char* korvane_gpio::getErrorCause() { return status.cause(); }

int korvane_gpio::pinMode(int pin, std::string direction) {
    if (pin == korvane_boardPin && direction == "out") return status.refuse("", "pin 4 cannot be an output");
    korvane_gpio_steps steps(*this);
    // A pin exported already makes the kernel refuse the export; the
    // direction still goes to the pin, which is what the caller wants.
    const int exported = sys::writeText(kExport, numberToString(pin));
    if (exported < 0 && errno == ENOENT) return steps.chipMode(pin, direction);  // no sysfs GPIO
    if (steps.opened(exported, kExport) < 0) return -1;
    steps.noteExport(pin);
    return steps.written(pin, pinFile(pin, "direction"), direction);
}

int korvane_gpio::digitalWrite(int pin, int value) {
    if (pin == korvane_boardPin) return status.refuse("", "pin 4 cannot be written");
    if (!korvane_limitOf(korvane_rule::level).takes(value))
        return status.refuse("", "value " + numberToString(value) + " is neither 0 nor 1");
    korvane_gpio_steps steps(*this);
    if (heldByChip(pin)) return steps.chipWrite(pin, value);
    return steps.written(pin, pinFile(pin, "value"), value ? "1" : "0");
}

int korvane_gpio::digitalRead(int pin) {
    std::string word;
    const std::string path = pinFile(pin, "value");
    korvane_gpio_steps steps(*this);
    if (heldByChip(pin)) return steps.chipRead(pin);
    if (steps.opened(steps.accessRetried(pin, path, nullptr, &word), path.c_str()) < 0) return -1;
    return stringToNumber(word);
}

int korvane_gpio::unexport(int pin) {
    if (heldByChip(pin)) {
        status.begin();
        edges->held.erase(pin);
        return 1;
    }
    return korvane_gpio_steps(*this).opened(sys::writeText(kUnexport, numberToString(pin)), kUnexport);
}
