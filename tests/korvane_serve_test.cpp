// korvane serve --check as a whole process on the virtual board: every error
// of a configuration as FILE:LINE:COLUMN, and the configurations that pass.
#include <gtest/gtest.h>

#include "support/process.h"

#include <fstream>
#include <string>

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
name = "status"
line = 4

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

TEST(KorvaneServe, RunningIsRefusedAsOnlyTheCheckIsBuilt) {
    const std::string path = korvane_test::temporaryPath("refused.toml");
    std::ofstream(path) << "";
    const auto run = korvane_test::run({KORVANE_TOOL_VIRTUAL, "serve", path}, {"KORVANE_VIRTUAL_SHOW=0"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "korvane serve: --check is the only mode this build has: korvane serve --check CONFIG\n"
              "Try 'korvane serve --help'.\n");
    const auto missing = korvane_test::run({KORVANE_TOOL_VIRTUAL, "serve", "--check", path + ".none"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("korvane serve: cannot read '" + path + ".none'\n", 0), 0u) << missing.err;
}

}  // namespace
