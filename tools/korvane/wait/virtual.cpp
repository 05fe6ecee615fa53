// The virtual board's clock: through the seam, so the board's clock moves
// and the trace shows the pause. The program links the static virtual board
// (the seam is not exported), so the board it talks to is one.
#include "../wait.h"

#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace korvane_tool {

unsigned int waitSeconds(unsigned int seconds) { return korvane_platform::sleep(seconds); }

std::time_t now() { return korvane_platform::time(); }

bool timeIsVirtual() { return true; }

void followRealTime() {
    static const auto start = std::chrono::steady_clock::now();
    static const unsigned long long boardStart = korvane_platform::monotonicMicroseconds();
    // Two threads that both saw the clock behind would move it twice.
    static std::mutex one;
    std::lock_guard<std::mutex> lock(one);
    const auto real = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const unsigned long long due = boardStart + static_cast<unsigned long long>(real.count());
    const unsigned long long board = korvane_platform::monotonicMicroseconds();
    // The board's own pauses (a display's settling time) may have put it ahead.
    if (due > board) korvane_platform::usleep(static_cast<unsigned int>(std::min(due - board, 1000000000ull)));
}

int edgeWaitMilliseconds() { return 0; }

void betweenEdgeWaits() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    followRealTime();
}

}  // namespace korvane_tool
