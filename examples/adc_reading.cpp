// Read the eight inputs of the ADC module and the difference of inputs 1
// and 2, as raw values and in millivolts.
#include "korvane.h"

#include <cstdio>

int main() {
    korvane_module_adc adc;  // "/dev/i2c-1", slave 0x48
    adc.setReference(1);     // the internal 2500 mV reference (0: 3300 mV)

    for (int input = 1; input <= 8; ++input) {
        const int value = adc.getValue(input);
        const int millivolts = adc.getVoltage(input);
        if (adc.fail()) {
            std::fprintf(stderr, "adc input %d: %s\n", input, adc.getErrorMessage());
            return 1;
        }
        std::printf("input %d: %d (%d mV)\n", input, value, millivolts);
    }
    std::printf("inputs 1-2: %d mV\n", adc.getVoltage(1, 2));
    return 0;
}
