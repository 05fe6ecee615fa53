// Sends one line of text on the board's serial port.
//
//   serial_send [text] [device] [baud]     defaults: "hello", /dev/eser0, 115200
#include "korvane.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string line = std::string(argc > 1 ? argv[1] : "hello") + "\r\n";
    korvane_serial port(argc > 2 ? argv[2] : "/dev/eser0", argc > 3 ? std::atoi(argv[3]) : 115200);

    // The port opens at the first send, in raw 8-bit mode; the object closes it.
    if (port.send(reinterpret_cast<unsigned char*>(&line[0]), static_cast<int>(line.size())) < 0) {
        std::fprintf(stderr, "serial_send: %s", port.getErrorMessage());
        return 1;
    }
    std::printf("sent %d bytes\n", static_cast<int>(line.size()));
    return 0;
}
