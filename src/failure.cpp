/*
 * Builds the one-line causes of failures and records them in korvane_status. The korvane_failures
 * functions fill a korvane_failure record, an errno number and a cause line, and korvane_status's
 * fail variants build a local record through them before fail stores it. fail sets the flag,
 * message and record together and returns -1. begin clears the status only in the each_operation
 * clearing mode, and note swaps the record without touching the flag or message.
 */
#include "failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvane_failures {

// Any errno but EDEADLK after a "poll " operation takes the system's text, e.g. number 0 with
// "open /x" gives "open /x: failed".
std::string systemCause(int number, const std::string& operation) {
    // The virtual board's poll fails with EDEADLK when a wait without a
    // time-out could only end by an input change and none is scheduled.
    if (number == EDEADLK && operation.compare(0, 5, "poll ") == 0)
        return operation + ": nothing can change the input again on the virtual board";
    // A call that failed without saying why still names itself.
    return operation + ": " + (number ? std::strerror(number) : "failed");
}

void system(korvane_failure& record, int number, const std::string& operation) {
    record.number = number;
    record.cause = systemCause(number, operation);
}

// A negative result is handed to system with its errno. A short count has errno 0, e.g. result 1
// and asked 2 on "write /dev/i2c-1" gives "write /dev/i2c-1: only 1 of 2 bytes".
void transfer(korvane_failure& record, long result, int number, const std::string& operation, size_t asked) {
    if (result < 0) {
        system(record, number, operation);
        return;
    }
    record.number = 0;
    record.cause = operation + ": only " + std::to_string(result) + " of " + std::to_string(asked) + " bytes";
}

void refused(korvane_failure& record, const std::string& cause) {
    record.number = 0;
    record.cause = cause;
}

void take(korvane_failure& record, int number, const char* cause) {
    record.number = number;
    // A null cause is stored as empty text.
    record.cause = cause ? cause : "";
}

void clear(korvane_failure& record) {
    record.number = 0;
    record.cause.clear();
}

std::string address(int address) {
    // Negative values are written in decimal, e.g. -1 stays "-1"; 79 becomes "0x4f".
    if (address < 0) return std::to_string(address);
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(address));
    return text;
}

}  // namespace korvane_failures

// ---------------------------------------------------------------- korvane_status

void korvane_status::begin() {
    // In other clearing modes the previous failure stays until clear is called.
    if (clearing == korvane_clearing::each_operation) clear();
}

void korvane_status::clear() {
    flag = false;
    korvane_failures::clear(record);
}

int korvane_status::fail(const std::string& text, const korvane_failure& cause) {
    flag = true;
    message = text;
    record = cause;
    // Returning -1 lets a caller end with return fail(...).
    return -1;
}

int korvane_status::failSystem(const std::string& text, int number, const std::string& operation) {
    korvane_failure cause;
    korvane_failures::system(cause, number, operation);
    return fail(text, cause);
}

int korvane_status::failTransfer(const std::string& text, long result, int number, const std::string& operation,
                                 size_t asked) {
    korvane_failure cause;
    korvane_failures::transfer(cause, result, number, operation, asked);
    return fail(text, cause);
}

int korvane_status::refuse(const std::string& text, const std::string& cause) {
    // The record is built in place with errno 0, the same result refused gives.
    return fail(text, korvane_failure{0, cause});
}

int korvane_status::failFrom(const std::string& text, int number, const char* cause) {
    korvane_failure taken;
    korvane_failures::take(taken, number, cause);
    return fail(text, taken);
}

// The flag and message are left as they were.
void korvane_status::note(const korvane_failure& cause) { record = cause; }
