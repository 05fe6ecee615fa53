// One GPIO line through the character device's uAPI v2: the chip's
// descriptor is needed only to find and request the line; the request's own
// descriptor reads, drives and queues the edge events.
#include "korvane.h"

#include "common/descriptor.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <utility>
#include <vector>

namespace sys = korvane_platform;
using korvane_common::Descriptor;

namespace {

// Lookups by sysfs number or by line name try only /dev/gpiochip0 to /dev/gpiochip31; the
// "gpiochipN:M" form opens its chip directly, whatever N is.
const int kChipsSearched = 32;  // /dev/gpiochip0 .. 31 for a line by name
const int kNotSupported = 524;  // the kernel's ENOTSUPP for a debounce it lacks

std::string chipPath(int chip) { return "/dev/gpiochip" + numberToString(chip); }

// "gpiochip3:17": true with chip and offset.
bool chipAndOffset(const std::string& line, int& chip, int& offset) {
    const std::string prefix = "gpiochip";
    const size_t colon = line.find(':');
    if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) return false;
    const std::string c = line.substr(prefix.size(), colon - prefix.size()), o = line.substr(colon + 1);
    auto digits = [](const std::string& s) { return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos; };
    if (!digits(c) || !digits(o)) return false;
    chip = stringToNumber(c);
    offset = stringToNumber(o);
    return true;
}

}  // namespace

// The line's private steps: the request and the one failure record.
class korvane_gpio_line_steps {
public:
    // Holds a reference to the line, so each instance is built for one call and must not outlive
    // it.
    explicit korvane_gpio_line_steps(korvane_gpio_line& self) : self(self) {}

    // Every failure of the class: number is the errno of the failed call
    // named by operation, or 0 for a refusal whose cause is operation.
    int lineFailure(int number, const std::string& operation) {
        // Every message starts with the line's name. A number of 0 records a refusal with
        // operation as its cause; otherwise the errno is recorded. The return value is whatever
        // status gives, and callers pass it straight on.
        const std::string text = "GPIO line error: " + self.name + "\n";
        if (number == 0) return self.status.refuse(text, operation);
        return self.status.failSystem(text, number, operation);
    }

    int request(const std::string& line, unsigned long long flags, int value, unsigned int debounce) {
        // Any line held before is released first, so a failed request leaves the object holding no
        // line. The name is set before the lookup so that failures name the line that was asked
        // for.
        self.release();
        self.status.begin();
        self.name = line;
        int chip = -1, at = -1;
        // This descriptor closes the chip when the call returns. The request's own descriptor is
        // separate and stays open.
        Descriptor file;  // the chip's, while the line is looked up and requested
        if (chipAndOffset(line, chip, at)) {
            file.reset(sys::open(chipPath(chip), O_RDWR | O_CLOEXEC));
            if (file.get() < 0) {
                const int number = errno;
                return lineFailure(number, "open " + chipPath(chip));
            }
        } else if (line.find_first_not_of("0123456789") == std::string::npos && line.size() <= 6) {
            // A global (sysfs) number: the chip whose base and count cover it,
            // found again among the devices by its label.
            const int number = stringToNumber(line);
            std::string label;
            std::vector<std::string> folders;
            // Worked example: a chip folder with base 480 and ngpio 32 covers 480 to 511, so
            // number 498 gives at = 18. The first folder that covers the number wins.
            sys::listDirectory("/sys/class/gpio", folders);
            for (const auto& folder : folders) {
                if (folder.compare(0, 8, "gpiochip") != 0) continue;
                const std::string dir = "/sys/class/gpio/" + folder + "/";
                std::string base, count;
                if (sys::readWord(dir + "base", base) < 0 || sys::readWord(dir + "ngpio", count) < 0) continue;
                const int first = stringToNumber(base);
                if (number >= first && number < first + stringToNumber(count)) {
                    sys::readWord(dir + "label", label);
                    at = number - first;
                    break;
                }
            }
            if (at < 0) return lineFailure(0, "no GPIO chip's base covers number " + line);
            // The loop stops once chip is set, so the first chip with a matching label is taken.
            // Candidates that don't match are closed when their Descriptor leaves scope.
            for (int c = 0; c < kChipsSearched && chip < 0; ++c) {
                Descriptor candidate(sys::open(chipPath(c), O_RDWR | O_CLOEXEC));
                gpiochip_info info{};
                if (candidate.get() < 0 || sys::ioctl(candidate.get(), GPIO_GET_CHIPINFO_IOCTL, &info) < 0) continue;
                // strnlen bounds the label because the kernel's field need not end in a NUL byte.
                if (label == std::string(info.label, strnlen(info.label, sizeof info.label))) {
                    chip = c;
                    file = std::move(candidate);
                }
            }
            if (chip < 0) return lineFailure(0, "no GPIO chip is labelled " + label);
        } else {
            // By name: the first line of that name on any chip.
            for (int c = 0; c < kChipsSearched && at < 0; ++c) {
                Descriptor candidate(sys::open(chipPath(c), O_RDWR | O_CLOEXEC));
                if (candidate.get() < 0) continue;
                gpiochip_info info{};
                if (sys::ioctl(candidate.get(), GPIO_GET_CHIPINFO_IOCTL, &info) < 0) continue;
                for (unsigned o = 0; o < info.lines; ++o) {
                    gpio_v2_line_info lineInfo{};
                    lineInfo.offset = o;
                    if (sys::ioctl(candidate.get(), GPIO_V2_GET_LINEINFO_IOCTL, &lineInfo) < 0) continue;
                    if (line == std::string(lineInfo.name, strnlen(lineInfo.name, sizeof lineInfo.name))) {
                        chip = c;
                        at = static_cast<int>(o);
                        file = std::move(candidate);
                        break;
                    }
                }
            }
            if (at < 0) return lineFailure(0, "no GPIO line is named " + line);
        }

        // This runs at most twice: with debounce when one was asked for, then without it. When
        // debounce is 0 it runs once.
        for (bool withDebounce = debounce > 0;; withDebounce = false) {
            gpio_v2_line_request req{};
            // Only one line is requested, so every attribute's mask of 1 refers to bit 0, which is
            // this offset.
            req.offsets[0] = static_cast<__u32>(at);
            req.num_lines = 1;
            // Copying at most size minus 1 bytes into the zeroed request keeps a terminating NUL.
            std::strncpy(req.consumer, "korvane", sizeof req.consumer - 1);
            req.config.flags = flags;
            unsigned attrs = 0;
            if (flags & GPIO_V2_LINE_FLAG_OUTPUT) {
                req.config.attrs[attrs].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
                req.config.attrs[attrs].attr.values = static_cast<__u64>(value);
                req.config.attrs[attrs++].mask = 1;
            }
            if (withDebounce) {
                req.config.attrs[attrs].attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
                req.config.attrs[attrs].attr.debounce_period_us = debounce;
                req.config.attrs[attrs++].mask = 1;
            }
            req.config.num_attrs = attrs;
            // On success the request's descriptor is kept for later calls, while the chip's
            // descriptor closes on return.
            if (sys::ioctl(file.get(), GPIO_V2_GET_LINE_IOCTL, &req) == 0) {
                self.fd = req.fd;
                self.heldChip = chip;
                self.offset = at;
                return 1;
            }
            const int number = errno;
            // A chip without debounce takes the line without it. A line without
            // an interrupt refuses the kernel's software debounce with ENXIO
            // (6.1); asked again without it, the request shows whether the line
            // takes its edges at all, and the cause is then that refusal's.
            if (withDebounce && (number == EINVAL || number == kNotSupported || number == ENXIO)) continue;
            // On the second pass, the errno reported is the one from the request without debounce.
            return lineFailure(number,
                               "ioctl GPIO_V2_GET_LINE_IOCTL offset " + numberToString(at) + " on " + chipPath(chip));
        }
    }

private:
    korvane_gpio_line& self;
};

korvane_gpio_line::korvane_gpio_line() = default;

korvane_gpio_line::~korvane_gpio_line() { release(); }

// Calling this twice does no harm. It also clears the chip and offset, so location() returns empty
// afterwards.
void korvane_gpio_line::release() {
    if (fd >= 0) sys::close(fd);
    fd = -1;
    heldChip = -1;
    offset = -1;
}

std::string korvane_gpio_line::location() const {
    // For example, "gpiochip3:17" while a line is held.
    return fd < 0 ? std::string() : "gpiochip" + numberToString(heldChip) + ":" + numberToString(offset);
}

bool korvane_gpio_line::fail() { return status.failed(); }

const char* korvane_gpio_line::getErrorMessage() { return status.text(); }

int korvane_gpio_line::getErrorNumber() { return status.number(); }

const char* korvane_gpio_line::getErrorCause() { return status.cause(); }

int korvane_gpio_line::requestInput(const std::string& line, korvane_edge edge, unsigned int debounceMicroseconds) {
    unsigned long long flags = GPIO_V2_LINE_FLAG_INPUT;
    // both sets both edge flags, rising sets only the rising flag, and falling sets only the
    // falling flag.
    if (edge != korvane_edge::falling) flags |= GPIO_V2_LINE_FLAG_EDGE_RISING;
    if (edge != korvane_edge::rising) flags |= GPIO_V2_LINE_FLAG_EDGE_FALLING;
    return korvane_gpio_line_steps(*this).request(line, flags, 0, debounceMicroseconds);
}

int korvane_gpio_line::requestInput(const std::string& line) {
    // No edge flags are asked for, so no events are queued and waitForEdge on this line only times
    // out.
    return korvane_gpio_line_steps(*this).request(line, GPIO_V2_LINE_FLAG_INPUT, 0, 0);
}

int korvane_gpio_line::requestOutput(const std::string& line, int value) {
    // The value is checked before request(), so a line that is already held stays held when the
    // value is refused.
    if (value != 0 && value != 1) {
        name = line;
        status.begin();
        return korvane_gpio_line_steps(*this).lineFailure(0, "value " + numberToString(value) + " is neither 0 nor 1");
    }
    return korvane_gpio_line_steps(*this).request(line, GPIO_V2_LINE_FLAG_OUTPUT, value, 0);
}

int korvane_gpio_line::getValue() {
    status.begin();
    if (fd < 0) return korvane_gpio_line_steps(*this).lineFailure(0, "no line requested");
    // Bits 0 and mask 1 ask for the first, and only, requested line.
    gpio_v2_line_values values{0, 1};
    if (sys::ioctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) {
        const int number = errno;
        return korvane_gpio_line_steps(*this).lineFailure(number, "ioctl GPIO_V2_LINE_GET_VALUES_IOCTL on " + name);
    }
    return (values.bits & 1u) ? 1 : 0;
}

int korvane_gpio_line::setValue(int value) {
    status.begin();
    if (fd < 0) return korvane_gpio_line_steps(*this).lineFailure(0, "no line requested");
    if (value != 0 && value != 1)
        return korvane_gpio_line_steps(*this).lineFailure(0, "value " + numberToString(value) + " is neither 0 nor 1");
    // Bit 0 carries the value and mask 1 selects the single line.
    gpio_v2_line_values values{static_cast<__u64>(value), 1};
    if (sys::ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) {
        const int number = errno;
        return korvane_gpio_line_steps(*this).lineFailure(number, "ioctl GPIO_V2_LINE_SET_VALUES_IOCTL on " + name);
    }
    return 1;
}

// Returns 1 with the event filled, 0 when the timeout passes, or a failure. A negative timeout
// waits forever.
int korvane_gpio_line::waitForEdge(int timeoutMs, korvane_edge_event* event) {
    status.begin();
    if (fd < 0) return korvane_gpio_line_steps(*this).lineFailure(0, "no line requested");
    if (!event) return korvane_gpio_line_steps(*this).lineFailure(0, "wait for an edge without an event to fill");
    const unsigned long long deadline =
        sys::monotonicMicroseconds() + static_cast<unsigned long long>(timeoutMs < 0 ? 0 : timeoutMs) * 1000ull;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const unsigned long long now = sys::monotonicMicroseconds();
            // The time left is rounded up to whole milliseconds so poll does not wake early and
            // spin. For example, 1500 us left becomes 2 ms. Very long waits are clamped to the
            // largest int.
            const unsigned long long left = deadline > now ? (deadline - now + 999) / 1000 : 0;
            wait = left > 0x7fffffffull ? 0x7fffffff : static_cast<int>(left);
        }
        struct pollfd want = {fd, POLLIN, 0};
        const int rc = sys::poll(&want, 1, wait);
        // An interrupted poll goes round again, and the wait is worked out anew from the deadline.
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            const int number = errno;
            return korvane_gpio_line_steps(*this).lineFailure(number, "poll " + name);
        }
        if (rc == 0) {
            // A poll that wakes before the deadline with nothing ready waits again.
            if (timeoutMs >= 0 && sys::monotonicMicroseconds() >= deadline) return 0;
            continue;
        }
        gpio_v2_line_event seen{};
        const ssize_t got = sys::read(fd, &seen, sizeof seen);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A short read has no errno of its own, so it is recorded as a refusal ending in ": a
        // short event".
        if (got != static_cast<ssize_t>(sizeof seen)) {
            const int number = errno;
            return korvane_gpio_line_steps(*this).lineFailure(got < 0 ? number : 0,
                                                              "read " + name + (got < 0 ? "" : ": a short event"));
        }
        // This is the offset on the chip, not the name or number that was requested.
        event->pin = static_cast<int>(seen.offset);
        event->edge = seen.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? korvane_edge::rising : korvane_edge::falling;
        // The level is inferred from the edge: 1 after a rising edge and 0 after a falling one.
        event->level = event->edge == korvane_edge::rising ? 1 : 0;
        // Nanoseconds are cut down to microseconds. For example, 1234567 ns becomes 1234 us.
        event->timeMicroseconds = seen.timestamp_ns / 1000u;
        return 1;
    }
}
