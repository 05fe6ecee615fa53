// Checking a process's trace file for lines in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane_test {

// Every needle must appear in the trace, each after the one before; the
// first that does not fails the test (with the whole trace) and ends the check.
inline void expectInOrder(const std::string& trace, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const auto& n : needles) {
        const size_t found = trace.find(n, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing, or out of order: " << n << "\nin:\n" << trace;
            return;
        }
        at = found + n.size();
    }
}

}  // namespace korvane_test
