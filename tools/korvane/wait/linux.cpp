// The board's wait: plain libc, as the library's seam does it on the board.
#include "../wait.h"

#include <unistd.h>

namespace korvane_tool {

void waitSeconds(unsigned int seconds) { ::sleep(seconds); }

}  // namespace korvane_tool
