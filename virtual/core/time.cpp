// The board's clock. Time is virtual: nothing waits, and a test that
// sleeps an hour takes no time.
#include "core/state.h"

namespace korvane_virtual {

// Time is the board's own: a sleep moves the clock and returns at once.
void Board::sleep(unsigned long long microseconds, const std::string& call, unsigned long amount) {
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

}  // namespace korvane_virtual
