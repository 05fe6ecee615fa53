// Receiving on the virtual board's serial port: input scheduled in the
// board's time arrives while the library waits, and waits cost no real time.
#include <gtest/gtest.h>

#include "korvane.h"
#include "platform/platform.h"
#include "support/virtual_board.h"

#include <functional>
#include <sys/ioctl.h>
#include <string>
#include <vector>

namespace {

namespace kv = korvane_virtual;
using korvane_test::traceLines;

// Tests run on the virtual board, where waits advance the board's clock instead of real time, so
// elapsed times are compared exactly.
class SerialRead : public korvane_test::VirtualBoard {};

// The vector is built from the string's iterators, so embedded NUL bytes pass through when the
// string holds them, as the "binary" row's three-byte string does.
std::vector<unsigned char> text(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// Bytes to arrive and the board time in milliseconds at which they arrive. The tables use it both
// to schedule input and to state when a read hands it back.
struct Arrival {
    std::string bytes;
    unsigned long long atMs;
};

// A read returns once it has length bytes or once the time-out passes, whichever comes first. In
// "in pieces", "ab" at 50 ms and "cd" at 80 ms make the four bytes asked for, so the read returns
// at 80 and "ef" at 90 stays unread. In "too late", the bytes due at 200 ms miss the 100 ms
// time-out, and 0 comes back at 100.
TEST_F(SerialRead, ReadTakesWhatArrivesUntilTheCountOrTheTimeOut) {
    const struct {
        const char* name;
        std::vector<Arrival> arrivals;
        int length;
        int timeoutMs;
        std::string expected;
        unsigned long long clockMs;  // the board's clock when the read returned
    } table[] = {
        {"all there", {{"abc", 0}}, 3, 100, "abc", 0},
        {"fewer than asked", {{"ab", 0}}, 5, 100, "ab", 100},
        {"in pieces", {{"ab", 50}, {"cd", 80}, {"ef", 90}}, 4, 100, "abcd", 80},
        {"too late", {{"ab", 200}}, 4, 100, "", 100},
        {"nothing, no wait", {}, 1, 0, "", 0},
        {"binary", {{std::string("\x01\x00\xff", 3), 10}}, 3, 20, std::string("\x01\x00\xff", 3), 10},
    };
    for (const auto& row : table) {
        // Reset for each row, so input and clock time from the row before don't carry over.
        kv::reset();
        korvane_serial port;
        // The port is opened before start is taken, so only the read itself is timed.
        ASSERT_EQ(port.setBaudrate(9600), 0) << row.name;
        const unsigned long long start = kv::elapsedMicroseconds();
        // atMs is in milliseconds and serialInput takes microseconds: 50 ms becomes 50000.
        for (const auto& a : row.arrivals) kv::serialInput(text(a.bytes), a.atMs * 1000);
        // One guard byte past length, preset to '#', shows whether read wrote beyond the count it
        // was given.
        std::vector<unsigned char> buffer(static_cast<size_t>(row.length) + 1, '#');
        const int got = port.read(buffer.data(), row.length, row.timeoutMs);
        EXPECT_EQ(got, static_cast<int>(row.expected.size())) << row.name;
        EXPECT_FALSE(port.fail()) << row.name;
        if (got >= 0) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), row.expected) << row.name;
        }
        EXPECT_EQ(buffer[static_cast<size_t>(row.length)], '#') << row.name << ": wrote past the length";
        // Elapsed board time must equal clockMs exactly. For example, "fewer than asked" waits out
        // its whole 100 ms time-out.
        EXPECT_EQ(kv::elapsedMicroseconds() - start, row.clockMs * 1000) << row.name;
    }
}

// The first read times out at 100 ms with the input due at 300 ms. The second read, allowed 500 ms
// more, waits until 300 and gets all four bytes, so the time-out dropped nothing scheduled.
TEST_F(SerialRead, ATimedOutReadLosesNothingThatComesLater) {
    korvane_serial port;
    kv::serialInput(text("late"), 300000);
    unsigned char buffer[8];
    EXPECT_EQ(port.read(buffer, 4, 100), 0);
    ASSERT_FALSE(traceLines("poll(").empty());
    // The last poll in the trace is the first read's wait: the /dev/eser0 descriptor, 100 ms,
    // returning 0.
    const std::string wait = traceLines("poll(").back();
    EXPECT_NE(wait.find("</dev/eser0>, events=POLLIN}], 1, 100) = 0 <Timeout>"), std::string::npos) << wait;
    EXPECT_EQ(port.read(buffer, 4, 500), 4);
    EXPECT_EQ(std::string(buffer, buffer + 4), "late");
}

// readLine returns 1 with the terminator kept in the line. Bytes after the terminator stay in the
// object for the next call.
TEST_F(SerialRead, LinesEndAtTheTerminatorAndKeepWhatFollows) {
    korvane_serial port;
    kv::serialInput(text("$GPGGA,1\r\nOK\r\npart"), 0);
    std::string line;
    EXPECT_EQ(port.readLine(line, 100), 1);
    EXPECT_EQ(line, "$GPGGA,1\r\n");
    EXPECT_EQ(port.readLine(line, 100), 1);
    EXPECT_EQ(line, "OK\r\n");
    // The rest of an unfinished line comes back with the time-out.
    EXPECT_EQ(port.readLine(line, 100), 0);
    EXPECT_EQ(line, "part");
    EXPECT_FALSE(port.fail());
    // With nothing held and a zero time-out, readLine returns 0 and leaves the line empty, so it
    // replaces the line's content rather than adding to it.
    EXPECT_EQ(port.readLine(line, 0), 0);
    EXPECT_EQ(line, "");

    // A line in pieces, another terminator, and bytes left for read().
    kv::serialInput(text("12"), 10000);
    kv::serialInput(text("3;45"), 20000);
    // "12" arrives at 10 ms and "3;45" at 20 ms. With ';' as the terminator the line ends at
    // "123;", and "45" stays held.
    EXPECT_EQ(port.readLine(line, 100, ';'), 1);
    EXPECT_EQ(line, "123;");
    unsigned char buffer[4];
    // A zero time-out still returns the two held bytes, so read first takes what readLine kept.
    EXPECT_EQ(port.read(buffer, 2, 0), 2);
    EXPECT_EQ(std::string(buffer, buffer + 2), "45");
}

// At the flush, "rest" is held by the object and "stale" sits on the line, while "new\n" arrives
// only at 50 ms. Getting exactly "new\n" afterwards shows the flush dropped both.
TEST_F(SerialRead, FlushDropsWhatArrivedButNotWhatIsStillToCome) {
    korvane_serial port;
    kv::serialInput(text("old\nrest"), 0);
    std::string line;
    ASSERT_EQ(port.readLine(line, 10), 1);  // "rest" stays in the object
    kv::serialInput(text("stale"), 10000);
    kv::serialInput(text("new\n"), 50000);
    // This waits 20 ms of board time.
    korvane_platform::usleep(20000);  // "stale" has arrived, "new" not yet
    EXPECT_EQ(port.flushInput(), 1);
    EXPECT_EQ(port.readLine(line, 100), 1);
    EXPECT_EQ(line, "new\n");
}

// Each row makes one call fail through an injected fault. It then checks the failure's record,
// that every open of the port was matched by a close, and that the next call reopens the port.
TEST_F(SerialRead, FailuresSetTheRecordAndCloseThePort) {
    kv::Fault readFault;
    readFault.op = kv::Op::Read;
    readFault.path = "/dev/eser0";
    readFault.error = EIO;
    kv::Fault flushFault;
    flushFault.op = kv::Op::Ioctl;
    flushFault.path = "/dev/eser0";
    flushFault.request = TCFLSH;
    // tcflush is carried out as a TCFLSH ioctl, so a fault on that request hits flushInput.
    flushFault.error = EINVAL;
    const struct {
        const char* name;
        kv::Fault fault;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        int (*call)(korvane_serial&);
        const char* text;
        const char* cause;
        int number;
    } table[] = {
        {"read", readFault,
         [](korvane_serial& p) {
             unsigned char b[4];
             return p.read(b, 4, 100);
         },
         "serial read error!\n", "read /dev/eser0: Input/output error", EIO},
        {"line", readFault,
         [](korvane_serial& p) {
             std::string l;
             return p.readLine(l, 100);
         },
         "serial read error!\n", "read /dev/eser0: Input/output error", EIO},
        {"flush", flushFault, [](korvane_serial& p) { return p.flushInput(); }, "serial flush error!\n",
         "tcflush /dev/eser0: Invalid argument", EINVAL},
    };
    for (const auto& row : table) {
        kv::reset();
        korvane_serial port;
        ASSERT_EQ(port.setBaudrate(9600), 0) << row.name;
        // Input is waiting, so the read gets as far as the read call instead of ending in a poll
        // time-out.
        kv::serialInput(text("x\n"), 0);
        kv::injectFault(row.fault);
        EXPECT_EQ(row.call(port), -1) << row.name;
        EXPECT_TRUE(port.fail()) << row.name;
        EXPECT_STREQ(port.getErrorMessage(), row.text) << row.name;
        EXPECT_STREQ(port.getErrorCause(), row.cause) << row.name;
        EXPECT_EQ(port.getErrorNumber(), row.number) << row.name;
        // Opens of the port counted from the trace, to compare with the trace's close lines.
        const auto opens = traceLines("open(\"/dev/eser0\"").size();
        EXPECT_EQ(traceLines("close(").size(), opens) << row.name << ": the port stayed open";
        // The next operation reopens the port and clears the flag.
        EXPECT_EQ(port.flushInput(), 1) << row.name;
        EXPECT_FALSE(port.fail()) << row.name;
        EXPECT_EQ(traceLines("open(\"/dev/eser0\"").size(), opens + 1) << row.name;
    }
}

// Every case fails before any system call: errno is 0 and the trace holds no open. The check on
// line afterwards shows readLine emptied it even though it refused the call.
TEST_F(SerialRead, BadArgumentsAreRefusedBeforeThePortOpens) {
    unsigned char buffer[4];
    std::string line = "kept?";
    korvane_serial port;
    const struct {
        const char* name;
        // std::function holds these lambdas because they capture port, buffer and line by
        // reference.
        std::function<int()> call;
        const char* text;
        const char* cause;
    } cases[] = {
        {"null", [&] { return port.read(nullptr, 4, 10); }, "Read method received a null RxBuf pointer.\n",
         "read with a null buffer"},
        {"length 0", [&] { return port.read(buffer, 0, 10); }, "Read method received an invalid buffer length.\n",
         "read length 0 is below 1"},
        {"negative time-out", [&] { return port.read(buffer, 4, -1); }, "Read method received a negative time-out.\n",
         "read time-out -1 ms is negative"},
        {"negative line time-out", [&] { return port.readLine(line, -5); },
         "Read method received a negative time-out.\n", "read time-out -5 ms is negative"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_TRUE(port.fail()) << c.name;
        EXPECT_STREQ(port.getErrorMessage(), c.text) << c.name;
        EXPECT_STREQ(port.getErrorCause(), c.cause) << c.name;
        EXPECT_EQ(port.getErrorNumber(), 0) << c.name;
    }
    EXPECT_EQ(line, "");
    EXPECT_TRUE(traceLines("open(").empty());
}

// The directive takes a text with escapes such as \r, \n, \s and hex ones, and an optional @delay.
// The first readLine gives up at 100 ms with nothing arrived. The second waits until the line
// completes at 250 ms, and the third until 1 s.
TEST_F(SerialRead, TheDirectiveSchedulesInputAndRefusesWhatItCannotRead) {
    std::string error;
    ASSERT_TRUE(kv::configure("serial-input $GP,1\\r\\n@250ms A\\sB\\x21\\n@1s", &error)) << error;
    korvane_serial port;
    std::string line;
    EXPECT_EQ(port.readLine(line, 100), 0);
    EXPECT_EQ(port.readLine(line, 200), 1);
    EXPECT_EQ(line, "$GP,1\r\n");
    EXPECT_EQ(kv::elapsedMicroseconds(), 250000u);
    EXPECT_EQ(port.readLine(line, 1000), 1);
    EXPECT_EQ(line, "A B!\n");
    EXPECT_EQ(kv::elapsedMicroseconds(), 1000000u);

    // Each malformed directive must be refused with an error showing the usage "serial-input
    // <text>[@<delay>]". The cases are no text, an unknown escape, a hex escape with one digit, a
    // trailing backslash, and the quoted forms listed.
    for (const char* bad : {"serial-input", "serial-input a\\q", "serial-input \\x4", "serial-input a\\",
                            // Quoted: unclosed (an escaped quote closes nothing, and ';'
                            // does not end it), or something other than @DELAY after it.
                            "serial-input \"open", "serial-input \"a\\\"", "serial-input \"a;strict",
                            "serial-input \"a\"b", "serial-input \"a\"@soon", "serial-input \"a\"@"}) {
        error.clear();
        EXPECT_FALSE(kv::configure(bad, &error)) << bad;
        EXPECT_NE(error.find("serial-input <text>[@<delay>]"), std::string::npos) << bad << ": " << error;
    }
}

// A quoted text arrives whole, blanks, ';' and '@' in it; bare words keep
// their meaning: one text each, the delay after the last '@'.
// A bare text runs over its words to the one with the delay, so its blanks
// survive (as one each); a quoted one keeps them exactly.
TEST_F(SerialRead, ATextKeepsItsBlanksQuotedOrBare) {
    // Each arrival is read whole by one read of its exact size, and the board's clock when that
    // read returns must match its time. Texts without a delay arrive at 0, ahead of delayed ones
    // written before them, as in the "q"@1s row. "a  b" comes back as "a b".
    const struct {
        const char* directives;
        std::vector<Arrival> arrivals;  // one read each, at the board's clock
    } table[] = {
        {"serial-input \"hello world\\n\"@100ms", {{"hello world\n", 100}}},
        {"serial-input hello world\\n@100ms", {{"hello world\n", 100}}},
        {"serial-input a  b@1s c@2s", {{"a b", 1000}, {"c", 2000}}},
        {"serial-input \"q\"@1s one two", {{"one two", 0}, {"q", 1000}}},
        {"serial-input x@1s y z", {{"y z", 0}, {"x", 1000}}},
        {"serial-input \"a;b\"@10ms; serial-input c@20ms", {{"a;b", 10}, {"c", 20}}},
        {"serial-input \"mail me@home\"@1s me@home@2s", {{"mail me@home", 1000}, {"me@home", 2000}}},
        {"serial-input \"say \\\"hi\\\" \\\\\" \\\"bare\\\"", {{"say \"hi\" \\\"bare\"", 0}}},
        {"serial-input \"  two\tblanks \"@5ms \"\"@6ms A\\sB@7ms", {{"  two\tblanks ", 5}, {"A B", 7}}},
        {"serial-input \"two\nlines\"", {{"two\nlines", 0}}},
    };
    for (const auto& row : table) {
        kv::reset();
        std::string error;
        ASSERT_TRUE(kv::configure(row.directives, &error)) << row.directives << ": " << error;
        korvane_serial port;
        for (const auto& a : row.arrivals) {
            std::vector<unsigned char> buffer(a.bytes.size());
            ASSERT_EQ(port.read(buffer.data(), static_cast<int>(buffer.size()), 5000), static_cast<int>(a.bytes.size()))
                << row.directives;
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), a.bytes) << row.directives;
            EXPECT_EQ(kv::elapsedMicroseconds(), a.atMs * 1000) << row.directives << ": " << a.bytes;
        }
        unsigned char more;
        // A last read allowed 10 s must get nothing, so no text beyond the table was scheduled;
        // the empty quoted text at 6 ms gives no bytes.
        EXPECT_EQ(port.read(&more, 1, 10000), 0) << row.directives << ": more than the table says";
    }
}

}  // namespace
