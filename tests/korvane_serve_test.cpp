// korvane serve as a whole process on the virtual board: every error of a
// configuration as FILE:LINE:COLUMN, the configurations that pass, and the
// running service without a broker: rules, kept states, the notify protocol.
// (With a broker: korvane_serve_linux_test.)
#include <gtest/gtest.h>

#include "support/child.h"
#include "support/process.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Checked {
    korvane_test::ProcessResult result;
    std::string path;
};

// Writes text to a fresh file and checks it; the trace must stay empty: a
// check touches no device.
Checked check(const std::string& text) {
    static int count = 0;
    Checked run;
    run.path = korvane_test::temporaryPath("serve" + std::to_string(count++) + ".toml");
    std::ofstream(run.path) << text;
    const std::string trace = run.path + ".trace";
    run.result = korvane_test::run({KORVANE_TOOL_VIRTUAL, "serve", "--check", run.path},
                                   {"KORVANE_VIRTUAL_TRACE=" + trace, "KORVANE_VIRTUAL_SHOW=0"});
    EXPECT_EQ(korvane_test::readFile(trace), "");
    EXPECT_EQ(run.result.out, "");
    return run;
}

void expectValid(const std::string& text) {
    const Checked run = check(text);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
}

TEST(KorvaneServe, TheGreenhouseExamplePasses) {
    SCOPED_TRACE("examples/serve/greenhouse.toml");
    expectValid(korvane_test::readFile(KORVANE_SOURCE_DIR "/examples/serve/greenhouse.toml"));
}

TEST(KorvaneServe, EveryEntityKindPasses) {
    expectValid(R"(
[mqtt]
server = "broker.local"
topic = "house"
user = "board"
password_file = "/etc/korvane/mqtt.password"
tls = true
ca_file = "/etc/korvane/ca.pem"
client_id = "house-1"

[mail]
server = "mail.example.org"
port = 587
security = "starttls"
login = "board"
password_file = "/etc/korvane/mail.password"
from = "board@example.org"
to = ["me@example.org", "you@example.org"]

[[sensor]]
name = "soil"
type = "adc"
input = 8
reference = 3300
every = "1m"

[[sensor]]
name = "supply"
type = "onchip-adc"
channel = 3
every = "500ms"

[[relay]]
name = "pump"
relay = 8
address = 0x21
read_only = true

[[relay]]
name = "valve"
relay = 8                     # relay 8 of the board at 0x20, not at 0x21

[[input]]
name = "button"
pin = "gpiochip0:5"
edge = "falling"

[[output]]
name = "lamp"
pin = "LED1"
restore = "on"

[[dac]]
name = "heater"
channel = 3

[[pwm]]
name = "fan-speed"
clock = 4

[[lcd]]
name = "message"
line = 4
address = 0x22

[[dogm]]
name = "front"
line = 2
rs_pin = 15

[[rule]]
name = "watering"
when = "soil < 1200"
then = "pump on"
min_on = "30s"
min_off = "5m"

[[rule]]
name = "light"
when = "button == on"
then = "lamp on"

[[alert]]
name = "dry"
when = "soil <= 800"
queue = "/var/spool/korvane"
subject = "The soil is dry"
)");
    // An empty configuration is one with nothing to do.
    expectValid("");
}

// "[a.a.a...]": a table nested levels deep, as short as it can be written.
std::string nestedTables(size_t levels) {
    std::string text = "[a";
    for (size_t i = 1; i < levels; ++i) text += ".a";
    return text + "]\n";
}

TEST(KorvaneServe, EveryErrorIsToldWithItsPlace) {
    const struct {
        std::string text;
        std::vector<std::string> errors;  // after "FILE:"
    } cases[] = {
        // The parser's own: the first error stops it.
        {"[board\n", {"1:7: Error while parsing table header: expected ']', saw '\\n'"}},
        {"[board]\nname = \"a\"\nname = \"b\"\n", {"3:8: Error while parsing key-value pair: cannot redefine existing string 'name'"}},
        // A header without a key: the parser's check, not its assertion, in every build.
        {"[:relay]]\nname = \"fan\"\n",
         {"1:2: Error while parsing key: expected bare key starting character or string delimiter, saw ':'"}},
        // The length is bounded: the deepest nesting within it leaves the stack whole (ASan too).
        {std::string(16 * 1024 + 1, '#'), {"1:1: the configuration is longer than 16384 bytes"}},
        {nestedTables(8191), {"1:2: unknown table 'a'"}},
        // Unknown tables and keys, wrong shapes and types.
        {"[boards]\nname = \"x\"\n[[sensors]]\n", {"1:2: unknown table 'boards'", "3:3: unknown table 'sensors'"}},
        {"[board]\nname = \"gh1\"\ncolour = \"red\"\n", {"3:1: unknown key 'colour' in [board]"}},
        {"[pwm]\nname = \"p\"\n[[log]]\nfile = \"x\"\n",
         {"1:2: 'pwm' must be an array of tables: [[pwm]]", "3:3: 'log' must be a table: [log]"}},
        {"[mqtt]\nserver = \"h\"\ntopic = 5\nhome_assistant = \"yes\"\n",
         {"3:9: 'topic' must be a string, not an integer", "4:18: 'home_assistant' must be a boolean, not a string"}},
        {"[[relay]]\nname = \"fan\"\nrelay = \"3\"\n", {"3:9: 'relay' must be an integer, not a string"}},
        {"[[relay]]\nname = \"fan\"\n", {"1:1: [[relay]] has no 'relay'"}},
        // Out of range, per the limits table.
        {"[[relay]]\nname = \"fan\"\nrelay = 9\n", {"3:9: 'relay' 9 is out of range (1 to 8)"}},
        {"[[sensor]]\nname = \"air\"\ntype = \"lm75\"\naddress = 0x80\n",
         {"4:11: 'address' 0x80 is out of range (0x03 to 0x7f)"}},
        {"[[sensor]]\nname = \"soil\"\ntype = \"adc\"\ninput = 0\nreference = 3000\n",
         {"4:9: 'input' 0 is out of range (1 to 8)", "5:13: 'reference' 3000 is not 2500 or 3300"}},
        {"[[sensor]]\nname = \"v\"\ntype = \"onchip-adc\"\nchannel = 4\naddress = 0x48\n",
         {"4:11: 'channel' 4 is out of range (0 to 3)", "5:11: 'address' does not apply to a sensor of type onchip-adc"}},
        {"[[sensor]]\nname = \"h\"\ntype = \"sht31\"\n", {"3:8: 'type' 'sht31' is not lm75, adc or onchip-adc"}},
        {"[[dac]]\nname = \"d\"\nchannel = 4\n[[pwm]]\nname = \"p\"\nclock = 0\n",
         {"3:11: 'channel' 4 is out of range (0 to 3)", "6:9: 'clock' 0 is out of range (1 to 4)"}},
        {"[[lcd]]\nname = \"l\"\nline = 5\n[[dogm]]\nname = \"d\"\nline = 3\n",
         {"3:8: 'line' 5 is out of range (1 to 4)", "6:8: 'line' 3 is out of range (1 to 2)"}},
        {"[[input]]\nname = \"i\"\npin = 1024\n", {"3:7: 'pin' 1024 is out of range (0 to 1023)"}},
        {"[[relay]]\nname = \"r\"\nrelay = 1\naddress = -9223372036854775808\n",
         {"4:11: 'address' -0x8000000000000000 is out of range (0x03 to 0x7f)"}},
        {"[mqtt]\nserver = \"h:0\"\ntopic = \"t\"\n", {"2:10: 'server' 'h:0': the port is not 1 to 65535"}},
        // Durations.
        {"[[input]]\nname = \"i\"\npin = 3\ndebounce = \"20 ms\"\n[[sensor]]\nname = \"s\"\ntype = \"lm75\"\nevery = \"0s\"\n",
         {"4:12: 'debounce' '20 ms' is not a duration: a whole number and ms, s, m or h, as \"2s\"",
          "8:9: 'every' must be longer than 0"}},
        {"[[sensor]]\nname = \"s\"\ntype = \"lm75\"\nevery = \"1.5s\"\n",
         {"4:9: 'every' '1.5s' is not a duration: a whole number and ms, s, m or h, as \"2s\""}},
        // Names and what two entities cannot share.
        {"[[relay]]\nname = \"fan\"\nrelay = 1\n[[output]]\nname = \"fan\"\npin = 3\n",
         {"4:1: name 'fan' is taken already by relay 'fan' (line 1)"}},
        {"[[relay]]\nname = \"my fan\"\nrelay = 1\n", {"2:8: 'name' 'my fan' may hold only letters, digits, '_' and '-'"}},
        {"[[relay]]\nname = \"a\"\nrelay = 3\n[[relay]]\nname = \"b\"\nrelay = 3\n",
         {"4:1: relay 3 is taken already by relay 'a' (line 1)"}},
        {"[[input]]\nname = \"a\"\npin = 16\n[[output]]\nname = \"b\"\npin = 16\n[[dogm]]\nname = \"d\"\nline = 1\nrs_pin = 16\n",
         {"4:1: pin 16 is taken already by input 'a' (line 1)", "7:1: pin 16 (RS) is taken already by input 'a' (line 1)"}},
        {"[[pwm]]\nname = \"a\"\n[[pwm]]\nname = \"b\"\n", {"3:1: the PWM is taken already by pwm 'a' (line 1)"}},
        // Rules and alerts: expressions, and the entities they name.
        {"[[relay]]\nname = \"fan\"\nrelay = 1\n[[rule]]\nname = \"r\"\nwhen = \"air > 30\"\nthen = \"fan on\"\n",
         {"6:8: 'when' 'air > 30' names no entity 'air'"}},
        {"[[sensor]]\nname = \"air\"\ntype = \"lm75\"\n[[rule]]\nname = \"r\"\nwhen = \"air >> 30\"\nuntil = \"air <\"\n"
         "then = \"air on\"\n",
         {"6:8: 'when' 'air >> 30': '> 30' is not a number", "7:9: 'until' 'air <' is not NAME OP VALUE, OP one of > < >= <= == !=",
          "8:8: 'then' 'air on': sensor 'air' is not switched; a rule switches a relay or an output"}},
        {"[[input]]\nname = \"door\"\npin = 1\n[[output]]\nname = \"o\"\npin = 2\n[[rule]]\nname = \"r\"\nwhen = \"door > 1\"\n"
         "then = \"o sideways\"\n[[rule]]\nname = \"r\"\nwhen = \"door == on\"\nthen = \"lamp off\"\n",
         {"9:8: 'when' 'door > 1': input 'door' is compared with == or != to on or off", "10:8: 'then' 'o sideways' is not NAME on|off",
          "12:8: [[rule]] name 'r' is taken already (line 7)", "14:8: 'then' 'lamp off' names no entity 'lamp'"}},
        {"[[dac]]\nname = \"d\"\nchannel = 0\n[[alert]]\nname = \"a\"\nwhen = \"d > 1\"\nfor = \"5x\"\n",
         {"4:1: [[alert]] has no 'queue'", "6:8: 'when' 'd > 1': dac 'd' has no reading; a condition reads a sensor, an input, a relay or an output",
          "7:7: 'for' '5x' is not a duration: a whole number and ms, s, m or h, as \"2s\""}},
        // Settings that need another.
        {"[mqtt]\nserver = \"h\"\ntopic = \"t\"\nca_file = \"ca.pem\"\npassword_file = \"p\"\n",
         {"1:1: ca_file and no_verify need tls = true", "5:17: 'password_file' needs 'user'"}},
        {"[mail]\nserver = \"s\"\nfrom = \"a@b\"\n", {"1:1: [mail] has no 'login'", "1:1: [mail] has no 'to'"}},
        {"[[relay]]\nname = \"status\"\nrelay = 1\n",
         {"2:8: 'name' 'status' is taken: PREFIX/BOARD/status is the board's availability"}},
        // One address, one chip: a relay board and an LCD module cannot
        // share 0x20, relays of one board can.
        {"[[relay]]\nname = \"a\"\nrelay = 1\n[[relay]]\nname = \"b\"\nrelay = 2\n[[lcd]]\nname = \"c\"\nline = 1\n"
         "[[sensor]]\nname = \"t\"\ntype = \"lm75\"\naddress = 0x20\nevery = \"1s\"\n",
         {"7:1: /dev/i2c-1@0x20 is the relay board of relay 'a' (line 1): the LCD module cannot share its address",
          "10:1: /dev/i2c-1@0x20 is the relay board of relay 'a' (line 1): an LM75 cannot share its address"}},
        // Letters outside a string: the parse errors they are (toml++ 3.3.0
        // took some of them for unreachable).
        {"a = \u00e9\n", {"1:5: Error while parsing value: could not determine value type"}},
        {"[a\u00e9]\n", {"1:3: Error while parsing table header: expected ']', saw '\u00e9'"}},
        {"\u0400 = 1\n", {"1:1: Error while parsing root table: expected keys, tables, whitespace or comments, saw '\u0400'"}},
        // A row of the log: the time and 15 readings.
        {[] {
             std::string sixteen;
             for (int i = 1; i <= 16; ++i)
                 sixteen += "[[sensor]]\nname = \"t" + std::to_string(i) + "\"\ntype = \"lm75\"\naddress = " +
                            std::to_string(0x40 + i) + "\n";
             return sixteen;
         }(),
         {"61:1: more than 15 sensors: a row of the log holds 15 readings"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        const Checked run = check(c.text);
        std::string expected;
        for (const std::string& e : c.errors) expected += run.path + ":" + e + "\n";
        EXPECT_EQ(run.result.err, expected);
        EXPECT_EQ(run.result.status, 2);
    }
}

TEST(KorvaneServe, AConfigurationWithErrorsIsNotRun) {
    const std::string path = korvane_test::temporaryPath("refused.toml");
    std::ofstream(path) << "[board]\nname = \"a b\"\n";
    const auto run = korvane_test::run({KORVANE_TOOL_VIRTUAL, "serve", path}, {"KORVANE_VIRTUAL_SHOW=0"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, path + ":2:8: 'name' 'a b' may hold only letters, digits, '_' and '-'\n");
    const auto missing = korvane_test::run({KORVANE_TOOL_VIRTUAL, "serve", "--check", path + ".none"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("korvane serve: cannot read '" + path + ".none'\n", 0), 0u) << missing.err;
}

// A service running in a folder of its own, its output in a file.
class Running {
public:
    Running(const std::string& name, const std::string& config, const std::string& board,
            std::vector<std::string> env = {})
        : dir(korvane_test::temporaryPath(name)) {
        ::mkdir(dir.c_str(), 0700);
        write(config);
        env.push_back("KORVANE_VIRTUAL=" + board);
        env.push_back("KORVANE_VIRTUAL_SHOW=0");
        start(env);
    }
    void write(const std::string& config) { std::ofstream(dir + "/serve.toml") << config; }
    void start(const std::vector<std::string>& env) {
        child.reset();
        // The program reads and writes its files where it runs.
        const std::unique_ptr<char, void (*)(void*)> here(::get_current_dir_name(), std::free);
        if (!here || ::chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
        child.reset(new korvane_test::Child({KORVANE_TOOL_VIRTUAL, "serve", "serve.toml"}, dir + "/err.txt", env));
        if (!here || ::chdir(here.get()) != 0) ADD_FAILURE() << "chdir back";
    }
    std::string err() const { return korvane_test::readFile(dir + "/err.txt"); }
    std::string file(const std::string& name) const { return korvane_test::readFile(dir + "/" + name); }
    bool told(const std::string& text) const {
        return korvane_test::eventually([&] { return err().find(text) != std::string::npos; });
    }
    const std::string dir;
    std::unique_ptr<korvane_test::Child> child;
};

const char kGreenhouse[] = R"([board]
name = "gh1"

[log]
file = "greenhouse.csv"

[[sensor]]
name = "air"
type = "lm75"
address = 0x4f
every = "200ms"

[[relay]]
name = "fan"
relay = 3
restore = "RESTORE"

[[rule]]
name = "cooling"
when = "air > 30"
until = "air < 28"
then = "fan on"
)";

std::string greenhouse(const std::string& restore, const std::string& more = "") {
    std::string text = kGreenhouse;
    text.replace(text.find("RESTORE"), 7, restore);
    return text + more;
}

// A broker that is not there changes nothing for the rules: the fan starts
// above 30 and stops below 28 (hysteresis), and the readings wait in the
// file.
TEST(KorvaneServe, RulesActLocallyWhateverTheBrokerDoes) {
    // A port nothing listens on: the broker is down from the start.
    const std::string mqtt = "\n[mqtt]\nserver = \"127.0.0.1:9\"\ntopic = \"greenhouse\"\nhome_assistant = true\n";
    Running serve("rules", greenhouse("off", mqtt), "lm75 1 0x4f 204 248@1s 232@2s 216@3s");
    ASSERT_TRUE(serve.told("korvane serve: rule cooling starts: fan on\n")) << serve.err();
    EXPECT_NE(serve.file("gh1.state").find("relay\tfan\tON\n"), std::string::npos);
    // 29 degrees at 2 s is above until's 28: still on.
    ASSERT_TRUE(serve.told("korvane serve: rule cooling ends: fan off\n")) << serve.err();
    EXPECT_NE(serve.file("gh1.state").find("relay\tfan\tOFF\n"), std::string::npos);
    // The outage from the start is told once the first tries had their time.
    EXPECT_TRUE(serve.told("korvane serve: the broker 127.0.0.1:9 is not reached after 10 s; readings wait in "
                           "greenhouse.csv, rules go on\n"))
        << serve.err();
    EXPECT_EQ(serve.child->stop(SIGTERM), 0);
    const std::string csv = serve.file("greenhouse.csv");
    EXPECT_EQ(csv.rfind("\"time\";\"air\";\r\n", 0), 0u) << csv;
    for (const char* value : {"\"25.500\"", "\"31.000\"", "\"29.000\"", "\"27.000\""})
        EXPECT_NE(csv.find(value), std::string::npos) << value;
    // The start, the end, and nothing said in between of 29 degrees.
    const std::string err = serve.err();
    EXPECT_EQ(err.find("rule cooling", err.find("rule cooling ends") + 1), std::string::npos) << err;
}

// After a SIGKILL the relay comes back as `restore` says: off, on, or as it
// was (kept in BOARD.state, replaced whole at every change).
TEST(KorvaneServe, AfterAKillTheRelayComesBackAsRestoreSays) {
    const struct {
        const char* restore;
        const char* after;
    } cases[] = {{"last", "ON"}, {"off", "OFF"}, {"on", "ON"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restore);
        Running serve(std::string("restore-") + c.restore, greenhouse(c.restore), "lm75 1 0x4f 248");
        ASSERT_TRUE(serve.told("rule cooling starts: fan on")) << serve.err();
        ASSERT_TRUE(korvane_test::eventually([&] { return serve.file("gh1.state").find("fan\tON") != std::string::npos; }));
        EXPECT_EQ(serve.child->stop(SIGKILL), 128 + SIGKILL);
        // Cool now: the rule stays quiet and the relay is what restore made it.
        serve.write(greenhouse(c.restore));
        std::remove((serve.dir + "/err.txt").c_str());
        serve.start({"KORVANE_VIRTUAL=lm75 1 0x4f 40", "KORVANE_VIRTUAL_SHOW=0"});
        ASSERT_TRUE(serve.told("korvane serve: running")) << serve.err();
        EXPECT_NE(serve.file("gh1.state").find(std::string("relay\tfan\t") + c.after + "\n"), std::string::npos)
            << serve.file("gh1.state");
        EXPECT_EQ(serve.child->stop(SIGTERM), 0);
    }
}

// The notify protocol as systemd speaks it: READY=1 once running, WATCHDOG=1
// at half the period asked for, RELOADING=1 then READY=1 around a SIGHUP (a
// configuration with errors refused, the running one kept), STOPPING=1 at
// SIGTERM.
TEST(KorvaneServe, SpeaksTheNotifyProtocolAndReloadsOnHangUp) {
    const std::string socketPath = korvane_test::temporaryPath("notify.sock");
    ::unlink(socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string heard;
    auto hear = [&](const std::string& what) {
        return korvane_test::eventually([&] {
            char buffer[512];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) heard += std::string(buffer, n) + "|";
            return heard.find(what) != std::string::npos;
        });
    };
    Running serve("notify", greenhouse("off"), "lm75 1 0x4f 204",
                  {"NOTIFY_SOCKET=" + socketPath, "WATCHDOG_USEC=200000"});
    EXPECT_TRUE(hear("READY=1")) << heard;
    EXPECT_TRUE(hear("WATCHDOG=1")) << heard;
    heard.clear();
    serve.write("[board]\nname = 5\n");
    serve.child->signal(SIGHUP);
    EXPECT_TRUE(hear("RELOADING=1|READY=1")) << heard;
    EXPECT_TRUE(serve.told("serve.toml:2:8: 'name' must be a string, not an integer\n"
                           "korvane serve: serve.toml not reloaded: 1 error; the running configuration stays\n"))
        << serve.err();
    serve.write(greenhouse("off") + "\n[[relay]]\nname = \"pump\"\nrelay = 4\n");
    heard.clear();
    serve.child->signal(SIGHUP);
    EXPECT_TRUE(hear("RELOADING=1|READY=1")) << heard;
    EXPECT_TRUE(serve.told("korvane serve: running serve.toml: 3 entities")) << serve.err();
    EXPECT_EQ(serve.child->stop(SIGTERM), 0);
    EXPECT_TRUE(hear("STOPPING=1")) << heard;
    ::close(fd);
}

}  // namespace
