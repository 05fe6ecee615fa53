// The processor's ADC through the lpc313x_adc driver's text device.
#include "korvane.h"
#include "failure.h"

#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>

namespace sys = korvane_platform;

namespace {

const char kDevice[] = "/dev/lpc313x_adc";

}  // namespace

// Loads the driver when its node is missing, and gives udev a second to make
// it; a driver that still is not there shows at the first reading.
korvane_adc::korvane_adc() {
    int fd = sys::open(kDevice, O_RDONLY);
    if (fd < 0) {
        sys::system("modprobe lpc313x_adc");
        sys::sleep(1);
    } else {
        sys::close(fd);
    }
}

bool korvane_adc::fail() { return status.failed(); }

const char* korvane_adc::getErrorMessage() { return status.text(); }

int korvane_adc::getErrorNumber() { return status.number(); }

const char* korvane_adc::getErrorCause() { return status.cause(); }

int korvane_adc::getValue(int channel) {
    // No temporaries in the calls: freeing one could change errno before it is read.
    const std::string path = kDevice, text = numberToString(channel);
    const int rc = sys::writeText(path, text);
    const int number = errno;
    status.begin();
    // The class has no text: callers print their own.
    if (rc < 0) return status.failSystem("", number, "open " + path);
    // What the reading side gives is taken as it comes: no word reads as 0.
    // The flag stays clear, but a device that could not be read says so in
    // the cause, so a 0 that is no reading can be told apart.
    std::string word;
    if (sys::readWord(path, word) < 0) {
        const int number = errno;
        status.note({number, korvane_failures::systemCause(number, "open " + path + " for reading")});
    }
    return hexstringToNumber(word);
}

int korvane_adc::getVoltage(int channel) {
    // 3300 mV over 1024 steps; widened so a wild word cannot overflow.
    long long millivolts = static_cast<long long>(getValue(channel)) * 825 / 256;
    if (millivolts > INT_MAX) return INT_MAX;
    if (millivolts < INT_MIN) return INT_MIN;
    return static_cast<int>(millivolts);
}
