// The korvane command: what every subcommand shares.
//
// A subcommand is a Command: its name, its help text and its own options; the
// shared parser (options.cpp) turns the command line into an Invocation, the
// subcommand validates every value it needs before it touches a device, then
// drives the library's classes and leaves its results in the Invocation's
// Output. Results and failures are printed in one place (output.cpp).
#pragma once

#include "korvane.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane_tool {

// A command line the subcommand cannot take: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An option beyond --help and --json: long name, short letter (0: long form
// only), whether it takes a value.
struct OptionDef {
    const char* name;
    char letter;
    bool takesValue;
};

// The I2C device options of the module subcommands (-d/--device,
// -a/--address) followed by more of the subcommand's own. A function, not a
// global, so that other files' Command objects can be built from it in any
// order of static initialisation.
std::vector<OptionDef> i2cOptions(std::vector<OptionDef> more = {});

// Results in the order they were added: plain, one value a line, or as one
// JSON object.
class Output {
public:
    void number(const std::string& key, long value);
    // A number already formatted (e.g. "25.125").
    void decimal(const std::string& key, const std::string& formatted);
    void text(const std::string& key, const std::string& value);
    // Text as it was received: plain, its bytes with one line end after them,
    // a line end of its own (a last LF) being that one; JSON as text().
    void received(const std::string& key, const std::string& value);
    // Plain: as plainList(); JSON: an array of strings.
    void texts(const std::string& key, const std::vector<std::string>& values);
    // Plain: two hex digits a byte, blank-separated; JSON: an array of numbers.
    void bytes(const std::string& key, const std::vector<unsigned char>& value);
    void print(bool json) const;
    // A list of result sets: plain, one line per set (its values between two
    // blanks); JSON, an array of objects.
    void objects(const std::string& key, const std::vector<Output>& rows);
    bool empty() const { return items.empty(); }
    // The results went out already, one line an event (gpio watch).
    void streamed() { wasStreamed = true; }

private:
    struct Item {
        std::string key;
        std::string plain;
        std::string json;
    };
    std::vector<Item> items;
    bool wasStreamed = false;
};

class Invocation;

struct Command {
    const char* name;
    const char* summary;          // one line in `korvane help`
    const char* help;             // what `korvane <name> --help` prints
    std::vector<OptionDef> options;
    int (*run)(Invocation&);      // exit status; throws UsageError
};

// One subcommand's command line, parsed, with checked conversions: each throws
// UsageError naming what was wrong.
class Invocation {
public:
    Invocation(const Command& command, int argc, char** argv);

    const Command& command;
    bool json = false;
    bool help = false;
    std::vector<std::string> operands;
    Output out;

    bool has(const std::string& option) const;
    // The last value given for the option, or fallback.
    std::string value(const std::string& option, const std::string& fallback = "") const;
    // Every value given for a repeatable option, in order.
    std::vector<std::string> values(const std::string& option) const;

    // The operands must number between min and max.
    void expectOperands(size_t min, size_t max) const;
    // Operand i (which expectOperands made sure of).
    const std::string& operand(size_t i) const { return operands.at(i); }

    // The first operand names an action out of the given ones; returns it.
    std::string action(const std::vector<std::string>& actions) const;

    // Decimal, or hexadecimal after 0x; the whole text must be the number.
    long integer(const std::string& text, const std::string& what, long min, long max) const;
    double decimalNumber(const std::string& text, const std::string& what, double min, double max) const;
    // Option value through integer(), fallback when the option is absent.
    long integerOption(const std::string& option, long fallback, long min, long max) const;
    // The same three for a value of the board: the range is the library's
    // row of the rule (korvane/limits.h). A row that lists its values is
    // checked against the range only; the caller tells the rest (takes()).
    long integer(const std::string& text, const std::string& what, korvane_rule rule) const;
    double decimalNumber(const std::string& text, const std::string& what, korvane_rule rule) const;
    long integerOption(const std::string& option, long fallback, korvane_rule rule) const;
    // One or more bytes: "9f", "0x9f" or a run of pairs "9f0102".
    std::vector<unsigned char> hexBytes(size_t firstOperand) const;
    // 0/1, off/on (the level rule's values and words): as 0 or 1.
    int onOff(const std::string& text, const std::string& what) const;

    // The I2C device and slave address (-d, -a) of a module subcommand.
    std::string i2cDevice() const;
    int i2cAddress(int fallback) const;  // fallback -1: the option is required

    // Prints a failure on standard error and gives exit status 1:
    // "korvane CMD: ACTION failed: MESSAGE (CAUSE)". The message is the
    // class's own text, the cause says why; either may be empty.
    int failure(const std::string& action, const std::string& message, const std::string& cause = "") const;

private:
    std::map<std::string, std::vector<std::string>> given;
};

// The one way a device failure is told: the action, the object's message and
// the cause it knows (the failed call, its path and the system's reason).
template <class Device>
int failed(const Invocation& invocation, Device& device, const std::string& action) {
    return invocation.failure(action, device.getErrorMessage(), device.getErrorCause());
}

// The values a rule lists, e.g. "2500 or 3300" with the separator " or ".
std::string listed(const korvane_limit& rule, const std::string& separator);
// A help text with each {rule} (a rule's name, as korvane_rule spells it)
// replaced by the values its row takes, "1 to 8" or "0x03 to 0x7f", so a
// range is written once, in the table. An unknown name is a fault of the
// text and stops the program.
std::string withLimits(const char* text);

// Prints a usage error (with the hint to --help) and gives exit status 2.
int usageFailure(const std::string& command, const std::string& message);

// text as a JSON string, in double quotes, escaped.
std::string jsonString(const std::string& text);

// Texts on one plain line, separated by commas: each as it is, or as a JSON
// string when it is empty, "-", or holds a blank, a comma, a quote, a
// backslash or a control character, so the line can be split again; "-"
// when there are none.
std::string plainList(const std::vector<std::string>& values);

// A password, never from the command line, where every user of the board
// could read it: the first line of --password-file, else the environment
// variable named. UsageError when neither gives one.
std::string password(const Invocation& in, const char* variable);
// The first line of a password file (a CR before its end dropped) into
// line; false when the file cannot be read.
bool passwordFromFile(const std::string& path, std::string& line);

// Every subcommand, in the order `korvane help` lists them.
const std::vector<const Command*>& commands();

extern const Command gpioCommand, spiCommand, i2cCommand, tempCommand, adcCommand, ioCommand,
    relayCommand, lcdCommand, dogmCommand, stepCommand, dacCommand, onchipAdcCommand, pwmCommand,
    serialCommand, mailCommand, logCommand, publishCommand, serveCommand;

}  // namespace korvane_tool
