// Text and number conversion shared by the whole library.
#include "korvane.h"

#include <locale>
#include <sstream>

namespace {

// Stream extraction of one int: no number gives 0, a number out of range the
// nearest limit, exactly as operator>> leaves the value.
int extract(const std::string& text, std::ios_base& (*base)(std::ios_base&)) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    int value = 0;
    in >> base >> value;
    return value;
}

}  // namespace

int stringToNumber(std::string text) { return extract(text, std::dec); }

int hexstringToNumber(std::string text) {
    // std::hex extraction accepts the sign and the 0x/0X prefix.
    return extract(text, std::hex);
}

std::string numberToString(int value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}
