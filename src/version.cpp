// The library's own version, fixed when the library is built (the build
// passes the version it read from the header of that time).
#include "korvane.h"

const char* korvane_version() {
    return KORVANE_LIBRARY_VERSION;
}
