// Set the outputs of the four-channel DAC module: all four at once, then one
// channel with its gain doubled, and read a channel back from the chip.
#include "korvane.h"

#include <cstdio>

int main() {
    korvane_module_dac dac;  // "/dev/i2c-1", slave 0x60

    dac.writeAll(0, 1024, 2048, 4095);  // 12-bit values, one fast frame
    dac.gain(1, 1);                     // channel 1 at double gain
    dac.writeEeprom(3, 3000);           // channel 3 keeps 3000 after power-up
    if (dac.fail()) {
        std::fprintf(stderr, "dac: %s\n", dac.getErrorMessage());
        return 1;
    }

    for (int channel = 0; channel < 4; ++channel) {
        const int value = dac.read(channel);
        if (dac.fail()) {
            std::fprintf(stderr, "dac: %s\n", dac.getErrorMessage());
            return 1;
        }
        std::printf("channel %d: %d\n", channel, value);
    }
    return 0;
}
