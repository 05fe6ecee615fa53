// Prints what the virtual board holds for a test that runs it across
// processes (KORVANE_VIRTUAL_STATE): what was sent on the serial port and
// not yet taken, and the PWM's last words; with "lcd ADDRESS" or "dogm CS",
// that display's lines instead, one "|LINE|" each. Nothing is shown at exit.
#include "korvane_virtual.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    korvane_virtual::showAtExit(false);
    if (argc == 3) {
        const std::string display = argv[1];
        const int where = static_cast<int>(std::strtol(argv[2], nullptr, 0));
        const std::vector<std::string> lines =
            display == "lcd" ? korvane_virtual::lcd(where).lines : korvane_virtual::dogmDisplay(where).lines;
        for (const std::string& line : lines) std::printf("|%s|\n", line.c_str());
        return 0;
    }
    const std::vector<unsigned char> sent = korvane_virtual::serialSent();
    std::printf("serial %.*s\n", static_cast<int>(sent.size()), reinterpret_cast<const char*>(sent.data()));
    std::printf("pwm %s %s\n", korvane_virtual::pwmDuty().c_str(), korvane_virtual::pwmClock().c_str());
    return 0;
}
