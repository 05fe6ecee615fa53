// KORVANE_VIRTUAL_STATE: the virtual board kept in a file between the
// processes of a script. Whole korvane_virtual runs: what one sets up, the
// next sees; a file the board cannot read stops the program before it runs.
#include <gtest/gtest.h>

#include "support/child.h"
#include "support/process.h"

#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Step {
    std::vector<std::string> args;
    std::string setup;                          // KORVANE_VIRTUAL for this step only
    const char* program = KORVANE_TOOL_VIRTUAL;  // or BOARD_REPORT, for what no command prints
};

korvane_test::ProcessResult step(const Step& s, const std::string& state) {
    std::vector<std::string> argv{s.program};
    argv.insert(argv.end(), s.args.begin(), s.args.end());
    return korvane_test::run(argv, {"KORVANE_VIRTUAL_STATE=" + state, "KORVANE_VIRTUAL=" + s.setup});
}

std::string freshState(const std::string& name) {
    const std::string path = korvane_test::temporaryPath(name);
    ::unlink(path.c_str());
    return path;
}

// Each kind of device: set in one process, read back in the next, which
// names no directive. Without the state file the second would read power-on.
TEST(VirtualState, EachDeviceKindLastsIntoTheNextProcess) {
    const struct {
        const char* kind;
        std::vector<Step> before;
        Step check;
        std::string out;   // the check's standard output
        std::string err;   // a part of its standard error (the LCD frame)
    } cases[] = {
        {"gpio export", {{{"gpio", "export", "16", "in"}, ""}}, {{"gpio", "read", "16"}, ""}, "0\n", ""},
        {"gpio level", {{{"gpio", "export", "17", "out"}, ""}, {{"gpio", "write", "17", "1"}, ""}},
         {{"gpio", "read", "17"}, ""}, "1\n", ""},
        {"gpio outside level", {{{"gpio", "export", "18", "in"}, "gpio input 18 1"}}, {{"gpio", "read", "18"}, ""}, "1\n", ""},
        {"relay register", {{{"relay", "switch", "3", "on"}, ""}}, {{"relay", "read", "3"}, ""}, "on\n", ""},
        {"LM75 register", {{{"temp"}, "lm75 1 0x4f 204"}}, {{"temp"}, ""}, "25.500\n", ""},
        {"ADC module input", {{{"adc", "3"}, "adc8 1 0x48 3 128"}}, {{"adc", "3"}, ""}, "1254\n", ""},
        {"on-chip ADC input", {{{"onchip-adc", "1"}, "lpc313x_adc 1 3ff"}}, {{"onchip-adc", "1"}, ""}, "3296\n", ""},
        {"DAC output", {{{"dac", "write", "2", "1234"}, ""}}, {{"dac", "read", "2"}, ""}, "1234\n", ""},
        {"LCD memory", {{{"lcd", "init"}, "i2c 1 0x20 lcd"}, {{"lcd", "write", "-l", "2", "hello"}, "i2c 1 0x20 lcd"}},
         {{"lcd", "write", "-l", "3", "world"}, ""}, "", "|hello               |\n|world               |"},
        {"DOGM memory", {{{"dogm", "write", "-i", "-l", "2", "hello"}, "dogm 11"}}, {{"dogm", "write", "-l", "2", "-c", "6", "world"}, ""},
         "", "|hello world     |"},
        // Its directive named again keeps the chip the saved state brought back.
        {"stepper position",
         {{{"step", "-a", "0x61", "position", "1000"}, "tmc222 1 0x61"}, {{"step", "-a", "0x61", "drive", "--", "-100"}, "tmc222 1 0x61"}},
         {{"step", "-a", "0x61", "status"}, ""}, "0\n0\n900\n", ""},
        {"serial output", {{{"serial", "AT"}, ""}, {{"serial", "+CSQ"}, ""}}, {{}, "", BOARD_REPORT}, "serial AT+CSQ\npwm  \n", ""},
        {"serial output taken", {{{"serial", "one"}, ""}, {{}, "", BOARD_REPORT}, {{"serial", "two"}, ""}}, {{}, "", BOARD_REPORT},
         "serial two\npwm  \n", ""},
        {"PWM words", {{{"pwm", "--duty", "50", "--clock", "2"}, ""}}, {{}, "", BOARD_REPORT}, "serial \npwm 7ff clk2\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string state = freshState("device.state");
        for (const Step& s : c.before) {
            const auto run = step(s, state);
            ASSERT_EQ(run.status, 0) << run.err;
        }
        const auto run = step(c.check, state);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // A board without the file is at power-on again.
        const auto fresh = step(c.check, freshState("other.state"));
        EXPECT_TRUE(fresh.status != 0 || fresh.out != c.out || fresh.err.find(c.err) == std::string::npos) << fresh.out;
    }
}

// Every record read back is written again as it was: a process that
// touches nothing saves the board it loaded, record for record.
TEST(VirtualState, AProcessThatTouchesNothingSavesTheBoardItLoaded) {
    const std::string state = freshState("whole.state");
    const std::vector<std::vector<std::string>> setup = {
        {KORVANE_TOOL_VIRTUAL, "gpio", "export", "16", "high"},
        {KORVANE_TOOL_VIRTUAL, "relay", "switch", "5", "on"},
        {KORVANE_TOOL_VIRTUAL, "dac", "eeprom", "1", "4000"},
        {KORVANE_TOOL_VIRTUAL, "lcd", "-a", "0x21", "write", "-i", "kept"},
        {KORVANE_TOOL_VIRTUAL, "dogm", "-C", "12", "-R", "15", "write", "-i", "kept"},
        {KORVANE_TOOL_VIRTUAL, "serial", "hi"},
        {KORVANE_TOOL_VIRTUAL, "pwm", "--duty", "25", "--clock", "3"},
        {KORVANE_TOOL_VIRTUAL, "step", "-a", "0x61", "param", "9", "2", "7", "1"},
        {ZIRI204_VIRTUAL, "-i", "-w", "Hello"},
        {KORVANE_TOOL_VIRTUAL, "log", "-f", korvane_test::temporaryPath("whole.csv"), "-n", "2", "-i", "90", "temp", "adc:2",
         "onchip-adc:1"},
    };
    for (const auto& argv : setup) {
        const auto run = korvane_test::run(argv, {"KORVANE_VIRTUAL_STATE=" + state, "KORVANE_VIRTUAL_SHOW=0",
                                                  "KORVANE_VIRTUAL=i2c 1 0x21 lcd; gpio input 7 1; adc8 1 0x48 2 99; lpc313x_adc 1 2aa; "
                                                  "spidev 12 present; dogm 12 rs=15; tmc222 1 0x61 position=300"});
        ASSERT_EQ(run.status, 0) << argv[1] << ": " << run.err;
    }
    // The clock's lead over the real time may differ by the second that passed.
    const auto withoutClock = [](const std::string& text) {
        return std::regex_replace(text, std::regex("\nclock [0-9]+ [0-9-]+\n"), "\nclock\n");
    };
    const std::string before = korvane_test::readFile(state);
    for (const char* kind : {"\ngpio pin 16 out 1\n", "\ngpio input 7 1\n", "\nlpc313x_adc 1 2aa\n",
                             "\ni2c /dev/i2c-1 33 lcd ", "\nframed-display 48656c6c6f", "\ndogm 12 15 ", "\nserial sent 6869\n",
                             "\nlpc313x_pwm clock clk3\n", "\ni2c /dev/i2c-1 97 tmc222 "})
        EXPECT_NE(before.find(kind), std::string::npos) << kind << " in\n" << before;
    // The pause of 90 s, and the LCD's waits of some milliseconds.
    EXPECT_TRUE(std::regex_search(before, std::regex("\nclock 90[0-9]{6} (89|90)\n"))) << before;
    const auto run = korvane_test::run({KORVANE_TOOL_VIRTUAL, "--version"}, {"KORVANE_VIRTUAL_STATE=" + state});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(withoutClock(korvane_test::readFile(state)), withoutClock(before));
}

// The clock goes on where the last process left it: pauses put it ahead of
// the real time, and the next run's rows carry on from there.
TEST(VirtualState, TheClockGoesOnAcrossProcesses) {
    const std::string state = freshState("clock.state");
    const std::string file = korvane_test::temporaryPath("clock.csv");
    ::unlink(file.c_str());
    for (const char* count : {"2", "2"}) {
        const auto run = step({{"log", "-f", file, "-n", count, "-i", "3600", "temp"}, ""}, state);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    std::ifstream in(file);
    std::vector<std::string> hours;
    for (std::string line; std::getline(in, line);)
        if (line.size() > 15 && line[0] == '"' && line[1] != 't') hours.push_back(line.substr(1, 13));
    ASSERT_EQ(hours.size(), 4u);
    // One hour between the runs' rows, none between the first run's last and
    // the second's first (no pause between them on the board).
    EXPECT_NE(hours[0], hours[1]);
    EXPECT_EQ(hours[1], hours[2]);
    EXPECT_NE(hours[2], hours[3]);
}

// Processes at once take turns under the lock: every export lands.
TEST(VirtualState, ProcessesAtOnceTakeTurns) {
    const std::string state = freshState("turns.state");
    std::string script;
    for (int pin = 20; pin < 30; ++pin)
        script += std::string(KORVANE_TEST_EMULATOR) + " " KORVANE_TOOL_VIRTUAL " gpio export " + std::to_string(pin) +
                  " in & pids=\"$pids $!\"; ";
    // Each one's status: a bare wait would say 0 whatever they ended with.
    script += "failed=0; for p in $pids; do wait $p || failed=1; done; exit $failed";
    const auto all = korvane_test::run({"/bin/sh", "-c", script}, {"KORVANE_VIRTUAL_STATE=" + state});
    ASSERT_EQ(all.status, 0) << all.err;
    for (int pin = 20; pin < 30; ++pin) {
        const auto run = step({{"gpio", "read", std::to_string(pin)}, ""}, state);
        EXPECT_EQ(run.status, 0) << pin << ": " << run.err;
    }
}

// An empty file (what mktemp gives) is a board at power-on, saved at exit
// as any other: the next process reads back what this one did.
TEST(VirtualState, AnEmptyFileIsABoardAtPowerOn) {
    const std::string state = freshState("empty.state");
    { std::ofstream create(state); }
    const auto on = step({{"relay", "switch", "3", "on"}, ""}, state);
    ASSERT_EQ(on.status, 0) << on.err;
    const auto read = step({{"relay", "read", "3"}, ""}, state);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "on\n");
}

// A command holding the board (a log run until stopped, its pauses real)
// keeps the others waiting: each says once, after the first half second,
// which process holds the board, and gives up at its time-out with status 2;
// one still waiting when the holder lets go goes on.
TEST(VirtualState, ACommandKeptWaitingNamesTheHolderAndGivesUp) {
    const std::string state = freshState("held.state");
    ASSERT_EQ(step({{"relay", "switch", "3", "on"}, ""}, state).status, 0);
    const std::string saved = korvane_test::readFile(state);
    const std::string csv = korvane_test::temporaryPath("held.csv");
    const std::string holderOut = korvane_test::temporaryPath("holder.out");
    korvane_test::Child holder({KORVANE_TOOL_VIRTUAL, "log", "--forever", "-i", "3600", "-f", csv, "temp"}, holderOut,
                               {"KORVANE_VIRTUAL_STATE=" + state, "KORVANE_VIRTUAL_REALTIME=1"});
    // Its first row is written under the lock, taken before main.
    ASSERT_TRUE(korvane_test::eventually([&] { return korvane_test::linesOf(csv).size() >= 2; }, 60))
        << korvane_test::readFile(holderOut);

    const std::string prefix = "korvane virtual board: KORVANE_VIRTUAL_STATE: " + state + ": ";
    const std::string holds = "process " + std::to_string(holder.id()) + " holds it (the lock on " + state + ".lock)";
    const auto waiting = [&](const std::string& seconds) {
        return prefix + "waiting for the board: " + holds + "; giving up after " + seconds + " s\n";
    };
    const auto gaveUp = [&](const std::string& seconds) {
        return prefix + "gave up waiting for the board after " + seconds + " s: " + holds +
               "; KORVANE_VIRTUAL_LOCK_TIMEOUT sets the wait in seconds\n";
    };
    const auto badValue = [](const std::string& value) {
        return "korvane virtual board: KORVANE_VIRTUAL_LOCK_TIMEOUT: \"" + value + "\": not a whole number of seconds (0 or more)\n";
    };
    const struct {
        std::string timeout;
        std::string err;  // the whole of standard error
    } cases[] = {
        {"1", waiting("1") + gaveUp("1")},
        {"0", gaveUp("0")},  // does not wait, so says nothing before
        {"abc", badValue("abc")},
        {"-1", badValue("-1")},
        {"1.5", badValue("1.5")},
        {" 2", badValue(" 2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("KORVANE_VIRTUAL_LOCK_TIMEOUT=" + c.timeout);
        const auto run = korvane_test::run({KORVANE_TOOL_VIRTUAL, "relay", "switch", "4", "on"},
                                           {"KORVANE_VIRTUAL_STATE=" + state, "KORVANE_VIRTUAL_LOCK_TIMEOUT=" + c.timeout});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(korvane_test::readFile(state), saved);
    }

    // The holder lets go while another command waits (SIGTERM ends a log
    // run, which saves the board): that one goes on.
    const std::string waiterOut = korvane_test::temporaryPath("waiter.out");
    korvane_test::Child waiter({KORVANE_TOOL_VIRTUAL, "relay", "switch", "4", "on"}, waiterOut,
                               {"KORVANE_VIRTUAL_STATE=" + state, "KORVANE_VIRTUAL_LOCK_TIMEOUT=600"});
    ASSERT_TRUE(korvane_test::eventually([&] { return korvane_test::readFile(waiterOut) == waiting("600"); }, 60))
        << korvane_test::readFile(waiterOut);
    EXPECT_EQ(holder.stop(SIGTERM), 0);
    EXPECT_EQ(waiter.wait(), 0);
    EXPECT_EQ(korvane_test::readFile(waiterOut), waiting("600"));
    const auto read = step({{"relay", "read", "4"}, ""}, state);
    EXPECT_EQ(read.out, "on\n") << read.err;
}

// A file the board cannot read: status 2 before main, the file left as it
// was, and no chip touched.
TEST(VirtualState, ADamagedOrForeignFileStopsTheProgram) {
    const std::string end = "end\n";
    const std::string header = "korvane-virtual-state 1\n";
    const struct {
        const char* what;
        std::string text;
        std::string why;
    } cases[] = {
        {"another version", "korvane-virtual-state 9\nclock 0 0\nend\n", "saved by another version of the virtual board (\"korvane-virtual-state 9\""},
        {"not a state", "hello\n", "not a virtual board's state"},
        {"a blank line", "\n", "not a virtual board's state"},
        {"cut short", header + "clock 0 0\ngpio pin 16 in 0\n", "no \"end\" line: cut short"},
        {"unknown record", header + "toaster 1\n" + end, "line 2: unknown record \"toaster\": damaged"},
        {"bad clock", header + "clock x 0\n" + end, "line 2: clock <microseconds>"},
        {"bad pin", header + "gpio pin 999 in 0\n" + end, "line 2: cannot read \"gpio pin 999 in 0\""},
        {"short registers", header + "i2c /dev/i2c-1 79 - 0 0 1\n" + end, "line 2: cannot read"},
        {"unknown model", header + "i2c /dev/i2c-1 33 toaster\n" + end, "line 2: unknown chip model toaster"},
        {"no chip", header + "i2c /dev/i2c-1 33 -\n" + end, "line 2: no chip at 33 on /dev/i2c-1"},
        {"LCD memory", header + "i2c /dev/i2c-1 32 lcd 0 0 0 0 255 255 0 0 255 255 65535 0 0 0 1 1 255 0 0 0 0 0 0 0 1 1 0 0 zz\n" + end,
         "line 2: cannot read"},
        {"after end", header + end + "clock 0 0\n", "line 3: a record after \"end\""},
        {"serial bytes", header + "serial sent 4g\n" + end, "line 2: cannot read"},
        {"PWM word", header + "lpc313x_pwm duty 1234\n" + end, "line 2: cannot read"},
        {"DOGM counter off a line", header + "dogm 11 14 " + std::string(256, '2') + " 40 0 0 1 0 0 0 0 0 0 0 0 0 0\n" + end,
         "line 2: cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string state = freshState("damaged.state");
        {
            std::ofstream out(state, std::ios::binary);
            out << c.text;
        }
        const auto run = step({{"relay", "switch", "3", "on"}, ""}, state);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("korvane virtual board: KORVANE_VIRTUAL_STATE: " + state + ": " + c.why), std::string::npos)
            << run.err;
        EXPECT_EQ(korvane_test::readFile(state), c.text);
    }
}

}  // namespace
