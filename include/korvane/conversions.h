// korvane: numbers to and from text.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/conversions.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <string>

// ---------------------------------------------------------------- helpers

// One int in decimal from the start of text, as stream extraction reads it:
// leading white space skipped, optional sign, digits up to the first other
// character. No number at the start gives 0.
KORVANE_API int stringToNumber(std::string text);
// The value in decimal, '-' for negatives, no fill and no grouping.
KORVANE_API std::string numberToString(int value);
// As stringToNumber, in base 16, after an optional sign and 0x/0X prefix.
KORVANE_API int hexstringToNumber(std::string text);
