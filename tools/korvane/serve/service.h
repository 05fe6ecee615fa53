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
#include "serve/payloads.h"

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

}  // namespace korvane_serve
