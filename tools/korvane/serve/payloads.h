// korvane serve: what it reads besides its configuration, each with a
// function entry point that touches no device: the states it kept across a
// restart, and the payloads of the commands it receives.
#pragma once

#include "serve/config.h"

#include <string>
#include <vector>

namespace korvane_serve {

// The states kept across restarts: a relay's or output's level, a DAC's or
// PWM's value, a display line's text, and the discovery topics announced (so
// that the next start can clear those of entities removed). One line each:
// KIND TAB NAME TAB VALUE. Lines that do not parse are skipped: the file is
// replaced whole, so it is whole, but a hand edit is taken as far as it goes.
struct KeptState {
    struct Item {
        std::string kind;
        std::string name;
        std::string value;
    };
    std::vector<Item> items;
    const std::string* find(const std::string& kind, const std::string& name) const;
};
KeptState readKeptState(const std::string& text);
std::string keptStateText(const KeptState& state);

// A command's payload for an entity: the value it sets, checked against the
// limits table, or the reason it is refused. Entity kinds without commands
// refuse everything.
struct Command {
    bool ok = false;
    std::string why;   // when refused
    long level = 0;    // relay, output: 0 or 1
    double number = 0; // dac (a whole number), pwm
    std::string text;  // lcd, dogm: in the display's character set
};
Command parseCommand(const Entity& entity, const std::string& payload);
// The largest command payload taken; longer ones are dropped.
const size_t kLargestCommand = 256;

// UTF-8 to the displays' character ROM: printable ASCII stays (but for '\'
// and '~', which the ROM shows as other signs), the degree sign is the ROM's
// 0xDF, and every other character, or a byte that is not UTF-8, is '?'.
std::string toDisplay(const std::string& text);
// The display's characters back as UTF-8 (the degree sign), for the state.
std::string fromDisplay(const std::string& shown);
// A display line's columns (the limits table's last column, plus one).
size_t columnsOf(const Entity& e);
// Whether an entity has a command topic.
bool takesCommands(const Entity& e);

}  // namespace korvane_serve
