// The wait between the log subcommand's rows. Each program brings its own:
// the board's sleeps in libc, the virtual board's moves the board's clock (so
// a test of an hour's log takes no time). The library's seam that does this
// for the classes is not exported, and the tool needs nothing else of it.
#pragma once

namespace korvane_tool {

void waitSeconds(unsigned int seconds);

}  // namespace korvane_tool
