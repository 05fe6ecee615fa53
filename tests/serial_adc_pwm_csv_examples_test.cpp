// The serial, ADC/PWM and CSV examples run as whole programs on the virtual
// board; what they did is read from the board's trace and from their files.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/trace_order.h"

#include <string>
#include <vector>

namespace {

using korvane_test::expectInOrder;
using korvane_test::readFile;
using korvane_test::run;
using korvane_test::temporaryPath;

// A finished run: exit status and output, plus its trace file's contents, read after the process
// exited.
struct Example {
    korvane_test::ProcessResult result;
    std::string trace;
};

// Runs build/<name>_virtual with the board set up by directives.
Example runExample(const std::string& name, const std::vector<std::string>& args, const std::string& setup = "") {
    const std::string trace = temporaryPath(name + ".trace");
    std::vector<std::string> argv = {KORVANE_BINARY_DIR "/" + name + "_virtual"};
    argv.insert(argv.end(), args.begin(), args.end());
    Example e;
    // The setup directives go in KORVANE_VIRTUAL even when empty; the trace goes to the file named
    // by KORVANE_VIRTUAL_TRACE.
    e.result = run(argv, {"KORVANE_VIRTUAL=" + setup, "KORVANE_VIRTUAL_TRACE=" + trace, "KORVANE_VIRTUAL_SHOW=0"});
    e.trace = readFile(trace);
    return e;
}


TEST(Examples, SerialSendPutsTheLineOnEser0AndClosesIt) {
    Example e = runExample("serial_send", {"ping"});
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    EXPECT_EQ(e.result.out, "sent 6 bytes\n");
    // Expected in order: open, terminal setup, write, close. The write carries the argument's four
    // bytes and 0x0d 0x0a, six in all, matching the printed count.
    expectInOrder(e.trace, {"open(\"/dev/eser0\", O_RDWR|O_NOCTTY|O_NONBLOCK) = ", "isatty(", ") = 1",
                            "tcgetattr(", ") = 0", "tcsetattr(", ") = 0",
                            "</dev/eser0>, [70 69 6e 67 0d 0a], 6) = 6", "close(", "</dev/eser0>) = 0"});
}

TEST(Examples, SerialSendReportsAMissingPort) {
    Example e = runExample("serial_send", {}, "serial absent");
    EXPECT_EQ(e.result.status, 1);
    EXPECT_EQ(e.result.err, "serial_send: ERROR opening: /dev/eser0\n");
}

TEST(Examples, AdcPwmDrivesTheOutputWithTheInputsShare) {
    // The expected millivolts fit value × 3300 / 1024, truncated: 0x200 = 512 gives 1650, and in
    // the CSV test 0x3ff = 1023 gives 3296.
    Example e = runExample("adc_pwm", {"2"}, "lpc313x_adc loadable; lpc313x_adc 2 0x200");
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    // 512 of 1023 is 50.05 %: 2049 counts of 4095.
    EXPECT_EQ(e.result.out, "channel 2: 512 (1650 mV)\n801\n");
    // The driver is loaded and given time before the channel is selected and read; the PWM clock
    // is set before the duty value.
    expectInOrder(e.trace, {"system(\"modprobe lpc313x_adc\") = 0", "sleep(1)",
                            "write_text(\"/dev/lpc313x_adc\", \"2\") = 0",
                            "read_word(\"/dev/lpc313x_adc\", \"0x200\") = 0",
                            "write_text(\"/dev/lpc313x_pwm\", \"clk1\") = 0",
                            "write_text(\"/dev/lpc313x_pwm\", \"801\") = 0"});
}

TEST(Examples, AdcPwmStopsWithoutTheDriver) {
    Example e = runExample("adc_pwm", {}, "lpc313x_adc absent");
    EXPECT_EQ(e.result.status, 1);
    EXPECT_EQ(e.result.err, "adc_pwm: cannot read /dev/lpc313x_adc\n");
    // With no reading, the program must never touch the PWM device.
    EXPECT_EQ(e.trace.find("/dev/lpc313x_pwm"), std::string::npos) << "PWM set without a reading";
}

TEST(Examples, CsvLogWritesAHeaderAndOneRowPerSample) {
    const std::string file = temporaryPath("adc_log.csv");
    Example e = runExample("csv_log", {file, "2"}, "lpc313x_adc 0 3ff; lpc313x_adc 1 200");
    ASSERT_EQ(e.result.status, 0) << e.result.err;
    EXPECT_EQ(e.result.out, "2 samples written to " + file + "\n");
    // Fields are quoted and each ends with a semicolon, rows end with CR LF; both rows match
    // because the inputs stay fixed.
    EXPECT_EQ(readFile(file),
              "\"sample\";\"input 0 (mV)\";\"input 1 (mV)\";\r\n"
              "\"0\";\"3296\";\"1650\";\r\n"
              "\"1\";\"3296\";\"1650\";\r\n");
}

TEST(Examples, CsvLogReportsAFileItCannotWrite) {
    // No setup is given, so the failure comes only from the file path, whose directory is absent.
    Example e = runExample("csv_log", {"/nonexistent/dir/log.csv"});
    EXPECT_EQ(e.result.status, 1);
    EXPECT_EQ(e.result.err, "csv_log: cannot write /nonexistent/dir/log.csv\n");
}

}  // namespace
