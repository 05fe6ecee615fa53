/*
 * Checks the text-to-number helpers, which read as stream extraction does: leading blanks are
 * skipped, reading stops at the first character that cannot belong to the number, and text with no
 * number gives 0. hexstringToNumber also takes a 0x or 0X prefix, while stringToNumber stops at
 * its x ("0x10" gives 0). numberToString gives plain decimal, and decimal input past int's range
 * clamps to INT_MAX or INT_MIN.
 */
#include <gtest/gtest.h>

#include "korvane.h"

#include <climits>

namespace {

struct Case {
    const char* text;
    int decimal;
    int hex;
};

TEST(Convert, TextToNumberLikeStreamExtraction) {
    const Case cases[] = {
        {"17", 17, 0x17},        {" -3x", -3, -3},     {"1\n", 1, 1},     {"", 0, 0},
        {"3ff", 3, 0x3ff},       {"0x10", 0, 16},      {"0X10", 0, 16},   {"FF", 0, 255},
        {"-12", -12, -0x12},     {"+7", 7, 7},         {"x12", 0, 0},     {"  \t 42 43", 42, 0x42},
        {"-", 0, 0},             {"ghi", 0, 0},        {"2147483647", INT_MAX, 0x7fffffff},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringToNumber(c.text), c.decimal) << '"' << c.text << '"';
        // Read as hex, "2147483647" lies far past INT_MAX, so that text is checked in decimal
        // only.
        if (std::string(c.text) != "2147483647") {
            EXPECT_EQ(hexstringToNumber(c.text), c.hex) << "\"" << c.text << "\"";
        }
    }
}

TEST(Convert, NumberToTextPlainDecimal) {
    const std::pair<int, const char*> cases[] = {
        {0, "0"}, {17, "17"}, {-3, "-3"}, {1000000, "1000000"}, {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}};
    for (const auto& c : cases) EXPECT_EQ(numberToString(c.first), c.second);
}

TEST(Convert, OutOfRangeGivesTheNearestLimit) {
    EXPECT_EQ(stringToNumber("99999999999"), INT_MAX);
    EXPECT_EQ(stringToNumber("-99999999999"), INT_MIN);
}

}  // namespace
