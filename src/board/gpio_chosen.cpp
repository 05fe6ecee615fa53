// korvane_gpio without sysfs GPIO: the pin's number goes through the
// character device to the chip whose base covers it (korvane_gpio_line's
// translation), and the object holds one line request per pin. pinMode
// comes here when writing "/sys/class/gpio/export" finds no such file;
// digitalWrite, digitalRead and unexport when pinMode made the pin a held
// line. A board with sysfs GPIO sees the same files and bytes as before.
#include "korvane.h"

#include "board/gpio_lines.h"
#include "board/gpio_steps.h"
#include "platform/platform.h"

#include <cerrno>

bool korvane_gpio::heldByChip(int pin) const { return edges && edges->held.count(pin) > 0; }

// The line's cause with the pin and, once held, its chip and offset. A
// number no chip covers has no errno of its own: it is missing (ENOENT),
// as it was on sysfs.
int korvane_gpio_steps::chipFailure(int pin, korvane_gpio_line& line) {
    const std::string where = line.location();
    const int number = line.getErrorNumber();
    const std::string cause = "pin " + numberToString(pin) + (where.empty() ? "" : " (" + where + ")") +
                              (number ? ": " : ": no sysfs GPIO, and ") + line.getErrorCause();
    return gpio.status.fail("", korvane_failure{number ? number : ENOENT, cause});
}

int korvane_gpio_steps::chipMode(int pin, const std::string& direction) {
    gpio.status.begin();
    const bool output = direction == "out" || direction == "high" || direction == "low";
    if (!output && direction != "in")
        return gpio.status.refuse("", "direction \"" + direction + "\" is not in, out, high or low");
    if (pin == korvane_boardPin && output) return gpio.status.refuse("", "pin 4 cannot be an output");
    if (!gpio.edges) gpio.edges = std::make_shared<korvane_gpio::edge_lines>();
    std::unique_ptr<korvane_gpio_line>& line = gpio.edges->held[pin];
    if (!line) line.reset(new korvane_gpio_line);
    const std::string number = numberToString(pin);
    if ((output ? line->requestOutput(number, direction == "high") : line->requestInput(number)) == 1) return 1;
    const int rc = chipFailure(pin, *line);
    gpio.edges->held.erase(pin);
    return rc;
}

int korvane_gpio_steps::chipWrite(int pin, int value) {
    gpio.status.begin();
    korvane_gpio_line& line = *gpio.edges->held[pin];
    return line.setValue(value) == 1 ? 1 : chipFailure(pin, line);
}

int korvane_gpio_steps::chipRead(int pin) {
    gpio.status.begin();
    korvane_gpio_line& line = *gpio.edges->held[pin];
    const int level = line.getValue();
    return level >= 0 ? level : chipFailure(pin, line);
}
