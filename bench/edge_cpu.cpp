// CPU time of a program that waits for an input, on a real kernel (run by
// bench/edge_cpu.sh inside QEMU's -M virt): a wait for an edge against the
// 10 ms polling loop of digitalRead that users write without one. Nothing
// changes the input, so each runs the full time.
//
//   edge-cpu wait-sysfs PIN SECONDS
//   edge-cpu wait-line LINE SECONDS
//   edge-cpu poll PIN SECONDS INTERVAL_MS
//
// Prints "@@ cpu MODE user_us U system_us S switches N wall_ms W".
#include "korvane.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long long microseconds(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: edge-cpu wait-sysfs|wait-line|poll PIN|LINE SECONDS [INTERVAL_MS]\n");
        return 2;
    }
    const std::string mode = argv[1], line = argv[2];
    const int seconds = stringToNumber(argv[3]);
    korvane_gpio gpio;
    korvane_gpio_line cdev;
    if (mode == "wait-line") {
        if (cdev.requestInput(line, korvane_edge::both) != 1) {
            std::fprintf(stderr, "edge-cpu: %s\n", cdev.getErrorCause());
            return 1;
        }
    } else if (gpio.pinMode(stringToNumber(line), "in") != 1) {
        std::fprintf(stderr, "edge-cpu: %s\n", gpio.getErrorCause());
        return 1;
    }

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    korvane_edge_event event;
    int rc = 0;
    if (mode == "wait-sysfs") {
        rc = gpio.waitForEdge(stringToNumber(line), korvane_edge::both, seconds * 1000, &event);
    } else if (mode == "wait-line") {
        rc = cdev.waitForEdge(seconds * 1000, &event);
    } else {
        const int interval = argc > 4 ? stringToNumber(argv[4]) : 10;
        const int pin = stringToNumber(line);
        const int first = gpio.digitalRead(pin);
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
            if (gpio.digitalRead(pin) != first) break;
            usleep(static_cast<useconds_t>(interval) * 1000);
        }
    }
    const long long wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    if (rc < 0) std::fprintf(stderr, "edge-cpu: %s\n", mode == "wait-line" ? cdev.getErrorCause() : gpio.getErrorCause());
    std::printf("@@ cpu %s user_us %lld system_us %lld switches %ld wall_ms %lld\n", mode.c_str(),
                microseconds(after.ru_utime) - microseconds(before.ru_utime),
                microseconds(after.ru_stime) - microseconds(before.ru_stime),
                (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw), wall);
    return rc < 0 ? 1 : 0;
}
