// Edge waits on sysfs GPIO: the pin's "edge" file chooses which changes the
// kernel notifies, poll(POLLPRI|POLLERR) on "value" sleeps until one comes,
// and a read from the start of "value" takes the notification and the level.
//
// Each pin's value file stays open from its first wait to the object's end:
// the kernel keeps one pending notification per open file, so an edge that
// comes while the program is busy between two waits wakes the next one. Kept
// with it: the edge setting written (it is rewritten only when it changes)
// and the level last read.
#include "korvane.h"

#include "failure.h"
#include "board/gpio_lines.h"
#include "board/gpio_steps.h"
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sys = korvane_platform;

namespace {

const char* edgeWord(korvane_edge edge) {
    switch (edge) {
    case korvane_edge::rising: return "rising";
    case korvane_edge::falling: return "falling";
    default: return "both";
    }
}

std::string pinPath(int pin, const char* name) {
    return "/sys/class/gpio/gpio" + numberToString(pin) + "/" + name;
}

}  // namespace

int korvane_gpio_steps::edgeFailure(int number, const std::string& operation) {
    if (number == 0) return gpio.status.refuse("", operation);
    return gpio.status.failSystem("", number, operation);
}

int korvane_gpio::waitForEdge(int pin, korvane_edge edge, int timeoutMs, korvane_edge_event* event) {
    korvane_edge_event seen;
    const int rc = waitForEdges(std::vector<int>{pin}, edge, timeoutMs, &seen);
    if (rc == 1 && event) *event = seen;
    return rc;
}

int korvane_gpio::waitForEdges(const std::vector<int>& pins, korvane_edge edge, int timeoutMs,
                               korvane_edge_event* event) {
    korvane_gpio_steps steps(*this);
    if (pins.empty()) return steps.edgeFailure(0, "wait for an edge on no pin");
    if (!event) return steps.edgeFailure(0, "wait for an edge without an event to fill");
    for (int pin : pins)
        if (pin < 0) return steps.edgeFailure(0, "pin " + numberToString(pin) + " is negative");
    if (!edges) edges = std::make_shared<edge_lines>();
    status.begin();

    // Set up each pin once; a changed edge is written again.
    for (int pin : pins) {
        edge_lines::Line& line = edges->lines[pin];
        if (line.fd >= 0 && line.edge == edge) continue;
        const std::string edgePath = pinPath(pin, "edge");
        const int fd = sys::open(edgePath, O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            const int number = errno;
            edges->lines.erase(pin);
            return steps.edgeFailure(number, "open " + edgePath);
        }
        const std::string word = edgeWord(edge);
        const ssize_t put = sys::write(fd, word.data(), word.size());
        const int number = errno;
        sys::close(fd);
        if (put != static_cast<ssize_t>(word.size())) {
            if (line.fd < 0) edges->lines.erase(pin);
            return steps.edgeFailure(put < 0 ? number : EIO, "write " + edgePath);
        }
        line.edge = edge;
        if (line.fd < 0) {
            const std::string valuePath = pinPath(pin, "value");
            line.fd = sys::open(valuePath, O_RDONLY | O_CLOEXEC);
            if (line.fd < 0) {
                const int number = errno;
                edges->lines.erase(pin);
                return steps.edgeFailure(number, "open " + valuePath);
            }
        }
        // The first read takes what was pending before the edge was chosen.
        char text[8];
        if (sys::lseek(line.fd, 0, SEEK_SET) < 0 || sys::read(line.fd, text, sizeof text) < 1) {
            const int number = errno;
            return steps.edgeFailure(number, "read " + pinPath(pin, "value"));
        }
        line.level = text[0] == '1' ? 1 : 0;
    }

    const unsigned long long start = sys::monotonicMicroseconds();
    const unsigned long long deadline = start + static_cast<unsigned long long>(timeoutMs < 0 ? 0 : timeoutMs) * 1000ull;
    std::vector<struct pollfd> want(pins.size());
    for (;;) {
        for (size_t i = 0; i < pins.size(); ++i) want[i] = {edges->lines[pins[i]].fd, POLLPRI | POLLERR, 0};
        int wait = -1;
        if (timeoutMs >= 0) {
            const unsigned long long now = sys::monotonicMicroseconds();
            const unsigned long long left = deadline > now ? (deadline - now + 999) / 1000 : 0;
            wait = left > 0x7fffffffull ? 0x7fffffff : static_cast<int>(left);
        }
        const int rc = sys::poll(want.data(), want.size(), wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            const int number = errno;
            return steps.edgeFailure(number, "poll " + pinPath(pins[0], "value"));
        }
        if (rc == 0) {
            if (timeoutMs >= 0 && sys::monotonicMicroseconds() >= deadline) return 0;
            continue;
        }
        for (size_t k = 0; k < pins.size(); ++k) {
            const size_t i = (edges->next + k) % pins.size();
            if (!(want[i].revents & (POLLPRI | POLLERR | POLLNVAL))) continue;
            edge_lines::Line& line = edges->lines[pins[i]];
            char text[8];
            const std::string valuePath = pinPath(pins[i], "value");
            if (sys::lseek(line.fd, 0, SEEK_SET) < 0) {
                const int number = errno;
                return steps.edgeFailure(number, "lseek " + valuePath);
            }
            const ssize_t got = sys::read(line.fd, text, sizeof text);
            if (got < 1) {
                const int number = errno;
                return steps.edgeFailure(got < 0 ? number : 0,
                                         "read " + valuePath + (got < 0 ? "" : ": no level"));
            }
            line.level = text[0] == '1' ? 1 : 0;
            edges->next = (i + 1) % pins.size();
            event->pin = pins[i];
            // The kernel notified the edge it was asked for; with both, the
            // level after it tells which.
            event->edge = edge != korvane_edge::both ? edge
                                                     : (line.level ? korvane_edge::rising : korvane_edge::falling);
            event->level = line.level;
            event->timeMicroseconds = sys::monotonicMicroseconds();
            return 1;
        }
    }
}
