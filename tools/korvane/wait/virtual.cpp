// The virtual board's wait: through the seam, so the board's clock moves
// and the trace shows the sleep. The program links the static virtual board
// (the seam is not exported), so the board it talks to is one.
#include "../wait.h"

#include "platform/platform.h"

namespace korvane_tool {

void waitSeconds(unsigned int seconds) { korvane_platform::sleep(seconds); }

}  // namespace korvane_tool
