// korvane log --mqtt: publishing the CSV file's rows (see log_mqtt.h).
#include "log_mqtt.h"

#include "mqtt_link.h"

#include "common/csv_replay.h"
#include "common/durable.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace korvane_tool {

namespace {

// Messages in flight at most: the rest of an outage waits in the file, not in
// memory.
const size_t kWindow = 200;
const char kHomeAssistantStatus[] = "homeassistant/status";

// The rows of the CSV file from an offset on (common/csv_replay.h).
class RowReader {
public:
    RowReader(const std::string& file, long long offset) : in(file, std::ios::binary), rows(in, offset) {}
    korvane_common::CsvRead next() { return rows.next(); }
    long long offset() const { return rows.offset(); }

private:
    std::ifstream in;
    korvane_common::CsvRowReader rows;
};

std::string unitOf(const std::string& source) { return source == "temp" ? "\u00b0C" : "mV"; }

// A number as JSON takes it, else a string; an empty field (a failed
// reading) is null.
std::string jsonValue(const std::string& field) {
    if (field.empty()) return "null";
    char* end = nullptr;
    errno = 0;
    std::strtod(field.c_str(), &end);
    const bool plain = field.find_first_not_of("-0123456789.") == std::string::npos;
    if (plain && errno == 0 && end && *end == '\0') return field;
    return jsonString(field);
}

// A name Home Assistant takes in ids: letters, digits, '_' and '-'.
std::string idOf(const std::string& text) {
    std::string id;
    for (char c : text) id += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
    return id;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "board";
    return name;
}

void checkTopicPart(const std::string& text, const std::string& what, bool slashes) {
    if (text.empty() || text.find_first_of(slashes ? "+#" : "+#/") != std::string::npos)
        throw UsageError(what + " '" + text + "' is empty or has " + (slashes ? "+ or #" : "+, # or /"));
}

}  // namespace

std::vector<OptionDef> logMqttOptions(std::vector<OptionDef> more) {
    return mqttOptions(std::move(more));
}

class LogPublisher::Worker {
public:
    Worker(const Invocation& in, const std::string& csvFile) : file(csvFile), ackedFile(csvFile + ".acked") {
        prefix = in.value("topic");
        if (prefix.empty()) throw UsageError("--mqtt needs --topic PREFIX");
        checkTopicPart(prefix, "topic prefix", true);
        board = in.has("board") ? in.value("board") : hostName();
        checkTopicPart(board, "board name", false);
        discovery = in.has("ha-discovery");
        waitSeconds = in.integerOption("mqtt-wait", 10, 1, 86400);
        where = configureMqtt(in, client);
        client.setWill(statusTopic(), "offline", 1, true);
    }

    ~Worker() { stopThread(); }

    std::string statusTopic() const { return prefix + "/" + board + "/status"; }

    int start(const Invocation& in) {
        readHeaderAndOffset();
        if (client.connect(static_cast<int>(waitSeconds * 1000)) < 0) {
            if (client.refused()) return failed(in, client, "connect");
            std::fprintf(stderr, "korvane log: %s not reached yet (%s); rows wait in %s\n", where.c_str(),
                         client.getErrorCause(), file.c_str());
        }
        if (discovery) client.subscribe(kHomeAssistantStatus);
        thread = std::thread([this] { loop(); });
        return 0;
    }

    void fileGrew() {
        std::lock_guard<std::mutex> lock(mutex);
        grew = true;
    }

    // Rows not acknowledged when the wait ended.
    long finish() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        {
            std::unique_lock<std::mutex> lock(mutex);
            finishing = true;
            grew = true;
            drainedWake.wait_until(lock, deadline, [this] { return drained; });
        }
        stopThread();
        // A clean goodbye sends no last will: say it ourselves.
        const int id = client.publish(statusTopic(), "offline", 1, true);
        for (int i = 0; id > 0 && i < 20; ++i) {
            bool done = false;
            for (int a : client.events(100).acknowledged) done = done || a == id;
            if (done) break;
        }
        client.disconnect();
        return rowsLeft();
    }

    std::string cause() { return client.fail() ? client.getErrorCause() : ""; }
    const std::string& fileName() const { return file; }

private:
    struct Row {
        long seq;
        long long end;  // offset after the row
        size_t waiting; // messages not yet acknowledged
    };

    void readHeaderAndOffset() {
        RowReader reader(file, 0);
        const korvane_common::CsvRead header = reader.next();
        if (header.kind == korvane_common::CsvRead::refused && !headerRefused) {
            std::fprintf(stderr, "korvane log: the header of %s is not a CSV row (%s); no row is published\n",
                         file.c_str(), header.why.c_str());
            headerRefused = true;
        }
        if (header.kind != korvane_common::CsvRead::whole || header.fields.empty()) return;
        sources.assign(header.fields.begin() + 1, header.fields.end());
        const long long headerEnd = reader.offset();
        std::ifstream acked(ackedFile), csv(file, std::ios::binary);
        const korvane_common::CsvAcked place = korvane_common::readAcked(acked, csv, headerEnd);
        ackedSeq = nextSeq = place.seq;
        nextOffset = ackedOffset = place.offset;
    }

    void loop() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            lock.unlock();
            const korvane_mqtt::Events events = client.events(50);
            if (events.connects > 0) announce();
            for (const auto& m : events.messages)
                if (m.first == kHomeAssistantStatus && m.second == "online") announceToHomeAssistant();
            acknowledge(events.acknowledged);
            fill();
            lock.lock();
            // grew: a row written since the last read is still to be sent.
            if (finishing && !grew && rows.empty() && atEnd) {
                drained = true;
                drainedWake.notify_all();
            }
        }
    }

    void announce() {
        client.publish(statusTopic(), "online", 1, true);
        if (discovery) announceToHomeAssistant();
    }

    void announceToHomeAssistant() {
        for (const auto& source : sources) {
            const std::string id = idOf(board) + "_" + idOf(source);
            const std::string unit = unitOf(source);
            std::string config = "{\"name\": " + jsonString(source) + ", \"unique_id\": " + jsonString("korvane_" + id) +
                                 ", \"state_topic\": " + jsonString(prefix + "/" + board + "/" + source) +
                                 ", \"value_template\": \"{{ value_json.value }}\", \"unit_of_measurement\": " +
                                 jsonString(unit) + ", \"device_class\": " +
                                 jsonString(source == "temp" ? "temperature" : "voltage") +
                                 ", \"state_class\": \"measurement\", \"availability_topic\": " +
                                 jsonString(statusTopic()) + ", \"device\": {\"identifiers\": [" +
                                 jsonString("korvane_" + idOf(board)) + "], \"name\": " + jsonString(board) + "}}";
            client.publish("homeassistant/sensor/korvane_" + id + "/config", config, 1, true);
        }
    }

    void acknowledge(const std::vector<int>& ids) {
        for (int id : ids) {
            auto found = inFlight.find(id);
            if (found == inFlight.end()) continue;
            for (Row& row : rows)
                if (row.seq == found->second && row.waiting > 0) --row.waiting;
            inFlight.erase(found);
        }
        bool moved = false;
        while (!rows.empty() && rows.front().waiting == 0) {
            ackedSeq = rows.front().seq;
            ackedOffset = rows.front().end;
            rows.pop_front();
            moved = true;
        }
        if (moved) saveAcked();
    }

    // Replaced whole (written beside, synced, renamed over, the folder
    // synced): a crash or power cut leaves the old or the new one. A file
    // that cannot be written costs repeats after a restart, no rows.
    void saveAcked() {
        korvane_common::replaceFile<korvane_common::SystemFiles>(ackedFile, ackedFile + ".new",
                                                                 korvane_common::ackedText({ackedSeq, ackedOffset}));
    }

    // Publishes the rows after the last one sent while the window has room.
    void fill() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!grew && atEnd) return;
            grew = false;
        }
        if (stuck) return;
        // A new file gets its header with its first row: the sources are
        // known from then on.
        if (sources.empty()) {
            readHeaderAndOffset();
            if (sources.empty()) return;
            if (discovery) announceToHomeAssistant();
        }
        RowReader reader(file, nextOffset);
        bool end = false;
        while (inFlight.size() < kWindow) {
            const korvane_common::CsvRead read = reader.next();
            if (read.kind == korvane_common::CsvRead::torn) {  // no row, or one still being written
                end = true;
                break;
            }
            const long seq = nextSeq + 1;
            Row row{seq, reader.offset(), 0};
            const bool whole = read.kind == korvane_common::CsvRead::whole;
            if (!whole)
                std::fprintf(stderr, "korvane log: row %ld of %s is not a CSV row (%s); not published\n", seq,
                             file.c_str(), read.why.c_str());
            const std::vector<std::string>& fields = read.fields;
            const std::string time = fields.empty() ? "" : fields[0];
            for (size_t i = 0; whole && i < sources.size(); ++i) {
                const std::string value = i + 1 < fields.size() ? fields[i + 1] : "";
                const std::string payload = "{\"time\": " + jsonString(time) + ", \"value\": " + jsonValue(value) +
                                            ", \"unit\": " + jsonString(unitOf(sources[i])) +
                                            ", \"seq\": " + std::to_string(seq) + "}";
                const int id = client.publish(prefix + "/" + board + "/" + sources[i], payload, 1, true);
                if (id < 0) {
                    // Never acknowledged in this run: the row and those after
                    // it stay for the next; finish() tells why.
                    ++row.waiting;
                    stuck = true;
                    continue;
                }
                inFlight[id] = seq;
                ++row.waiting;
            }
            rows.push_back(row);
            nextSeq = seq;
            nextOffset = reader.offset();
            if (stuck) break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        atEnd = end || stuck;
        if (!end) grew = true;  // the window was full: more to read
    }

    long rowsLeft() {
        // Rows in the file after the last acknowledged one.
        RowReader reader(file, ackedOffset);
        long left = 0;
        while (reader.next().kind != korvane_common::CsvRead::torn) ++left;
        return left;
    }

    void stopThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        if (thread.joinable()) thread.join();
    }

    const std::string file;
    const std::string ackedFile;
    std::string prefix;
    std::string board;
    bool discovery = false;
    long waitSeconds = 10;
    std::string where;
    korvane_mqtt client;
    std::vector<std::string> sources;
    bool headerRefused = false;  // and told

    // The worker's own.
    long ackedSeq = 0;
    long long ackedOffset = 0;
    long nextSeq = 0;
    long long nextOffset = 0;
    std::deque<Row> rows;
    std::map<int, long> inFlight;
    bool stuck = false;

    std::mutex mutex;
    std::condition_variable drainedWake;
    bool grew = true;
    bool atEnd = false;
    bool finishing = false;
    bool drained = false;
    bool stopping = false;
    std::thread thread;
};

LogPublisher::LogPublisher(const Invocation& in, const std::string& csvFile)
    : in(in), worker(new Worker(in, csvFile)) {}

LogPublisher::~LogPublisher() = default;

int LogPublisher::start() { return worker->start(in); }

void LogPublisher::fileGrew() { worker->fileGrew(); }

int LogPublisher::finish() {
    const long left = worker->finish();
    if (left == 0) return 0;
    return in.failure("publish", std::to_string(left) + " rows not acknowledged; they stay in " + worker->fileName() +
                                     " and are sent on the next run",
                      worker->cause());
}

}  // namespace korvane_tool
