// korvane gpio: single pins through sysfs (korvane_gpio), and waits for
// their edges.
#include "tool.h"

#include "korvane.h"

#include <cerrno>
#include <cstdio>

namespace korvane_tool {

namespace {

// Events are only ever named rising or falling, so any value other than rising prints as falling.
const char* edgeName(korvane_edge edge) { return edge == korvane_edge::rising ? "rising" : "falling"; }

// Splits microseconds into whole seconds and six zero-padded digits: 1234567 gives "1.234567" and
// 5000 gives "0.005000".
std::string seconds(unsigned long long microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", microseconds / 1000000, microseconds % 1000000);
    return text;
}

// One line per event as it comes.
void printEvent(Invocation& in, const std::string& pin, const korvane_edge_event& event) {
    // Each event is built and printed as an Output of its own at once, not gathered into in.out.
    in.out.streamed();
    Output line;
    if (in.json) {
        // A pin named only by digits becomes a JSON number; "gpiochip0:17" or a line's name stays
        // text.
        if (pin.find_first_not_of("0123456789") == std::string::npos) line.number("pin", std::stol(pin));
        else line.text("pin", pin);
        line.text("edge", edgeName(event.edge));
        line.number("level", event.level);
        line.decimal("time", seconds(event.timeMicroseconds));
    } else {
        line.text("event", pin + " " + edgeName(event.edge) + " " + std::to_string(event.level) + " " +
                               seconds(event.timeMicroseconds));
    }
    line.print(in.json);
    // Flushing hands each line to a pipe as soon as the event happens.
    std::fflush(stdout);
}

// wait and watch on a character-device line; times are the kernel's.
int lineEdges(Invocation& in, const std::string& action, const std::string& name, korvane_edge edge, int timeoutMs,
              long count) {
    // The line is requested with the edges to report before the first wait.
    korvane_gpio_line line;
    if (line.requestInput(name, edge) < 0) return failed(in, line, "request " + name);
    korvane_edge_event event;
    // A count of 0 means watch runs until an error or a time-out.
    for (long seen = 0; count == 0 || seen < count; ++seen) {
        const int rc = line.waitForEdge(timeoutMs, &event);
        if (rc < 0) return failed(in, line, "wait for an edge on " + name);
        // A return of 0 means the time-out passed with no event, which gives exit status 3.
        if (rc == 0) return 3;
        // wait fills in.out, which is printed later; watch prints each event as it comes.
        if (action == "wait") {
            in.out.text("edge", edgeName(event.edge));
            in.out.number("level", event.level);
            in.out.decimal("time", seconds(event.timeMicroseconds));
        } else {
            printEvent(in, name, event);
        }
    }
    return 0;
}

// wait and watch: exit status 0 after the event(s), 3 when a wait timed out.
int edges(Invocation& in, const std::string& action) {
    // Operand 0 is the action and operand 1 the first pin; wait takes exactly one pin, while watch
    // has no upper limit.
    in.expectOperands(2, action == "wait" ? 2 : static_cast<size_t>(-1));
    // A line named by chip:offset or by its name goes through the character
    // device; one such line a command.
    const std::string& first = in.operand(1);
    // Any character other than a digit marks a chip:offset or a line's name.
    const bool chipLine = first.find_first_not_of("0123456789") != std::string::npos;
    if (chipLine && in.operands.size() > 2) throw UsageError("watch takes one chip:offset or named line");
    std::vector<int> pins;
    for (size_t i = 1; i < in.operands.size() && !chipLine; ++i)
        pins.push_back(static_cast<int>(in.integer(in.operand(i), "pin", korvane_rule::gpioPin)));
    const std::string word = in.value("edge", "both");
    korvane_edge edge = korvane_edge::both;
    if (word == "rising") edge = korvane_edge::rising;
    else if (word == "falling") edge = korvane_edge::falling;
    else if (word != "both") throw UsageError("edge '" + word + "' is not rising, falling or both");
    // -1 means wait for ever.
    int timeoutMs = -1;
    if (in.has("timeout"))
        timeoutMs = static_cast<int>(in.decimalNumber(in.value("timeout"), "--timeout", 0, 2000000) * 1000 + 0.5);
    if (action == "wait" && in.has("count")) throw UsageError("--count is for watch");
    // wait stops after one event; watch defaults to 0 (no limit) or takes 1 to 1000000000.
    const long count = action == "wait" ? 1 : in.integerOption("count", 0, 1, 1000000000);

    if (chipLine) return lineEdges(in, action, first, edge, timeoutMs, count);

    korvane_gpio gpio;
    // A pin nobody exported yet becomes an input; an exported one keeps its
    // direction (an output's edge is refused).
    for (int pin : pins) {
        // A pin that can be read is already exported and keeps its direction; ENOENT is taken to
        // mean it is not exported yet, and any other error ends the command.
        if (gpio.digitalRead(pin) >= 0) continue;
        if (gpio.getErrorNumber() != ENOENT) return failed(in, gpio, "read pin " + std::to_string(pin));
        // Tries to export the pin as an input; the result is only used once the character-device
        // case has been ruled out.
        const bool exported = gpio.pinMode(pin, "in") >= 0;
        // No sysfs GPIO: pinMode took the number to the character device,
        // where the line is requested again with its edges.
        const bool chip = gpio.heldByChip(pin) ||
                          (gpio.getErrorNumber() == ENOENT &&
                           std::string(gpio.getErrorCause()).find("no sysfs GPIO") != std::string::npos);
        // A single pin is released from gpio's hold first, so lineEdges can request the same line
        // again with edges.
        if (chip && pins.size() == 1) {
            gpio.unexport(pin);
            return lineEdges(in, action, std::to_string(pin), edge, timeoutMs, count);
        }
        // Several pins can only be watched together through sysfs.
        if (gpio.heldByChip(pin)) throw UsageError("without sysfs GPIO, watch takes one pin");
        if (exported) continue;
        return failed(in, gpio, "export pin " + std::to_string(pin));
    }
    korvane_edge_event event;
    for (long seen = 0; count == 0 || seen < count; ++seen) {
        // Waits on all pins at once; event.pin tells which pin fired.
        const int rc = gpio.waitForEdges(pins, edge, timeoutMs, &event);
        // The error names only the first pin, adding "and others" when there are more.
        if (rc < 0) return failed(in, gpio, "wait for an edge on pin " + std::to_string(pins[0]) + (pins.size() > 1 ? " and others" : ""));
        if (rc == 0) return 3;
        if (action == "wait") {
            in.out.text("edge", edgeName(event.edge));
            in.out.number("level", event.level);
            in.out.decimal("time", seconds(event.timeMicroseconds));
            // wait's count is 1, so this continue ends the loop after the one event.
            continue;
        }
        printEvent(in, std::to_string(event.pin), event);
    }
    return 0;
}

// read and write of a line named by chip:offset or by its name, through the
// character device: the request ends with the command.
int lineAccess(Invocation& in, const std::string& action, const std::string& name) {
    // The request lives as long as line, so a written line is given back when the command returns.
    korvane_gpio_line line;
    if (action == "write") {
        const int value = in.onOff(in.operand(2), "value");
        if (line.requestOutput(name, value) < 0) return failed(in, line, "write " + name);
        return 0;
    }
    // The read requests the line as an input without edges, then takes its level.
    if (line.requestInput(name) < 0) return failed(in, line, "request " + name);
    const int level = line.getValue();
    if (level < 0) return failed(in, line, "read " + name);
    in.out.number("value", level);
    return 0;
}

// wait and watch leave for edges before the edge, timeout and count options are rejected for the
// other actions.
int run(Invocation& in) {
    const std::string action = in.action({"export", "write", "read", "unexport", "wait", "watch"});
    if (action == "wait" || action == "watch") return edges(in, action);
    for (const char* option : {"edge", "timeout", "count"})
        if (in.has(option)) throw UsageError("--" + std::string(option) + " is for wait and watch");
    // export and write take a pin and a third word; read and unexport take only the pin.
    in.expectOperands(action == "export" || action == "write" ? 3 : 2, action == "export" || action == "write" ? 3 : 2);
    const std::string& given = in.operand(1);
    // A read or write of a name that is not all digits goes through the character device; export
    // and unexport reach the integer parse below, which refuses such names.
    if ((action == "read" || action == "write") && given.find_first_not_of("0123456789") != std::string::npos)
        return lineAccess(in, action, given);
    const int pin = static_cast<int>(in.integer(in.operand(1), "pin", korvane_rule::gpioPin));
    std::string direction;
    int value = 0;
    if (action == "export") {
        direction = in.operand(2);
        if (direction != "in" && direction != "out" && direction != "high" && direction != "low")
            throw UsageError("direction '" + direction + "' is not in, out, high or low");
        // The board's pin may only be exported as an input.
        if (pin == korvane_boardPin && direction != "in") throw UsageError("pin 4 is kept by the board: it is never an output");
    }
    if (action == "write") {
        value = in.onOff(in.operand(2), "value");
        // Writing the board's pin is refused even when it is an input.
        if (pin == korvane_boardPin) throw UsageError("pin 4 is kept by the board: it is never written");
    }

    korvane_gpio gpio;
    const std::string name = "pin " + std::to_string(pin);
    if (action == "export") {
        if (gpio.pinMode(pin, direction) < 0) return failed(in, gpio, "export " + name);
    } else if (action == "write") {
        if (gpio.digitalWrite(pin, value) < 0) return failed(in, gpio, "write " + name);
    } else if (action == "read") {
        int level = gpio.digitalRead(pin);
        if (level < 0 || gpio.fail()) return failed(in, gpio, "read " + name);
        in.out.number("value", level);
    } else if (gpio.unexport(pin) < 0) {
        return failed(in, gpio, "unexport " + name);
    }
    return 0;
}

}  // namespace

// The gpio command's table entry; the edge, timeout and count options are only accepted by wait
// and watch, as run checks.
const Command gpioCommand = {
    "gpio", "export, write, read, unexport and wait for GPIO pins (sysfs)",
    "Usage: korvane gpio export PIN in|out|high|low\n"
    "       korvane gpio write PIN 0|1\n"
    "       korvane gpio read PIN\n"
    "       korvane gpio unexport PIN\n"
    "       korvane gpio wait PIN [--edge rising|falling|both] [--timeout SECONDS]\n"
    "       korvane gpio watch PIN... [--edge EDGE] [--count N] [--timeout SECONDS]\n"
    "Drive single GPIO pins through sysfs, named by the kernel's GPIO number\n"
    "({gpioPin}). A pin must be exported before it is written or read; high\n"
    "and low make it an output at that level. Pin 4 belongs to the board and is\n"
    "never made an output. read prints the level, 0 or 1.\n"
    "wait sleeps until an input changes and prints the edge, the level and\n"
    "the time (seconds of the monotonic clock); watch prints one line per\n"
    "event, \"PIN EDGE LEVEL TIME\", until N events. Both end with exit status 3\n"
    "when the time-out passes without an event; without it they wait for ever.\n"
    "A pin not exported yet is exported as an input first. PIN may also be\n"
    "chip:offset (gpiochip0:17) or a line's name: that line is requested\n"
    "through the character device (one such line a command) and the times are\n"
    "the kernel's event timestamps. Without sysfs GPIO, a number is taken\n"
    "through the character device as well, found by its chip's base.\n"
    "read and write take such lines too. A line written is given back when\n"
    "the command ends: whether it keeps its level is the driver's choice.\n"
    "  -e, --edge EDGE       rising, falling or both (default)\n"
    "  -t, --timeout SECONDS how long one wait may last, decimals allowed\n"
    "  -c, --count N         watch: stop after N events\n"
    "  -j, --json            print the result as a JSON object: value; edge,\n"
    "                        level and time (watch: one object a line, with pin)\n"
    "  -h, --help            show this help\n",
    {{"edge", 'e', true}, {"timeout", 't', true}, {"count", 'c', true}},
    run};

}  // namespace korvane_tool
