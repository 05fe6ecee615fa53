// The MQTT publisher against a real broker: korvane publish, korvane log
// --mqtt (its rows, replay after outages and restarts, the last will, Home
// Assistant), refusals, a fleet of virtual boards, and korvane_mqtt itself.
#include "korvane.h"
#include "common/csv_format.h"
#include "support/mqtt_broker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>

using korvane_test::Broker;
using korvane_test::Child;
using korvane_test::eventually;
using korvane_test::readFile;
using korvane_test::Subscriber;
using korvane_test::temporaryPath;

namespace {

class Mqtt : public ::testing::Test {
protected:
    void SetUp() override {
        if (!KORVANE_MQTT_BUILT) GTEST_SKIP() << "built without MQTT (KORVANE_MQTT=OFF)";
    }
};

std::string server(int port) { return "127.0.0.1:" + std::to_string(port); }

// The virtual board's LM75 reading raw (0x4f), 8 bits a degree as the
// temperature register's upper byte.
std::string boardWithTemperature(int degrees) { return "KORVANE_VIRTUAL=lm75 1 0x4f " + std::to_string(degrees * 8); }

// A log on the virtual board, in the background.
std::unique_ptr<Child> logInBackground(const std::vector<std::string>& args, const std::string& out, int degrees = 25) {
    std::vector<std::string> argv{KORVANE_TOOL_VIRTUAL, "log"};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::unique_ptr<Child>(new Child(argv, out, {boardWithTemperature(degrees)}));
}

korvane_test::ProcessResult logRun(const std::vector<std::string>& args, const std::string& more = "") {
    std::vector<std::string> argv{KORVANE_TOOL_VIRTUAL, "log"};
    argv.insert(argv.end(), args.begin(), args.end());
    return korvane_test::run(argv, {boardWithTemperature(25) + more});
}

// Row sequence numbers of one topic's messages, in arrival order.
std::vector<long> sequence(const std::vector<std::string>& messages, const std::string& topic) {
    static const std::regex seq("\"seq\": ([0-9]+)\\}$");
    std::vector<long> out;
    std::smatch m;
    for (const auto& line : messages)
        if (line.rfind(topic + " ", 0) == 0 && std::regex_search(line, m, seq)) out.push_back(std::stol(m[1]));
    return out;
}

// Whether every row from first to last has arrived, in whatever order.
bool hasEveryRow(const std::vector<long>& seen, long first, long last) {
    const std::set<long> had(seen.begin(), seen.end());
    for (long s = first; s <= last; ++s)
        if (!had.count(s)) return false;
    return true;
}

// Every row from first to last arrived, first arrivals in order (repeats of
// earlier rows are allowed: delivery is at least once).
void expectEveryRowInOrder(const std::vector<long>& seen, long first, long last) {
    std::vector<long> firsts;
    std::set<long> had;
    for (long s : seen)
        if (had.insert(s).second) firsts.push_back(s);
    std::vector<long> want;
    for (long s = first; s <= last; ++s) want.push_back(s);
    EXPECT_EQ(firsts, want);
}

long rowsIn(const std::string& csv) { return static_cast<long>(korvane_test::linesOf(csv).size()) - 1; }

// FILE.acked: "SEQ OFFSET".
long acknowledgedRow(const std::string& csv) {
    std::ifstream in(csv + ".acked");
    long seq = 0;
    in >> seq;
    return seq;
}

TEST_F(Mqtt, PublishGoesToTheTopicAndRetainedValuesStay) {
    Broker broker;
    Subscriber live(broker, "t/#");
    struct Case {
        std::vector<std::string> options;
        std::string topic, value;
        bool retained;
    } cases[] = {
        {{"-q", "1", "--retain"}, "t/kept", "21.5", true},
        {{"-q", "0", "--retain"}, "t/kept0", "{\"a\": 1}", true},
        {{"-q", "1"}, "t/passing", "x y", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        std::vector<std::string> argv{KORVANE_TOOL, "publish", "--mqtt", server(broker.plain), "--json"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {c.topic, c.value});
        const auto published = korvane_test::run(argv);
        ASSERT_EQ(published.status, 0) << published.err;
        EXPECT_EQ(published.out, "{\"topic\": \"" + c.topic + "\", \"qos\": " + c.options[1] +
                                     ", \"bytes\": " + std::to_string(c.value.size()) + "}\n");
        // Sent is not delivered (QoS 0 is not even acknowledged): once the
        // live subscriber has it, the broker has taken it in.
        const std::string message = c.topic + " " + c.value;
        ASSERT_TRUE(eventually([&] {
            const std::vector<std::string> got = live.messages();
            return std::find(got.begin(), got.end(), message) != got.end();
        }));
        // A subscriber that comes later gets the retained value only.
        Subscriber later(broker, c.topic);
        EXPECT_EQ(later.messages(), c.retained ? std::vector<std::string>{message} : std::vector<std::string>{});
    }
    live.sync();
    EXPECT_EQ(live.messages(), (std::vector<std::string>{"t/kept 21.5", "t/kept0 {\"a\": 1}", "t/passing x y"}));
}

TEST_F(Mqtt, LogPublishesEachSourceAsJsonWithTheRowNumberAndKeepsTheAcknowledgedRow) {
    Broker broker;
    Subscriber fleet(broker, "fleet/#");
    const std::string csv = temporaryPath("rows.csv");
    const auto run = logRun({"-f", csv, "-n", "3", "--mqtt", server(broker.plain), "-t", "fleet", "-B", "b7",
                             "temp", "adc:1"},
                             "; i2c 1 0x48 nack");
    ASSERT_EQ(run.status, 1) << run.err;  // no ADC module on this board: an empty field
    fleet.sync();
    const std::vector<std::string> got = fleet.messages();
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.front(), "fleet/b7/status online");
    EXPECT_EQ(got.back(), "fleet/b7/status offline");
    const std::string time = "\\{\"time\": \"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\", ";
    for (int row = 1; row <= 3; ++row) {
        SCOPED_TRACE(row);
        const std::string seq = ", \"seq\": " + std::to_string(row) + "\\}";
        EXPECT_TRUE(std::regex_match(got[2 * row - 1],
                                     std::regex("fleet/b7/temp " + time + "\"value\": 25.000, \"unit\": \"\u00b0C\"" + seq)))
            << got[2 * row - 1];
        EXPECT_TRUE(std::regex_match(got[2 * row],
                                     std::regex("fleet/b7/adc:1 " + time + "\"value\": null, \"unit\": \"mV\"" + seq)))
            << got[2 * row];
    }
    const std::string size = std::to_string(readFile(csv).size());
    EXPECT_EQ(readFile(csv + ".acked"), "3 " + size + "\n");
    // The values stay retained for whoever subscribes later.
    Subscriber later(broker, "fleet/b7/temp");
    const std::vector<std::string> kept = later.messages();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find("\"seq\": 3}"), std::string::npos) << kept[0];
}

TEST_F(Mqtt, LongRunningLogAnswersHomeAssistantAndLeavesItsLastWillWhenKilled) {
    Broker broker;
    Subscriber watch(broker, "#");
    const std::string csv = temporaryPath("forever.csv");
    const std::string output = temporaryPath("forever.out");
    auto log = logInBackground({"-f", csv, "--forever", "--mqtt", server(broker.plain), "-t", "site", "-B", "b1",
                                "--ha-discovery", "temp"},
                               output);
    ASSERT_TRUE(eventually([&] { return acknowledgedRow(csv) > 0; })) << readFile(output);
    const std::string config = "homeassistant/sensor/korvane_b1_temp/config";
    auto configs = [&] {
        long n = 0;
        for (const auto& m : watch.messages()) n += m.rfind(config + " ", 0) == 0;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return configs() == 1; }));
    korvane_test::run({"mosquitto_pub", "-p", std::to_string(broker.plain), "-t", "homeassistant/status", "-m",
                       "online"});
    EXPECT_TRUE(eventually([&] { return configs() == 2; }));
    for (const auto& m : watch.messages()) {
        if (m.rfind(config, 0) != 0) continue;
        EXPECT_NE(m.find("\"state_topic\": \"site/b1/temp\", \"value_template\": \"{{ value_json.value }}\", "
                         "\"unit_of_measurement\": \"\u00b0C\""),
                  std::string::npos)
            << m;
    }

    EXPECT_EQ(log->stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(eventually([&] {
        const auto got = watch.messages();
        return !got.empty() && got.back() == "site/b1/status offline";
    }));
    const auto got = watch.messages();
    EXPECT_EQ(std::count(got.begin(), got.end(), "site/b1/status online"), 1);
}

TEST_F(Mqtt, PublisherKilledAndRestartedReplaysTheUnacknowledgedRowsFirst) {
    Broker broker;
    Subscriber rows(broker, "p/#");
    const std::string csv = temporaryPath("replay.csv");
    const std::vector<std::string> common{"-f", csv, "--mqtt", server(broker.plain), "-t", "p", "-B", "b", "temp"};
    auto withCount = [&](const std::string& n) {
        std::vector<std::string> args{"-n", n};
        args.insert(args.end(), common.begin(), common.end());
        return args;
    };
    ASSERT_EQ(logRun(withCount("3")).status, 0);
    ASSERT_EQ(acknowledgedRow(csv), 3);
    // Acknowledged is not delivered: the broker, killed without saving, would
    // lose what it had not yet passed on. The subscriber has rows 1 to 3 first.
    ASSERT_TRUE(eventually([&] { return hasEveryRow(sequence(rows.messages(), "p/b/temp"), 1, 3); }));

    // The broker goes away; the next run writes its rows, waits for it and is
    // killed (it waits an hour: however slow the test is to see its rows, it
    // is still waiting then).
    broker.kill();
    std::vector<std::string> waitingArgs{"-W", "3600"};
    for (const std::string& a : withCount("30")) waitingArgs.push_back(a);
    auto waiting = logInBackground(waitingArgs, temporaryPath("replay.out"));
    ASSERT_TRUE(eventually([&] { return rowsIn(csv) == 33; }));
    EXPECT_EQ(waiting->stop(SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(acknowledgedRow(csv), 3);

    broker.start();
    rows.sync();  // back and subscribed again
    const auto restarted = logRun(withCount("5"));
    EXPECT_EQ(restarted.status, 0) << restarted.err;
    rows.sync();
    const std::vector<long> seen = sequence(rows.messages(), "p/b/temp");
    expectEveryRowInOrder(seen, 1, 38);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 1) << "an acknowledged row was sent again";
    EXPECT_EQ(acknowledgedRow(csv), 38);
}

// The rows are read back with the CSV writer's own rules: a field may hold
// the row delimiter, a row that is not one of the writer's is told and
// skipped (it keeps its number, as a line of the file), and the rows go on
// past the first block the reader takes in.
TEST_F(Mqtt, LogReadsTheRowsBackAsTheWriterWroteThem) {
    Broker broker;
    Subscriber rows(broker, "w/#");
    const std::string csv = temporaryPath("written.csv");
    const korvane_common::CsvFormat format;
    std::string text = korvane_common::csvRow({"time", "temp"}, format) +
                       korvane_common::csvRow({"2024-05-01\r\n12:00:00", "20.5"}, format) + "not a row\r\n";
    const long written = 3000;  // about 90 KiB
    for (long seq = 3; seq <= written; ++seq)
        text += korvane_common::csvRow({"2024-05-01 12:00:00", std::to_string(seq).c_str()}, format);
    std::ofstream(csv, std::ios::binary) << text;

    const auto run = logRun({"-f", csv, "-n", "1", "--mqtt", server(broker.plain), "-t", "w", "-B", "b", "temp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("korvane log: row 2 of " + csv +
                           " is not a CSV row (field 1: starts with 'n', not '\"'); not published\n"),
              std::string::npos)
        << run.err;
    rows.sync();
    const std::vector<std::string> got = rows.messages();
    std::vector<long> seen = sequence(got, "w/b/temp");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 0) << "the refused row was published";
    seen.erase(seen.begin());
    expectEveryRowInOrder(seen, 3, written + 1);
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "w/b/temp {\"time\": \"2024-05-01\\u000d\\u000a12:00:00\", \"value\": 20.5, \"unit\": "
                        "\"\u00b0C\", \"seq\": 1}"),
              got.end());
    EXPECT_EQ(acknowledgedRow(csv), written + 1);
}

// The broker goes down with SIGTERM: it saves the rows it acknowledged but
// had not yet passed on to the subscriber. (SIGKILL would lose them, and no
// wait can tell when it has passed on all of them: the run goes on.) The run
// goes in real time, a row a second, until it is stopped: in virtual time it
// could write all its rows before the broker went away.
TEST_F(Mqtt, BrokerKilledAndRestartedMidRunLosesNoRow) {
    Broker broker;
    Subscriber rows(broker, "k/#", "keeper");
    broker.save();  // the subscriber's session survives the restart
    const std::string csv = temporaryPath("outage.csv");
    const std::string output = temporaryPath("outage.out");
    std::vector<std::string> argv{KORVANE_TOOL_VIRTUAL, "log", "-f", csv, "--forever", "-i", "1", "-W", "60",
                                  "--mqtt", server(broker.plain), "-t", "k", "-B", "b", "temp"};
    Child log(argv, output, {boardWithTemperature(25), "KORVANE_VIRTUAL_REALTIME=1"});
    ASSERT_TRUE(eventually([&] { return acknowledgedRow(csv) >= 2; })) << readFile(output);
    broker.stop();
    const long beforeTheOutage = rowsIn(csv);
    // Rows written while the broker is away wait in the file.
    ASSERT_TRUE(eventually([&] { return rowsIn(csv) > beforeTheOutage + 1; })) << readFile(output);
    broker.start();
    const long duringTheOutage = rowsIn(csv);
    ASSERT_TRUE(eventually([&] { return acknowledgedRow(csv) >= duringTheOutage; })) << readFile(output);
    EXPECT_EQ(log.stop(SIGTERM), 0) << readFile(output);
    const long last = rowsIn(csv);
    EXPECT_EQ(acknowledgedRow(csv), last);
    rows.sync();
    expectEveryRowInOrder(sequence(rows.messages(), "k/b/temp"), 1, last);
}

TEST_F(Mqtt, RefusedLoginOrCertificateIsToldAndNothingGoesOut) {
    Broker broker;
    Subscriber all(broker, "#");
    const std::string wrong = temporaryPath("wrong-password");
    std::ofstream(wrong) << "not-secret\n";
    const std::string right = temporaryPath("right-password");
    std::ofstream(right) << "secret\n";
    const std::string ca = broker.certs() + "/ca.pem";
    const std::string stranger = broker.certs() + "/stranger-ca.pem";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    } cases[] = {
        {{"--mqtt", server(broker.login), "-u", "board", "-P", wrong}, 1,
         "korvane publish: connect failed: cannot connect (connect " + server(broker.login) +
             ": the broker refused: Connection Refused: not authorised.)\n"},
        {{"--mqtt", server(broker.login)}, 1, "not authorised"},
        {{"--mqtt", server(broker.tls), "--tls", "-C", stranger}, 1, "TLS handshake failed"},
        {{"--mqtt", "localhost:" + std::to_string(broker.tls), "--tls", "-C", broker.certs() + "/nonexistent.pem"}, 1,
         "CA file '" + broker.certs() + "/nonexistent.pem' cannot be used"},
        {{"--mqtt", server(broker.plain), "--tls", "-C", ca}, 1, "TLS handshake failed"},
        {{"--mqtt", server(broker.login), "-u", "board"}, 2, "no password: set KORVANE_MQTT_PASSWORD"},
        {{"--mqtt", server(broker.plain), "-C", ca}, 2, "--ca-file and --no-verify need --tls"},
        // The right ones get through.
        {{"--mqtt", server(broker.login), "-u", "board", "-P", right}, 0, ""},
        {{"--mqtt", "localhost:" + std::to_string(broker.tls), "--tls", "-C", ca}, 0, ""},
    };
    int delivered = 0;
    for (const Case& c : cases) {
        // -w only bounds a hang: a refusal ends the run at once.
        std::vector<std::string> argv{KORVANE_TOOL, "publish", "-w", "60"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"secret/reading", "42"});
        SCOPED_TRACE(testing::PrintToString(argv));
        const auto run = korvane_test::run(argv);
        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) ++delivered;
        else EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    // A log refused at the start writes no row (the header comes with the first).
    const std::string csv = temporaryPath("refused.csv");
    const auto log = logRun({"-f", csv, "--mqtt", server(broker.tls), "--tls", "-C", stranger, "-t", "x", "temp"});
    EXPECT_EQ(log.status, 1);
    EXPECT_NE(log.err.find("korvane log: connect failed: cannot connect"), std::string::npos) << log.err;
    EXPECT_LT(rowsIn(csv), 1);

    all.sync();
    EXPECT_EQ(all.messages(), std::vector<std::string>(delivered, "secret/reading 42"));
    // Nothing readable reached the broker's plain port from the TLS client.
    EXPECT_EQ(readFile(broker.file("broker.log")).find("secret/reading"), std::string::npos);
}

TEST_F(Mqtt, AFleetOfAHundredVirtualBoardsDeliversEveryRow) {
    Broker broker;
    Subscriber fleet(broker, "fleet/#");
    const int boards = 100, rows = 10;
    std::vector<std::unique_ptr<Child>> logs;
    std::vector<std::string> outputs;
    for (int b = 0; b < boards; ++b) {
        const std::string name = "board" + std::to_string(b);
        outputs.push_back(temporaryPath(name + ".out"));
        logs.push_back(logInBackground({"-f", temporaryPath(name + ".csv"), "-n", std::to_string(rows), "--mqtt",
                                        server(broker.plain), "-t", "fleet", "-B", name, "-W", "60", "temp"},
                                       outputs.back(), b % 50));
    }
    for (int b = 0; b < boards; ++b) EXPECT_EQ(logs[b]->wait(), 0) << readFile(outputs[b]);
    fleet.sync();
    const std::vector<std::string> got = fleet.messages();
    for (int b = 0; b < boards; ++b) {
        SCOPED_TRACE(b);
        const std::string topic = "fleet/board" + std::to_string(b) + "/temp";
        expectEveryRowInOrder(sequence(got, topic), 1, rows);
        char value[32];
        std::snprintf(value, sizeof value, "\"value\": %d.000,", b % 50);
        for (const auto& m : got)
            if (m.rfind(topic + " ", 0) == 0) {
                EXPECT_NE(m.find(value), std::string::npos) << m;
            }
    }
}

// The library on its own: QoS 1 messages published while the broker is
// down go out after the reconnect, and every id is acknowledged once.
TEST_F(Mqtt, QueuedMessagesGoOutAfterTheBrokerReturns) {
    Broker broker;
    Subscriber seen(broker, "q/#", "queue-watcher");
    broker.save();
    korvane_mqtt client;
    client.setServer("127.0.0.1", broker.plain);
    client.setClientId("queue-test");
    ASSERT_EQ(client.connect(10000), 1) << client.getErrorCause();
    std::set<int> waiting;
    auto publish = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            const int id = client.publish("q/n", std::to_string(i), 1, false);
            ASSERT_GT(id, 0) << client.getErrorCause();
            waiting.insert(id);
        }
    };
    auto drain = [&] {
        return eventually([&] {
            for (int id : client.events(50).acknowledged) waiting.erase(id);
            return waiting.empty();
        });
    };
    auto numbers = [&] {
        std::vector<long> out;
        for (const auto& m : seen.messages()) out.push_back(std::strtol(m.c_str() + m.find(' ') + 1, nullptr, 10));
        return out;
    };
    publish(1, 20);
    ASSERT_TRUE(drain());
    // Acknowledged is not delivered: the broker, killed without saving, loses
    // what it has not yet passed on. The subscriber has rows 1 to 20 first.
    ASSERT_TRUE(eventually([&] { return hasEveryRow(numbers(), 1, 20); }));
    broker.kill();
    ASSERT_TRUE(eventually([&] { return !client.events(50).connected; }));
    publish(21, 40);
    EXPECT_EQ(client.publish("q/n", "lost", 0, false), -1);  // QoS 0 has no queue
    EXPECT_FALSE(client.getErrorCause()[0] == '\0');
    broker.start();
    ASSERT_TRUE(drain());
    client.disconnect();
    seen.sync();
    expectEveryRowInOrder(numbers(), 1, 40);
}

}  // namespace
