// The 2 x 16 dogm display module: plain bytes on SPI, RS on a GPIO pin.
#include "korvane.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

const int kDefaultRsPin = 14;
const int kLineLength = 16;

const unsigned char kClear = 0x01;
const unsigned char kReturnHome = 0x02;
const unsigned char kShiftRight = 0x1C;
const unsigned char kShiftLeft = 0x18;
const unsigned char kDisplayControl = 0x08;
const unsigned char kAddressLine1 = 0x80;
const unsigned char kAddressLine2 = 0xC0;

std::string lineCause(int line) { return "line " + numberToString(line) + " is neither 1 nor 2"; }

}  // namespace

// The display's own steps, kept out of the public header.
class korvane_module_dogm_steps {
public:
    explicit korvane_module_dogm_steps(korvane_module_dogm& display) : display(display) {}

    // Every result but the RS line's and a refusal comes from the SPI device:
    // its cause goes with the flag. The module has no text of its own.
    int result(int rc) {
        display.status.begin();
        return rc < 0 ? display.status.failFrom("", display.spi.getErrorNumber(), display.spi.getErrorCause()) : 1;
    }

    // The RS line could not be set: the pin interface holds the cause.
    int rsFailure() {
        return display.status.failFrom("", display.gpio.getErrorNumber(), display.gpio.getErrorCause());
    }

    int instruction(unsigned char byte) { return display.spi.send(&byte, 1); }

    // Remembered, so that a pin that could not be exported (a transient refusal)
    // is exported again by the next init() instead of failing it for good.
    void exportRs() { display.rsExported = display.gpio.pinMode(display.rsPin, "out") >= 0; }

private:
    korvane_module_dogm& display;
};

korvane_module_dogm::korvane_module_dogm() : rsPin(kDefaultRsPin), rsExported(false) {
    korvane_module_dogm_steps(*this).exportRs();
    spi.setSpeed(100000);
    spi.setLength(8);
}

bool korvane_module_dogm::fail() { return status.failed(); }

const char* korvane_module_dogm::getErrorMessage() { return status.text(); }

int korvane_module_dogm::getErrorNumber() { return status.number(); }

const char* korvane_module_dogm::getErrorCause() { return status.cause(); }

int korvane_module_dogm::init() {
    korvane_module_dogm_steps steps(*this);
    // Function set with instruction table 1, bias, booster and contrast,
    // follower, contrast, back to table 0, display on, clear, entry mode.
    unsigned char sequence[] = {0x39, 0x14, 0x55, 0x6D, 0x78, 0x38, 0x0C, 0x01, 0x06};
    if (!rsExported) steps.exportRs();
    if (gpio.digitalWrite(rsPin, 0) < 0) return steps.rsFailure();
    return steps.result(spi.send(sequence, sizeof sequence));
}

int korvane_module_dogm::setRsPin(int pin) {
    rsPin = pin;
    korvane_module_dogm_steps(*this).exportRs();
    return 1;
}

int korvane_module_dogm::setCS(int cs) { return korvane_module_dogm_steps(*this).result(spi.setCS(cs)); }

int korvane_module_dogm::print(char* text) {
    korvane_module_dogm_steps steps(*this);
    if (!text) return status.refuse("", "print with a null text");
    // Sent whole: a text longer than the display's 32 positions runs on
    // into its memory as the display takes it, nothing is cut or overrun.
    const size_t length = std::strlen(text);
    if (length > INT_MAX) return status.refuse("", "print of a text longer than INT_MAX");
    std::vector<unsigned char> buffer(text, text + length);
    buffer.push_back(0);  // keeps the transfer's buffer valid for an empty text
    // With RS low the display would execute the text as instructions.
    if (gpio.digitalWrite(rsPin, 1) < 0) return steps.rsFailure();
    int sent = spi.send(buffer.data(), static_cast<int>(length));
    // Instructions rely on RS being low, so it goes low whatever the send
    // gave; when it stays high, the next instructions would show as text.
    const int lowered = gpio.digitalWrite(rsPin, 0);
    if (sent >= 0 && lowered < 0) return steps.rsFailure();
    return steps.result(sent);
}

int korvane_module_dogm::print(char* text, int line) {
    status.begin();
    if (returnHome() < 0) return -1;
    if (line == 2) {
        offset(kLineLength);
    } else if (line != 1) {
        return status.refuse("", lineCause(line));
    }
    return print(text);
}

int korvane_module_dogm::print(char* text, int line, int column) {
    status.begin();
    returnHome();
    // Out-of-range positions (also a column so large that adding the line
    // would overflow) leave the text at home.
    if (line == 1) {
        offset(column);
    } else if (line == 2) {
        offset(column <= INT_MAX - kLineLength ? column + kLineLength : -1);
    } else {
        return status.refuse("", lineCause(line));
    }
    return print(text);
}

int korvane_module_dogm::offset(int position) {
    korvane_module_dogm_steps steps(*this);
    unsigned char address;
    if (position >= 0 && position < kLineLength) {
        address = static_cast<unsigned char>(kAddressLine1 + position);
    } else if (position >= kLineLength && position < 2 * kLineLength) {
        address = static_cast<unsigned char>(kAddressLine2 + (position - kLineLength));
    } else {
        return status.refuse("", "position " + numberToString(position) + " is not between 0 and 31");
    }
    return steps.result(steps.instruction(address));
}

int korvane_module_dogm::clear() {
    korvane_module_dogm_steps steps(*this);
    if (steps.instruction(kClear) < 0) return steps.result(-1);
    return 1;
}

int korvane_module_dogm::returnHome() {
    korvane_module_dogm_steps steps(*this);
    if (steps.instruction(kReturnHome) < 0) return steps.result(-1);
    return 1;
}

int korvane_module_dogm::shift(int n) {
    korvane_module_dogm_steps steps(*this);
    if (n == 0) return status.refuse("", "shift by 0 positions");
    const unsigned char byte = n > 0 ? kShiftRight : kShiftLeft;
    // Counted in long long: the magnitude of INT_MIN does not fit an int.
    const long long count = n > 0 ? n : -static_cast<long long>(n);
    for (long long i = 0; i < count; ++i)
        if (steps.instruction(byte) < 0) return steps.result(-1);
    return steps.result(1);
}

int korvane_module_dogm::controlDisplay(int display, int cursor, int blink) {
    korvane_module_dogm_steps steps(*this);
    unsigned char byte = kDisplayControl;
    if (display == 1) byte |= 0x04;
    if (cursor == 1) byte |= 0x02;
    if (blink == 1) byte |= 0x01;
    return steps.result(steps.instruction(byte));
}
