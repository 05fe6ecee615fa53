// korvane serve: the kept states and the command payloads (payloads.h).
#include "serve/payloads.h"

#include "korvane.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace korvane_serve {

namespace {

// Shorthand for korvane_limitOf; callers read the limit's min, max and meaning through the
// returned reference.
const korvane_limit& limit(korvane_rule rule) { return korvane_limitOf(rule); }

// Accepts a plain signed decimal only. "12.5" gives 12.5. "1e3" and "inf" fail the character
// check. "1.2.3" passes that check, but strtod stops at the second '.', so end is not at the
// terminator and the text is refused. Empty text is refused.
bool decimal(const std::string& text, double& value) {
    // The character filter keeps exponents, hex, "nan" and "inf" from ever reaching strtod.
    if (text.empty() || text.find_first_not_of("+-0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Three conditions must all hold: strtod consumed the whole text, and the result is finite.
    return end && *end == '\0' && std::isfinite(value);
}

}  // namespace

size_t columnsOf(const Entity& e) {
    // The limits table holds the last column index, so the count is one more. A max of 15 gives 16
    // columns.
    return static_cast<size_t>(limit(e.kind == EntityKind::lcd ? korvane_rule::lcdColumn : korvane_rule::dogmColumn).max + 1);
}

// Each UTF-8 character, and each stray byte, becomes exactly one output byte. The column check in
// parseCommand and the padding in applyText count these display bytes, not the input's bytes.
std::string toDisplay(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4. A continuation byte or any other lead gives 0. For example, 0xC2 >> 5 is
        // 6, so the length is 2.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool whole = length > 0 && i + length <= text.size();
        // A sequence counts as whole only if it fits in the text and every following byte has the
        // form 10xxxxxx.
        for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        // A bad or truncated sequence gives one '?' and advances a single byte, so the next byte
        // is tried as a fresh lead.
        if (!whole) {
            out += '?';
            ++i;
            continue;
        }
        // Control characters and DEL become '?', as do the two ASCII signs the ROM draws
        // differently.
        if (length == 1)
            out += (c >= 0x20 && c < 0x7f && c != '\\' && c != '~') ? static_cast<char>(c) : '?';
        else if (text.compare(i, length, "\u00b0") == 0)
            out += static_cast<char>(0xdf);
        else
            out += '?';
        // Skips the whole sequence, so a multi-byte character yields one output byte.
        i += length;
    }
    return out;
}

std::string fromDisplay(const std::string& shown) {
    std::string text;
    // Only 0xDF is mapped back. A '?' written for an unknown character stays '?', so the round
    // trip does not recover the original text.
    for (char c : shown) text += static_cast<unsigned char>(c) == 0xdf ? std::string("\u00b0") : std::string(1, c);
    return text;
}

bool takesCommands(const Entity& e) {
    // Sensors and inputs never take commands, whatever read_only says. Any other kind takes them
    // unless it is read-only.
    return e.kind != EntityKind::sensor && e.kind != EntityKind::input && !e.readOnly;
}

// ---------------------------------------------------------------- kept states and commands

const std::string* KeptState::find(const std::string& kind, const std::string& name) const {
    // Linear search; with duplicate kind and name, the first line read wins.
    for (const Item& item : items)
        if (item.kind == kind && item.name == name) return &item.value;
    return nullptr;
}

// A missing or empty text yields no items. Each line's value is everything after the second tab,
// so it may be empty.
KeptState readKeptState(const std::string& text) {
    KeptState state;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // An editor's line ends; every CR, so that what is read is what
        // would be written back.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        // The line is skipped without two tabs, or with an empty kind or name. "relay\tpump\tON"
        // is kept; "relay\t\tON" is skipped.
        if (second == std::string::npos || first == 0 || second == first + 1) continue;
        state.items.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return state;
}

std::string keptStateText(const KeptState& state) {
    std::string text;
    // Items are written in their stored order, one line each, in the format readKeptState parses.
    for (const KeptState::Item& item : state.items) text += item.kind + "\t" + item.name + "\t" + item.value + "\n";
    return text;
}

Command parseCommand(const Entity& e, const std::string& payload) {
    Command c;
    // Records the reason and returns a copy whose ok is still false.
    auto refuse = [&](const std::string& why) {
        c.why = why;
        return c;
    };
    // A read-only entity is refused with that reason before its kind is looked at.
    if (!takesCommands(e)) return refuse(e.readOnly ? "it is read-only" : "it takes no commands");
    switch (e.kind) {
    case EntityKind::relay:
    case EntityKind::output:
        // Matching is exact and case-sensitive; "on" is refused.
        if (payload != "ON" && payload != "OFF") return refuse("not ON or OFF");
        c.level = payload == "ON";
        break;
    case EntityKind::dac:
    case EntityKind::pwm: {
        const korvane_limit& l = limit(e.kind == EntityKind::dac ? korvane_rule::dacValue : korvane_rule::pwmDuty);
        if (!decimal(payload, c.number)) return refuse("not a number");
        // Checks run in order: a number, then whole for a DAC, then the inclusive range. "2.5" for
        // a DAC is refused as not whole before the range is checked.
        if (e.kind == EntityKind::dac && c.number != std::floor(c.number)) return refuse("not a whole number");
        if (c.number < l.min || c.number > l.max)
            return refuse("out of range: " + std::string(l.meaning) + ", " + std::to_string(l.min) + " to " +
                          std::to_string(l.max));
        break;
    }
    case EntityKind::lcd:
    case EntityKind::dogm:
        c.text = toDisplay(payload);
        // The limit applies after conversion. "25°C" is five display characters, although its
        // UTF-8 form is six bytes.
        if (c.text.size() > columnsOf(e))
            return refuse("longer than the line's " + std::to_string(columnsOf(e)) + " characters");
        break;
    default: return refuse("it takes no commands");
    }
    // ok is set only after every check for the kind has passed.
    c.ok = true;
    return c;
}

}  // namespace korvane_serve
