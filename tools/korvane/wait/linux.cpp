// The board's clock: plain libc, as the library's seam does it on the board.
#include "../wait.h"

#include <unistd.h>

namespace korvane_tool {

unsigned int waitSeconds(unsigned int seconds) { return ::sleep(seconds); }

std::time_t now() { return ::time(nullptr); }

bool timeIsVirtual() { return false; }

void followRealTime() {}

int edgeWaitMilliseconds() { return 1000; }

void betweenEdgeWaits() {}

}  // namespace korvane_tool
