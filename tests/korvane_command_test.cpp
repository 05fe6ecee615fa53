// The korvane command as whole processes on the virtual board: what each
// subcommand prints, its exit status, the bytes it put on the wire and what
// the displays show at exit.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/trace_order.h"
#include "support/pty.h"
#include "support/scripted_smtp.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using korvane_test::expectInOrder;
using korvane_test::ScriptedSmtp;

// Everything one run of the virtual board's korvane leaves behind, filled in by korvane() below:
// the process result, the trace with descriptor numbers stripped, and the display rows picked out
// of standard error.
struct CommandRun {
    korvane_test::ProcessResult result;
    std::string trace;                 // the whole trace, one line per event, "write(</dev/..."
    std::vector<std::string> display;  // the rows of the display shown at exit
};

// Runs the virtual-board build with args. The board described by setup goes in KORVANE_VIRTUAL and
// the trace goes to a fresh temporary file. The extra env entries are appended after these two,
// and input is fed to standard input. The returned trace is the trace file's text. display holds
// every standard-error line longer than two characters that is framed by '|' at both ends, with
// the frame taken off.
CommandRun korvane(const std::vector<std::string>& args, const std::string& setup = "",
                   const std::vector<std::string>& env = {}, const std::string& input = "") {
    // Counts the calls made in this test process, so each run writes its trace to a file of its
    // own and never reads the trace an earlier run left behind.
    static int count = 0;
    const std::string tracePath = korvane_test::temporaryPath("korvane-trace" + std::to_string(count++));
    std::vector<std::string> argv{KORVANE_TOOL_VIRTUAL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment{"KORVANE_VIRTUAL_TRACE=" + tracePath, "KORVANE_VIRTUAL=" + setup};
    environment.insert(environment.end(), env.begin(), env.end());
    CommandRun run;
    run.result = korvane_test::run(argv, environment, input);
    // Descriptor numbers depend on what the process inherited: left out.
    run.trace = std::regex_replace(korvane_test::readFile(tracePath), std::regex(R"(\(\d+<)"), "(<");
    std::istringstream err(run.result.err);
    for (std::string line; std::getline(err, line);)
        if (line.size() > 2 && line.front() == '|' && line.back() == '|') run.display.push_back(line.substr(1, line.size() - 2));
    return run;
}


// One row of the tables below: the arguments and board setup of a run, and what check() expects of
// it. Several expected trace entries are only parts of a line, such as "SPI_IOC_WR_MODE, [3]) =
// 0".
struct Case {
    std::vector<std::string> args;
    std::string setup;
    std::string out;                   // exactly what standard output holds
    // The exit status. When it is not 0, check() also demands an empty standard output.
    int status;
    std::vector<std::string> trace;    // in order, among the trace lines
    std::string err = "";              // a part of standard error
};

// Runs one case and checks five things: standard output exactly, the status, the trace parts in
// the given order, the expected part of standard error when one is given, and that the virtual
// board logged no protocol violation.
void check(const Case& c) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    // The name appears in any failure, e.g. "temp --raw [lm75 1 0x4f -4]", so rows of the same
    // table can be told apart.
    SCOPED_TRACE(name + "[" + c.setup + "]");
    CommandRun run = korvane(c.args, c.setup);
    EXPECT_EQ(run.result.out, c.out) << run.result.err;
    EXPECT_EQ(run.result.status, c.status) << run.result.err;
    expectInOrder(run.trace, c.trace);
    // An empty err means no standard-error text is checked. Most successful cases rely on this.
    if (!c.err.empty()) {
        EXPECT_NE(run.result.err.find(c.err), std::string::npos) << run.result.err;
    }
    // A failure never prints something that looks like a reading.
    if (c.status != 0) {
        EXPECT_EQ(run.result.out, "");
    }
    // What the command sent, a real chip would take.
    EXPECT_EQ(run.result.err.find("protocol violation"), std::string::npos) << run.result.err;
}

// Each module's subcommand runs on a board set up for that case, and the expected numbers follow
// from the setup. LM75 raw 204 eighths give 204 / 8 = 25.500, 201 gives 25.125, and -4 gives
// -0.500.
TEST(KorvaneCommand, ReadingsAndWritesOfEveryModule) {
    // The ADC figures are raw × reference / 255 rounded down: 128 × 2500 / 255 = 1254.9 prints
    // 1254, and 128 × 3300 / 255 = 1656.5 prints 1656. The on-chip 0x3ff gives 1023 × 3300 / 1024
    // = 3296. A 50 % duty prints 7ff, half of fff rounded down. The step drive of -50 from
    // position 100 sends 50 (00 32), and position 1000 goes out as 03 e8.
    const Case cases[] = {
        // LM75: degrees with three decimals, raw eighths, JSON.
        {{"temp"}, "lm75 1 0x4f 204", "25.500\n", 0,
         {"write(</dev/i2c-1@0x4f>, [00], 1) = 1", "read(</dev/i2c-1@0x4f>, [19 80], 2) = 2"}},
        {{"temp", "--raw"}, "lm75 1 0x4f -4", "-4\n", 0, {}},
        {{"temp"}, "lm75 1 0x4f -4", "-0.500\n", 0, {}},
        {{"temp", "--json"}, "lm75 1 0x4f 201", "{\"temperature\": 25.125}\n", 0, {}},
        {{"temp", "-d", "/dev/i2c-1", "-a", "0x48", "-r"}, "i2c 1 0x48 lm75; lm75 1 0x48 8", "8\n", 0,
         {"ioctl(</dev/i2c-1@0x48>, I2C_SLAVE, 0x48)"}},
        // The eight-input ADC: millivolts of the 2500 mV reference, raw, a pair, the 3300 mV reference.
        {{"adc", "3"}, "adc8 1 0x48 3 128", "1254\n", 0, {"write(</dev/i2c-1@0x48>, [", "read(</dev/i2c-1@0x48>, [80], 1) = 1"}},
        {{"adc", "--raw", "3"}, "adc8 1 0x48 3 128", "128\n", 0, {}},
        {{"adc", "-R", "3300", "3"}, "adc8 1 0x48 3 128", "1656\n", 0, {}},
        {{"adc", "-j", "-r", "2", "1"}, "", "{\"raw\": 0}\n", 0, {}},
        // PCA9555: pin mode, pin write, port read, polarity.
        {{"io", "mode", "9", "out"}, "", "", 0, {"write(</dev/i2c-1@0x20>, [07 fd], 2) = 2"}},
        {{"io", "write", "9", "on"}, "", "", 0, {"write(</dev/i2c-1@0x20>, [03 ff], 2) = 2"}},
        {{"io", "read-port", "1"}, "pca9555-inputs 1 0x20 0x5a00", "90\n", 0, {"write(</dev/i2c-1@0x20>, [01], 1) = 1"}},
        {{"io", "--json", "read", "15"}, "pca9555-inputs 1 0x20 0x8000", "{\"value\": 1}\n", 0, {}},
        {{"io", "polarity", "0", "0x0f"}, "", "", 0, {"write(</dev/i2c-1@0x20>, [04 0f], 2) = 2"}},
        // Relays: switching goes out as pin mode and level of port 0.
        {{"relay", "switch", "3", "on"}, "i2c 1 0x20 relay", "", 0,
         {"write(</dev/i2c-1@0x20>, [06 fb], 2) = 2", "write(</dev/i2c-1@0x20>, [02 ff], 2) = 2"}},
        // Reading: at power-on every latch is 1 but every pin an input, so all are off;
        // --raw prints the latch.
        {{"relay", "read", "3", "--raw"}, "i2c 1 0x20 relay", "1\n", 0, {"write(</dev/i2c-1@0x20>, [02], 1) = 1"}},
        {{"relay", "read", "-r"}, "i2c 1 0x20 relay", "1\n1\n1\n1\n1\n1\n1\n1\n", 0, {}},
        {{"relay", "read"}, "i2c 1 0x20 relay", "off\noff\noff\noff\noff\noff\noff\noff\n", 0,
         {"write(</dev/i2c-1@0x20>, [06], 1) = 1", "write(</dev/i2c-1@0x20>, [02], 1) = 1"}},
        // TMC222: status lines, parameters, a move.
        {{"step", "-a", "0x61", "status"}, "tmc222 1 0x61 position=100 motion=2 switch=1", "2\n1\n100\n", 0,
         {"write(</dev/i2c-1@0x61>, [81], 1) = 1", "write(</dev/i2c-1@0x61>, [fc], 1) = 1"}},
        {{"step", "-a", "0x61", "--json", "status"}, "tmc222 1 0x61 position=7",
         "{\"motion\": 0, \"switch\": 0, \"position\": 7}\n", 0, {}},
        {{"step", "-a", "0x61", "param", "12", "2", "6", "1"}, "tmc222 1 0x61", "", 0, {"write(</dev/i2c-1@0x61>, [89 ff ff c2 61"}},
        {{"step", "-a", "0x61", "position", "1000"}, "tmc222 1 0x61", "", 0, {"write(</dev/i2c-1@0x61>, [8b ff ff 03 e8], 5) = 5"}},
        {{"step", "-a", "0x61", "drive", "--", "-50"}, "tmc222 1 0x61 position=100", "", 0,
         {"write(</dev/i2c-1@0x61>, [8b ff ff 00 32], 5) = 5"}},
        // DAC: one channel, all four, a read.
        {{"dac", "write", "1", "1000"}, "", "", 0, {"write(</dev/i2c-1@0x60>, [52 03 e8], 3) = 3", "usleep(50000) = 0"}},
        {{"dac", "write-all", "0", "1024", "2048", "4095"}, "", "", 0,
         {"write(</dev/i2c-1@0x60>, [00 00 04 00 08 00 0f ff], 8) = 8"}},
        {{"dac", "read", "2"}, "dac 1 0x60 2 2000", "2000\n", 0, {}},
        {{"dac", "gain", "0", "on", "--eeprom"}, "", "", 0, {"write(</dev/i2c-1@0x60>, [58 10 00], 3) = 3"}},
        // The processor's ADC and PWM.
        {{"onchip-adc", "1"}, "lpc313x_adc 1 3ff", "3296\n", 0, {"write_text(\"/dev/lpc313x_adc\", \"1\") = 0"}},
        {{"onchip-adc", "-r", "-j", "0"}, "lpc313x_adc 0 200", "{\"raw\": 512}\n", 0, {}},
        {{"pwm", "--clock", "3", "--duty", "50"}, "", "7ff\n", 0,
         {"write_text(\"/dev/lpc313x_pwm\", \"clk3\") = 0", "write_text(\"/dev/lpc313x_pwm\", \"7ff\") = 0"}},
        {{"pwm", "-d", "100", "--json"}, "", "{\"duty\": \"fff\"}\n", 0, {}},
        // Raw interfaces.
        {{"spi", "-c", "11", "-m", "3", "-s", "1000000", "-b", "8", "f8", "0x80", "00"}, "", "", 0,
         {"SPI_IOC_WR_MODE, [3]) = 0", "SPI_IOC_WR_BITS_PER_WORD, [8]) = 0", "SPI_IOC_WR_MAX_SPEED_HZ, [1000000]) = 0",
          "SPI_IOC_MESSAGE(1), [{tx=[f8 80 00], len=3}]) = 3"}},
        {{"spi", "-c", "5", "--read", "2", "9f"}, "spidev 5 present", "00 00\n", 0,
         {"open(\"/dev/spidev0.5\", O_RDWR)", "[{tx=[9f], len=1}, {rx=[00 00], len=2}]"}},
        {{"i2c", "-a", "0x20", "write-reg", "2", "ff"}, "", "", 0, {"write(</dev/i2c-1@0x20>, [02 ff], 2) = 2"}},
        {{"i2c", "-a", "0x20", "read-reg", "6", "2"}, "", "ff ff\n", 0, {"write(</dev/i2c-1@0x20>, [06], 1) = 1"}},
        {{"i2c", "-a", "0x4f", "-j", "read", "2"}, "lm75 1 0x4f 204", "{\"received\": [25, 128]}\n", 0, {}},
        {{"i2c", "-a", "0x20", "write", "0604"}, "", "", 0, {"write(</dev/i2c-1@0x20>, [06 04], 2) = 2"}},
        {{"gpio", "export", "15", "out"}, "", "", 0,
         {"write_text(\"/sys/class/gpio/export\", \"15\") = 0", "write_text(\"/sys/class/gpio/gpio15/direction\", \"out\") = 0"}},
        {{"gpio", "unexport", "15"}, "", "", 0, {"write_text(\"/sys/class/gpio/unexport\", \"15\")"}},
        {{"serial", "-b", "115200", "hello", "board"}, "", "", 0, {"write(</dev/eser0>, [68 65 6c 6c 6f 20 62 6f 61 72 64], 11) = 11"}},
        {{"serial", "--hex", "0d0a", "ff"}, "", "", 0, {"write(</dev/eser0>, [0d 0a ff], 3) = 3"}},
        {{"serial", "-n", "hi"}, "", "", 0, {"write(</dev/eser0>, [68 69 0d 0a], 4) = 4"}},
    };
    // check() reports through EXPECT rather than ASSERT, so one failing case does not stop the
    // remaining cases from running.
    for (const Case& c : cases) check(c);
}

// A failing device must give status 1, nothing on standard output and a message naming the
// subcommand and the operation. Where the expected err ends in a newline, the cause must end the
// message line.
TEST(KorvaneCommand, DeviceFailuresGiveStatusOneAndTheClassMessage) {
    // Setups such as "i2c 1 0x4f nack", "i2c-bus 1 absent" or "fault open ..." make the virtual
    // board refuse. The onchip-adc and spi rows with an absent driver also expect the system()
    // call that loads the module before the open fails.
    const Case cases[] = {
        {{"temp"}, "i2c 1 0x4f nack", "", 1, {},
         "korvane temp: read temperature failed: Error i2c receive (write 0x4f on /dev/i2c-1: No such device or address)\n"},
        {{"temp", "--json"}, "i2c-bus 1 absent", "", 1, {}, "korvane temp: read temperature failed"},
        {{"adc", "1"}, "i2c 1 0x48 nack", "", 1, {}, "korvane adc: read input 1 failed: i2c.send Error (write 0x48 on /dev/i2c-1: No such device or address)\n"},
        {{"io", "read", "3"}, "i2c 1 0x20 nack", "", 1, {}, "korvane io: read pin 3 failed: i2c.receive Error"},
        {{"relay", "switch", "1", "on"}, "i2c 1 0x20 nack", "", 1, {}, "korvane relay: switch relay 1 failed: i2c.receive Error (write 0x20 on /dev/i2c-1: No such device or address)\n"},
        {{"relay", "read", "2"}, "i2c 1 0x20 nack", "", 1, {}, "korvane relay: read relay configuration failed: "},
        {{"relay", "read", "--raw"}, "i2c 1 0x20 nack", "", 1, {}, "korvane relay: read relay 1 failed: i2c.receive Error"},
        {{"step", "-a", "0x62", "status"}, "", "", 1, {}, "korvane step: read motion status failed: i2c.send Error (write 0x62 on /dev/i2c-1: No such device or address)\n"},
        {{"dac", "write", "0", "1"}, "i2c 1 0x60 nack", "", 1, {}, "korvane dac: write channel 0 failed: i2c.send Error (write 0x60 on /dev/i2c-1: No such device or address)\n"},
        {{"dac", "read", "0"}, "i2c 1 0x60 nack", "", 1, {}, "korvane dac: read channel 0 failed"},
        {{"onchip-adc", "0"}, "lpc313x_adc absent", "", 1, {"system(\"modprobe lpc313x_adc\")"},
         "korvane onchip-adc: read channel 0 failed: open /dev/lpc313x_adc: No such file or directory\n"},
        // The driver took the channel but gave no word: no reading either.
        {{"onchip-adc", "0"}, "fault open /dev/lpc313x_adc skip=2", "", 1, {},
         "korvane onchip-adc: read channel 0 failed: open /dev/lpc313x_adc for reading: Input/output error\n"},
        {{"pwm", "-d", "20"}, "fault open /dev/lpc313x_pwm", "", 1, {},
         "korvane pwm: set duty cycle failed: open /dev/lpc313x_pwm: Input/output error\n"},
        {{"pwm", "-c", "2", "-d", "20"}, "fault open /dev/lpc313x_pwm", "", 1, {},
         "korvane pwm: set clock failed: open /dev/lpc313x_pwm: Input/output error\n"},
        {{"gpio", "read", "16"}, "", "", 1, {}, "korvane gpio: read pin 16 failed: open /sys/class/gpio/gpio16/value: No such file or directory\n"},
        {{"gpio", "export", "16", "in"}, "gpio sysfs absent", "", 1, {}, "korvane gpio: export pin 16 failed: pin 16: no sysfs GPIO, and no GPIO chip's base covers number 16\n"},
        {{"spi", "-c", "3", "00"}, "spidev 3 absent", "", 1, {"system(\"modprobe spidev cs_pin=3\")"}, "korvane spi: open chip select 3 failed: open /dev/spidev0.3: No such file or directory\n"},
        {{"spi", "00"}, "fault ioctl /dev/spidev0.11", "", 1, {}, "korvane spi: send failed: ioctl SPI_IOC_MESSAGE(1) on /dev/spidev0.11: Input/output error\n"},
        {{"i2c", "-a", "0x33", "read", "1"}, "", "", 1, {}, "(read 0x33 on /dev/i2c-1: No such device or address)\n"},
        {{"serial", "hi"}, "serial absent", "", 1, {}, "korvane serial: open /dev/eser0 failed: ERROR opening: /dev/eser0 (open /dev/eser0: No such file or directory)\n"},
        {{"lcd", "init"}, "i2c 1 0x20 nack", "", 1, {}, "korvane lcd: initialise failed: i2c.send Error (write 0x20 on /dev/i2c-1: No such device or address)\n"},
        {{"dogm", "write", "x"}, "dogm 11; fault ioctl /dev/spidev0.11 times=-1", "", 1, {}, "korvane dogm: write failed: ioctl SPI_IOC_MESSAGE(1) on /dev/spidev0.11: Input/output error\n"},
    };
    // The same per-case checks apply here, so a failing row must also leave standard output empty.
    for (const Case& c : cases) check(c);
}

// Each argument list is wrong in its own way: an unknown subcommand or option, a missing or
// out-of-range value, or a conflicting option. Each must end with status 2, an empty standard
// output and the hint that ends "--help'.".
TEST(KorvaneCommand, UsageErrorsGiveStatusTwoAndTouchNoDevice) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"frobnicate"},
        {"temp", "--bogus"},
        {"temp", "-a"},
        {"temp", "-a", "0x80"},
        {"temp", "-a", "2"},
        {"temp", "extra"},
        {"relay", "switch", "9", "on"},
        {"relay", "switch", "0", "on"},
        {"relay", "switch", "1", "maybe"},
        {"relay", "toggle", "1"},
        {"relay", "switch", "1", "on", "--raw"},
        {"dac", "write", "0", "5000"},
        {"dac", "write", "4", "1"},
        {"dac", "write-all", "1", "2", "3"},
        {"dac", "write", "0", "1", "--eeprom"},
        {"onchip-adc", "4"},
        {"onchip-adc", "x"},
        {"adc", "9"},
        {"adc", "3", "5"},
        {"adc", "-R", "5000", "1"},
        {"io", "write", "16", "1"},
        {"io", "mode", "1", "sideways"},
        {"io", "write-port", "2", "0"},
        {"io", "polarity", "0", "256"},
        {"gpio", "export", "4", "out"},
        {"gpio", "write", "4", "1"},
        {"gpio", "export", "15", "up"},
        {"gpio", "read", "-1"},
        {"spi"},
        {"spi", "-m", "4", "00"},
        {"spi", "zz"},
        {"spi", "abc"},
        {"i2c", "read", "1"},
        {"i2c", "-a", "0x20", "read", "0"},
        {"i2c", "-a", "0x20", "write-reg", "256", "00"},
        {"step", "status"},
        {"step", "-a", "0x61", "param", "16", "0", "0", "0"},
        {"step", "-a", "0x61", "position", "65536"},
        {"lcd", "write", "-l", "5", "x"},
        {"lcd", "write", "-c", "20", "x"},
        {"lcd", "clear", "-l", "1"},
        {"dogm", "write", "-l", "3", "x"},
        {"pwm"},
        {"pwm", "-d", "101"},
        {"pwm", "-d", "nan"},
        {"pwm", "-c", "5"},
        {"serial", "-b", "1000", "x"},
        {"serial", "--hex", "xyz"},
        {"log", "temp"},
        {"log", "-f", "/dev/null", "humidity"},
        {"log", "-f", "/dev/null", "adc:9"},
        {"log", "-f", "/dev/null", "-i", "0", "temp"},
        {"log", "-f", "/dev/null", "--keep", "3", "temp"},
        {"log", "-f", "/dev/null", "--rotate-size", "0", "temp"},
        // Without pause, -n 0 would fill the disk: the virtual board wants it said.
        {"log", "-f", "/dev/null", "-n", "0", "temp"},
        {"log", "-f", "/dev/null", "--forever", "-n", "3", "temp"},
        {"mail", "-s", "127.0.0.1", "-l", "me", "-f", "a@b", "-t", "c@d"},
        {"serve"},
        {"serve", "--check"},
        {"serve", "a.toml", "b.toml"},
    };
    for (const auto& args : lines) {
        std::string name;
        for (const auto& a : args) name += a + " ";
        SCOPED_TRACE(name);
        // Runs with an empty board setup. Only the usage checks below decide the case.
        CommandRun run = korvane(args);
        EXPECT_EQ(run.result.status, 2) << run.result.err;
        EXPECT_EQ(run.result.out, "");
        // The hint is matched only by its end, so the wording before "--help'." is free to differ
        // between subcommands.
        EXPECT_NE(run.result.err.find("--help'.\n"), std::string::npos) << run.result.err;
        // Validation comes first: nothing reached a device (the I2C bus may
        // not even have been opened).
        EXPECT_EQ(run.trace.find("write"), std::string::npos) << run.trace;
        // Together with the "write" search above, which also matches write_text, these searches
        // cover I2C and serial writes, sysfs files, SPI and I2C ioctls, and module loading through
        // system().
        EXPECT_EQ(run.trace.find("ioctl"), std::string::npos) << run.trace;
        EXPECT_EQ(run.trace.find("system("), std::string::npos) << run.trace;
    }
}

// Every subcommand must be listed in the overview as "\n  name ". It must give the same text,
// starting "Usage: korvane name", for "name --help", "name -h" and "help name", each with status
// 0.
TEST(KorvaneCommand, HelpAndVersion) {
    CommandRun overview = korvane({"help"});
    EXPECT_EQ(overview.result.status, 0);
    for (const char* name : {"gpio", "spi", "i2c", "temp", "adc", "io", "relay", "lcd", "dogm", "step", "dac",
                             "onchip-adc", "pwm", "serial", "mail", "log", "publish", "serve"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(overview.result.out.find(std::string("\n  ") + name + " "), std::string::npos);
        CommandRun help = korvane({name, "--help"});
        EXPECT_EQ(help.result.status, 0);
        EXPECT_EQ(help.result.out.rfind(std::string("Usage: korvane ") + name, 0), 0u) << help.result.out;
        EXPECT_EQ(korvane({"help", name}).result.out, help.result.out);
        EXPECT_EQ(korvane({name, "-h"}).result.out, help.result.out);
        // Help must not touch the board at all: its trace stays empty, without even an open.
        EXPECT_EQ(help.trace, "");
    }
    CommandRun version = korvane({"--version"});
    EXPECT_EQ(version.result.status, 0);
    // The version must be exactly "korvane " followed by three dot-separated numbers and one
    // newline, with nothing else on standard output.
    EXPECT_TRUE(std::regex_match(version.result.out, std::regex("korvane [0-9]+\\.[0-9]+\\.[0-9]+\n")));
}

TEST(KorvaneCommand, DisplaysShowWhatWasWritten) {
    CommandRun lcd = korvane({"lcd", "write", "--init", "-l", "2", "-c", "3", "Hi"}, "i2c 1 0x20 lcd");
    ASSERT_EQ(lcd.result.status, 0) << lcd.result.err;
    ASSERT_EQ(lcd.display.size(), 4u) << lcd.result.err;
    EXPECT_EQ(lcd.display[1], "   Hi               ");
    // The first row stays blank, so the write touched only the row it was asked for.
    EXPECT_EQ(lcd.display[0], std::string(20, ' '));

    CommandRun dogm = korvane({"dogm", "write", "-i", "--line", "2", "--column", "1", "Board"}, "dogm 11");
    ASSERT_EQ(dogm.result.status, 0) << dogm.result.err;
    ASSERT_EQ(dogm.display.size(), 2u) << dogm.result.err;
    EXPECT_EQ(dogm.display[1], " Board          ");
    // -i must leave "display on" in standard error.
    EXPECT_NE(dogm.result.err.find("display on"), std::string::npos);
    // These runs go through korvane() directly, not check(), so the protocol-violation check is
    // repeated here.
    for (const CommandRun* run : {&lcd, &dogm})
        EXPECT_EQ(run->result.err.find("protocol violation"), std::string::npos) << run->result.err;
}

// With the board kept in a file, a relay switched by one command reads back
// in the next, the relay board's directive naming it again in each.
TEST(KorvaneCommand, RelaySwitchedByOneCommandReadsOnInTheNext) {
    // The state file is removed first so that one left by an earlier run cannot make the relay
    // read on before it is switched.
    const std::string state = korvane_test::temporaryPath("relay.state");
    ::unlink(state.c_str());
    // The same KORVANE_VIRTUAL_STATE is the only thing linking the two runs. The setup string is
    // passed again to each of them.
    const std::vector<std::string> env{"KORVANE_VIRTUAL_STATE=" + state};
    CommandRun on = korvane({"relay", "switch", "3", "on"}, "i2c 1 0x20 relay", env);
    ASSERT_EQ(on.result.status, 0) << on.result.err;
    CommandRun read = korvane({"relay", "read", "3"}, "i2c 1 0x20 relay", env);
    EXPECT_EQ(read.result.status, 0) << read.result.err;
    // The power-on read in the first table prints "off" for every relay. So "on" here can only
    // come from the state carried over.
    EXPECT_EQ(read.result.out, "on\n");
}

// Three rows a minute apart need two pauses, recorded as sleep(60) in the trace. The stamps still
// advance by 60 s, so the board's clock moves with the pauses.
TEST(KorvaneCommand, LogAppendsTimeStampedRowsAndWaitsVirtually) {
    const std::string file = korvane_test::temporaryPath("readings.csv");
    const std::string board = "lm75 1 0x4f 204; adc8 1 0x48 1 64; lpc313x_adc 2 200";
    CommandRun first = korvane({"log", "-f", file, "-n", "3", "-i", "60", "temp", "adc:1", "onchip-adc:2"}, board);
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    // Standard output is the run's tally: rows written, rows kept waiting and rows lost, the
    // counts the JSON form in the refused-rows test names.
    EXPECT_EQ(first.result.out, "3\n0\n0\n");
    EXPECT_EQ(first.result.err, "");  // no progress: standard error is not a terminal
    expectInOrder(first.trace, {"sleep(60) = 0", "sleep(60) = 0"});
    EXPECT_EQ(first.trace.find("sleep(60) = 0", first.trace.rfind("sleep(60)") + 1), std::string::npos);

    // The stamps follow the board's clock: a minute apart, from the real time on.
    const std::regex stampField("\"([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\";");
    const std::string written = korvane_test::readFile(file);
    std::vector<std::time_t> seconds;
    for (auto m = std::sregex_iterator(written.begin(), written.end(), stampField); m != std::sregex_iterator(); ++m) {
        std::tm t{};
        t.tm_year = std::stoi((*m)[1]) - 1900;
        t.tm_mon = std::stoi((*m)[2]) - 1;
        t.tm_mday = std::stoi((*m)[3]);
        t.tm_hour = std::stoi((*m)[4]);
        t.tm_min = std::stoi((*m)[5]);
        t.tm_sec = std::stoi((*m)[6]);
        // -1 lets mktime work out whether daylight saving applies, so each local stamp converts to
        // the right seconds.
        t.tm_isdst = -1;
        seconds.push_back(std::mktime(&t));
    }
    ASSERT_EQ(seconds.size(), 3u) << written;
    EXPECT_EQ(seconds[1] - seconds[0], 60);
    EXPECT_EQ(seconds[2] - seconds[1], 60);
    // The first stamp must lie within a minute of the host's clock read after the run, so the
    // board's time starts from the real time.
    EXPECT_LE(std::abs(static_cast<long>(seconds[0] - std::time(nullptr))), 60L);

    // Without -n, this second run writes a single row to the existing file. The file then holds
    // the header once and four rows.
    CommandRun second = korvane({"log", "--file", file, "temp", "adc:1", "onchip-adc:2"}, board);
    ASSERT_EQ(second.result.status, 0) << second.result.err;
    EXPECT_EQ(second.trace.find("sleep("), std::string::npos);

    const std::string stamp = "\"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\";";
    // 25.500 comes from 204 eighths, 627 from 64 × 2500 / 255 rounded down, and 1650 from 0x200 =
    // 512 of 1024 steps of 3300 mV.
    const std::string row = stamp + "\"25.500\";\"627\";\"1650\";\r\n";
    EXPECT_TRUE(std::regex_match(korvane_test::readFile(file),
                                 std::regex("\"time\";\"temp\";\"adc:1\";\"onchip-adc:2\";\r\n(" + row + "){4}")))
        << korvane_test::readFile(file);

    // A reading that fails leaves its field empty, says why and fails the run.
    const std::string failing = korvane_test::temporaryPath("failing.csv");
    // The LM75 refuses while the on-chip ADC still reads. The row is still written, with an empty
    // temp field, and counts as one row, yet the run exits 1.
    CommandRun nack = korvane({"log", "-f", failing, "temp", "onchip-adc:2"}, "i2c 1 0x4f nack; lpc313x_adc 2 200");
    EXPECT_EQ(nack.result.status, 1);
    EXPECT_EQ(nack.result.out, "1\n0\n0\n");
    EXPECT_NE(nack.result.err.find("korvane log: read temp failed: Error i2c receive"), std::string::npos);
    EXPECT_TRUE(std::regex_match(korvane_test::readFile(failing),
                                 std::regex("\"time\";\"temp\";\"onchip-adc:2\";\r\n" + stamp + "\"\";\"1650\";\r\n")))
        << korvane_test::readFile(failing);
}

// Sensor values scheduled in the board's time, as GPIO inputs are: the log's
// pauses move the clock, and each row reads what the sensor holds by then.
TEST(KorvaneCommand, ScheduledSensorValuesChangeInTheBoardsTime) {
    // With -i 2, rows are read at 0, 2, 4, 6 and 8 s. In the first case, 204 holds until 3 s, 248
    // (31.000) is read at 4 and 6 s, and 216 (27.000) at 8 s. In the second case, both changes
    // fall at 2 s, and the later entry, 8, is what the 2 s reading sees.
    const struct {
        std::string board;
        std::string source;
        std::vector<std::string> readings;  // one a row, two seconds apart from 0 on
    } cases[] = {
        {"lm75 1 0x4f 204 248@3s 216@8s", "temp", {"25.500", "25.500", "31.000", "31.000", "27.000"}},
        // A change due at the very moment of a reading is there for it.
        {"lm75 1 0x4f -8 0@2s 8@2000ms", "temp", {"-1.000", "1.000", "1.000"}},
        {"adc8 1 0x48 3 64 128@1s 255@5s", "adc:3", {"627", "1254", "1254", "2500"}},
        // Only the scheduled input changes.
        {"adc8 1 0x48 3 64 128@1s; adc8 1 0x48 4 10", "adc:4", {"98", "98"}},
        // A chip placed at the address meanwhile is left alone.
        {"lm75 1 0x4f 204 248@1s; i2c 1 0x4f nack", "temp", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        // One path serves every case, and the unlink below runs before each run, so no case sees
        // rows of the one before.
        const std::string file = korvane_test::temporaryPath("scheduled.csv");
        ::unlink(file.c_str());
        CommandRun run =
            korvane({"log", "-f", file, "-n", std::to_string(c.readings.size()), "-i", "2", c.source}, c.board);
        // An empty first reading marks the nack case, the only one expected to exit 1.
        EXPECT_EQ(run.result.status, c.readings[0].empty() ? 1 : 0) << run.result.err;
        const std::string written = korvane_test::readFile(file);
        // Captures the field after the stamp. The stamp pattern is loose because only the readings
        // are compared here.
        const std::regex row("\"[0-9 :-]+\";\"([^\"]*)\";\r\n");
        std::vector<std::string> readings;
        for (auto m = std::sregex_iterator(written.begin(), written.end(), row); m != std::sregex_iterator(); ++m)
            readings.push_back((*m)[1]);
        EXPECT_EQ(readings, c.readings) << written;
    }
    // A schedule the board cannot read stops the program before it starts.
    for (const char* board : {"lm75 1 0x4f 204 248@", "lm75 1 0x4f 204 2000@1s", "lm75 1 0x4f 204 248", "adc8 1 0x48 1 64 256@1s",
                              "adc8 1 0x48 1 64 1@-1s"}) {
        SCOPED_TRACE(board);
        CommandRun run = korvane({"temp"}, board);
        EXPECT_EQ(run.result.status, 2);
        // Only the "[<" part of the complaint is pinned, which leaves the rest of its wording
        // free.
        EXPECT_NE(run.result.err.find("[<"), std::string::npos) << run.result.err;
    }
}

TEST(KorvaneCommand, LogShowsProgressWhenStandardErrorIsATerminal) {
    korvane_test::Pty pty;
    ASSERT_FALSE(pty.terminal.empty());
    const std::string file = korvane_test::temporaryPath("progress.csv");
    // Through a shell, which puts standard error on the terminal; the shell
    // starts the build's program through the emulator itself, if there is one.
    const std::string command = std::string(KORVANE_TEST_EMULATOR) + " " KORVANE_TOOL_VIRTUAL " log -f " + file +
                                " -n 2 -i 5 temp 2>" + pty.terminal;
    // run() captures only the shell's own output. What went to the terminal is read back from the
    // pty below.
    const auto run = korvane_test::run({"/bin/sh", "-c", command}, {"KORVANE_VIRTUAL_SHOW=0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2\n0\n0\n");
    const std::vector<unsigned char> bytes = pty.received();
    const std::string shown(bytes.begin(), bytes.end());
    // Each update starts with a carriage return, so the progress line is rewritten in place
    // instead of scrolling.
    EXPECT_NE(shown.find("\rrow 1 of 2\rrow 2 of 2"), std::string::npos) << shown;
}

// The data rows of a log file written by `log ... temp`, checked whole: the
// header first, every row a time stamp and the reading, stamps rising.
std::vector<std::string> loggedStamps(const std::string& path, bool header = true) {
    // Tells which path failed and shows the whole text whenever the file does not parse.
    const std::string text = korvane_test::readFile(path);
    // Only rows whose reading is 25.500 match, so every caller must use a board whose LM75 holds
    // 204.
    const std::regex row("\"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})\";\"25.500\";\r\n");
    std::vector<std::string> stamps;
    size_t at = 0;
    // header false lets a caller read a file without the header line. Every caller in this file
    // keeps the default.
    if (header) {
        const std::string line = "\"time\";\"temp\";\r\n";
        EXPECT_EQ(text.compare(0, line.size(), line), 0) << path << ":\n" << text;
        at = line.size();
    }
    // Each row must begin exactly where the last one ended (match_continuous). Stray bytes or a
    // half-written row between rows therefore fail instead of being skipped.
    for (std::smatch m; at < text.size(); at += static_cast<size_t>(m.length(0))) {
        const std::string rest = text.substr(at);
        if (!std::regex_search(rest, m, row, std::regex_constants::match_continuous)) {
            ADD_FAILURE() << path << ": not a whole row at byte " << at << ":\n" << text;
            break;
        }
        if (!stamps.empty()) {
            // Stamps compare as strings because the fixed-width year-to-second form sorts like
            // time. Strict order also rules out two rows in the same second.
            EXPECT_LT(stamps.back(), m[1].str()) << path << ": rows out of order";
        }
        stamps.push_back(m[1]);
    }
    return stamps;
}

// Counts the occurrences of part, restarting one byte after each hit, so overlapping occurrences
// count too.
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A file that refuses rows: they wait in memory and go out first, in order,
// when it takes rows again; what never goes out is lost and fails the run.
TEST(KorvaneCommand, LogKeepsRowsTheFileRefusesAndWritesThemInOrderLater) {
    // out lists rows written, rows kept waiting and rows lost. In "full for a while", the three
    // refused writes leave rows 2 to 4 waiting, and all go out later: 6, 3, 0. In "full to the
    // end", after row 1 every write is refused, so rows 2 and 3 wait and are lost, giving status
    // 1.
    const struct {
        const char* name;
        const char* fault;  // after the file's path
        const char* count;
        const char* out;
        int status;
        size_t rows;
        const char* json;
    } table[] = {
        // Header and row 1 go out in one write; rows 2 to 4 wait, then all go out.
        {"full for a while", " errno=ENOSPC skip=1 times=3", "6", "6\n3\n0\n", 0, 6,
         "{\"rows\": 6, \"kept\": 3, \"lost\": 0}\n"},
        {"i/o errors for a while", " errno=EIO skip=1 times=2", "4", "4\n2\n0\n", 0, 4,
         "{\"rows\": 4, \"kept\": 2, \"lost\": 0}\n"},
        {"full to the end", " errno=ENOSPC skip=1 times=-1", "3", "1\n2\n2\n", 1, 1,
         "{\"rows\": 1, \"kept\": 2, \"lost\": 2}\n"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Each fault runs twice, the second time with --json, which must change only how the same
        // counts are printed.
        for (bool json : {false, true}) {
            const std::string file = korvane_test::temporaryPath("refused.csv");
            std::vector<std::string> args{"log", "-f", file, "-n", c.count, "temp"};
            if (json) args.push_back("--json");
            // The fault is the file's path followed by the table's options, so the refusals hit
            // this file alone.
            CommandRun run = korvane(args, "lm75 1 0x4f 204; fault write " + file + c.fault);
            EXPECT_EQ(run.result.status, c.status) << run.result.err;
            EXPECT_EQ(run.result.out, json ? c.json : c.out);
            EXPECT_EQ(loggedStamps(file).size(), c.rows);
            // The failure must be reported once, however many writes it refuses. The recovery must
            // also be reported once, and not at all when the file never takes rows again.
            EXPECT_EQ(countOf(run.result.err, "korvane log: write " + file + " failed (write " + file + ": "), 1u)
                << run.result.err;
            EXPECT_EQ(countOf(run.result.err, "accepts rows again"), c.status ? 0u : 1u) << run.result.err;
        }
    }
}

// Beyond 10000 waiting rows the oldest are dropped and counted as lost.
TEST(KorvaneCommand, LogKeepsAtMostTenThousandRows) {
    // A RAM file system: ten thousand syncs cost nothing there.
    const std::string file = "/dev/shm/korvane-test-" + std::to_string(::getpid()) + "-bounded.csv";
    ::unlink(file.c_str());
    // A second, empty KORVANE_VIRTUAL_TRACE entry follows korvane()'s own in the environment. The
    // trace is not checked here.
    CommandRun run = korvane({"log", "-f", file, "-n", "10003", "temp"},
                             "lm75 1 0x4f 204; fault write " + file + " errno=ENOSPC skip=1 times=10002",
                             {"KORVANE_VIRTUAL_TRACE="});
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    // Row 1 is written. The other 10002 rows are refused and kept, but only 10000 can wait, so the
    // 2 oldest are lost. 1 + 10000 = 10001 rows reach the file.
    EXPECT_EQ(run.result.out, "10001\n10002\n2\n");
    const std::vector<std::string> stamps = loggedStamps(file);
    EXPECT_EQ(stamps.size(), 10001u);
    ::unlink(file.c_str());
}

// SIGINT and SIGTERM end the run after a whole row with the closing line;
// SIGHUP opens the file anew after it was moved aside.
TEST(KorvaneCommand, LogStopsOnSignalsAndReopensOnHangUp) {
    for (const char* stop : {"INT", "TERM"}) {
        SCOPED_TRACE(stop);
        const std::string file = korvane_test::temporaryPath("signals.csv");
        const std::string moved = file + ".moved";
        ::unlink(moved.c_str());
        // Busy waits on the file, no sleeps: the board's time does not wait.
        const std::string rows = "do :; done; ";
        // The shell starts the logger in the background and waits until the file has at least
        // three non-empty lines, the header and two rows. It then moves the file aside, sends
        // SIGHUP and waits the same way for the new file. Finally it sends the stop signal and
        // waits, so the shell's status is the logger's.
        const std::string script =
            std::string(KORVANE_TEST_EMULATOR) + " " KORVANE_TOOL_VIRTUAL " log -f " + file +
            " --forever -i 1 temp & p=$!; "
            "until [ \"$(grep -c . " + file + " 2>/dev/null)\" -ge 3 ]; " + rows +
            "mv " + file + " " + moved + "; kill -HUP $p; "
            "until [ \"$(grep -c . " + file + " 2>/dev/null)\" -ge 3 ]; " + rows +
            "kill -" + stop + " $p; wait $p";
        // The board and KORVANE_VIRTUAL_SHOW=0 go through the environment because the shell, not
        // korvane(), starts the logger.
        const auto run = korvane_test::run({"/bin/sh", "-c", script}, {"KORVANE_VIRTUAL_SHOW=0", "KORVANE_VIRTUAL=lm75 1 0x4f 204"});
        EXPECT_EQ(run.status, 0) << run.err;
        // Both files must parse as a header followed by whole rows. This shows the hang-up opened
        // a new file with its own header, and the stop came only after a whole row.
        const size_t before = loggedStamps(moved).size(), after = loggedStamps(file).size();
        EXPECT_GE(before, 2u);
        EXPECT_GE(after, 2u);
        // The tally counts the rows of both files, so reopening on SIGHUP does not reset it.
        EXPECT_EQ(run.out, std::to_string(before + after) + "\n0\n0\n");
    }
}

// Rotation: the file moves aside as file.1 (file.1 as file.2, ...), the
// oldest beyond --keep goes, and each new file starts with its header.
TEST(KorvaneCommand, LogRotatesBySizeOrDay) {
    // "by size, two kept" writes four rows but keeps only file, file.1 and file.2, so the first
    // row is gone. "none kept" leaves only the current file. With -i 86400, each row falls on a
    // new day, and --keep 1 keeps one older file.
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::vector<size_t> rowsPerFile;  // file, file.1, ...; then none
    } table[] = {
        {"by size", {"--rotate-size", "1", "-n", "3"}, {1, 1, 1}},
        {"by size, two kept", {"--rotate-size", "1", "--keep", "2", "-n", "4"}, {1, 1, 1}},
        {"by size, none kept", {"--rotate-size", "1", "--keep", "0", "-n", "3"}, {1}},
        {"big enough", {"--rotate-size", "1000", "-n", "3"}, {3}},
        // A day between rows: each row starts a day.
        {"daily", {"--rotate-daily", "--keep", "1", "-i", "86400", "-n", "3"}, {1, 1}},
        {"daily, an hour apart", {"--rotate-daily", "-i", "3600", "-n", "2"}, {}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const std::string file = korvane_test::temporaryPath("rotated.csv");
        // Rotated files left by an earlier case would count as one too many, so numbers 1 to 5 are
        // removed first.
        for (int i = 1; i <= 5; ++i) ::unlink((file + "." + std::to_string(i)).c_str());
        std::vector<std::string> args{"log", "-f", file, "temp"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CommandRun run = korvane(args, "lm75 1 0x4f 204");
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        if (c.rowsPerFile.empty()) {
            // Two rows an hour apart share a day unless midnight falls between.
            const size_t rows = loggedStamps(file).size();
            EXPECT_TRUE(rows == 2 || (rows == 1 && loggedStamps(file + ".1").size() == 1)) << rows;
            continue;
        }
        std::vector<std::string> stamps;
        // Files are read from the highest number down, oldest first, so the stamps must rise
        // across the whole set.
        for (size_t i = c.rowsPerFile.size(); i-- > 0;) {
            // Index 0 names the current file itself.
            const std::string name = i ? file + "." + std::to_string(i) : file;
            std::vector<std::string> got = loggedStamps(name);
            EXPECT_EQ(got.size(), c.rowsPerFile[i]) << name;
            for (const auto& s : got) {
                if (!stamps.empty()) {
                    EXPECT_LT(stamps.back(), s) << name << ": older rows in newer files";
                }
                stamps.push_back(s);
            }
        }
        struct stat none;
        // The number just past the expected files must not exist, which shows --keep dropped the
        // oldest file.
        EXPECT_NE(::stat((file + "." + std::to_string(c.rowsPerFile.size())).c_str(), &none), 0) << "one too many";
    }
}

// The replies of a server that accepts everything, one per unit the client sends.
std::vector<std::string> accepting(int recipients) {
    // After the greeting come the replies, in this order: two login prompts, login accepted,
    // sender accepted, one per recipient, data start, message queued and goodbye. For two
    // recipients that is 11 replies answering 10 units.
    std::vector<std::string> r = {"220 ready\r\n", "250 hi\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
                                  "235 ok\r\n", "250 sender ok\r\n"};
    for (int i = 0; i < recipients; ++i) r.push_back("250 rcpt ok\r\n");
    for (const char* s : {"354 go\r\n", "250 queued\r\n", "221 bye\r\n"}) r.push_back(s);
    return r;
}

// The password comes from a file whose trailing newline must not become part of it. Bcc gets its
// own recipient unit.
TEST(KorvaneCommand, MailSendsTheBodyFromStandardInputWithThePasswordFromAFile) {
    const std::string attachment = korvane_test::temporaryPath("log.csv");
    std::ofstream(attachment) << "\"time\";\"temp\";\r\n";
    const std::string secretFile = korvane_test::temporaryPath("secret");
    std::ofstream(secretFile) << "secret\n";
    ScriptedSmtp server(accepting(2));
    CommandRun run = korvane({"mail", "-s", "127.0.0.1", "-p", std::to_string(server.port()), "-l", "user",
                              "--password-file", secretFile, "-f", "board@example.com", "-t", "me@example.com",
                              "--bcc", "archive@example.com", "-S", "Readings", "-A", attachment},
                             "", {}, "Readings attached.\nSecond line\n");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "");
    const std::vector<std::string> units = server.units();
    // With two recipients, the recipients sit at 5 and 6 and the whole message at 8.
    ASSERT_EQ(units.size(), 10u);
    EXPECT_EQ(units[2], "dXNlcg==\r\n");   // user
    EXPECT_EQ(units[3], "c2VjcmV0\r\n");   // secret
    EXPECT_EQ(units[5], "RCPT TO:<me@example.com>\r\n");
    EXPECT_EQ(units[6], "RCPT TO:<archive@example.com>\r\n");
    EXPECT_NE(units[8].find("Subject: Readings"), std::string::npos) << units[8];
    // The body's LF line ends must arrive as CRLF, and the attachment must carry its file name.
    EXPECT_NE(units[8].find("Readings attached.\r\nSecond line\r\n"), std::string::npos) << units[8];
    EXPECT_NE(units[8].find("log.csv\"\r\n"), std::string::npos) << units[8];
}

TEST(KorvaneCommand, MailTakesThePasswordFromTheEnvironmentAndReportsRefusals) {
    // The server refuses the login after the password, so the client sends at least four units and
    // then stops.
    ScriptedSmtp server({"220 ready\r\n", "250 hi\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
                         "535 bad credentials\r\n"});
    CommandRun run = korvane({"mail", "-s", "127.0.0.1", "-p", std::to_string(server.port()), "-l", "user",
                              "-f", "a@example.com", "-t", "b@example.com"},
                             "", {"KORVANE_MAIL_PASSWORD=from-env"}, "body\n");
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_NE(run.result.err.find("korvane mail: send failed: "), std::string::npos) << run.result.err;
    const std::vector<std::string> units = server.units();
    ASSERT_GE(units.size(), 4u);
    EXPECT_EQ(units[3], "ZnJvbS1lbnY=\r\n");   // from-env

    // No server runs for this call: an attachment that cannot be read must fail as a usage error,
    // status 2.
    CommandRun missing = korvane({"mail", "-s", "127.0.0.1", "-l", "u", "-f", "a@b", "-t", "c@d", "-A", "/nonexistent"},
                                 "", {"KORVANE_MAIL_PASSWORD=x"});
    EXPECT_EQ(missing.result.status, 2);
    EXPECT_NE(missing.result.err.find("cannot read attachment '/nonexistent'"), std::string::npos);
}

TEST(KorvaneCommand, MailOverStartTlsStopsBeforeTheLoginWhenTheServerDoesNotOfferIt) {
    // The second reply lists AUTH LOGIN but no STARTTLS. The client must therefore stop with
    // StartTlsNotOffered and never send an AUTH unit.
    ScriptedSmtp server({"220 ready\r\n", "250-hi\r\n250 AUTH LOGIN\r\n"});
    CommandRun run = korvane({"mail", "-s", "127.0.0.1", "-p", std::to_string(server.port()), "--security",
                              "starttls", "-l", "user", "-f", "a@example.com", "-t", "b@example.com"},
                             "", {"KORVANE_MAIL_PASSWORD=secret"}, "body\n");
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_NE(run.result.err.find("korvane mail: send failed: "), std::string::npos) << run.result.err;
    EXPECT_NE(run.result.err.find("StartTlsNotOffered"), std::string::npos) << run.result.err;
    for (const std::string& unit : server.units()) EXPECT_EQ(unit.find("AUTH"), std::string::npos) << unit;

    // Each of these options must be rejected as a usage error with status 2 and no output. No
    // server runs for them.
    const std::vector<std::vector<std::string>> wrong = {
        {"--security", "ssl"}, {"--ca-file", "/etc/ssl/certs/ca-certificates.crt"}, {"--no-verify"}};
    for (const auto& options : wrong) {
        std::vector<std::string> args = {"mail", "-s", "127.0.0.1", "-l", "u", "-f", "a@b", "-t", "c@d"};
        args.insert(args.end(), options.begin(), options.end());
        CommandRun bad = korvane(args, "", {"KORVANE_MAIL_PASSWORD=x"});
        EXPECT_EQ(bad.result.status, 2) << options[0];
        EXPECT_EQ(bad.result.out, "");
    }
}

}  // namespace
