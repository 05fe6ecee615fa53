// The virtual board's memory over a long run: N operations of each kind a
// board program makes, with the peak resident size printed after each half.
// The trace ring, the models' records and the violation list are bounded, so
// the peak must not grow with N (compare `virtual_memory_bench 100000` with
// `virtual_memory_bench 1000000`).
#include "korvane.h"
#include "korvane_virtual.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    korvane_virtual::showAtExit(false);
    korvane_spi spi;
    korvane_module_lm75 sensor;
    korvane_gpio gpio;
    gpio.pinMode(15, "out");
    korvane_adc onChip;
    korvane_i2c adc(0x48);
    unsigned char frame[] = {0xF8, 0x80, 0x00};
    unsigned char wrongControl = 0x80;  // a violation each time

    struct Kind {
        const char* name;
        std::function<void(long)> run;
    };
    const Kind kinds[] = {
        {"SPI message (ioctl)", [&](long) { spi.send(frame, 3); }},
        {"I2C reading (write + read)", [&](long) { sensor.getValue(); }},
        {"GPIO write (write_text)", [&](long i) { gpio.digitalWrite(15, static_cast<int>(i & 1)); }},
        {"on-chip ADC (write_text + read_word)", [&](long) { onChip.getValue(0); }},
        {"open + close", [&](long) { korvane_platform::close(korvane_platform::open("/dev/i2c-1", O_RDWR)); }},
        {"system", [&](long) { korvane_platform::system("modprobe spidev cs_pin=11"); }},
        {"usleep", [&](long) { korvane_platform::usleep(1); }},
        {"violating I2C write", [&](long) { adc.send(wrongControl); }},
    };
    std::printf("%ld operations of each kind; peak RSS in KiB after half and all of them\n", count);
    std::printf("%-40s %10s %10s\n", "kind", "half", "all");
    for (const Kind& k : kinds) {
        long half = 0;
        for (long i = 0; i < count; ++i) {
            k.run(i);
            if (i + 1 == count / 2) half = peakKilobytes();
        }
        std::printf("%-40s %10ld %10ld\n", k.name, half, peakKilobytes());
        std::fflush(stdout);
    }
    std::printf("violations kept: %zu, trace events kept: %zu\n", korvane_virtual::violations().size(),
                korvane_virtual::events().size());
    korvane_virtual::clearViolations();  // no summary of a million lines at exit
    return 0;
}
