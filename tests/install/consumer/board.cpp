// Touches no device: it only has to link and run against the board library.
#include <korvane.h>

#include <cstdio>

int main() {
    std::printf("board %s\n", numberToString(stringToNumber(" 42x") + 1).c_str());
    return 0;
}
