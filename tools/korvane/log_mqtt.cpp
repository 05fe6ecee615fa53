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

// The rows of the CSV file from an offset on (common/csv_replay.h).
class RowReader {
public:
    // in is declared before rows, so the stream is open before CsvRowReader is built on it at the
    // given offset.
    RowReader(const std::string& file, long long offset) : in(file, std::ios::binary), rows(in, offset) {}
    korvane_common::CsvRead next() { return rows.next(); }
    long long offset() const { return rows.offset(); }

private:
    std::ifstream in;
    korvane_common::CsvRowReader rows;
};

// What korvane log's sources are.
RowTopics::Source logSource(const std::string& source) {
    if (source == "temp") return {"\u00b0C", "temperature", 0};
    return {"mV", "voltage", 0};
}

void checkTopicPart(const std::string& text, const std::string& what, bool slashes) {
    // The + and # wildcards are never allowed. The prefix may contain / to span topic levels, but
    // the board name may not, since it is a single level.
    if (text.empty() || text.find_first_of(slashes ? "+#" : "+#/") != std::string::npos)
        throw UsageError(what + " '" + text + "' is empty or has " + (slashes ? "+ or #" : "+, # or /"));
}

}  // namespace

// The field is returned bare only when it looks like a JSON number. It may contain only -, digits
// and dots, strtod must consume all of it, and there must be no range error. "21.500" stays bare,
// "1e3" and "1.2.3" are quoted, and "" gives null.
std::string jsonValue(const std::string& field) {
    if (field.empty()) return "null";
    char* end = nullptr;
    errno = 0;
    std::strtod(field.c_str(), &end);
    const bool plain = field.find_first_not_of("-0123456789.") == std::string::npos;
    if (plain && errno == 0 && end && *end == '\0') return field;
    return jsonString(field);
}

std::string homeAssistantId(const std::string& text) {
    std::string id;
    // Every character other than a letter, digit or - becomes _, so "adc:3" gives "adc_3".
    for (char c : text) id += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
    return id;
}

std::string hostName() {
    char name[256] = {};
    // Reading one byte less than the buffer keeps a NUL even if the name is cut. A failed call or
    // an empty name gives "board".
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "board";
    return name;
}

std::vector<OptionDef> logMqttOptions(std::vector<OptionDef> more) {
    return mqttOptions(std::move(more));
}

// ---------------------------------------------------------------- the engine

struct RowPublisher::Row {
    long seq;
    long long end;   // offset after the row
    // A row leaves the front of the queue once waiting reaches 0.
    size_t waiting;  // messages not yet acknowledged
};

struct RowPublisher::State {
    // acked is the last row fully acknowledged and the file offset after it. next is where reading
    // continues. rows holds published rows in file order, and inFlight maps message id to row seq.
    long ackedSeq = 0;
    long long ackedOffset = 0;
    long nextSeq = 0;
    long long nextOffset = 0;
    std::deque<Row> rows;
    std::map<int, long> inFlight;
    // Set when a publish is refused. It stops further reading until rewind() clears it.
    bool stuck = false;
};

RowPublisher::RowPublisher(korvane_mqtt& client, const std::string& csvFile, RowTopics topics)
    : client(client), file(csvFile), ackedFile(csvFile + ".acked"), topics(std::move(topics)), state(new State) {}

RowPublisher::~RowPublisher() = default;

// Reads the header and the resume point from the .acked file before anything is published.
void RowPublisher::begin() { readHeaderAndOffset(); }

void RowPublisher::readHeaderAndOffset() {
    RowReader reader(file, 0);
    const korvane_common::CsvRead header = reader.next();
    // headerRefused limits the complaint to once, although fill() calls this again while sources
    // stay empty.
    if (header.kind == korvane_common::CsvRead::refused && !headerRefused) {
        std::fprintf(stderr, "%s: the header of %s is not a CSV row (%s); no row is published\n",
                     topics.program.c_str(), file.c_str(), header.why.c_str());
        headerRefused = true;
    }
    // A torn, refused or empty header leaves sources empty, and fill() tries again later.
    if (header.kind != korvane_common::CsvRead::whole || header.fields.empty()) return;
    sources.assign(header.fields.begin() + 1, header.fields.end());
    const long long headerEnd = reader.offset();
    std::ifstream acked(ackedFile), csv(file, std::ios::binary);
    // readAcked takes the saved place from the .acked file, together with the CSV and the header's
    // end offset. Both counters start there with nothing in flight.
    const korvane_common::CsvAcked place = korvane_common::readAcked(acked, csv, headerEnd);
    state->ackedSeq = state->nextSeq = place.seq;
    state->nextOffset = state->ackedOffset = place.offset;
}

void RowPublisher::handle(const korvane_mqtt::Events& events) {
    // Discovery configs are published on every connect and whenever Home Assistant reports online,
    // so they are there after either side restarts.
    if (events.connects > 0 && topics.discovery) announceToHomeAssistant();
    for (const auto& m : events.messages)
        if (topics.discovery && m.first == kHomeAssistantStatus && m.second == "online") announceToHomeAssistant();
    acknowledge(events.acknowledged);
}

void RowPublisher::announceToHomeAssistant() {
    const std::string board = topics.board;
    for (const auto& source : sources) {
        // Board and source are each made into ids, so board "b1" and source "adc:3" give b1_adc_3.
        const std::string id = homeAssistantId(board) + "_" + homeAssistantId(source);
        const RowTopics::Source kind = topics.describe(source);
        std::string config = "{\"name\": " + jsonString(source) + ", \"unique_id\": " + jsonString("korvane_" + id) +
                             ", \"state_topic\": " + jsonString(topics.prefix + "/" + board + "/" + source) +
                             ", \"value_template\": \"{{ value_json.value }}\", \"unit_of_measurement\": " +
                             jsonString(kind.unit) + ", \"device_class\": " + jsonString(kind.deviceClass) +
                             ", \"state_class\": \"measurement\", ";
        if (kind.expireAfter > 0) config += "\"expire_after\": " + std::to_string(kind.expireAfter) + ", ";
        config += "\"availability_topic\": " + jsonString(topics.statusTopic()) + ", \"device\": {\"identifiers\": [" +
                  jsonString("korvane_" + homeAssistantId(board)) + "], \"name\": " + jsonString(board) + "}}";
        // The config is sent at QoS 1 and retained.
        client.publish("homeassistant/sensor/korvane_" + id + "/config", config, 1, true);
    }
}

// Ids not in inFlight, such as discovery or status messages, are skipped. Rows are popped only
// from the front, so acked advances over a contiguous prefix. If row 5 is acknowledged before row
// 4, both count only once row 4 is.
void RowPublisher::acknowledge(const std::vector<int>& ids) {
    State& s = *state;
    for (int id : ids) {
        auto found = s.inFlight.find(id);
        if (found == s.inFlight.end()) continue;
        for (Row& row : s.rows)
            if (row.seq == found->second && row.waiting > 0) --row.waiting;
        s.inFlight.erase(found);
    }
    bool moved = false;
    while (!s.rows.empty() && s.rows.front().waiting == 0) {
        s.ackedSeq = s.rows.front().seq;
        s.ackedOffset = s.rows.front().end;
        s.rows.pop_front();
        moved = true;
    }
    // The .acked file is rewritten only when the acknowledged place moved.
    if (moved) saveAcked();
}

// Replaced whole (written beside, synced, renamed over, the folder synced):
// a crash or power cut leaves the old or the new one. A file that cannot be
// written costs repeats after a restart, no rows.
void RowPublisher::saveAcked() {
    korvane_common::replaceFile<korvane_common::SystemFiles>(
        ackedFile, ackedFile + ".new", korvane_common::ackedText({state->ackedSeq, state->ackedOffset}));
}

void RowPublisher::fill() {
    State& s = *state;
    // Returns early when nothing was written since the last read and the file's end was reached.
    if (!grew && atEnd) return;
    grew = false;
    if (s.stuck) return;
    // A new file gets its header with its first row: the sources are known
    // from then on.
    if (sources.empty()) {
        readHeaderAndOffset();
        if (sources.empty()) return;
        if (topics.discovery) announceToHomeAssistant();
    }
    RowReader reader(file, s.nextOffset);
    bool end = false;
    // At most kWindow messages wait for acknowledgement. Reading pauses once that many are in
    // flight.
    while (s.inFlight.size() < kWindow) {
        const korvane_common::CsvRead read = reader.next();
        if (read.kind == korvane_common::CsvRead::torn) {  // no row, or one still being written
            end = true;
            break;
        }
        const long seq = s.nextSeq + 1;
        Row row{seq, reader.offset(), 0};
        const bool whole = read.kind == korvane_common::CsvRead::whole;
        // A refused row still gets a seq and a Row with waiting 0, so the acknowledged offset
        // passes over it.
        if (!whole)
            std::fprintf(stderr, "%s: row %ld of %s is not a CSV row (%s); not published\n", topics.program.c_str(),
                         seq, file.c_str(), read.why.c_str());
        const std::vector<std::string>& fields = read.fields;
        const std::string time = fields.empty() ? "" : fields[0];
        for (size_t i = 0; whole && i < sources.size(); ++i) {
            // Missing trailing fields count as empty.
            const std::string value = i + 1 < fields.size() ? fields[i + 1] : "";
            if (value.empty() && topics.skipEmpty) continue;
            const std::string payload = "{\"time\": " + jsonString(time) + ", \"value\": " + jsonValue(value) +
                                        ", \"unit\": " + jsonString(topics.describe(sources[i]).unit) +
                                        ", \"seq\": " + std::to_string(seq) + "}";
            const int id = client.publish(topics.prefix + "/" + topics.board + "/" + sources[i], payload, 1, true);
            // The failed message still counts in waiting, so this row never pops and the
            // acknowledged place stops before it.
            if (id < 0) {
                // Never acknowledged in this run: the row and those after
                // it stay for the next; the owner tells why.
                ++row.waiting;
                s.stuck = true;
                continue;
            }
            s.inFlight[id] = seq;
            ++row.waiting;
        }
        s.rows.push_back(row);
        s.nextSeq = seq;
        s.nextOffset = reader.offset();
        // Reading stops at the row whose publish failed.
        if (s.stuck) break;
    }
    // Once stuck, fill() returns early until rewind() clears it.
    atEnd = end || s.stuck;
    if (!end) grew = true;  // the window was full: more to read
    // Rows without a message to wait for are done at once.
    acknowledge({});
}

void RowPublisher::rewind() {
    // Everything in flight is forgotten and reading restarts after the last acknowledged row. Rows
    // after that may be published twice, with the same seq.
    State& s = *state;
    s.rows.clear();
    s.inFlight.clear();
    s.stuck = false;
    s.nextSeq = s.ackedSeq;
    s.nextOffset = s.ackedOffset;
    grew = true;
    atEnd = false;
}

// True only when no growth is pending, no row waits for acknowledgement and the end of the file
// was reached.
bool RowPublisher::drained() const { return !grew && state->rows.empty() && atEnd; }

long RowPublisher::rowsLeft() {
    // Counts every non-torn row after the acknowledged offset, refused ones included.
    RowReader reader(file, state->ackedOffset);
    long left = 0;
    while (reader.next().kind != korvane_common::CsvRead::torn) ++left;
    return left;
}

// ---------------------------------------------------------------- korvane log --mqtt

// The engine on a thread of its own, beside the log's loop.
class LogPublisher::Worker {
public:
    // client is declared before publisher, so the reference passed to publisher names an already
    // constructed client.
    Worker(const Invocation& in, const std::string& csvFile) : publisher(client, csvFile, topicsOf(in)) {
        // The same number of seconds bounds the first connect attempt and the wait in finish().
        waitSeconds = in.integerOption("mqtt-wait", 10, 1, 86400);
        where = configureMqtt(in, client);
        // Both are retained on the status topic: "offline" as the last will, "online" on connect.
        client.setWill(statusTopic(), "offline", 1, true);
        client.setBirth(statusTopic(), "online", 1, true);
    }

    ~Worker() { stopThread(); }

    static RowTopics topicsOf(const Invocation& in) {
        RowTopics topics;
        topics.program = "korvane log";
        topics.prefix = in.value("topic");
        if (topics.prefix.empty()) throw UsageError("--mqtt needs --topic PREFIX");
        checkTopicPart(topics.prefix, "topic prefix", true);
        topics.board = in.has("board") ? in.value("board") : hostName();
        checkTopicPart(topics.board, "board name", false);
        topics.discovery = in.has("ha-discovery");
        topics.describe = logSource;
        return topics;
    }

    std::string statusTopic() const { return publisher.names().statusTopic(); }

    int start(const Invocation& in) {
        // The header is read before connecting. A connection that simply is not reached yet is not
        // fatal, and rows wait in the file. Only a refusal fails.
        publisher.begin();
        if (client.connect(static_cast<int>(waitSeconds * 1000)) < 0) {
            if (client.refused()) return failed(in, client, "connect");
            std::fprintf(stderr, "korvane log: %s not reached yet (%s); rows wait in %s\n", where.c_str(),
                         client.getErrorCause(), publisher.fileName().c_str());
        }
        if (publisher.names().discovery) client.subscribe(kHomeAssistantStatus);
        // The thread starts only after the subscription is requested.
        thread = std::thread([this] { loop(); });
        return 0;
    }

    void fileGrew() {
        // Only a flag is set under the lock. The worker thread does the reading.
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
            // The wait ends when the loop reports drained or when the deadline passes.
            drainedWake.wait_until(lock, deadline, [this] { return drained; });
        }
        // The thread is joined before this thread uses client, so the client is never used by two
        // threads at once.
        stopThread();
        // A clean goodbye sends no last will: say it ourselves.
        const int id = client.publish(statusTopic(), "offline", 1, true);
        // Waits up to 20 polls of 100 ms each for the broker to acknowledge "offline".
        for (int i = 0; id > 0 && i < 20; ++i) {
            bool done = false;
            for (int a : client.events(100).acknowledged) done = done || a == id;
            if (done) break;
        }
        client.disconnect();
        // Rows that were sent but not acknowledged count as left, because the count starts from
        // the acknowledged offset.
        return publisher.rowsLeft();
    }

    std::string cause() { return client.fail() ? client.getErrorCause() : ""; }
    const std::string& fileName() const { return publisher.fileName(); }

private:
    void loop() {
        // The lock guards only the flags. It is released around the client and publisher calls, so
        // fileGrew() and finish() never wait on the network.
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            lock.unlock();
            publisher.handle(client.events(50));
            lock.lock();
            // grew: a row written since the last read is still to be sent.
            const bool more = grew;
            grew = false;
            lock.unlock();
            if (more) publisher.fileGrew();
            publisher.fill();
            lock.lock();
            // drained is reported only while finishing and only when no new growth arrived after
            // this pass read the flag.
            if (finishing && !grew && publisher.drained()) {
                drained = true;
                drainedWake.notify_all();
            }
        }
    }

    void stopThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        // The thread is joined at most once. A second call, from the destructor after finish(),
        // finds it not joinable.
        if (thread.joinable()) thread.join();
    }

    korvane_mqtt client;
    RowPublisher publisher;
    long waitSeconds = 10;
    std::string where;

    std::mutex mutex;
    std::condition_variable drainedWake;
    // Starts true so that the first pass reads whatever the file already holds.
    bool grew = true;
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
    // Any row left unacknowledged is reported as a failure, with the client's error cause if there
    // is one.
    if (left == 0) return 0;
    return in.failure("publish", std::to_string(left) + " rows not acknowledged; they stay in " + worker->fileName() +
                                     " and are sent on the next run",
                      worker->cause());
}

}  // namespace korvane_tool
