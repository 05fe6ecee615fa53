// The board-wide functions of korvane_virtual.h; each holds the board's lock.
// (The chip and display functions live with their models.)
#include "core/state.h"

namespace korvane_virtual {

// Unlike every other function in this file, this one does not take lockBoard itself.
void reset() { Board::get().reset(); }

bool configure(const std::string& directives, std::string* error) {
    Lock guard = lockBoard();
    // Board::configure applies each directive as it reads it and stops at the first bad one, so
    // directives before that one stay in effect even when this returns false.
    return Board::get().configure(directives, error);
}

// A reference into the board: a test reads it while no other thread runs.
const std::vector<Event>& events() {
    Lock guard = lockBoard();
    return Board::get().events();
}

std::vector<std::string> trace() {
    Lock guard = lockBoard();
    std::vector<std::string> out;
    // Each event's line is copied while the lock is held, so the returned vector stays valid
    // whatever the board records afterwards.
    for (const auto& e : Board::get().events()) out.push_back(e.line);
    return out;
}

std::string traceText() {
    Lock guard = lockBoard();
    std::string out;
    // Every line gets its own trailing newline: two events give "a\nb\n", and an empty trace gives
    // an empty string.
    for (const auto& e : Board::get().events()) out += e.line + "\n";
    return out;
}

void clearTrace() {
    Lock guard = lockBoard();
    Board::get().clearTrace();
}

void setTraceLimit(size_t events) {
    Lock guard = lockBoard();
    Board::get().setTraceLimit(events);
}

std::vector<Event> eventsOf(const std::string& call, const std::string& path) {
    Lock guard = lockBoard();
    std::vector<Event> out;
    for (const auto& e : Board::get().events())
        if (e.call == call && (path.empty() || e.path == path)) out.push_back(e);
    return out;
}

unsigned long long elapsedMicroseconds() {
    Lock guard = lockBoard();
    return Board::get().now();
}

void injectFault(const Fault& fault) {
    Lock guard = lockBoard();
    // Board::inject throws std::invalid_argument for an out-of-range field; the guard still
    // releases the lock as the exception leaves.
    Board::get().inject(fault);
}

void clearFaults() {
    Lock guard = lockBoard();
    Board::get().clearFaults();
}

std::vector<Violation> violations() {
    Lock guard = lockBoard();
    // Only the kept violations are returned, so violationSummary's count can be larger than this
    // list's size.
    return Board::get().violationList();
}

void clearViolations() {
    Lock guard = lockBoard();
    Board::get().clearViolations();
}

void setStrict(bool on) {
    Lock guard = lockBoard();
    Board::get().setStrict(on);
}

void allowRealPath(const std::string& path) {
    Lock guard = lockBoard();
    Board::get().allowRealPath(path);
}

std::string showDisplays() {
    Lock guard = lockBoard();
    return Board::get().showDisplays();
}

void showAtExit(bool enabled) {
    Lock guard = lockBoard();
    Board::get().setShowAtExit(enabled);
}

}  // namespace korvane_virtual
