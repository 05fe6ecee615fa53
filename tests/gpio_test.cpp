// korvane_gpio over the virtual board's sysfs GPIO.
#include "korvane.h"
#include "platform/platform.h"
#include "support/process.h"
#include "support/virtual_board.h"

#include <fcntl.h>
#include <functional>

namespace {

using korvane_virtual::Fault;
using korvane_virtual::Op;
using korvane_virtual::trace;

// This fixture adds no chips, so once sysfs GPIO is off a pin number has no chip to go to.
class Gpio : public korvane_test::VirtualBoard {};

// This is the result suffix of a traced file access whose open fails with ENOENT.
const char* const kEnoent = " = -1 ENOENT (No such file or directory)";

// Builds the trace line of one text write under /sys/class/gpio. For example,
// written("gpio14/value", "1") gives write_text("/sys/class/gpio/gpio14/value", "1") = 0. A third
// argument such as kEnoent replaces the " = 0".
std::string written(const std::string& path, const std::string& text, const std::string& result = " = 0") {
    return "write_text(\"/sys/class/gpio/" + path + "\", \"" + text + "\")" + result;
}

// A row holds the setup, the call and its result, the file accesses, the pin's state afterwards,
// and the refusals. A trace line's result only shows whether the file opened, so a kernel refusal
// of the written text appears only in refused and need not fail the call.
struct Case {
    const char* name;
    std::function<void(korvane_gpio&)> before;  // the board and pins as the call finds them
    std::function<int(korvane_gpio&)> call;
    int result;
    std::vector<std::string> trace;             // every file access of the call
    int pin;                                    // the pin's state afterwards:
    const char* direction;                      //   "" = not exported
    int value;                                  //   what its value file reads (-1: none)
    std::vector<std::string> refused;           // what the kernel refused during the call
};

// Used both as a setup step and as the call under test; setting pin 14 to "out" drives it to 0.
int outputPin(korvane_gpio& g) { return g.pinMode(14, "out"); }

TEST_F(Gpio, OperationsWriteAndReadTheSysfsFiles) {
    // Calls stopped before any file access, such as pin 4 as an output, value 2, or pin 4 written,
    // have an empty trace. A refused export is passed over and the direction is still written, and
    // an unexport the kernel refuses still returns 1.
    const Case cases[] = {
        {"pin 4 is never an output", nullptr, [](korvane_gpio& g) { return g.pinMode(4, "out"); }, -1, {}, 4, "", -1, {}},
        {"pin 4 as input", nullptr, [](korvane_gpio& g) { return g.pinMode(4, "in"); }, 1,
         {written("export", "4"), written("gpio4/direction", "in")}, 4, "in", 0, {}},
        {"export, then direction", nullptr, outputPin, 1,
         {written("export", "14"), written("gpio14/direction", "out")}, 14, "out", 0, {}},
        {"exported already: the kernel refuses, the direction is written", [](korvane_gpio& g) { g.pinMode(14, "in"); },
         outputPin, 1, {written("export", "14"), written("gpio14/direction", "out")}, 14, "out", 0,
         {"/sys/class/gpio/export <- \"14\": EBUSY"}},
        {"a direction the kernel refuses fails; the pin stays exported", nullptr,
         [](korvane_gpio& g) { return g.pinMode(14, "sideways"); }, -1,
         {written("export", "14"), written("gpio14/direction", "sideways")}, 14, "in", 0,
         {"/sys/class/gpio/gpio14/direction <- \"sideways\": EINVAL"}},
        {"a pin the controller lacks", nullptr, [](korvane_gpio& g) { return g.pinMode(200, "out"); }, -1,
         {written("export", "200"), written("gpio200/direction", "out", kEnoent)}, 200, "", -1,
         {"/sys/class/gpio/export <- \"200\": EINVAL"}},
        {"a negative pin", nullptr, [](korvane_gpio& g) { return g.pinMode(-3, "in"); }, -1,
         {written("export", "-3"), written("gpio-3/direction", "in", kEnoent)}, -3, "", -1,
         {"/sys/class/gpio/export <- \"-3\": EINVAL"}},
        {"value 2", outputPin, [](korvane_gpio& g) { return g.digitalWrite(14, 2); }, -1, {}, 14, "out", 0, {}},
        {"pin 4 is never written", nullptr, [](korvane_gpio& g) { return g.digitalWrite(4, 1); }, -1, {}, 4, "", -1, {}},
        {"write 1", outputPin, [](korvane_gpio& g) { return g.digitalWrite(14, 1); }, 1,
         {written("gpio14/value", "1")}, 14, "out", 1, {}},
        {"write 0", [](korvane_gpio& g) { g.pinMode(14, "high"); }, [](korvane_gpio& g) { return g.digitalWrite(14, 0); },
         1, {written("gpio14/value", "0")}, 14, "out", 0, {}},
        {"write to a pin not exported", nullptr, [](korvane_gpio& g) { return g.digitalWrite(14, 1); }, -1,
         {written("gpio14/value", "1", kEnoent)}, 14, "", -1, {}},
        {"write to an input: the kernel refuses, so does the call", [](korvane_gpio& g) { g.pinMode(16, "in"); },
         [](korvane_gpio& g) { return g.digitalWrite(16, 1); }, -1, {written("gpio16/value", "1")}, 16, "in", 0,
         {"/sys/class/gpio/gpio16/value <- \"1\": EPERM"}},
        {"read an input", [](korvane_gpio& g) {
             g.pinMode(16, "in");
             // Pin 16 is first exported as an input; the board then puts level 1 on it from
             // outside.
             korvane_virtual::setGpioInput(16, 1);
         },
         [](korvane_gpio& g) { return g.digitalRead(16); }, 1,
         {"read_word(\"/sys/class/gpio/gpio16/value\", \"1\") = 0"}, 16, "in", 1, {}},
        {"read an output back", [](korvane_gpio& g) {
             g.pinMode(14, "out");
             // Writing 1 after the output setup makes the read back of the value file give 1.
             g.digitalWrite(14, 1);
         },
         [](korvane_gpio& g) { return g.digitalRead(14); }, 1,
         {"read_word(\"/sys/class/gpio/gpio14/value\", \"1\") = 0"}, 14, "out", 1, {}},
        {"read a pin not exported", nullptr, [](korvane_gpio& g) { return g.digitalRead(14); }, -1,
         {std::string("read_word(\"/sys/class/gpio/gpio14/value\")") + kEnoent}, 14, "", -1, {}},
        {"unexport", outputPin, [](korvane_gpio& g) { return g.unexport(14); }, 1, {written("unexport", "14")}, 14, "",
         -1, {}},
        {"unexport a pin not exported: the kernel refuses", nullptr, [](korvane_gpio& g) { return g.unexport(14); }, 1,
         {written("unexport", "14")}, 14, "", -1, {"/sys/class/gpio/unexport <- \"14\": EINVAL"}},
        // The number then goes to the character device's chips: none here.
        {"no sysfs GPIO", [](korvane_gpio&) { korvane_virtual::setGpioSupport(false); }, outputPin, -1,
         {written("export", "14", kEnoent), "list_directory(\"/sys/class/gpio\") = 2"}, 14, "", -1, {}},
        // (EACCES right after the export is waited out: gpio_edge_test.)
        {"direction file cannot be opened: the export stays",
         [](korvane_gpio&) {
             // Opening pin 14's direction file fails with EPERM, while the export before it
             // succeeds. The pin therefore stays exported with "in", the direction a fresh export
             // shows.
             Fault f;
             f.op = Op::Open;
             f.path = "/sys/class/gpio/gpio14/direction";
             f.error = EPERM;
             korvane_virtual::injectFault(f);
         },
         outputPin, -1,
         {written("export", "14"), written("gpio14/direction", "out", " = -1 EPERM (Operation not permitted)")}, 14, "in", 0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh board, so pins exported in an earlier case cannot change
        // this one.
        korvane_virtual::reset();
        korvane_gpio gpio;
        if (c.before) c.before(gpio);
        // Start from the opposite flag, so the call must set or clear it.
        if (c.result > 0) gpio.digitalWrite(0, 2);
        ASSERT_EQ(gpio.fail(), c.result > 0);
        // The setup's file accesses are dropped so that the trace holds only the call's.
        korvane_virtual::clearTrace();
        // gpioRefused keeps every refusal since the reset, including the setup's, so the call's
        // own refusals are the ones after this count.
        const size_t refusedBefore = korvane_virtual::gpioRefused().size();

        EXPECT_EQ(c.call(gpio), c.result);
        EXPECT_EQ(gpio.fail(), c.result < 0);
        // The message stays empty in every case, failures included; the flag and the trace carry
        // the outcome.
        EXPECT_STREQ(gpio.getErrorMessage(), "");
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(korvane_virtual::gpioDirection(c.pin), c.direction);
        EXPECT_EQ(korvane_virtual::gpioValue(c.pin), c.value);
        const auto refused = korvane_virtual::gpioRefused();
        EXPECT_EQ(std::vector<std::string>(refused.begin() + refusedBefore, refused.end()), c.refused);
    }
}

// The kernel's direction words: in, out, and high/low (output at that level).
// Any other word fails the call; an empty one never reaches the driver.
TEST_F(Gpio, DirectionTakesTheKernelsWords) {
    // A Word gives the text passed to pinMode, then the direction and value the board shows
    // afterwards, and whether the kernel refused the text.
    struct Word {
        const char* written;
        const char* direction;
        int value;
        bool refused;
    };
    // "high" gives out with value 1, and "out\n" is taken as out. "OUT" and "high " are refused,
    // leaving the fresh export's "in". "" also leaves "in", but with no refusal, so pinMode
    // returns 1.
    const Word words[] = {{"in", "in", 0, false},   {"out", "out", 0, false}, {"high", "out", 1, false},
                          {"low", "out", 0, false}, {"out\n", "out", 0, false}, {"OUT", "in", 0, true},
                          {"", "in", 0, false},     {"high ", "in", 0, true}};
    for (const Word& w : words) {
        SCOPED_TRACE(std::string("\"") + w.written + "\"");
        korvane_virtual::reset();
        korvane_gpio gpio;
        EXPECT_EQ(gpio.pinMode(14, w.written), w.refused ? -1 : 1);
        EXPECT_EQ(gpio.fail(), w.refused);
        EXPECT_EQ(korvane_virtual::gpioDirection(14), w.direction);
        EXPECT_EQ(korvane_virtual::gpioValue(14), w.value);
        // Each refused word produces exactly one refusal, on the direction write, because the
        // export itself succeeded.
        EXPECT_EQ(korvane_virtual::gpioRefused().size(), w.refused ? 1u : 0u);
    }
}

// The value file reads like the kernel's: the level and a newline, then end of file.
TEST_F(Gpio, ValueFileHoldsLevelAndNewline) {
    korvane_gpio gpio;
    ASSERT_EQ(gpio.pinMode(14, "high"), 1);
    // The value file is opened and read through the platform layer, as any other reader would,
    // rather than through korvane_gpio.
    int fd = korvane_platform::open("/sys/class/gpio/gpio14/value", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[8] = {};
    // A pin set high reads as two bytes, "1" and a newline; the zeroed buffer ends the string.
    EXPECT_EQ(korvane_platform::read(fd, buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "1\n");
    // A second read returns 0, which is end of file, so a reader that loops to end of file stops
    // here.
    EXPECT_EQ(korvane_platform::read(fd, buffer, sizeof buffer), 0);
    korvane_platform::close(fd);
}

// Directives set the board up for a whole process.
TEST_F(Gpio, DirectivesSetInputsAndRemoveSysfs) {
    korvane_gpio gpio;
    ASSERT_EQ(gpio.pinMode(16, "in"), 1);
    // The directive acts on the running process: the next read of the exported input gives the new
    // level.
    ASSERT_TRUE(korvane_virtual::configure("gpio input 16 1"));
    EXPECT_EQ(gpio.digitalRead(16), 1);
    ASSERT_TRUE(korvane_virtual::configure("gpio input 16 0"));
    EXPECT_EQ(gpio.digitalRead(16), 0);

    // Without sysfs GPIO support every file fails to open, exported pins too.
    ASSERT_TRUE(korvane_virtual::configure("gpio sysfs absent"));
    // Pin 16 was exported before, yet with sysfs absent none of its files open, so each of the
    // four calls fails.
    const std::function<int()> calls[] = {
        [&] { return gpio.pinMode(16, "in"); }, [&] { return gpio.digitalWrite(16, 1); },
        [&] { return gpio.digitalRead(16); }, [&] { return gpio.unexport(16); }};
    for (const auto& call : calls) {
        EXPECT_EQ(call(), -1);
        EXPECT_TRUE(gpio.fail());
    }
    // While sysfs is absent, the board reports pin 16 as not exported.
    EXPECT_FALSE(korvane_virtual::gpioExported(16));
    ASSERT_TRUE(korvane_virtual::configure("gpio sysfs present"));
    // With sysfs back, pin 16 reads 0 without a new pinMode; 0 is the level the last input
    // directive set.
    EXPECT_EQ(gpio.digitalRead(16), 0);

    std::string error;
    // These fail for a missing word, a level other than 0 or 1, a pin that is not a number, and an
    // unknown sysfs word. Each error quotes the usage with "gpio sysfs present|absent".
    for (const char* bad : {"gpio", "gpio input 16 2", "gpio input x 1", "gpio sysfs maybe"}) {
        EXPECT_FALSE(korvane_virtual::configure(bad, &error)) << bad;
        EXPECT_NE(error.find("gpio sysfs present|absent"), std::string::npos) << error;
    }
}

}  // namespace

// The blink example as a whole program: it really waits (libc usleep, as a
// user's program would), so it blinks once.
TEST(GpioExample, BlinksTheLedAndReadsTheButton) {
    const std::string trace = korvane_test::temporaryPath("gpio_blink.trace");
    // The example runs as its own process with pins 15 and 16. The environment gives pin 16 level
    // 1 and sends the board's trace to a file.
    auto r = korvane_test::run({KORVANE_BINARY_DIR "/gpio_blink_virtual", "15", "16", "1"},
                               {"KORVANE_VIRTUAL=gpio input 16 1", "KORVANE_VIRTUAL_TRACE=" + trace});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "button on pin 16 reads 1\n");
    const std::string t = korvane_test::readFile(trace);
    // The expected lines are searched for in order as a subsequence, so other accesses may come
    // between them; an export of 16 is not among the lines checked.
    const char* expected[] = {
        "write_text(\"/sys/class/gpio/export\", \"15\") = 0",
        "write_text(\"/sys/class/gpio/gpio15/direction\", \"out\") = 0",
        "write_text(\"/sys/class/gpio/gpio16/direction\", \"in\") = 0",
        "write_text(\"/sys/class/gpio/gpio15/value\", \"1\") = 0",
        "write_text(\"/sys/class/gpio/gpio15/value\", \"0\") = 0",
        "read_word(\"/sys/class/gpio/gpio16/value\", \"1\") = 0",
        "write_text(\"/sys/class/gpio/unexport\", \"15\") = 0",
        "write_text(\"/sys/class/gpio/unexport\", \"16\") = 0",
    };
    // Each search starts where the previous match was found, so a line that comes out of order is
    // reported as missing.
    size_t at = 0;
    for (const char* line : expected) {
        at = t.find(line, at);
        ASSERT_NE(at, std::string::npos) << "missing, in order: " << line << "\n" << t;
    }

    // With sysfs absent, the example exits with status 1 and names both pins in its error.
    auto missing = korvane_test::run({KORVANE_BINARY_DIR "/gpio_blink_virtual", "15", "16", "0"},
                                     {"KORVANE_VIRTUAL=gpio sysfs absent"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot set up pins 15 and 16"), std::string::npos) << missing.err;
}
