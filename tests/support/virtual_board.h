// Fixture for tests on the virtual board: every test starts from power-on.
#pragma once

#include <gtest/gtest.h>

#include "korvane_virtual.h"

#include <string>
#include <vector>

namespace korvane_test {

class VirtualBoard : public ::testing::Test {
protected:
    void SetUp() override { korvane_virtual::reset(); }
    void TearDown() override { korvane_virtual::reset(); }
};

// The trace lines that contain needle, in order.
inline std::vector<std::string> traceLines(const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& line : korvane_virtual::trace())
        if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
}

inline std::vector<unsigned char> bytes(std::initializer_list<int> values) {
    std::vector<unsigned char> out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}

// The bytes of every write() on a path ("" = any), one entry per call: on
// I2C, one entry per write transaction.
inline std::vector<std::vector<unsigned char>> writes(const std::string& path = "") {
    std::vector<std::vector<unsigned char>> out;
    for (const auto& e : korvane_virtual::eventsOf("write", path)) out.push_back(e.data);
    return out;
}

}  // namespace korvane_test
