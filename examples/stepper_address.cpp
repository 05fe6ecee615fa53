// Give a TMC222 stepper module a new slave address. The chip keeps the
// address bits in one-time-programmable memory: they are burnt only after
// you type YES, and a burnt bit can never be cleared. Run it once per module:
//   stepper_address 0x60 0x62
#include "korvane.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <current address> <new address>\n", argv[0]);
        return 2;
    }
    const int current = static_cast<int>(std::strtol(argv[1], nullptr, 0));
    const int wanted = static_cast<int>(std::strtol(argv[2], nullptr, 0));

    korvane_module_step step;
    step.setAddress(current);
    if (step.burnNewAddress(wanted) < 0) {
        // The dialogue has said why; a failed transfer also leaves a text.
        if (*step.getErrorMessage()) std::fprintf(stderr, "stepper: %s\n", step.getErrorMessage());
        return 1;
    }
    return 0;
}
