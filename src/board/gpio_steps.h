// korvane_gpio's own steps, kept out of the public header and shared by the
// files that define its members.
#pragma once

#include "korvane.h"

#include <string>
#include <sys/types.h>

class korvane_gpio_steps {
public:
    explicit korvane_gpio_steps(korvane_gpio& gpio) : gpio(gpio) {}

    // The results of the sysfs files' accesses (gpio.cpp).
    int opened(int rc, const char* path);
    int written(int pin, const std::string& path, const std::string& text);

    // Every failure of the edge waits: number is the errno of the failed
    // call named by operation, or 0 for a refusal whose cause is operation
    // (gpio_edge.cpp).
    int edgeFailure(int number, const std::string& operation);

    // udev hands a freshly exported pin's files over a moment after the
    // export: EACCES within a second of it is retried (gpio_permission.cpp).
    void noteExport(int pin);
    // text: written (count receives write(2)'s result); else word: read.
    int accessRetried(int pin, const std::string& path, const std::string* text, std::string* word,
                      ssize_t* count = nullptr);

    // The same operations through the character device (gpio_chosen.cpp).
    int chipMode(int pin, const std::string& direction);
    int chipWrite(int pin, int value);
    int chipRead(int pin);
    int chipFailure(int pin, korvane_gpio_line& line);

private:
    korvane_gpio& gpio;
};
