// korvane_serial's own steps, kept out of the public header and shared by
// the files that define its members: opening and closing (serial.cpp), the
// receiving side's failures (serial_read.cpp).
#pragma once

#include "korvane.h"

#include <string>

class korvane_serial_steps {
public:
    explicit korvane_serial_steps(korvane_serial& port) : port(port) {}

    void init(std::string devicefile, int baudrate);
    int closing(int failure);
    void close_fd();
    int open_fd();
    int inputFailure(const std::string& text, int number, const std::string& operation);

private:
    korvane_serial& port;
};
