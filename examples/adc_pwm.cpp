// Reads a potentiometer on an input of the processor's ADC and drives the PWM
// output (an LED, a fan) with the same share of full scale.
//
//   adc_pwm [channel]     default: channel 0
#include "korvane.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    int channel = argc > 1 ? std::atoi(argv[1]) : 0;
    korvane_adc adc;  // loads the lpc313x_adc driver if it is not there yet
    korvane_pwm pwm;

    int value = adc.getValue(channel);  // 0 .. 1023
    if (adc.fail()) {
        std::fprintf(stderr, "adc_pwm: cannot read /dev/lpc313x_adc\n");
        return 1;
    }
    std::printf("channel %d: %d (%d mV)\n", channel, value, adc.getVoltage(channel));

    pwm.setClock(1);
    pwm.setValue(value * 100.0f / 1023);  // prints the duty word it writes
    return 0;
}
