// Switches one relay of the 8-relay board (I2C address 0x20 on /dev/i2c-1)
// and reads its state back: relay_switch <relay 1-8> <0|1>
#include "korvane.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <relay 1-8> <0|1>\n", argv[0]);
        return 2;
    }
    int relay = std::atoi(argv[1]);
    int value = std::atoi(argv[2]);

    korvane_module_relay board;
    if (board.switchPin(relay, value) < 0) {
        std::fprintf(stderr, "relay_switch: %s\n", board.getErrorMessage());
        return 1;
    }
    int state = board.readState(relay);
    if (state < 0) {
        std::fprintf(stderr, "relay_switch: %s\n", board.getErrorMessage());
        return 1;
    }
    std::printf("Relay %d is %s\n", relay, state ? "on" : "off");
    return 0;
}
