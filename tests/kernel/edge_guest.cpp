// Real edges on a real kernel: run by tests/kernel/edges_init inside QEMU's
// -M virt, whose PL061 line 3 pulses high for about 100 ms on each QMP
// system_powerdown. Before each wait that needs an edge the program prints
// "@@ pulse N" and the host (edges.py) answers with one power-button press.
// Each check prints "ok" or "FAIL"; "note" lines record what the kernel
// answered. The exit status is 1 when a check failed.
#include "guest_check.h"

#include "korvane.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int pulses = 0;

using guest::check;
using guest::failed;
using guest::passed;

// Asks the host for one pulse (a rising, then ~100 ms later a falling edge).
void pulse() { std::printf("@@ pulse %d\n", ++pulses); std::fflush(stdout); }

std::string readWord(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char line[64];
        if (std::fgets(line, sizeof line, f)) text = line;
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The first directory entry of dir that starts with prefix ("" when none).
std::string entryStarting(const std::string& dir, const std::string& prefix) {
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) {
                found = e->d_name;
                break;
            }
        }
        closedir(d);
    }
    return found;
}

// What the kernel shows of a requested line: its consumer, edge flags and
// debounce period (-1: none), read from the chip itself.
struct LineInfo {
    std::string consumer;
    bool bothEdges = false;
    int debounce = -1;
};
LineInfo lineInfo(const std::string& chip, int offset) {
    LineInfo result;
    const int fd = open(("/dev/" + chip).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return result;
    gpio_v2_line_info info{};
    info.offset = static_cast<__u32>(offset);
    if (ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0) {
        result.consumer.assign(info.consumer, strnlen(info.consumer, sizeof info.consumer));
        const __u64 both = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
        result.bothEdges = (info.flags & both) == both;
        for (__u32 i = 0; i < info.num_attrs; ++i)
            if (info.attrs[i].id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE)
                result.debounce = static_cast<int>(info.attrs[i].debounce_period_us);
    }
    close(fd);
    return result;
}

long long nowMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* edgeName(korvane_edge edge) {
    return edge == korvane_edge::rising ? "rising" : edge == korvane_edge::falling ? "falling" : "both";
}

std::string describe(int rc, const korvane_edge_event& e, long long waitedMs) {
    return "rc " + numberToString(rc) + ", " + edgeName(e.edge) + " level " + numberToString(e.level) + " after " +
           numberToString(static_cast<int>(waitedMs)) + " ms";
}

// One wait of either interface: rc, the event, and how long it took.
struct Wait {
    int rc;
    korvane_edge_event event;
    long long ms;
};

template <class Waiter>
Wait timed(Waiter waiter) {
    Wait w{};
    const long long start = nowMicroseconds();
    w.rc = waiter(&w.event);
    w.ms = (nowMicroseconds() - start) / 1000;
    return w;
}

// The time-out of a wait for the host's press: it only ends a hang (the host
// sees "@@ pulse N" within 50 ms when it is not loaded).
const int kPressMs = 30000;

// A pulse seen by an interface: a rising edge at level 1, then a falling
// one at level 0, each well within the time-out.
template <class Waiter>
void pulseSeen(const std::string& what, int timeoutMs, Waiter waiter, bool* eventsOk = nullptr) {
    pulse();
    const Wait up = timed(waiter);
    check(what + ": the press wakes the wait with a rising edge, level 1",
          up.rc == 1 && up.event.edge == korvane_edge::rising && up.event.level == 1 && up.ms < timeoutMs,
          describe(up.rc, up.event, up.ms));
    const Wait down = timed(waiter);
    check(what + ": then a falling edge, level 0",
          down.rc == 1 && down.event.edge == korvane_edge::falling && down.event.level == 0 && down.ms < timeoutMs,
          describe(down.rc, down.event, down.ms));
    const long long width = static_cast<long long>(down.event.timeMicroseconds - up.event.timeMicroseconds);
    std::printf("note %s: pulse %lld us between the two events' times\n", what.c_str(), width);
    if (eventsOk) *eventsOk = up.rc == 1 && down.rc == 1 && width > 20000 && width < 1000000;
}

template <class Waiter>
void timesOut(const std::string& what, int timeoutMs, Waiter waiter, bool mustFailNot) {
    const Wait w = timed(waiter);
    check(what + ": with no press it times out after " + numberToString(timeoutMs) + " ms",
          w.rc == 0 && mustFailNot && w.ms >= timeoutMs - 10 && w.ms < timeoutMs + 1000,
          describe(w.rc, w.event, w.ms));
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The power button's controller, found by its label; its base is the
    // kernel's choice.
    std::string chipDir;
    if (DIR* d = opendir("/sys/class/gpio")) {
        while (dirent* e = readdir(d)) {
            const std::string dir = std::string("/sys/class/gpio/") + e->d_name;
            if (std::string(e->d_name).compare(0, 8, "gpiochip") == 0 && readWord(dir + "/label") == "9030000.pl061")
                chipDir = dir;
        }
        closedir(d);
    }
    check("the PL061 shows in sysfs", !chipDir.empty());
    if (chipDir.empty()) return 1;
    const int base = stringToNumber(readWord(chipDir + "/base"));
    const int pin = base + 3;
    // Its character device: the gpio device under the same platform device.
    const std::string cdev = entryStarting(chipDir + "/device/", "gpiochip");
    std::printf("note the power button: sysfs base %d, pin %d, character device %s\n", base, pin, cdev.c_str());
    check("the PL061 has a character device", !cdev.empty());

    {
        korvane_gpio gpio;
        check("sysfs: pinMode(in) on the button's pin", gpio.pinMode(pin, "in") == 1 && !gpio.fail());
        auto both = [&](korvane_edge_event* e) { return gpio.waitForEdge(pin, korvane_edge::both, kPressMs, e); };
        auto quiet = [&](korvane_edge_event* e) { return gpio.waitForEdge(pin, korvane_edge::both, 500, e); };
        timesOut("sysfs", 500, quiet, !gpio.fail());
        pulseSeen("sysfs", kPressMs, both);
        // Only rising edges asked for: the falling edge of the same press
        // does not wake the next wait.
        // A changed edge setting takes effect from the wait that writes it
        // (a change pending before is dropped): a wait that only looks
        // chooses it before the press.
        auto rising = [&](korvane_edge_event* e) { return gpio.waitForEdge(pin, korvane_edge::rising, kPressMs, e); };
        check("sysfs: edge rising chosen, nothing pending",
              gpio.waitForEdge(pin, korvane_edge::rising, 0) == 0 && !gpio.fail());
        pulse();
        const Wait up = timed(rising);
        check("sysfs: edge rising wakes on the press", up.rc == 1 && up.event.edge == korvane_edge::rising &&
                                                           up.event.level == 1 && up.ms < kPressMs,
              describe(up.rc, up.event, up.ms));
        auto risingQuiet = [&](korvane_edge_event* e) { return gpio.waitForEdge(pin, korvane_edge::rising, 500, e); };
        timesOut("sysfs: edge rising, the release", 500, risingQuiet, !gpio.fail());
        check("sysfs: unexport", gpio.unexport(pin) == 1);
    }

    const std::string byChip = cdev + ":3";
    const std::string byNumber = numberToString(pin);
    for (const std::string& name : {byChip, byNumber, std::string("POWER_BUTTON")}) {
        korvane_gpio_line line;
        const std::string what = "character device " + name;
        // Debounce asked for: the PL061 has none; the kernel debounces in
        // software then, and the line info shows the period.
        check(what + ": requestInput", line.requestInput(name, korvane_edge::both, 5000) == 1 && !line.fail(),
              line.getErrorCause());
        const LineInfo info = lineInfo(cdev, 3);
        check(what + ": the kernel shows the line held by korvane for both edges",
              info.consumer == "korvane" && info.bothEdges, "consumer \"" + info.consumer + "\"");
        check(what + ": the kernel keeps the 5000 us debounce", info.debounce == 5000,
              "debounce " + numberToString(info.debounce));
        check(what + ": reads the released button as 0", line.getValue() == 0);
        auto quiet = [&](korvane_edge_event* e) { return line.waitForEdge(500, e); };
        timesOut(what, 500, quiet, !line.fail());
        const long long before = nowMicroseconds();
        bool eventsOk = false;
        korvane_edge_event last;
        auto recorded = [&](korvane_edge_event* e) {
            const int rc = line.waitForEdge(kPressMs, e);
            last = *e;
            return rc;
        };
        pulseSeen(what, kPressMs, recorded, &eventsOk);
        // The kernel's timestamps are on the monotonic clock: the events
        // fall between the request for the pulse and now, ~100 ms apart.
        check(what + ": the events carry the kernel's monotonic times, a pulse's width apart",
              eventsOk && static_cast<long long>(last.timeMicroseconds) > before &&
                  static_cast<long long>(last.timeMicroseconds) <= nowMicroseconds(),
              numberToString(static_cast<int>((static_cast<long long>(last.timeMicroseconds) - before) / 1000)) +
                  " ms after the request");
    }
    std::printf("edges: %d passed, %d failed, %d pulses\n", passed, failed, pulses);
    return failed ? 1 : 0;
}
