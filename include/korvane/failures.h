// korvane: how the classes report failures: korvane_failure, korvane_status.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/failures.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <string>

// ---------------------------------------------------------------- failure causes

/// @defgroup failures How the classes report failures
///
/// Every class except the mail client reports a failure by its result (-1,
/// or a value documented per operation) and keeps a status that tells more:
///
/// - `fail()`: true (1) when the last operation failed. Classes whose flag is
///   kept say so; those without a flag keep only the text and the cause.
/// - `getErrorMessage()`: the class's own text of the last failure; it stays
///   until the next failure, even after successes.
/// - `getErrorNumber()`: errno of the system call behind the last failure; 0
///   when the failure had no system cause (a refused argument, a short
///   transfer) and when fail() is clear.
/// - `getErrorCause()`: the last failure in one line, naming the operation,
///   the device or file (and on I2C the slave address) and the system's
///   reason, e.g. "open /dev/i2c-1: No such file or directory" or
///   "ioctl I2C_SLAVE 0x4f on /dev/i2c-1: Device or resource busy"; "" when
///   fail() is clear. A module whose interface object failed gives the cause
///   that object recorded.
///
/// The flag, the text and the cause are written by one call, so they never
/// disagree.
/// @{

// Why an object's last operation failed: the errno and the one-line cause.
struct korvane_failure {
    // errno of the failed system call; 0 when the failure had no system cause
    int number = 0;
    // One line: the operation, the path (and I2C address) and the reason
    std::string cause;
};

// When a status forgets a failure.
enum class korvane_clearing {
    each_operation,  // every operation starts clear: fail() speaks of the last one
    never,           // the flag, number and cause stay until the next failure
};

// The failure status of one object: the flag, the class's text and the cause,
// written together by one call. Each class holds one and forwards fail(),
// getErrorMessage(), getErrorNumber() and getErrorCause() to it.
class KORVANE_API korvane_status {
public:
    // A clear status that forgets failures as clearing says.
    explicit korvane_status(korvane_clearing clearing = korvane_clearing::each_operation) : clearing(clearing) {}

    // Starts an operation: with each_operation the flag, number and cause are
    // cleared (the text stays); with never nothing changes.
    void begin();
    // Clears the flag, number and cause whatever the policy.
    void clear();

    // A failure: the flag, the text and the cause at once. Returns -1, so
    // that an operation can end with `return status.fail(...)`.
    int fail(const std::string& text, const korvane_failure& cause);
    // A seam or system call failed; number is the errno it left, read at
    // once. Cause: "<operation>: <reason>" ("failed" for errno 0).
    int failSystem(const std::string& text, int number, const std::string& operation);
    // A read or write that did not move every byte: a negative result is a
    // failed call (number: its errno); otherwise the count came up short
    // ("<operation>: only 1 of 2 bytes", errno 0).
    int failTransfer(const std::string& text, long result, int number, const std::string& operation,
                     size_t asked);
    // Refused before any system call (a bad argument, a guarded pin): errno 0.
    int refuse(const std::string& text, const std::string& cause);
    // An owned interface object failed: its number and cause are taken over.
    int failFrom(const std::string& text, int number, const char* cause);
    // Something worth telling that the operation survives (a setting the
    // line refused, a torn row repaired): the number and cause are recorded;
    // the flag and the text stay as they are.
    void note(const korvane_failure& cause);

    // The flag.
    bool failed() const { return flag; }
    // The text of the last failure ("" before the first).
    const char* text() const { return message.c_str(); }
    // errno of the last failure, 0 when cleared or without a system cause.
    int number() const { return record.number; }
    // The cause of the last failure, "" when cleared.
    const char* cause() const { return record.cause.c_str(); }
    // Number and cause together.
    const korvane_failure& failure() const { return record; }

private:
    korvane_clearing clearing;
    bool flag = false;
    std::string message;
    korvane_failure record;
};

/// @}
