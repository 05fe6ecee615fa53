// The shared command-line parser and its checked conversions.
#include "tool.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <getopt.h>

namespace korvane_tool {

// Puts --device and --address ahead of the subcommand's own options, so every I2C command takes
// them under the same letters; i2cDevice and i2cAddress read them back.
std::vector<OptionDef> i2cOptions(std::vector<OptionDef> more) {
    more.insert(more.begin(), {{"device", 'd', true}, {"address", 'a', true}});
    return more;
}

namespace {

// Wraps a word in single quotes for messages, e.g. -x becomes '-x'.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Parses argv once into given (each option name mapped to every value it got, in order) and
// operands; every accessor below reads only these two. Throws UsageError on an unknown option or
// an option missing its value.
Invocation::Invocation(const Command& command, int argc, char** argv) : command(command) {
    std::vector<OptionDef> known = {{"help", 'h', false}, {"json", 'j', false}};
    known.insert(known.end(), command.options.begin(), command.options.end());

    // Long-only options are returned as 256 + their index.
    std::string shortOptions = ":";
    // The leading ':' in shortOptions makes getopt_long return ':' rather than '?' for a missing
    // value, so the loop can tell the two errors apart.
    std::vector<option> longOptions;
    for (size_t i = 0; i < known.size(); ++i) {
        const OptionDef& s = known[i];
        // A code is either the option's letter or 256 plus its index, e.g. an option without a
        // letter at index 2 gets 258, above any ASCII letter, so the two kinds of code never meet.
        int code = s.letter ? s.letter : 256 + static_cast<int>(i);
        longOptions.push_back({s.name, s.takesValue ? required_argument : no_argument, nullptr, code});
        if (s.letter) {
            shortOptions += s.letter;
            if (s.takesValue) shortOptions += ':';
        }
    }
    // getopt_long needs the all-zero entry to find the end of the table.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // With opterr 0 getopt prints nothing itself; every error leaves as a UsageError instead.
    opterr = 0;
    optind = 0;  // a fresh scan (GNU getopt re-initialises on 0)
    for (int c; (c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
        // The word getopt just consumed, used to name an unknown or incomplete long option in the
        // message.
        const std::string word = argv[optind - 1] ? argv[optind - 1] : "";
        if (c == '?') {
            // A nonzero optopt is the unknown short letter; otherwise the whole word is quoted.
            if (optopt) throw UsageError("unknown option " + quoted(std::string("-") + static_cast<char>(optopt)));
            throw UsageError("unknown option " + quoted(word));
        }
        if (c == ':') throw UsageError("option " + quoted(word) + " needs a value");
        const OptionDef* matched = nullptr;
        for (size_t i = 0; i < known.size(); ++i)
            if ((known[i].letter && c == known[i].letter) || c == 256 + static_cast<int>(i)) matched = &known[i];
        if (!matched) throw UsageError("unknown option " + quoted(word));
        // Each occurrence appends, so a repeated option keeps all its values; a flag stores an
        // empty string, so has() works for both kinds.
        given[matched->name].push_back(matched->takesValue ? optarg : "");
    }
    // GNU getopt_long moves operands behind the options it scans, so everything from optind on is
    // an operand.
    for (int i = optind; i < argc; ++i) operands.push_back(argv[i]);
    help = has("help");
    json = has("json");
}

bool Invocation::has(const std::string& option) const { return given.count(option) != 0; }

// The last occurrence wins: "--qos 0 --qos 1" gives "1".
std::string Invocation::value(const std::string& option, const std::string& fallback) const {
    auto it = given.find(option);
    return it == given.end() ? fallback : it->second.back();
}

std::vector<std::string> Invocation::values(const std::string& option) const {
    auto it = given.find(option);
    return it == given.end() ? std::vector<std::string>{} : it->second;
}

// With max 1 and operands "a b" the message is "extra operand 'b'"; operands[max] is the first one
// too many.
void Invocation::expectOperands(size_t min, size_t max) const {
    if (operands.size() < min) throw UsageError("missing operand");
    if (operands.size() > max) throw UsageError("extra operand " + quoted(operands[max]));
}

// Compares only the first operand; it stays in operands, so a command's own operands start at
// index 1.
std::string Invocation::action(const std::vector<std::string>& actions) const {
    if (operands.empty()) throw UsageError("missing action");
    for (const auto& a : actions)
        if (operands[0] == a) return a;
    throw UsageError("unknown action " + quoted(operands[0]));
}

// Takes an optional sign and then decimal digits, or 0x and hexadecimal digits, and nothing else:
// "-0x10" gives -16, while " 5", "+-5" and "0x" are not numbers.
long Invocation::integer(const std::string& text, const std::string& what, long min, long max) const {
    const char* start = text.c_str();
    bool negative = *start == '-';
    const char* digits = negative || *start == '+' ? start + 1 : start;
    int base = 10;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    // strtol alone would take blanks, a second sign or an empty number.
    bool wellFormed = *digits != '\0';
    for (const char* p = digits; *p; ++p)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(*p)) : std::isdigit(static_cast<unsigned char>(*p))))
            wellFormed = false;
    // Cleared so a stale ERANGE from an earlier call is not read as overflow.
    errno = 0;
    long value = wellFormed ? std::strtol(digits, nullptr, base) : 0;
    if (!wellFormed || errno == ERANGE) throw UsageError(what + " " + quoted(text) + " is not a number");
    // strtol saw only the digits; the sign is applied here, before the range check.
    if (negative) value = -value;
    // Checked after the sign, so "-5" against 0 to 10 is out of range rather than not a number.
    if (value < min || value > max)
        throw UsageError(what + " " + quoted(text) + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    return value;
}

// The end pointer must reach the end, so "1.5x" fails; empty text and a leading blank, which
// strtod would skip, are refused; words such as inf or nan parse but fail isfinite.
double Invocation::decimalNumber(const std::string& text, const std::string& what, double min, double max) const {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) ||
        std::isblank(static_cast<unsigned char>(text[0])))
        throw UsageError(what + " " + quoted(text) + " is not a number");
    if (value < min || value > max) {
        char range[64];
        // %g keeps the limits short in the message: 0 and 100 rather than 0.000000 and 100.000000.
        std::snprintf(range, sizeof range, " is out of range (%g to %g)", min, max);
        throw UsageError(what + " " + quoted(text) + range);
    }
    return value;
}

// Only a given option is parsed; the fallback is returned without a range check.
long Invocation::integerOption(const std::string& option, long fallback, long min, long max) const {
    return has(option) ? integer(value(option), "--" + option, min, max) : fallback;
}

// Takes the range from the limits table's row for rule, so the check and the {name} ranges in help
// texts come from the same row.
long Invocation::integer(const std::string& text, const std::string& what, korvane_rule rule) const {
    const korvane_limit& row = korvane_limitOf(rule);
    return integer(text, what, row.min, row.max);
}

double Invocation::decimalNumber(const std::string& text, const std::string& what, korvane_rule rule) const {
    const korvane_limit& row = korvane_limitOf(rule);
    return decimalNumber(text, what, static_cast<double>(row.min), static_cast<double>(row.max));
}

long Invocation::integerOption(const std::string& option, long fallback, korvane_rule rule) const {
    return has(option) ? integer(value(option), "--" + option, rule) : fallback;
}

// Joins the row's listed values, e.g. 300 and 600 with " " give "300 600"; a row with no values
// gives an empty string.
std::string listed(const korvane_limit& rule, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < rule.valueCount; ++i) text += (i ? separator : "") + std::to_string(rule.values[i]);
    return text;
}

// Replaces each {name} in a help text with that limits row's range, e.g. a hexadecimal row from 3
// to 0x77 becomes "0x03 to 0x77"; a '{' with no later '}' is copied as it stands. An unknown name
// aborts the program the moment such a text is expanded.
std::string withLimits(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const char* end = *p == '{' ? std::strchr(p, '}') : nullptr;
        if (!end) {
            out += *p;
            continue;
        }
        const std::string name(p + 1, end);
        const korvane_limit* row = nullptr;
        for (const korvane_limit& r : korvane_limits)
            if (name == r.name) row = &r;
        if (!row) {
            std::fprintf(stderr, "korvane: no rule '%s' for a help text\n", name.c_str());
            std::abort();
        }
        char range[64];
        if (row->notation == korvane_notation::hexadecimal)
            std::snprintf(range, sizeof range, "0x%02lx to 0x%02lx", row->min, row->max);
        else
            std::snprintf(range, sizeof range, "%ld to %ld", row->min, row->max);
        out += range;
        // p stops on the '}' and the loop's ++p moves past it.
        p = end;
    }
    return out;
}

// Each operand from firstOperand on is one byte or a run of whole bytes: "d" gives 0d, "0x0d0a"
// gives 0d 0a, and an odd length above one, as "abc", is refused.
std::vector<unsigned char> Invocation::hexBytes(size_t firstOperand) const {
    std::vector<unsigned char> out;
    for (size_t i = firstOperand; i < operands.size(); ++i) {
        std::string digits = operands[i];
        // size > 2, so a bare "0x" is kept whole and fails the digit check below.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
        bool wellFormed = !digits.empty() && (digits.size() == 1 || digits.size() % 2 == 0);
        for (char c : digits) wellFormed = wellFormed && std::isxdigit(static_cast<unsigned char>(c));
        if (!wellFormed) throw UsageError("byte " + quoted(operands[i]) + " is not hexadecimal");
        if (digits.size() == 1) digits.insert(0, "0");
        for (size_t p = 0; p < digits.size(); p += 2)
            out.push_back(static_cast<unsigned char>(std::strtol(digits.substr(p, 2).c_str(), nullptr, 16)));
    }
    return out;
}

// Takes the level row's numbers or its two words, matched exactly, so case matters; the result is
// the row's max or min.
int Invocation::onOff(const std::string& text, const std::string& what) const {
    const korvane_limit& level = korvane_limitOf(korvane_rule::level);
    const std::string low = std::to_string(level.min), high = std::to_string(level.max);
    if (text == high || text == level.maxWord) return static_cast<int>(level.max);
    if (text == low || text == level.minWord) return static_cast<int>(level.min);
    throw UsageError(what + " " + quoted(text) + " is not " + low + ", " + high + ", " + level.maxWord + " or " +
                     level.minWord);
}

std::string Invocation::i2cDevice() const { return value("device", "/dev/i2c-1"); }

// A negative fallback makes --address required; otherwise it is the default, and a given value is
// checked against the i2cAddress row.
int Invocation::i2cAddress(int fallback) const {
    if (fallback < 0 && !has("address")) throw UsageError("--address is required");
    return static_cast<int>(integerOption("address", fallback, korvane_rule::i2cAddress));
}

// Keeps only the first line and drops a trailing CR, so a file with CR LF endings yields the bare
// password; false when the file cannot be opened or has no line at all.
bool passwordFromFile(const std::string& path, std::string& line) {
    std::ifstream file(path);
    if (!file || !std::getline(file, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// --password-file takes precedence over the environment variable; a variable that is set but empty
// yields an empty password.
std::string password(const Invocation& in, const char* variable) {
    if (in.has("password-file")) {
        const std::string path = in.value("password-file");
        std::string line;
        if (!passwordFromFile(path, line)) throw UsageError("cannot read a password from '" + path + "'");
        return line;
    }
    const char* fromEnvironment = std::getenv(variable);
    if (!fromEnvironment) throw UsageError(std::string("no password: set ") + variable + " or give --password-file");
    return fromEnvironment;
}

}  // namespace korvane_tool
