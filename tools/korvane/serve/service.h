// korvane serve: the board as a service, running one configuration.
//
// One thread, the service's, owns every device, the CSV file, the MQTT
// client's publishing and the kept states; the others only wait and hand
// over what they saw through the inbox: the MQTT client's events, edges of
// the inputs, signals, the mail worker's results. The flow, one direction at
// a time:
//   reading -> CSV file (durable) -> MQTT state (RowPublisher, replayed from
//              FILE.acked after an outage);
//   command -> limits check -> the class's call -> kept state -> MQTT state;
//   edge    -> MQTT state and rules;
//   rule    -> the class's call;
//   alert   -> outbox -> mail (flushed on a thread of its own).
#pragma once

#include "serve/config.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane_serve {

// Runs the configuration read from configFile until SIGTERM or SIGINT (exit
// status 0, after "offline" is said). SIGHUP reads the file again through
// reread: a configuration with errors is told and refused, and the running
// one stays; a good one replaces it, the outputs keeping their states.
int runService(const std::string& configFile, const Config& config,
               const std::function<ConfigReading()>& reread);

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

}  // namespace korvane_serve
