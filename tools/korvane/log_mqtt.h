// korvane log --mqtt: the rows of the CSV file, published to a broker.
//
// The CSV file is the source of truth. A worker thread reads the rows the
// broker has not yet acknowledged from the file, publishes each field as one
// QoS 1 retained message and, as PUBACKs come in, records the last row
// acknowledged without a gap in FILE.acked. After a lost link libmosquitto
// sends the unacknowledged messages again; after a restart the rows after
// the one recorded are read and sent again. Consumers see every row at least
// once, in order, and drop repeats by the row's sequence number.
#pragma once

#include "tool.h"
#include "mqtt_link.h"

#include <memory>
#include <string>

namespace korvane_tool {

class LogPublisher {
public:
    // Reads the options (--mqtt ... --topic, --board, --ha-discovery,
    // --mqtt-wait); throws UsageError.
    LogPublisher(const Invocation& in, const std::string& csvFile);
    ~LogPublisher();
    LogPublisher(const LogPublisher&) = delete;
    LogPublisher& operator=(const LogPublisher&) = delete;

    // Connects and starts the worker once the file has its header. 0, or the
    // exit status after a failure told on standard error: the broker refused
    // the login or its certificate failed the check. A broker not reached yet
    // is only told: rows wait in the file.
    int start();
    // The file has a new row.
    void fileGrew();
    // Waits (up to --mqtt-wait) until every row is acknowledged, then says
    // "offline" and disconnects. 0, or 1 with the rows left told.
    int finish();

    class Worker;

private:
    const Invocation& in;
    std::unique_ptr<Worker> worker;
};

// The options log adds for the broker.
std::vector<OptionDef> logMqttOptions(std::vector<OptionDef> more);

#define KORVANE_LOG_MQTT_TEXT                                                               \
    "With --mqtt each row also goes to an MQTT broker: one message a source to\n"           \
    "PREFIX/BOARD/SOURCE, JSON with time, value, unit and seq (the row's number in\n"      \
    "FILE), QoS 1 and retained; PREFIX/BOARD/status says online, and offline as the\n"     \
    "last will. FILE.acked keeps the last row the broker acknowledged; rows after it\n"    \
    "are sent again, in order, after a lost link or a restart.\n"

#define KORVANE_LOG_MQTT_OPTION_HELP                                                        \
    "  -t, --topic PREFIX         the topics' prefix (needed with --mqtt)\n"                 \
    "  -B, --board NAME           the board's name in the topics (default: host name)\n"  \
    "      --ha-discovery         announce the sources to Home Assistant\n"                 \
    "  -W, --mqtt-wait SECONDS    wait for the broker at the start and for its\n"          \
    "                             acknowledgements at the end (default 10)\n"

}  // namespace korvane_tool
