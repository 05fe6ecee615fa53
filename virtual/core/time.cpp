// The board's clock. Time is virtual: nothing waits, and a test that
// sleeps an hour takes no time. KORVANE_VIRTUAL_REALTIME=1 makes pauses real
// as well, for a person watching a script live.
#include "core/state.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace korvane_virtual {

// Time is the board's own: a sleep moves the clock and returns at once.
void Board::sleep(unsigned long long microseconds, const std::string& call, unsigned long amount) {
    static const bool realtime = [] {
        const char* on = std::getenv("KORVANE_VIRTUAL_REALTIME");
        return on && std::strcmp(on, "1") == 0;
    }();
    if (realtime) {
        // Outside the lock: other threads keep reaching the board meanwhile.
        timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
        // A signal cuts the pause short, as on the board; the clock moves by what was slept.
        if (::nanosleep(&left, &left) != 0 && errno == EINTR)
            microseconds -= std::min<unsigned long long>(microseconds, static_cast<unsigned long long>(left.tv_sec) * 1000000 +
                                                                           static_cast<unsigned long long>(left.tv_nsec) / 1000);
    }
    Lock guard(mutex);
    begin("", -1);
    advance(clock + microseconds);  // inputs scheduled meanwhile happen on the way
    Event e;
    e.call = call;
    e.text = std::to_string(amount);
    e.line = call + "(" + std::to_string(amount) + ")";
    e.result = 0;
    finish(e);
}

long long Board::wallTime() {
    Lock guard(mutex);
    const long long elapsed = static_cast<long long>(clock / 1000000);
    if (!wallKnown) {
        wallStart = static_cast<long long>(::time(nullptr)) - elapsed;
        wallKnown = true;
    }
    return wallStart + elapsed;
}

}  // namespace korvane_virtual
