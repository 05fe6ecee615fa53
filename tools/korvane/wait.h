// The log subcommand's clock: the pause between rows and the time it stamps.
// Each program brings its own: the board's in libc, the virtual board's
// through the board (its clock moves with every pause, so a test of an hour's
// log takes no time and its stamps are an interval apart). The library's seam
// that does this for the classes is not exported, and the tool needs nothing
// else of it.
#pragma once

#include <ctime>

namespace korvane_tool {

// Pauses; a signal may cut it short. Returns the seconds left, as sleep(3).
unsigned int waitSeconds(unsigned int seconds);
// The time to stamp rows with.
std::time_t now();
// True where pauses take no real time: a run without end is then a loop that
// writes as fast as it can, so it must be asked for.
bool timeIsVirtual();

// serve runs in real time on both boards. On the virtual board the board's
// clock is moved along with the real one: what is scheduled on it (a
// sensor's value at 3 s) happens when the real time comes.
// Moves the board's clock up to the real time since the program started;
// nothing on the board.
void followRealTime();
// One wait for an input's edge, in milliseconds: on the board a blocking
// wait that ends now and then to see whether the program stops; on the
// virtual board 0, a look (its clock moves only with followRealTime()).
int edgeWaitMilliseconds();
// Between two such waits that saw nothing: nothing on the board; on the
// virtual board a short real pause, then followRealTime().
void betweenEdgeWaits();

}  // namespace korvane_tool
