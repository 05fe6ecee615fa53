// The number/text conversions against the C library: stringToNumber and
// hexstringToNumber against strtol (clamped to int, as stream extraction
// clamps), numberToString against snprintf, and the round trip.
#include "korvane.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int referenceNumber(const std::string& text, int base) {
    // strtol stops at the first NUL as the stream stops at any non-digit.
    const std::string c = text.c_str();
    long value = std::strtol(c.c_str(), nullptr, base);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (stringToNumber(text) != referenceNumber(text, 10)) std::abort();
    if (hexstringToNumber(text) != referenceNumber(text, 16)) std::abort();

    int value = 0;
    std::memcpy(&value, data, size < sizeof value ? size : sizeof value);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%d", value);
    const std::string shown = numberToString(value);
    if (shown != expected) std::abort();
    if (stringToNumber(shown) != value) std::abort();
    return 0;
}
