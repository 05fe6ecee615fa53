// ziri204 as whole processes on the virtual board: what it prints, its exit
// status, the frames on the wire and what the display then shows.
#include <gtest/gtest.h>

#include "support/process.h"

#include <regex>
#include <sstream>

namespace {

// The help text the tool prints when -h is given or when no action is given; every such case in
// the table below also expects exit status 1 and no frames.
const std::string kHelp =
    "This program was designed to easily interact with the dogm display.\n\n"
    "-h Show this Help\n-w <STRING> write string to display\n-i initialize the display\n\n";

// The three frames -i sends, in this order, written as the trace shows their transmit bytes;
// kClear is the frame each write in the table sends before the frame that holds its text.
const std::string kInit1 = "f8 50 c0 40 e0";
const std::string kInit2 = "fa 20 00";
const std::string kInit3 = "f8 90 00 60 00 70 80 90 c0 d0 80 70 60 e0 a0 40 e0 10 c0 30 00 80 00";
const std::string kClear = "f8 80 00";

// Everything one run of the tool leaves behind: its process result, the lines of its trace file
// and what the trace and stderr reveal about the SPI wire and the display.
struct ToolRun {
    korvane_test::ProcessResult result;
    std::vector<std::string> frames;  // transmit bytes of each SPI message, in hex
    std::vector<std::string> trace;
    std::vector<std::string> display; // the rows the virtual display shows at exit
};

// Runs the virtual build with args, pointing it at a trace file of its own, with setup passed
// through KORVANE_VIRTUAL; it then splits the trace into lines and frames and picks the display
// rows out of stderr.
ToolRun ziri204(const std::vector<std::string>& args, const std::string& setup = "") {
    // Numbers the trace files trace0, trace1, ... so that several runs in one test never read each
    // other's trace.
    static int count = 0;
    const std::string tracePath = korvane_test::temporaryPath("trace" + std::to_string(count++));
    std::vector<std::string> argv{ZIRI204_VIRTUAL};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    run.result = korvane_test::run(argv, {"KORVANE_VIRTUAL_TRACE=" + tracePath, "KORVANE_VIRTUAL=" + setup});
    std::istringstream lines(korvane_test::readFile(tracePath));
    // Matches only single-transfer messages; group 1 is the transmit bytes, lowercase hex
    // separated by spaces, such as "f8 80 00".
    const std::regex message(R"(SPI_IOC_MESSAGE\(1\), \[\{tx=\[([0-9a-f ]*)\], len=\d+\}\]\) = \d+)");
    for (std::string line; std::getline(lines, line);) {
        run.trace.push_back(line);
        std::smatch m;
        if (std::regex_search(line, m, message)) run.frames.push_back(m[1]);
    }
    std::istringstream err(run.result.err);
    for (std::string line; std::getline(err, line);)
        if (line.size() == 22 && line.front() == '|' && line.back() == '|') run.display.push_back(line.substr(1, 20));
    return run;
}

// Widens text to the 20 columns of a display row, so "Hi" becomes "Hi" followed by 18 spaces.
std::string pad(const std::string& text) { return text + std::string(20 - text.size(), ' '); }

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
    std::vector<std::string> frames;
    std::string firstLine;  // what the display's first line shows; "-" when no display output expected
};

// Each case starts a process of its own. -h wins over -i and -w wherever it stands; getopt errors
// end with status 0 and send no frames; an empty text still sends the clear, then a bare "fa"
// frame.
TEST(Ziri204, OptionsStatusLinesFramesAndDisplay) {
    const Case cases[] = {
        {"no arguments", {}, kHelp, 1, {}, "-"},
        {"help with init", {"-h", "-i"}, kHelp, 1, {}, "-"},
        {"help with write", {"-w", "X", "-h"}, kHelp, 1, {}, "-"},
        {"init alone", {"-i"}, "Init: Ok\n", 0, {kInit1, kInit2, kInit3}, ""},
        {"one letter", {"-w", "A"}, "Write: A \n", 0, {kClear, "fa 80 20"}, "A"},
        {"two letters", {"-w", "Hi"}, "Write: Hi \n", 0, {kClear, "fa 10 20 90 60"}, "Hi"},
        {"empty text", {"-w", ""}, "Write:  \n", 0, {kClear, "fa"}, ""},
        {"last -w wins", {"-w", "one", "-w", "two"}, "Write: two \n", 0, {kClear, "fa 20 e0 e0 e0 f0 60"}, "two"},
        {"init after write on the command line", {"-w", "X", "-i"}, "Init: Ok\nWrite: X \n", 0,
         {kInit1, kInit2, kInit3, kClear, "fa 10 a0"}, "X"},
        {"init and write", {"-i", "-w", "Hello"}, "Init: Ok\nWrite: Hello \n", 0,
         {kInit1, kInit2, kInit3, kClear, "fa 10 20 a0 60 30 60 30 60 f0 60"}, "Hello"},
        {"byte above 0x7f", {"-w", "\xe4"}, "Write: \xe4 \n", 0, {kClear, "fa 20 70"}, "?"},
        {"unknown option", {"-x"}, "", 0, {}, "-"},
        {"-w without its argument", {"-w"}, "", 0, {}, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = ziri204(c.args);
        EXPECT_EQ(run.result.out, c.out);
        EXPECT_EQ(run.result.status, c.status);
        EXPECT_EQ(run.frames, c.frames);
        // "-" means the virtual display printed no rows at all.
        if (c.firstLine == "-") {
            EXPECT_TRUE(run.display.empty()) << run.result.err;
        } else {
            // The display always shows four rows: the text sits at the start of the first, and the
            // other three are blank.
            ASSERT_EQ(run.display.size(), 4u) << run.result.err;
            EXPECT_EQ(run.display[0], pad(c.firstLine));
            for (int l = 1; l < 4; ++l) EXPECT_EQ(run.display[l], pad(""));
        }
    }
}

// getopt reports the options it skipped on stderr, even though the exit status is 0.
TEST(Ziri204, GetoptExplainsWhatItIgnored) {
    ToolRun unknown = ziri204({"-x"});
    EXPECT_NE(unknown.result.err.find("invalid option -- 'x'"), std::string::npos) << unknown.result.err;
    ToolRun missing = ziri204({"-w"});
    EXPECT_NE(missing.result.err.find("option requires an argument -- 'w'"), std::string::npos);
}

// The device is opened and set to 100000 Hz and 8 bits in the first three trace lines, and the
// last line closes it, even when -h only prints help.
TEST(Ziri204, TheDeviceIsOpenedBeforeMainAndClosedAtExitEvenForHelp) {
    ToolRun run = ziri204({"-h"});
    ASSERT_GE(run.trace.size(), 4u);
    EXPECT_EQ(run.trace.front().rfind("open(\"/dev/spidev0.11\", O_RDWR) = ", 0), 0u);
    EXPECT_NE(run.trace[1].find("SPI_IOC_WR_MAX_SPEED_HZ, [100000]) = 0"), std::string::npos);
    EXPECT_NE(run.trace[2].find("SPI_IOC_WR_BITS_PER_WORD, [8]) = 0"), std::string::npos);
    EXPECT_EQ(run.trace.back().rfind("close(", 0), 0u);
}

// With "absent", every open fails: the tool runs modprobe, sleeps a second and gives up, printing
// Error for each action while its status stays 0. With "loadable", the modprobe makes the device
// appear.
TEST(Ziri204, MissingDeviceReportsErrorsAndStillEndsWithZero) {
    ToolRun run = ziri204({"-i", "-w", "Hi"}, "spidev 11 absent");
    EXPECT_EQ(run.result.out, "Init: Error\nWrite: Error\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(run.frames.empty());
    ASSERT_GE(run.trace.size(), 3u);
    // trace[0] is the failed open; the load and the wait follow it in this order.
    EXPECT_EQ(run.trace[1], "system(\"modprobe spidev cs_pin=11\") = 0");
    EXPECT_EQ(run.trace[2], "sleep(1) = 0");

    ToolRun loaded = ziri204({"-w", "Hi"}, "spidev 11 loadable");
    EXPECT_EQ(loaded.result.out, "Write: Hi \n");
    EXPECT_EQ(loaded.frames, (std::vector<std::string>{kClear, "fa 10 20 90 60"}));
}

// skip=3 lets the speed, word-length and kInit1 ioctls through and fails the fourth. Init stops
// after one frame, yet the clear and the text frame for "Z" are still sent.
TEST(Ziri204, FailedFrameEndsInitialisationButTheWriteStillRuns) {
    // Speed, word length and the first frame go through; the second frame fails once.
    ToolRun run = ziri204({"-i", "-w", "Z"}, "fault ioctl /dev/spidev0.11 skip=3");
    EXPECT_EQ(run.result.out, "Init: Error\nWrite: Z \n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.frames, (std::vector<std::string>{kInit1, kClear, "fa 50 a0"}));

    // A failed clear keeps the text from being sent.
    ToolRun clear = ziri204({"-w", "Z"}, "fault ioctl /dev/spidev0.11 skip=2");
    EXPECT_EQ(clear.result.out, "Write: Error\n");
    EXPECT_TRUE(clear.frames.empty());
}

// "Hello, board world!!" is exactly 20 characters, so it fills the first row with no padding.
TEST(Ziri204, InitialisedDisplayShowsTextOnItsFirstLine) {
    ToolRun run = ziri204({"-i", "-w", "Hello, board world!!"});
    ASSERT_EQ(run.display.size(), 4u);
    EXPECT_EQ(run.display[0], "Hello, board world!!");
}

}  // namespace
