// The cause of a failure: the errno of the failed system call and one line
// naming the operation, the path (and I2C address) and the reason.
// korvane_status records through these functions, so the lines read alike
// across the classes; no class formats a reason of its own.
#pragma once

#include "korvane.h"

#include <cstddef>
#include <string>

namespace korvane_failures {

// "<operation>: <the system's text for number>" ("failed" for 0): how the
// causes here and the mail client's reasons name a system error. A poll the
// virtual board ends with EDEADLK says why in words of its own.
std::string systemCause(int number, const std::string& operation);
// A seam call failed. number is the errno it left, read by the caller at
// once, before anything else can change it. Cause: "<operation>: <reason>",
// e.g. "open /dev/i2c-1: No such file or directory".
void system(korvane_failure& record, int number, const std::string& operation);
// A read or write that did not move all asked bytes: a negative result is a
// failed call (number: its errno), otherwise the count came up short and
// there is no errno ("<operation>: only 1 of 2 bytes").
void transfer(korvane_failure& record, long result, int number, const std::string& operation, size_t asked);
// Refused before any system call (a bad argument, a guarded pin): errno 0.
void refused(korvane_failure& record, const std::string& cause);
// The cause an embedded device recorded, read through its own operations.
void take(korvane_failure& record, int number, const char* cause);
void clear(korvane_failure& record);

// An I2C slave address as the causes write it: "0x4f".
std::string address(int address);

}  // namespace korvane_failures
