// The virtual board's clock: through the seam, so the board's clock moves
// and the trace shows the pause. The program links the static virtual board
// (the seam is not exported), so the board it talks to is one.
#include "../wait.h"

#include "platform/platform.h"

namespace korvane_tool {

unsigned int waitSeconds(unsigned int seconds) { return korvane_platform::sleep(seconds); }

std::time_t now() { return korvane_platform::time(); }

bool timeIsVirtual() { return true; }

}  // namespace korvane_tool
