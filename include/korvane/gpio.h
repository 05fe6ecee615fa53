// korvane: GPIO pins (sysfs) and lines (the character device): korvane_gpio,
// korvane_gpio_line.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/gpio.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- GPIO

// The edges a wait for an input's change takes.
enum class korvane_edge { rising, falling, both };

// One edge seen on a pin.
struct korvane_edge_event {
    int pin = -1;                             // the pin (sysfs) or offset (character device)
    korvane_edge edge = korvane_edge::both;  // rising or falling: the one seen
    int level = -1;                           // the level read after it
    // When it was seen, in microseconds of the monotonic clock (on the
    // virtual board: the board's clock).
    unsigned long long timeMicroseconds = 0;
};

class korvane_gpio_line;

// Single pins through sysfs ("/sys/class/gpio"), named by the kernel's GPIO
// number. Each operation opens its file for the one access and closes it.
// Exporting and unexporting look only at the opening, so a pin the kernel has
// exported already (or not at all) is no failure; a direction or value the
// kernel refuses is. Operations return 1 on success and -1 on failure
// (digitalRead: the level read), setting or clearing fail().
//
// Without sysfs GPIO (no "/sys/class/gpio/export"), pinMode takes the pin's
// number through the character device instead, to the chip whose base
// covers it (as korvane_gpio_line does), and the object holds that line
// request: digitalWrite, digitalRead and unexport of the pin then use it. An
// output keeps its level while the object lives and is given back when the
// object goes (or on unexport), unlike a sysfs pin, which keeps it after the
// program; a pin needs its pinMode in the same object.
class KORVANE_API korvane_gpio {
public:
    korvane_gpio();

    // True when the last operation failed. See @ref failures.
    bool fail();
    // Always empty: the cause says what failed.
    const char* getErrorMessage();

    // Exports the pin and writes direction ("in", "out", "high", "low")
    // unchanged. Pin 4 is never made an output. A direction file that cannot
    // be opened, or a direction the kernel refuses, fails the call but
    // leaves the pin exported.
    int pinMode(int pin, std::string direction);
    // value 0 or 1; pin 4 is never written. The pin must be exported as an
    // output: the kernel refuses a value for an input.
    int digitalWrite(int pin, int value);
    // The pin's level, 0 or 1; the pin must be exported.
    int digitalRead(int pin);
    // Gives the pin back to the kernel.
    int unexport(int pin);
    // True while the object holds the pin through the character device.
    bool heldByChip(int pin) const;

    // Waits for an edge on an input exported with pinMode(pin, "in"): writes
    // the pin's "edge" file and polls its "value" for the kernel's
    // notification, then reads the level. timeoutMs: -1 waits for ever, 0
    // only looks. 1 with the event filled in, 0 on time-out (not a failure:
    // fail() stays clear), -1 on failure. The value file stays open while
    // the object lives, so an edge that comes between two waits wakes the
    // next one instead of being lost.
    int waitForEdge(int pin, korvane_edge edge, int timeoutMs, korvane_edge_event* event = nullptr);
    // The same on several pins at once: the first pin with an edge, taken
    // in turn so that a busy pin does not hide the others.
    int waitForEdges(const std::vector<int>& pins, korvane_edge edge, int timeoutMs, korvane_edge_event* event);

    // See @ref failures, e.g. "pin 4 cannot be an output", "open
    // /sys/class/gpio/gpio14/value: No such file or directory" or "write
    // \"sideways\" to /sys/class/gpio/gpio15/direction: Invalid argument".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    friend class korvane_gpio_steps;

    korvane_status status{korvane_clearing::each_operation};

    struct edge_lines;  // the value files kept open for edge waits, export times
    std::shared_ptr<edge_lines> edges;
};

// One GPIO line through the character device
// "/dev/gpiochip<N>" (uAPI v2). The line is named "gpiochip0:17" (chip and
// offset) or by the name the kernel gives it ("DOOR"). The request holds the
// line until release() or the object's end: the line is then given back, and
// whether the pin keeps its level is the driver's choice, unlike a sysfs pin,
// which keeps its level after the program ends. Operations return 1 (getValue: the level) or -1, waitForEdge
// as korvane_gpio's. Failures: see @ref failures.
class KORVANE_API korvane_gpio_line {
public:
    korvane_gpio_line();
    ~korvane_gpio_line();
    korvane_gpio_line(const korvane_gpio_line&) = delete;
    korvane_gpio_line& operator=(const korvane_gpio_line&) = delete;

    // An input that reports the edges asked for, with the kernel's
    // debounce (debounceMicroseconds 0: none): the chip's own, or the
    // kernel's in software; a kernel that refuses it takes the request
    // without debounce.
    int requestInput(const std::string& line, korvane_edge edge, unsigned int debounceMicroseconds = 0);
    // An input without edge detection: its level only (a line the kernel
    // has no interrupt for is taken too).
    int requestInput(const std::string& line);
    // An output, driven at value (0 or 1) from the request on.
    int requestOutput(const std::string& line, int value);
    // The line's level, 0 or 1 (an output: the level it drives).
    int getValue();
    // Drives an output at value (0 or 1).
    int setValue(int value);
    // The next edge: 1 with the event (its time is the kernel's timestamp in
    // microseconds), 0 on time-out (not a failure), -1. Edges are queued by
    // the kernel from the request on, so none is lost between two waits.
    int waitForEdge(int timeoutMs, korvane_edge_event* event);
    // Gives the line back (an output stops being driven).
    void release();
    // The line held, "gpiochip0:17"; "" when none is.
    std::string location() const;

    // See @ref failures.
    bool fail();
    // See @ref failures.
    const char* getErrorMessage();
    // See @ref failures.
    int getErrorNumber();
    // See @ref failures.
    const char* getErrorCause();

private:
    friend class korvane_gpio_line_steps;

    korvane_status status;
    int fd = -1;          // the request's descriptor
    std::string name;     // as the caller gave it
    int heldChip = -1;    // the chip's number while a line is held
    int offset = -1;
};
