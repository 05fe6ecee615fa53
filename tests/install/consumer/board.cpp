// Touches no device: it only has to link and run against the board library
// it was built for (the header's version is the library's).
#include <korvane.h>

#include <cstdio>
#include <cstring>

// The limits come with the one header.
static_assert(korvane_limitOf(korvane_rule::relay).max == 8, "korvane/limits.h is installed with korvane.h");

int main() {
    if (std::strcmp(korvane_version(), KORVANE_VERSION_STRING) != 0) {
        std::printf("header %s, library %s\n", KORVANE_VERSION_STRING, korvane_version());
        return 1;
    }
    std::printf("board %s\n", numberToString(stringToNumber(" 42x") + 1).c_str());
    return 0;
}
