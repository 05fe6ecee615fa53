// korvane serve as a running process against real peers: Debian's mosquitto
// and a client that treats the board as Home Assistant does
// (tests/serve/ha_client.py: it reads the discovery, sends commands, checks
// the states and announces homeassistant/status). The board is the virtual
// one, in real time; what it holds is read back by the korvane command from
// the board's kept state (KORVANE_VIRTUAL_STATE) once serve has ended.
#include "support/mqtt_broker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using korvane_test::Broker;
using korvane_test::Child;
using korvane_test::eventually;
using korvane_test::linesOf;
using korvane_test::readFile;
using korvane_test::Subscriber;
using korvane_test::temporaryPath;

namespace {

const std::string kPrefix = "greenhouse";

// Whether a line of the file is line, or starts with it when prefix.
bool hasLine(const std::string& path, const std::string& line, bool prefix = false) {
    for (const std::string& l : linesOf(path))
        if (prefix ? l.rfind(line, 0) == 0 : l == line) return true;
    return false;
}

// One board's serve in a folder of its own: its configuration (serve.toml),
// its output (standard output and error; only serve's own lines are
// expected) and the virtual board kept in board.state.
class Board {
public:
    Board(const Broker& broker, const std::string& name, const std::string& entities, const std::string& directives)
        : name(name), directives(directives), dir(temporaryPath("serve-" + name)), port(broker.plain) {
        ::mkdir(dir.c_str(), 0700);
        configure(entities);
    }

    // Writes the configuration: the board, the broker, then the entities.
    void configure(const std::string& entities) const {
        std::ofstream(config()) << "[board]\nname = \"" << name << "\"\n\n[mqtt]\nserver = \"127.0.0.1:" << port
                                << "\"\ntopic = \"" << kPrefix << "\"\nhome_assistant = true\n\n"
                                << entities;
    }

    void start() {
        process.reset(new Child({KORVANE_TOOL_VIRTUAL, "serve", config()}, output(),
                                {"KORVANE_VIRTUAL=" + directives, "KORVANE_VIRTUAL_STATE=" + file("board.state"),
                                 "KORVANE_VIRTUAL_SHOW=0"},
                                dir));
    }
    int stop(int signal) { return process->stop(signal); }
    void signal(int number) { process->signal(number); }

    // Runs a program of the build on the board serve left behind.
    korvane_test::ProcessResult onBoard(const std::vector<std::string>& argv) const {
        return korvane_test::run(argv, {"KORVANE_VIRTUAL=" + directives, "KORVANE_VIRTUAL_STATE=" + file("board.state")});
    }
    korvane_test::ProcessResult command(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{KORVANE_TOOL_VIRTUAL};
        argv.insert(argv.end(), args.begin(), args.end());
        return onBoard(argv);
    }

    std::vector<std::string> lines() const { return linesOf(output()); }
    // Standard error says what happened, a line each, all serve's own (and
    // a configuration's errors as --check writes them); nothing else comes out.
    void expectOnlyItsOwnLines() const {
        for (const std::string& line : lines())
            EXPECT_TRUE(line.rfind("korvane serve: ", 0) == 0 || line.rfind(config() + ":", 0) == 0) << line;
    }

    std::string file(const std::string& leaf) const { return dir + "/" + leaf; }
    std::string config() const { return file("serve.toml"); }
    std::string output() const { return file("serve.out"); }

    const std::string name;
    const std::string directives;

private:
    std::string dir;
    int port;
    std::unique_ptr<Child> process;
};

// The client, running its steps in the background from the moment its
// subscriptions hold: it is started before the serve run it watches, and
// takes only what it sees published live.
class HaClient {
public:
    HaClient(const Broker& broker, const std::vector<std::string>& steps)
        : output(temporaryPath("ha-client-" + std::to_string(++serial()) + ".out")) {
        std::vector<std::string> argv{"/usr/bin/python3", KORVANE_SOURCE_DIR "/tests/serve/ha_client.py",
                                      std::to_string(broker.plain), kPrefix};
        argv.insert(argv.end(), steps.begin(), steps.end());
        process.reset(new Child(argv, output));
        if (!reached("ha_client: subscribed")) ADD_FAILURE() << "the client did not subscribe:\n" << readFile(output);
    }

    // Waits until the client has printed line (a step passed, a wait begun).
    bool reached(const std::string& line) {
        eventually([&] { return hasLine(output, line) || hasLine(output, "ha_client: FAILED", true); });
        return hasLine(output, line);
    }
    // Waits for its end: every check held, or its lines tell which did not.
    void expectPassed() {
        const int status = process->wait();
        EXPECT_EQ(status, 0) << readFile(output);
    }

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::string output;
    std::unique_ptr<Child> process;
};

class KorvaneServeLinux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!KORVANE_MQTT_BUILT) GTEST_SKIP() << "built without MQTT (KORVANE_MQTT=OFF)";
    }
};

std::string example(const Broker& broker) {
    std::string text = readFile(KORVANE_SOURCE_DIR "/examples/serve/greenhouse.toml");
    const std::string server = "127.0.0.1:1883";
    text.replace(text.find(server), server.size(), "127.0.0.1:" + std::to_string(broker.plain));
    return text;
}

// The example as written: the air read every 2 s (25.5 °C, 31 °C
// from 3 s on, 27 °C from 8 s on), the cooling rule switching the fan on
// and off again, the fan switched from Home Assistant, the discovery sent
// again when Home Assistant comes online, and "offline" at a clean stop.
TEST_F(KorvaneServeLinux, TheGreenhouseExampleEndToEnd) {
    Broker broker;
    Board gh1(broker, "gh1", "", "lm75 1 0x4f 204 248@3s 216@8s; i2c 1 0x20 relay; gpio input 16 0");
    std::ofstream(gh1.config()) << example(broker);
    HaClient ha(broker, {"first:gh1", "discover:gh1/air=sensor", "discover:gh1/fan=switch",
                         "discover:gh1/door=binary_sensor", "online:gh1", "state:gh1/door=OFF", "reading:gh1/air=25.5",
                         // the rule: on with the first reading over 30, off with the first under 28
                         "state:gh1/fan=ON", "reading:gh1/air=31", "state:gh1/fan=OFF", "reading:gh1/air=27",
                         "set:gh1/fan=ON", "state:gh1/fan=ON", "set:gh1/fan=OFF", "state:gh1/fan=OFF",
                         "announce", "retained"});
    gh1.start();
    ha.expectPassed();

    Subscriber status(broker, kPrefix + "/gh1/status");
    EXPECT_EQ(gh1.stop(SIGTERM), 0);
    EXPECT_TRUE(eventually([&] {
        status.sync();
        const std::vector<std::string> got = status.messages();
        return !got.empty() && got.back() == kPrefix + "/gh1/status offline";
    }));
    gh1.expectOnlyItsOwnLines();
    EXPECT_TRUE(hasLine(gh1.output(), "korvane serve: running", true)) << readFile(gh1.output());
    EXPECT_NE(readFile(gh1.file("greenhouse.csv")).find("31"), std::string::npos) << "the readings' CSV file";
}

// Every kind of entity that takes commands, as Home Assistant sends them:
// the state comes back, and the board holds what was asked once serve has
// stopped (the korvane command or the board's report reads it). A display
// shows UTF-8 in its character set and its state says what it shows.
TEST_F(KorvaneServeLinux, ACommandForEachKindReachesTheBoard) {
    const struct {
        const char* name;
        const char* table;  // the entity in the configuration
        const char* component;
        const char* payload;
        const char* state;
        std::vector<std::string> read;  // the program that reads the board
        const char* shown;              // in what it prints (standard output or error)
    } kinds[] = {
        {"fan", "[[relay]]\nname = \"fan\"\nrelay = 3\n", "switch", "ON", "ON",
         {KORVANE_TOOL_VIRTUAL, "relay", "read", "3"}, "on\n"},
        {"lamp", "[[output]]\nname = \"lamp\"\npin = 17\n", "switch", "ON", "ON", {KORVANE_TOOL_VIRTUAL, "gpio", "read", "17"},
         "1\n"},
        {"heater", "[[dac]]\nname = \"heater\"\nchannel = 1\n", "number", "1000", "1000",
         {KORVANE_TOOL_VIRTUAL, "dac", "read", "1"}, "1000\n"},
        {"speed", "[[pwm]]\nname = \"speed\"\n", "number", "50", "50", {BOARD_REPORT}, "pwm 7ff"},
        {"banner", "[[lcd]]\nname = \"banner\"\nline = 2\naddress = 0x21\n", "text", "Hello", "Hello",
         {BOARD_REPORT, "lcd", "0x21"}, "|Hello               |"},
        {"front", "[[dogm]]\nname = \"front\"\nline = 2\n", "text", "Gr\u00fcn 20\u00b0C", "Gr?n 20\u00b0C",
         {BOARD_REPORT, "dogm", "11"}, "|Gr?n 20"},
    };
    Broker broker;
    std::string entities;
    std::vector<std::string> steps{"online:gh1"};
    for (const auto& k : kinds) {
        entities += std::string(k.table) + "\n";
        steps.push_back(std::string("discover:gh1/") + k.name + "=" + k.component);
    }
    for (const auto& k : kinds) {
        steps.push_back(std::string("set:gh1/") + k.name + "=" + k.payload);
        steps.push_back(std::string("state:gh1/") + k.name + "=" + k.state);
    }
    Board gh1(broker, "gh1", entities, "i2c 1 0x20 relay; i2c 1 0x21 lcd; dogm 11");
    HaClient ha(broker, steps);
    gh1.start();
    ha.expectPassed();
    EXPECT_EQ(gh1.stop(SIGTERM), 0);
    gh1.expectOnlyItsOwnLines();

    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const korvane_test::ProcessResult board = gh1.onBoard(k.read);
        EXPECT_NE((board.out + board.err).find(k.shown), std::string::npos) << board.out << board.err;
    }
}

// Commands that are not what an entity takes: each refused with one line
// on standard error and the state published again as it was; serve stays up
// (the command after them is done). A command to a read-only entity has no
// topic serve listens to: nothing happens on the board.
TEST_F(KorvaneServeLinux, BadCommandsAreRefusedAndTheStateSentAgain) {
    const struct {
        const char* name;
        std::string payload;  // "flood:SIZE" for a payload of SIZE bytes
        const char* state;    // published again
    } cases[] = {
        {"fan", "on", "OFF"},  // "ON" and "OFF" only, as Home Assistant sends them
        {"fan", "2", "OFF"},
        {"fan", "", "OFF"},
        {"heater", "99999", "1000"},  // over the DAC's 4095
        {"heater", "-1", "1000"},
        {"heater", "12abc", "1000"},
        {"speed", "101", "25"},  // percent
        {"banner", "This text is longer than the line", "Hello"},
        {"banner", "flood:100000", "Hello"},  // over any payload limit
        {"front", "seventeen letters", "Hi"},  // over the 16 columns
    };
    Broker broker;
    Board gh1(broker, "gh1",
              "[[relay]]\nname = \"fan\"\nrelay = 3\n\n[[relay]]\nname = \"pump\"\nrelay = 4\nread_only = true\n\n"
              "[[dac]]\nname = \"heater\"\nchannel = 1\n\n[[pwm]]\nname = \"speed\"\n\n"
              "[[lcd]]\nname = \"banner\"\nline = 1\naddress = 0x21\n\n[[dogm]]\nname = \"front\"\nline = 1\n",
              "i2c 1 0x20 relay; i2c 1 0x21 lcd; dogm 11");
    {
        HaClient ready(broker, {"online:gh1", "discover:gh1/pump=binary_sensor", "state:gh1/fan=OFF",
                                "set:gh1/heater=1000", "state:gh1/heater=1000", "set:gh1/speed=25", "state:gh1/speed=25",
                                "set:gh1/banner=Hello", "state:gh1/banner=Hello", "set:gh1/front=Hi",
                                "state:gh1/front=Hi"});
        gh1.start();
        ready.expectPassed();
    }
    const size_t before = gh1.lines().size();

    std::vector<std::string> steps;
    for (const auto& c : cases) {
        const bool flood = c.payload.rfind("flood:", 0) == 0;
        steps.push_back((flood ? "flood:gh1/" : "set:gh1/") + std::string(c.name) + "=" +
                        (flood ? c.payload.substr(6) : c.payload));
        steps.push_back(std::string("state:gh1/") + c.name + "=" + c.state);
    }
    // The read-only relay, then a command serve answers: by its answer, the
    // first has been passed on too, had serve been listening.
    steps.insert(steps.end(), {"set:gh1/pump=ON", "set:gh1/fan=ON", "state:gh1/fan=ON", "never:gh1/pump=ON"});
    HaClient ha(broker, steps);
    ha.expectPassed();
    const size_t refused = sizeof cases / sizeof cases[0];
    EXPECT_TRUE(eventually([&] { return gh1.lines().size() >= before + refused; }));
    EXPECT_EQ(gh1.lines().size(), before + refused) << readFile(gh1.output());
    EXPECT_EQ(gh1.stop(SIGTERM), 0);
    gh1.expectOnlyItsOwnLines();
    EXPECT_EQ(gh1.command({"relay", "read", "4"}).out, "off\n");
    EXPECT_EQ(gh1.command({"dac", "read", "1"}).out, "1000\n");
}

// The broker goes away and comes back while serve runs: serve says "online"
// again on its own, and commands work again.
TEST_F(KorvaneServeLinux, ABrokerRestartIsLivedThrough) {
    Broker broker;
    Board gh1(broker, "gh1", "[[relay]]\nname = \"fan\"\nrelay = 3\n", "i2c 1 0x20 relay");
    HaClient ha(broker, {"online:gh1", "set:gh1/fan=ON", "state:gh1/fan=ON", "reconnected", "online:gh1",
                         "set:gh1/fan=OFF", "state:gh1/fan=OFF"});
    gh1.start();
    ASSERT_TRUE(ha.reached("ha_client: waiting for a reconnect"));
    broker.stop();
    broker.start();
    ha.expectPassed();
    EXPECT_EQ(gh1.stop(SIGTERM), 0);
    gh1.expectOnlyItsOwnLines();
}

// The example started while the broker is down: the cooling rule switches
// the fan on and off again on its own, and once the broker is there the
// readings taken meanwhile come from the CSV file, after "online" (the
// first message). The client's session outlives the broker's stop, so
// nothing published while it reconnects is lost to it.
TEST_F(KorvaneServeLinux, TheRuleActsWhileTheBrokerIsDown) {
    Broker broker;
    Board gh1(broker, "gh1", "", "lm75 1 0x4f 204 248@3s 216@8s; i2c 1 0x20 relay; gpio input 16 0");
    std::ofstream(gh1.config()) << example(broker);
    HaClient ha(broker, {"reconnected", "first:gh1", "reading:gh1/air=25.5", "reading:gh1/air=31",
                         "reading:gh1/air=27", "state:gh1/fan=OFF"});
    ASSERT_TRUE(ha.reached("ha_client: waiting for a reconnect"));
    broker.stop();
    gh1.start();
    EXPECT_TRUE(eventually([&] { return hasLine(gh1.output(), "korvane serve: rule cooling ends", true); }))
        << readFile(gh1.output());
    EXPECT_TRUE(hasLine(gh1.output(), "korvane serve: rule cooling starts", true)) << readFile(gh1.output());
    broker.start();
    ha.expectPassed();
    EXPECT_EQ(gh1.stop(SIGTERM), 0);
    gh1.expectOnlyItsOwnLines();
}

// SIGKILL, then a start on a board at power-on: the relay comes back as it
// was (restore = "last") and is published so. The entity left out of the
// second configuration has its discovery cleared.
TEST_F(KorvaneServeLinux, KilledAndRestartedTheRelayComesBackAsItWas) {
    Broker broker;
    const std::string fan = "[[relay]]\nname = \"fan\"\nrelay = 3\nrestore = \"last\"\n\n";
    Board gh1(broker, "gh1", fan + "[[relay]]\nname = \"pump\"\nrelay = 4\n", "i2c 1 0x20 relay");
    {
        HaClient ha(broker, {"online:gh1", "discover:gh1/pump=switch", "set:gh1/fan=ON", "state:gh1/fan=ON"});
        gh1.start();
        ha.expectPassed();
    }
    EXPECT_EQ(gh1.stop(SIGKILL), 128 + SIGKILL);
    ::unlink(gh1.file("board.state").c_str());  // the next run on a board at power-on

    gh1.configure(fan);
    HaClient ha(broker, {"online:gh1", "state:gh1/fan=ON", "cleared:gh1/pump=switch"});
    gh1.start();
    ha.expectPassed();
    EXPECT_EQ(gh1.stop(SIGTERM), 0);
    EXPECT_EQ(gh1.command({"relay", "read", "3"}).out, "on\n");
    gh1.expectOnlyItsOwnLines();
}

// SIGHUP reads the configuration again: a good one is taken (its new entity
// discovered), a bad one is refused with its errors and the old one kept.
TEST_F(KorvaneServeLinux, SighupTakesAGoodConfigurationAndKeepsTheOldOneOverABadOne) {
    Broker broker;
    const std::string fan = "[[relay]]\nname = \"fan\"\nrelay = 3\n\n";
    Board gh1(broker, "gh1", fan, "i2c 1 0x20 relay");
    {
        HaClient ha(broker, {"online:gh1", "discover:gh1/fan=switch", "discover:gh1/pump=switch"});
        gh1.start();
        ASSERT_TRUE(ha.reached("ha_client: passed discover:gh1/fan=switch"));
        gh1.configure(fan + "[[relay]]\nname = \"pump\"\nrelay = 4\n");
        gh1.signal(SIGHUP);
        ha.expectPassed();
    }
    gh1.configure(fan + "[[relay]]\nname = \"pump\"\nrelay = 9\n");
    gh1.signal(SIGHUP);
    const std::string error = gh1.config() + ":15:9: 'relay' 9 is out of range (1 to 8)";
    EXPECT_TRUE(eventually([&] {
        for (const std::string& line : gh1.lines())
            if (line.find(error) != std::string::npos) return true;
        return false;
    })) << readFile(gh1.output());
    HaClient ha(broker, {"set:gh1/pump=ON", "state:gh1/pump=ON", "set:gh1/fan=ON", "state:gh1/fan=ON"});
    ha.expectPassed();
    EXPECT_EQ(gh1.stop(SIGTERM), 0);
    EXPECT_EQ(gh1.command({"relay", "read", "4"}).out, "on\n");
    gh1.expectOnlyItsOwnLines();
}

// Fifty boards on one broker: each discovered and online; a command to one
// reaches that one only. Every other board then answers a refused command
// of its own with its state: what the first command would have done to it
// had come before.
TEST_F(KorvaneServeLinux, AFleetOfFiftyBoardsEachDiscoveredEachCommandedAlone) {
    const int boards = 50;
    const std::string chosen = "b17";
    Broker broker;
    std::vector<std::unique_ptr<Board>> fleet;
    std::vector<std::string> steps;
    for (int b = 1; b <= boards; ++b) {
        const std::string name = "b" + std::to_string(b);
        fleet.emplace_back(new Board(broker, name, "[[relay]]\nname = \"fan\"\nrelay = 3\n", "i2c 1 0x20 relay"));
        steps.push_back("discover:" + name + "/fan=switch");
        steps.push_back("online:" + name);
        steps.push_back("state:" + name + "/fan=OFF");
    }
    steps.insert(steps.end(), {"set:" + chosen + "/fan=ON", "state:" + chosen + "/fan=ON"});
    for (int b = 1; b <= boards; ++b) {
        const std::string name = "b" + std::to_string(b);
        if (name == chosen) continue;
        steps.push_back("set:" + name + "/fan=none");
        steps.push_back("state:" + name + "/fan=OFF");
        steps.push_back("never:" + name + "/fan=ON");
    }
    HaClient ha(broker, steps);
    for (auto& board : fleet) board->start();
    ha.expectPassed();
    for (auto& board : fleet) {
        SCOPED_TRACE(board->name);
        EXPECT_EQ(board->stop(SIGTERM), 0);
        EXPECT_EQ(board->command({"relay", "read", "3"}).out, board->name == chosen ? "on\n" : "off\n");
    }
}

}  // namespace
