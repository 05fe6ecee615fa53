// A board program run on the virtual board: the SPI device keeps its speed.
#include <korvane.h>
#include <korvane_virtual.h>

#include <cstdio>

int main() {
    korvane_virtual::showAtExit(false);
    korvane_spi spi;
    spi.setSpeed(250000);
    std::printf("virtual %d\n", spi.getSpeed());
    return 0;
}
