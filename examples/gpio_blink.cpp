// Blinks an LED on a GPIO pin and reports a button on another.
//
//   gpio_blink [led-pin [button-pin [times]]]     defaults: 15 16 5
#include "korvane.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    const int led = argc > 1 ? std::atoi(argv[1]) : 15;
    const int button = argc > 2 ? std::atoi(argv[2]) : 16;
    const int times = argc > 3 ? std::atoi(argv[3]) : 5;

    korvane_gpio gpio;
    // If the LED pin cannot be set up, the button pin is never configured, because the second call
    // is skipped.
    if (gpio.pinMode(led, "out") < 0 || gpio.pinMode(button, "in") < 0) {
        std::fprintf(stderr, "gpio_blink: cannot set up pins %d and %d (sysfs GPIO missing?)\n", led, button);
        return 1;
    }
    for (int i = 0; i < times; ++i) {
        // A failed write stops the blinking early. The off write below is not checked at all.
        if (gpio.digitalWrite(led, 1) < 0) break;
        usleep(250000);
        gpio.digitalWrite(led, 0);
        usleep(250000);
    }
    // The button is read only once, after all the blinks, so a press during the blinking is not
    // reported.
    const int pressed = gpio.digitalRead(button);
    gpio.unexport(led);
    gpio.unexport(button);
    // This is tested only after both unexports, so the pins are released even when the read
    // failed.
    if (gpio.fail() || pressed < 0) {
        std::fprintf(stderr, "gpio_blink: pin access failed\n");
        return 1;
    }
    std::printf("button on pin %d reads %d\n", button, pressed);
    return 0;
}
