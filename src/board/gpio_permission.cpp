// A non-root program that exports a pin finds its direction and value files
// still root's for a moment, until udev gives them to the gpio group. Within
// a second of an export this object made, EACCES is waited out (through the
// seam's sleep, so the virtual board spends its own time) before it counts.
#include "korvane.h"

#include "board/gpio_lines.h"
#include "board/gpio_steps.h"
#include "platform/platform.h"

#include <cerrno>

namespace sys = korvane_platform;

namespace {

const unsigned long long kUdevWindow = 1000000;  // microseconds after an export
const unsigned int kRetryPause = 10000;          // microseconds between tries

}  // namespace

void korvane_gpio_steps::noteExport(int pin) {
    if (!gpio.edges) gpio.edges = std::make_shared<korvane_gpio::edge_lines>();
    gpio.edges->exportedAt[pin] = sys::monotonicMicroseconds();
}

int korvane_gpio_steps::accessRetried(int pin, const std::string& path, const std::string* text, std::string* word,
                                      ssize_t* count) {
    auto attempt = [&] { return text ? sys::writeText(path, *text, count) : sys::readWord(path, *word); };
    int rc = attempt();
    if (rc >= 0 || errno != EACCES || !gpio.edges) return rc;
    const auto it = gpio.edges->exportedAt.find(pin);
    if (it == gpio.edges->exportedAt.end()) return rc;
    const unsigned long long until = it->second + kUdevWindow;
    while (rc < 0 && errno == EACCES && sys::monotonicMicroseconds() < until) {
        sys::usleep(kRetryPause);
        rc = attempt();
    }
    return rc;
}
