// Fixture for tests on the virtual board: every test starts from power-on,
// and every test proves that it sent nothing a real chip would refuse: a
// protocol violation it did not announce with expectViolation fails it.
#pragma once

#include <gtest/gtest.h>

#include "korvane_virtual.h"

#include <string>
#include <vector>

namespace korvane_test {

// Rule texts the running test means to break (a part of the rule's words).
inline std::vector<std::string>& expectedViolations() {
    static std::vector<std::string> expected;
    return expected;
}

// Announces a violation the test causes on purpose: some violation's rule
// must contain text, or the test fails.
inline void expectViolation(const std::string& text) { expectedViolations().push_back(text); }

// Fails the running test for each violation no expectViolation named and for
// each announced one that did not happen; then forgets both. Called at the
// end of every test (the fixture's TearDown, and the test main's listener
// for tests without the fixture).
inline void checkViolations() {
    const std::vector<korvane_virtual::Violation> seen = korvane_virtual::violations();
    auto matches = [](const korvane_virtual::Violation& v, const std::string& text) {
        return v.rule.find(text) != std::string::npos;
    };
    for (const auto& v : seen) {
        bool announced = false;
        for (const auto& text : expectedViolations()) announced = announced || matches(v, text);
        if (!announced) ADD_FAILURE() << "unexpected protocol violation: " << v.line;
    }
    for (const auto& text : expectedViolations()) {
        bool happened = false;
        for (const auto& v : seen) happened = happened || matches(v, text);
        if (!happened) ADD_FAILURE() << "expected a protocol violation matching \"" << text << "\", saw none";
    }
    korvane_virtual::clearViolations();
    expectedViolations().clear();
}

class VirtualBoard : public ::testing::Test {
protected:
    void SetUp() override {
        korvane_virtual::reset();
        korvane_virtual::clearViolations();
        expectedViolations().clear();
    }
    void TearDown() override {
        checkViolations();
        korvane_virtual::reset();
    }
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
