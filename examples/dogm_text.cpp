// Shows two lines of text on the 2 x 16 dogm display module (SPI chip
// select 11, RS on GPIO 14).
//
//   dogm_text [line1 [line2]]
#include "korvane.h"

#include <cstdio>

int main(int argc, char** argv) {
    char first[] = "Hello,";
    char second[] = "korvane";
    char* line1 = argc > 1 ? argv[1] : first;
    char* line2 = argc > 2 ? argv[2] : second;

    korvane_module_dogm display;
    if (display.init() < 0) {
        std::fprintf(stderr, "dogm_text: the display does not answer on /dev/spidev0.11\n");
        return 1;
    }
    if (display.print(line1, 1) < 0 || display.print(line2, 2) < 0) {
        std::fprintf(stderr, "dogm_text: writing the text failed\n");
        return 1;
    }
    std::printf("dogm_text: shown\n");
    return 0;
}
