// The processor's PWM output through the lpc313x_pwm driver's text device.
#include "korvane.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace sys = korvane_platform;

namespace {

const char kDevice[] = "/dev/lpc313x_pwm";

}  // namespace

// The output's own steps, kept out of the public header.
class korvane_pwm_steps {
public:
    explicit korvane_pwm_steps(korvane_pwm& pwm) : pwm(pwm) {}

    // Nothing is reported by result: the flag and the cause tell (the class has
    // no text).
    void write(const char* word) {
        // No temporaries in the call: freeing one could change errno before it is read.
        const std::string path = kDevice, text = word;
        const int rc = sys::writeText(path, text);
        const int number = errno;
        pwm.status.begin();
        if (rc < 0) pwm.status.failSystem("", number, "open " + path);
    }

private:
    korvane_pwm& pwm;
};

korvane_pwm::korvane_pwm() {}

bool korvane_pwm::fail() { return status.failed(); }

int korvane_pwm::getErrorNumber() { return status.number(); }

const char* korvane_pwm::getErrorCause() { return status.cause(); }


void korvane_pwm::setValue(float percent) {
    // Single precision, division first, truncated toward zero: 100.02 still
    // gives 0xfff and -0.01 gives 0. The range is checked on the float, so a
    // NaN or huge value is refused instead of converted.
    float counts = percent / 100 * 4095;
    if (!(counts > -1.0f && counts < 4096.0f)) {
        std::cout << "Enter a value between 0 and 100";
        char shown[48];
        std::snprintf(shown, sizeof shown, "%g", static_cast<double>(percent));
        status.refuse("", std::string("duty cycle ") + shown + " % is outside 0 to 100 %");
        return;
    }
    char word[8];
    std::snprintf(word, sizeof word, "%03x", static_cast<int>(counts));
    std::cout << word << std::endl;
    korvane_pwm_steps(*this).write(word);
}

void korvane_pwm::setClock(int clock) {
    const char* word = "clk1";
    switch (clock) {
        case 2: word = "clk2"; break;
        case 3: word = "clk3"; break;
        case 4: word = "clk4"; break;
    }
    korvane_pwm_steps(*this).write(word);
}
