// `korvane serial read` and `korvane gpio wait|watch` as whole processes on
// the virtual board: input the board schedules in its own time, what the
// command prints and its status.
#include <gtest/gtest.h>

#include "support/process.h"

#include <string>
#include <vector>

namespace {

// Each row runs `korvane serial` plus the row's arguments against the virtual board and checks
// three things: standard output exactly, the exit status, and that the row's err text appears in
// standard error. The statuses used are 0 for data received, 3 for a time-out, 2 for bad arguments
// and 1 for a device failure. For example, `-t 0.2` with input scheduled at 1s prints nothing and
// exits 3, while `--line -t 0.1` on "part" prints the partial text and still exits 3.
TEST(KorvaneReceive, SerialReadPrintsWhatArrivedAndTellsATimeOutByItsStatus) {
    const struct {
        std::vector<std::string> args;
        std::string setup;
        std::string out;
        int status;
        // Matched as a substring, so the row only needs the telling part of the message, such as
        // "--timeout" for `-t -1`.
        std::string err;  // a part of standard error
    } table[] = {
        {{"read", "--line"}, "serial-input $GPGGA,1\\r\\nnext@300ms", "$GPGGA,1\n", 0, ""},
        {{"read", "-t", "0.5", "--json"}, "serial-input ab@300ms cd@2s", "{\"text\": \"ab\"}\n", 0, ""},
        {{"read", "-t", "0.5", "-x", "-c", "2"}, "serial-input \\x01\\xff\\x02", "01 ff\n", 0, ""},
        {{"read", "-t", "0.2"}, "serial-input late@1s", "", 3, ""},
        // Printed as received, with one line end: its own when it has one.
        {{"read"}, "serial-input \"hello world\\n\"@100ms", "hello world\n", 0, ""},
        {{"read"}, "serial-input OK\\r\\n\\n", "OK\r\n\n", 0, ""},
        {{"read"}, "serial-input ab", "ab\n", 0, ""},
        {{"read", "--json"}, "serial-input OK\\r\\n", "{\"text\": \"OK\\u000d\\u000a\"}\n", 0, ""},
        {{"read", "-x"}, "serial-input a\\n", "61 0a\n", 0, ""},
        // An unfinished line is shown, but it is a time-out.
        {{"read", "--line", "-t", "0.1"}, "serial-input part", "part\n", 3, ""},
        {{"read", "--line", "-c", "3"}, "", "", 2, "--count is for reads without --line"},
        {{"read", "-t", "-1"}, "", "", 2, "--timeout"},
        {{"read", "extra"}, "", "", 2, ""},
        {{"hello", "--line"}, "", "", 2, "--line is for read"},
        {{"read"}, "serial absent", "", 1,
         "korvane serial: open /dev/eser0 failed: ERROR opening: /dev/eser0 (open /dev/eser0: No such file or directory)"},
        {{"read"}, "serial-input x;fault read /dev/eser0 errno=EIO", "", 1,
         "korvane serial: read failed: serial read error! (read /dev/eser0: Input/output error)"},
    };
    for (const auto& row : table) {
        // The command line starts with the virtual-board build of the tool and the "serial"
        // subcommand, and the row's arguments are appended after them.
        std::vector<std::string> argv{KORVANE_TOOL_VIRTUAL, "serial"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        // The label shows the setup and at most two arguments; args[1] is read only when present.
        // Every row has at least one argument, so args[0] always exists.
        SCOPED_TRACE(row.args[0] + (row.args.size() > 1 ? " " + row.args[1] : "") + " [" + row.setup + "]");
        // The setup string reaches the process only through KORVANE_VIRTUAL, and the board applies
        // its timings itself. With "ab@300ms cd@2s" and `-t 0.5`, only "ab" has arrived before the
        // 0.5s limit.
        const korvane_test::ProcessResult run = korvane_test::run(argv, {"KORVANE_VIRTUAL=" + row.setup});
        // Standard error is streamed with each failed expectation so the tool's own diagnostic
        // shows beside the mismatch.
        EXPECT_EQ(run.out, row.out) << run.err;
        EXPECT_EQ(run.status, row.status) << run.err;
        // std::string::find returns 0 for an empty needle, so a row whose err is "" accepts any
        // standard error.
        EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    }
}

// This uses the same row scheme for `korvane gpio`. Edge times are seconds on the board's
// schedule, printed with six decimals, so 1@250ms appears as 0.250000. A watch with no time-out
// that outlives the schedule exits 1 and says nothing can change the input again. A watch with
// `-t` exits 3 after printing the edges it saw.
TEST(KorvaneReceive, GpioWaitAndWatchPrintEdgesAndTellATimeOutByItsStatus) {
    // Pin 16 starts low, rises at 250ms and falls at 500ms. Rows that need a second pin append
    // another gpio-input after ";", for example pin 17 falling at 300ms, which is printed between
    // pin 16's two edges.
    const std::string pulses = "gpio-input 16 0 1@250ms 0@500ms";
    const struct {
        std::vector<std::string> args;
        std::string setup;
        std::string out;
        int status;
        // As in the serial table, this text only has to occur somewhere in standard error.
        std::string err;
    } table[] = {
        {{"wait", "16", "--edge", "rising", "--timeout", "1"}, pulses, "rising\n1\n0.250000\n", 0, ""},
        {{"wait", "16", "-e", "falling", "-t", "1", "--json"}, pulses,
         "{\"edge\": \"falling\", \"level\": 0, \"time\": 0.500000}\n", 0, ""},
        {{"wait", "16", "-e", "falling", "-t", "0.3"}, pulses, "", 3, ""},
        // The schedule used up and no time-out: a failure that says so.
        {{"watch", "16", "--count", "10"}, pulses, "16 rising 1 0.250000\n16 falling 0 0.500000\n", 1,
         "korvane gpio: wait for an edge on pin 16 failed: poll /sys/class/gpio/gpio16/value: nothing can change the "
         "input again on the virtual board\n"},
        {{"watch", "DOOR", "-c", "10"}, "gpiochip relays - DOOR; gpiochip-input 0 1 0 1@250ms",
         "DOOR rising 1 0.250000\n", 1,
         "korvane gpio: wait for an edge on DOOR failed: GPIO line error: DOOR (poll DOOR: nothing can change the "
         "input again on the virtual board)\n"},
        {{"watch", "16", "--count", "1", "--json"}, pulses,
         "{\"pin\": 16, \"edge\": \"rising\", \"level\": 1, \"time\": 0.250000}\n", 0, ""},
        {{"watch", "16", "17", "--count", "3", "-t", "1"}, pulses + ";gpio-input 17 1 0@300ms",
         "16 rising 1 0.250000\n17 falling 0 0.300000\n16 falling 0 0.500000\n", 0, ""},
        {{"watch", "16", "--json", "-t", "1"}, pulses,
         "{\"pin\": 16, \"edge\": \"rising\", \"level\": 1, \"time\": 0.250000}\n"
         "{\"pin\": 16, \"edge\": \"falling\", \"level\": 0, \"time\": 0.500000}\n",
         3, ""},
        {{"wait", "DOOR", "-e", "rising", "-t", "1"}, "gpiochip relays - DOOR; gpiochip-input 0 1 0 1@250ms",
         "rising\n1\n0.250000\n", 0, ""},
        {{"watch", "gpiochip0:1", "--json", "-c", "2"}, "gpiochip relays - DOOR; gpiochip-input 0 1 0 1@250ms 0@1s",
         "{\"pin\": \"gpiochip0:1\", \"edge\": \"rising\", \"level\": 1, \"time\": 0.250000}\n"
         "{\"pin\": \"gpiochip0:1\", \"edge\": \"falling\", \"level\": 0, \"time\": 1.000000}\n",
         0, ""},
        {{"wait", "PUMP", "-t", "1"}, "gpiochip relays - DOOR", "", 1,
         "korvane gpio: request PUMP failed: GPIO line error: PUMP (no GPIO line is named PUMP)"},
        {{"watch", "DOOR", "16"}, "", "", 2, "watch takes one chip:offset or named line"},
        {{"wait", "513", "-e", "rising", "-t", "1"}, "gpio sysfs absent; gpiochip relays - DOOR; gpiochip-input 0 1 0 1@250ms",
         "rising\n1\n0.250000\n", 0, ""},
        // read and write take lines through the character device too.
        {{"read", "DOOR"}, "gpiochip relays - DOOR; gpiochip-input 0 1 1", "1\n", 0, ""},
        {{"read", "gpiochip0:1", "--json"}, "gpiochip relays - DOOR", "{\"value\": 0}\n", 0, ""},
        {{"write", "gpiochip0:0", "1"}, "gpiochip relays - DOOR", "", 0, ""},
        {{"write", "PUMP", "1"}, "gpiochip relays - DOOR", "", 1,
         "korvane gpio: write PUMP failed: GPIO line error: PUMP (no GPIO line is named PUMP)"},
        {{"read", "gpiochip7:0"}, "", "", 1,
         "korvane gpio: request gpiochip7:0 failed: GPIO line error: gpiochip7:0 (open /dev/gpiochip7: No such file or directory)"},
        {{"write", "DOOR", "2"}, "gpiochip relays - DOOR", "", 2, ""},
        // Without sysfs a number is set up through its chip, for the command's moment.
        {{"export", "513", "high"}, "gpio sysfs absent; gpiochip relays - DOOR", "", 0, ""},
        {{"wait", "16", "--edge", "up"}, "", "", 2, "edge 'up' is not rising, falling or both"},
        {{"wait", "16", "17"}, "", "", 2, ""},
        {{"wait", "16", "--count", "2"}, "", "", 2, "--count is for watch"},
        {{"read", "16", "--edge", "both"}, "", "", 2, "--edge is for wait and watch"},
        // Without sysfs the number goes to the character device, which has no chip here.
        {{"wait", "16", "-t", "1"}, "gpio sysfs absent", "", 1,
         "korvane gpio: request 16 failed: GPIO line error: 16 (no GPIO chip's base covers number 16)"},
        {{"wait", "16", "-t", "1"}, "fault open /sys/class/gpio/gpio16/value errno=EIO", "", 1,
         "korvane gpio: read pin 16 failed"},
    };
    for (const auto& row : table) {
        // The command line is the virtual-board build of the tool and "gpio", followed by the
        // row's arguments.
        std::vector<std::string> argv{KORVANE_TOOL_VIRTUAL, "gpio"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string name;
        // Unlike the serial trace, the label joins every argument, because gpio rows often differ
        // only in later flags such as `-e` or `--json`.
        for (const auto& a : row.args) name += a + " ";
        SCOPED_TRACE(name + "[" + row.setup + "]");
        // Pins can be named as sysfs numbers, chip:offset or line names. The setup decides which
        // exist; for instance, "gpio sysfs absent" sends number 513 through its chip.
        const korvane_test::ProcessResult run = korvane_test::run(argv, {"KORVANE_VIRTUAL=" + row.setup});
        EXPECT_EQ(run.out, row.out) << run.err;
        EXPECT_EQ(run.status, row.status) << run.err;
        // Rows with an empty err pass this check whatever standard error holds.
        EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
    }
}

}  // namespace
