// Prints what the virtual board holds for a test that runs it across
// processes (KORVANE_VIRTUAL_STATE): what was sent on the serial port and
// not yet taken, and the PWM's last words. Nothing is shown at exit.
#include "korvane_virtual.h"

#include <cstdio>

int main() {
    korvane_virtual::showAtExit(false);
    const std::vector<unsigned char> sent = korvane_virtual::serialSent();
    std::printf("serial %.*s\n", static_cast<int>(sent.size()), reinterpret_cast<const char*>(sent.data()));
    std::printf("pwm %s %s\n", korvane_virtual::pwmDuty().c_str(), korvane_virtual::pwmClock().c_str());
    return 0;
}
