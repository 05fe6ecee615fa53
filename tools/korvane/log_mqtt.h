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

#include <functional>
#include <memory>
#include <vector>
#include <string>

namespace korvane_tool {

// What a row publisher sends where: the topics' prefix and board name, and
// for each column of the file its unit and, for Home Assistant, how long a
// reading stays valid.
struct RowTopics {
    std::string program;       // "korvane log": the start of its messages
    std::string prefix;        // states at PREFIX/BOARD/SOURCE
    std::string board;
    bool discovery = false;    // announce the sources to Home Assistant
    // An empty field is not published (serve: a sensor not read in that
    // row), instead of as null (korvane log: a failed reading).
    bool skipEmpty = false;
    // A source's unit, its Home Assistant device class and (0: not said)
    // the seconds after which Home Assistant takes it for unavailable when
    // nothing came.
    struct Source {
        std::string unit;
        std::string deviceClass;
        long expireAfter = 0;
    };
    std::function<Source(const std::string& name)> describe;
    std::string statusTopic() const { return prefix + "/" + board + "/status"; }
};

// The engine of --mqtt: the rows of the CSV file not yet acknowledged, read
// from the file, published on client, acknowledged into FILE.acked. It keeps
// no thread: its owner calls it from one thread, the one that publishes.
class RowPublisher {
public:
    RowPublisher(korvane_mqtt& client, const std::string& csvFile, RowTopics topics);
    ~RowPublisher();
    RowPublisher(const RowPublisher&) = delete;
    RowPublisher& operator=(const RowPublisher&) = delete;

    // Reads the header and FILE.acked; before the first connect.
    void begin();
    // What the network thread saw: connects (discovery again), acknowledged
    // ids, "online" of Home Assistant (discovery again).
    void handle(const korvane_mqtt::Events& events);
    // The file has a new row.
    void fileGrew() { grew = true; }
    // The link is gone with what was in flight: the next fill() starts
    // after the last row acknowledged.
    void rewind();
    // Publishes the rows after the last one sent while the window has room.
    void fill();
    // Every row read from the file is sent and acknowledged.
    bool drained() const;
    // Rows in the file after the last acknowledged one.
    long rowsLeft();
    // Home Assistant's discovery of the sources.
    void announceToHomeAssistant();
    const std::string& fileName() const { return file; }
    const RowTopics& names() const { return topics; }

private:
    struct Row;
    struct State;
    void readHeaderAndOffset();
    void acknowledge(const std::vector<int>& ids);
    void saveAcked();

    korvane_mqtt& client;
    const std::string file;
    const std::string ackedFile;
    const RowTopics topics;
    std::vector<std::string> sources;
    bool headerRefused = false;  // and told
    bool grew = true;
    bool atEnd = false;
    std::unique_ptr<State> state;
};

// The home of the program's own topic texts.
const char* const kHomeAssistantStatus = "homeassistant/status";
// A name Home Assistant takes in ids: letters, digits, '_' and '-'.
std::string homeAssistantId(const std::string& text);
// The host's name, the board's name when none is given.
std::string hostName();
// A number as JSON takes it, else a string; an empty field is null.
std::string jsonValue(const std::string& field);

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
