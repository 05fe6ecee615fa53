// Why a hardware class failed: getErrorNumber() and getErrorCause() on the
// virtual board, one table per class family. Every injected errno and every
// refused argument gives its number and one-line cause; a later success
// clears both together with the flag (the flagless stepper and the LCD, whose
// flag never clears, keep them). Texts and results stay those of before.
#include "support/process.h"
#include "support/virtual_board.h"

#include "korvane.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <sys/ioctl.h>

namespace {

namespace kv = korvane_virtual;
using kv::Op;

// Every test inherits the virtual board, and each table loop below also calls kv::reset before a
// case, so an absent node, a changed setting or a fault left by one case cannot reach the next.
class FailureCause : public korvane_test::VirtualBoard {};

// A snapshot of an object's error number and cause text, stored by value so that later calls on
// the same object cannot change what a case recorded. The Modules table returns two of them, one
// after the failure and one after the success.
struct Cause {
    int number;
    std::string cause;
};

// Needs only getErrorNumber and getErrorCause, so it serves every class in the file. The cause is
// turned into a std::string whichever form the class returns it in.
template <class T>
Cause causeOf(T& object) {
    return {object.getErrorNumber(), object.getErrorCause()};
}

// Number and text are checked separately, so a failing case shows which half differs. The context
// carries the case name, plus a suffix such as " then success" for the check made after
// recovering.
void expectCause(const Cause& got, int number, const std::string& cause, const std::string& context) {
    EXPECT_EQ(got.number, number) << context;
    EXPECT_EQ(got.cause, cause) << context;
}

// Builds a virtual-board fault for one operation on one path. The defaults, skip 0 and times 1,
// suit most cases; callers that need request or shortCount set them on the returned value.
kv::Fault fault(Op op, const std::string& path, int error, int skip = 0, int times = 1) {
    kv::Fault f;
    f.op = op;
    f.path = path;
    f.error = error;
    f.skip = skip;
    f.times = times;
    return f;
}

// Wraps a fault as a deferred action so a table entry can hold it and inject it at the chosen
// moment. f is captured by value, so the lambda stays valid after fault() returns.
std::function<void()> inject(kv::Fault f) {
    return [f] { kv::injectFault(f); };
}

// The default SPI node, chip select 11. The setSpidev(11, ...) and setCS(11) calls below use the
// same number.
const char kSpi[] = "/dev/spidev0.11";

TEST_F(FailureCause, SpiDevice) {
    // before runs ahead of constructing korvane_spi and after runs once it exists. This lets a
    // case aim at construction or at the first call.
    struct Case {
        const char* name;
        std::function<void()> before;  // before construction
        std::function<void()> after;   // after construction
        std::function<int(korvane_spi&)> call;
        int number;
        std::string cause;
    };
    // A no-op for an empty before or after slot.
    const auto none = [] {};
    // These buffers are captured by reference in the case lambdas and live until the loop ends.
    unsigned char tx[4] = {1, 2, 3, 4};
    unsigned char rx[4] = {};
    char in[4] = {};
    // Number 0 marks a refused argument, where no system call failed but a cause is still given.
    // For example, send(tx, -2) yields "send length -2 is negative".
    const Case cases[] = {
        {"missing at construction", [] { kv::setSpidev(11, kv::NodeState::Absent); }, none,
         [](korvane_spi& s) { return s.setSpeed(100000); }, ENOENT, "open /dev/spidev0.11: No such file or directory"},
        {"missing chip select", none, none, [](korvane_spi& s) { return s.setCS(5); }, ENOENT,
         "open /dev/spidev0.5: No such file or directory"},
        {"open refused twice", none, inject(fault(Op::Open, kSpi, EACCES, 0, 2)),
         [](korvane_spi& s) { return s.setCS(11); }, EACCES, "open /dev/spidev0.11: Permission denied"},
        {"speed refused", none, inject(fault(Op::Ioctl, kSpi, EINVAL)), [](korvane_spi& s) { return s.setSpeed(1); },
         EINVAL, "ioctl SPI_IOC_WR_MAX_SPEED_HZ on /dev/spidev0.11: Invalid argument"},
        {"mode read refused", none, inject(fault(Op::Ioctl, kSpi, EPERM)), [](korvane_spi& s) { return s.getMode(); },
         EPERM, "ioctl SPI_IOC_RD_MODE on /dev/spidev0.11: Operation not permitted"},
        {"read fails", none, inject(fault(Op::Read, kSpi, EIO)), [&](korvane_spi& s) { return s.receive(in, 4); },
         EIO, "read /dev/spidev0.11: Input/output error"},
        {"send fails", none, inject(fault(Op::Ioctl, kSpi, EMSGSIZE)), [&](korvane_spi& s) { return s.send(tx, 4); },
         EMSGSIZE, "ioctl SPI_IOC_MESSAGE(1) on /dev/spidev0.11: Message too long"},
        {"message fails", none, inject(fault(Op::Ioctl, kSpi, ENODEV)),
         [&](korvane_spi& s) { return s.message(tx, 1, rx, 2); }, ENODEV,
         "ioctl SPI_IOC_MESSAGE(2) on /dev/spidev0.11: No such device"},
        {"negative receive", none, none, [&](korvane_spi& s) { return s.receive(in, -1); }, 0,
         "receive length -1 is negative"},
        {"negative send", none, none, [&](korvane_spi& s) { return s.send(tx, -2); }, 0, "send length -2 is negative"},
        {"negative message", none, none, [&](korvane_spi& s) { return s.message(tx, 1, rx, -3); }, 0,
         "message lengths 1 and -3: a length is negative"},
    };
    for (const Case& c : cases) {
        // Starts each case from the reset board, so the absent node from "missing at construction"
        // does not carry into the next case.
        kv::reset();
        c.before();
        korvane_spi spi;
        // The cause is empty right after construction even when node 11 was made absent
        // beforehand. The failure shows up only through the call that follows.
        EXPECT_EQ(causeOf(spi).cause, "") << c.name << ": construction never reports";
        c.after();
        // Every case returns -1 and sets the flag while getErrorMessage stays empty, so for this
        // class only the number and the cause tell what went wrong.
        EXPECT_EQ(c.call(spi), -1) << c.name;
        EXPECT_TRUE(spi.fail()) << c.name;
        expectCause(causeOf(spi), c.number, c.cause, c.name);
        EXPECT_STREQ(spi.getErrorMessage(), "") << c.name;
        // The same object, now able to reach its device, clears both.
        kv::clearFaults();
        kv::setSpidev(11, kv::NodeState::Present);
        // setCS(11) returns 1 and reaches the default node again. This also undoes "missing chip
        // select", which had moved the object to chip select 5.
        EXPECT_EQ(spi.setCS(11), 1) << c.name;
        expectCause(causeOf(spi), 0, "", c.name + std::string(" then success"));
    }
}

TEST_F(FailureCause, GpioPins) {
    // Unlike the SPI table, there is no after slot: every setup happens before the korvane_gpio is
    // constructed.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<int(korvane_gpio&)> call;
        int number;
        std::string cause;
    };
    const auto none = [] {};
    // Pin 4 and the value 2 are refused before any file is opened, so their number is 0. The
    // unexported pins fail on opening their value file, giving ENOENT.
    const Case cases[] = {
        {"pin 4 as output", none, [](korvane_gpio& g) { return g.pinMode(4, "out"); }, 0, "pin 4 cannot be an output"},
        {"pin 4 written", none, [](korvane_gpio& g) { return g.digitalWrite(4, 1); }, 0, "pin 4 cannot be written"},
        {"bad value", none, [](korvane_gpio& g) { return g.digitalWrite(14, 2); }, 0, "value 2 is neither 0 nor 1"},
        {"read unexported", none, [](korvane_gpio& g) { return g.digitalRead(14); }, ENOENT,
         "open /sys/class/gpio/gpio14/value: No such file or directory"},
        {"write unexported", none, [](korvane_gpio& g) { return g.digitalWrite(14, 1); }, ENOENT,
         "open /sys/class/gpio/gpio14/value: No such file or directory"},
        {"no sysfs GPIO", [] { kv::setGpioSupport(false); }, [](korvane_gpio& g) { return g.pinMode(14, "out"); },
         ENOENT, "pin 14: no sysfs GPIO, and no GPIO chip's base covers number 14"},
        // EACCES counts once the second after the export has passed.
        {"direction refused", [] { kv::setGpioUdevDelay(5000000); },
         [](korvane_gpio& g) { return g.pinMode(14, "out"); }, EACCES,
         "open /sys/class/gpio/gpio14/direction: Permission denied"},
        {"unexport refused", inject(fault(Op::Open, "/sys/class/gpio/unexport", EBUSY)),
         [](korvane_gpio& g) { return g.unexport(14); }, EBUSY,
         "open /sys/class/gpio/unexport: Device or resource busy"},
        {"direction the kernel refuses", none, [](korvane_gpio& g) { return g.pinMode(15, "sideways"); }, EINVAL,
         "write \"sideways\" to /sys/class/gpio/gpio15/direction: Invalid argument"},
        {"value for an input", none,
         [](korvane_gpio& g) {
             // Pin 16 is made an input first, so the write that follows is refused by the board's
             // value file with EPERM.
             g.pinMode(16, "in");
             return g.digitalWrite(16, 1);
         },
         EPERM, "write \"1\" to /sys/class/gpio/gpio16/value: Operation not permitted"},
        {"value write fails", inject(fault(Op::Write, "/sys/class/gpio/gpio15/value", EIO)),
         [](korvane_gpio& g) {
             // pinMode must succeed first. The injected fault is on the value file, not on
             // direction, so only digitalWrite meets it.
             g.pinMode(15, "out");
             return g.digitalWrite(15, 1);
         },
         EIO, "write \"1\" to /sys/class/gpio/gpio15/value: Input/output error"},
    };
    for (const Case& c : cases) {
        kv::reset();
        // before may switch off sysfs GPIO, delay udev, or inject a fault; all three are undone
        // after the failing call.
        c.before();
        korvane_gpio gpio;
        EXPECT_EQ(c.call(gpio), -1) << c.name;
        EXPECT_TRUE(gpio.fail()) << c.name;
        expectCause(causeOf(gpio), c.number, c.cause, c.name);
        // Clears every kind of setup a case may have made, so the shared recovery can succeed
        // whichever case ran.
        kv::clearFaults();
        kv::setGpioSupport(true);
        kv::setGpioUdevDelay(0);
        // Making pin 15 an output is the shared success. It returns 1 and clears number and cause,
        // even after a refusal that never reached a file.
        EXPECT_EQ(gpio.pinMode(15, "out"), 1) << c.name;
        expectCause(causeOf(gpio), 0, "", c.name + std::string(" then success"));
    }
}

TEST_F(FailureCause, I2cDevice) {
    // file and address go to the constructor; address -1 leaves no slave address set, as the first
    // case's text shows.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string file;
        int address;
        std::function<int(korvane_i2c&)> call;
        int number;
        std::string cause;
        // text is the getErrorMessage string, checked beside the cause. A refused address is
        // printed in decimal there: 0x4f gives "ERROR address: 79" and 0x80 gives "ERROR address:
        // 128".
        std::string text;
    };
    const auto none = [] {};
    // Shared buffer for the sends and receives. Its first two bytes, 0x06 and 0x07, are the
    // payload for the short write.
    unsigned char b[4] = {0x06, 0x07, 0, 0};
    const Case cases[] = {
        {"no address", none, "/dev/i2c-1", -1, [](korvane_i2c& d) { return d.send(0x01); }, 0,
         "no slave address set for /dev/i2c-1", "ERROR slave address is not set\n"},
        {"missing bus", none, "/dev/i2c-7", 0x20, [](korvane_i2c& d) { return d.setAddress(0x20); }, ENOENT,
         "open /dev/i2c-7: No such file or directory", "ERROR opening: /dev/i2c-7\n"},
        {"address busy", [] { kv::injectFault(fault(Op::Ioctl, "/dev/i2c-1", EBUSY)); }, "/dev/i2c-1", 0x4f,
         [](korvane_i2c& d) { return d.send(0x00); }, EBUSY,
         "ioctl I2C_SLAVE 0x4f on /dev/i2c-1: Device or resource busy", "ERROR address: 79\n"},
        {"address too large", none, "/dev/i2c-1", 0x80, [](korvane_i2c& d) { return d.send(0x00); }, EINVAL,
         "ioctl I2C_SLAVE 0x80 on /dev/i2c-1: Invalid argument", "ERROR address: 128\n"},
        {"no acknowledge", none, "/dev/i2c-1", 0x21, [](korvane_i2c& d) { return d.send(0x00); }, ENXIO,
         "write 0x21 on /dev/i2c-1: No such device or address", "i2c write error!\n"},
        {"read fails", [] { kv::injectFault(fault(Op::Read, "/dev/i2c-1", EIO)); }, "/dev/i2c-1", 0x4f,
         [&](korvane_i2c& d) { return d.receive(b, 2); }, EIO, "read 0x4f on /dev/i2c-1: Input/output error",
         "i2c read error! Address: 79 dev file: /dev/i2c-1\n"},
        {"short read",
         [] {
             kv::Fault f = fault(Op::Read, "/dev/i2c-1", EIO);
             // With shortCount 1 the read delivers 1 byte instead of failing outright. The number
             // therefore stays 0 and the cause reads "only 1 of 2 bytes".
             f.shortCount = 1;
             kv::injectFault(f);
         },
         "/dev/i2c-1", 0x4f, [&](korvane_i2c& d) { return d.receive(0x00, b, 2); }, 0,
         "read 0x4f on /dev/i2c-1: only 1 of 2 bytes", "i2c read error! Address: 79 dev file: /dev/i2c-1\n"},
        {"short write",
         [] {
             kv::Fault f = fault(Op::Write, "/dev/i2c-1", EIO);
             // The send carries the register byte 0x06 plus two data bytes, so 3 are expected.
             // With shortCount 1 only 1 arrives, which gives "only 1 of 3 bytes".
             f.shortCount = 1;
             kv::injectFault(f);
         },
         "/dev/i2c-1", 0x20, [&](korvane_i2c& d) { return d.send(0x06, b, 2); }, 0,
         "write 0x20 on /dev/i2c-1: only 1 of 3 bytes", "i2c write error!\n"},
        {"null receive buffer", none, "/dev/i2c-1", 0x20, [](korvane_i2c& d) { return d.receive(nullptr, 2); }, 0,
         "receive with a null buffer", "Receive method received a null TxBuf pointer.\n"},
        {"receive length", none, "/dev/i2c-1", 0x20, [&](korvane_i2c& d) { return d.receive(0x00, b, 0); }, 0,
         "receive length 0 is below 1", "Receive method received an invalid buffer length.\n"},
        {"null send buffer", none, "/dev/i2c-1", 0x20, [](korvane_i2c& d) { return d.send(nullptr, 0); }, 0,
         "send with a null buffer", "Send method received a null TxBuf pointer.\n"},
        {"send length", none, "/dev/i2c-1", 0x20, [&](korvane_i2c& d) { return d.send(0x06, b, -5); }, 0,
         "send length -5 is below 1", "Send method received an invalid buffer length.\n"},
    };
    for (const Case& c : cases) {
        kv::reset();
        c.before();
        // Built per case from its own file and address, so "missing bus" starts on /dev/i2c-7 and
        // "no address" starts with -1.
        korvane_i2c dev(c.file, c.address);
        EXPECT_EQ(c.call(dev), -1) << c.name;
        EXPECT_TRUE(dev.fail()) << c.name;
        EXPECT_EQ(dev.getErrorMessage(), c.text) << c.name;
        expectCause(causeOf(dev), c.number, c.cause, c.name);
        // Opening clears the flag and the cause, and so does a successful
        // transfer; the text stays.
        kv::clearFaults();
        // Switches back to the bus that exists, which matters after "missing bus".
        dev.setDevicefile("/dev/i2c-1");
        // setAddress returns 0 on success, while send returns 1.
        EXPECT_EQ(dev.setAddress(0x20), 0) << c.name;
        EXPECT_FALSE(dev.fail()) << c.name;
        expectCause(causeOf(dev), 0, "", c.name + std::string(" then opened"));
        // Opening does not reset the message text, so it still holds the failed case's line.
        EXPECT_EQ(dev.getErrorMessage(), c.text) << c.name;
        EXPECT_EQ(dev.receive(nullptr, 1), -1) << c.name;  // fails and closes; the next send reopens
        // A one-byte send to 0x20 reopens and returns 1. This shows that a successful transfer
        // alone also clears the failure the null-buffer receive has just left.
        EXPECT_EQ(dev.send(0x00), 1) << c.name;
        EXPECT_FALSE(dev.fail()) << c.name;
        expectCause(causeOf(dev), 0, "", c.name + std::string(" then success"));
    }
}

TEST_F(FailureCause, SerialPort) {
    const std::string file = korvane_test::temporaryPath("not-a-tty");
    // A regular file with known content. setDevicefile on it must fail isatty with ENOTTY, and the
    // last check shows its content was left as written.
    std::ofstream(file) << "keep";
    kv::Fault tcgetattr = fault(Op::Ioctl, "/dev/eser0", EIO, 1);  // isatty and tcgetattr are both TCGETS
    // request ties the fault to TCGETS ioctls, and the skip of 1 lets the first of those pass.
    tcgetattr.request = TCGETS;
    kv::Fault shortWrite = fault(Op::Write, "/dev/eser0", EIO);
    // Only 2 of the 5 bytes of "hello" are written, so the number is 0 and the cause reads "only 2
    // of 5 bytes".
    shortWrite.shortCount = 2;
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<int(korvane_serial&)> call;
        int number;
        std::string cause;
        std::string text;
    };
    unsigned char data[5] = {'h', 'e', 'l', 'l', 'o'};
    // The send that most cases make: all five bytes of data, captured by reference.
    const auto send = [&](korvane_serial& p) { return p.send(data, 5); };
    const auto none = [] {};
    const Case cases[] = {
        {"missing", [] { kv::setSerialPresent(false); }, send, ENOENT, "open /dev/eser0: No such file or directory",
         "ERROR opening: /dev/eser0\n"},
        {"no terminal", none, [&](korvane_serial& p) { return p.setDevicefile(file); }, ENOTTY,
         "isatty " + file + ": Inappropriate ioctl for device", "Error isatty(fd)\n"},
        {"settings unreadable", inject(tcgetattr), send, EIO, "tcgetattr /dev/eser0: Input/output error",
         "Error tcgetattr\n"},
        {"line full", inject(fault(Op::Write, "/dev/eser0", EAGAIN)), send, EAGAIN,
         "write /dev/eser0: Resource temporarily unavailable", "serial write error!\n"},
        {"short write", inject(shortWrite), send, 0, "write /dev/eser0: only 2 of 5 bytes", "serial write error!\n"},
        {"null buffer", none, [](korvane_serial& p) { return p.send(nullptr, 0); }, 0, "send with a null buffer",
         "Send method received a null TxBuf pointer.\n"},
        {"length", none, [&](korvane_serial& p) { return p.send(data, 0); }, 0, "send length 0 is below 1",
         "Send method received an invalid buffer length.\n"},
    };
    for (const Case& c : cases) {
        kv::reset();
        // before runs ahead of constructing the port, so a missing node or a TCGETS fault is
        // already in place from the first open.
        c.before();
        korvane_serial port;
        EXPECT_EQ(c.call(port), -1) << c.name;
        // fail() is compared with 1 here because this class returns an int flag.
        EXPECT_EQ(port.fail(), 1) << c.name;
        EXPECT_EQ(port.getErrorMessage(), c.text) << c.name;
        expectCause(causeOf(port), c.number, c.cause, c.name);
        kv::clearFaults();
        kv::setSerialPresent(true);
        // setDevicefile returns 0 when it reopens /dev/eser0, and number and cause go back to 0
        // and empty. The five-byte send that follows returns 1 and leaves them clear.
        EXPECT_EQ(port.setDevicefile("/dev/eser0"), 0) << c.name;
        expectCause(causeOf(port), 0, "", c.name + std::string(" then reopened"));
        EXPECT_EQ(port.send(data, 5), 1) << c.name;
        expectCause(causeOf(port), 0, "", c.name + std::string(" then sent"));
    }
    // None of the attempts, including the failed isatty on it, changed the regular file.
    EXPECT_EQ(korvane_test::readFile(file), "keep");
}

// A settings write that fails only warns: the printed line, the result and
// the clear flag stay, and the cause tells what the warning was about.
TEST_F(FailureCause, SerialWarningGivesItsCauseWithTheFlagClear) {
    kv::Fault f = fault(Op::Ioctl, "/dev/eser0", EIO);
    f.request = TCSETSF;  // tcsetattr(TCSAFLUSH)
    // The fault is armed before the port is constructed, and setBaudrate is the call through which
    // it is observed.
    kv::injectFault(f);
    korvane_serial port;
    testing::internal::CaptureStdout();
    // setBaudrate still returns 0 and only prints its warning, so the flag stays 0 while number
    // and cause hold EIO.
    EXPECT_EQ(port.setBaudrate(9600), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error set Attr\n");
    EXPECT_EQ(port.fail(), 0);
    expectCause(causeOf(port), EIO, "tcsetattr /dev/eser0: Input/output error", "warning");
    unsigned char data[1] = {'x'};
    // A successful send clears the cause even though the flag was never set.
    EXPECT_EQ(port.send(data, 1), 1);
    expectCause(causeOf(port), 0, "", "the next send");
}

TEST_F(FailureCause, OnChipAdcAndPwm) {
    // The ADC's writing side: the flag and its cause.
    kv::setOnChipAdc(kv::NodeState::Absent);
    korvane_adc adc;
    EXPECT_EQ(adc.getValue(1), -1);
    EXPECT_TRUE(adc.fail());
    expectCause(causeOf(adc), ENOENT, "open /dev/lpc313x_adc: No such file or directory", "adc missing");
    // getVoltage reports the same missing device with -3 rather than -1, and the message text
    // stays empty.
    EXPECT_EQ(adc.getVoltage(1), -3);
    expectCause(causeOf(adc), ENOENT, "open /dev/lpc313x_adc: No such file or directory", "adc voltage");
    EXPECT_STREQ(adc.getErrorMessage(), "");
    kv::setOnChipAdc(kv::NodeState::Present);
    // Input 1 is set to 1023, so a real reading is told apart from the 0 the unchecked reading
    // side returns below.
    kv::setOnChipAdcValue(1, 1023);
    EXPECT_EQ(adc.getValue(1), 1023);
    expectCause(causeOf(adc), 0, "", "adc present");

    // Its reading side is not looked at: 0, a clear flag, and the cause.
    kv::injectFault(fault(Op::Open, "/dev/lpc313x_adc", EACCES, 1));
    EXPECT_EQ(adc.getValue(1), 0);
    EXPECT_FALSE(adc.fail());
    expectCause(causeOf(adc), EACCES, "open /dev/lpc313x_adc for reading: Permission denied", "adc read side");
    // times defaults to 1, so the next getValue reads 1023 again and clears number and cause.
    EXPECT_EQ(adc.getValue(1), 1023);
    expectCause(causeOf(adc), 0, "", "adc read again");

    // PWM: what it prints stays; the new flag and cause tell the rest.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void(korvane_pwm&)> call;
        // printed is what setValue or setClock writes to stdout. A refused clock prints nothing,
        // and an out-of-range duty prints the prompt without a newline.
        std::string printed;
        int number;
        std::string cause;
    };
    const Case cases[] = {
        {"duty cycle refused", inject(fault(Op::Open, "/dev/lpc313x_pwm", EACCES)),
         [](korvane_pwm& p) { p.setValue(50); }, "7ff\n", EACCES, "open /dev/lpc313x_pwm: Permission denied"},
        {"clock refused", inject(fault(Op::Open, "/dev/lpc313x_pwm", EROFS)), [](korvane_pwm& p) { p.setClock(3); },
         "", EROFS, "open /dev/lpc313x_pwm: Read-only file system"},
        {"out of range", [] {}, [](korvane_pwm& p) { p.setValue(150); }, "Enter a value between 0 and 100", 0,
         "duty cycle 150 % is outside 0 to 100 %"},
        {"below range", [] {}, [](korvane_pwm& p) { p.setValue(-0.5f); }, "Enter a value between 0 and 100", 0,
         "duty cycle -0.5 % is outside 0 to 100 %"},
    };
    for (const Case& c : cases) {
        kv::reset();
        c.before();
        korvane_pwm pwm;
        // Each case first checks that the flag starts clear, so the failure seen afterwards comes
        // from this call alone.
        EXPECT_FALSE(pwm.fail()) << c.name;
        testing::internal::CaptureStdout();
        c.call(pwm);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_TRUE(pwm.fail()) << c.name;
        expectCause(causeOf(pwm), c.number, c.cause, c.name);
        testing::internal::CaptureStdout();
        // setValue(25) is the shared success. It must print 3ff, and kv::pwmDuty must show the
        // same text reaching the board.
        pwm.setValue(25);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "3ff\n") << c.name;
        EXPECT_EQ(kv::pwmDuty(), "3ff") << c.name;
        EXPECT_FALSE(pwm.fail()) << c.name;
        expectCause(causeOf(pwm), 0, "", c.name + std::string(" then success"));
    }
}

// Modules: the cause of the device they hold, or their own refusal. Each case
// makes the module fail, then succeed, and gives both causes.
TEST_F(FailureCause, Modules) {
    struct Case {
        const char* name;
        // run builds its own module, so each case controls the order of setup, construction and
        // calls. It returns the cause after the failure and the cause after the success.
        std::function<std::pair<Cause, Cause>()> run;  // after the failure, after a success
        int number;
        std::string cause;
        bool kept;  // no flag, or one that is never cleared: the cause stays too
    };
    // These helpers switch acknowledgement for one address on the virtual bus. Each nack case
    // calls ack before its success step.
    const auto nack = [](int address) { kv::setI2cAcknowledge(address, false); };
    const auto ack = [](int address) { kv::setI2cAcknowledge(address, true); };
    char text[] = "Hi";
    const Case cases[] = {
        {"dogm: SPI device missing",
         [] {
             // The SPI node is absent before the display exists, so init fails with the ENOENT of
             // the SPI device the module holds.
             kv::setSpidev(11, kv::NodeState::Absent);
             korvane_module_dogm d;
             EXPECT_EQ(d.init(), -1);
             Cause failed = causeOf(d);
             kv::setSpidev(11, kv::NodeState::Present);
             // setCS(11) returns 1 on the restored node and clears the module's cause too.
             EXPECT_EQ(d.setCS(11), 1);
             return std::make_pair(failed, causeOf(d));
         },
         ENOENT, "open /dev/spidev0.11: No such file or directory", false},
        {"dogm: RS on pin 4",
         [] {
             korvane_module_dogm d;
             // RS on pin 4 fails with the GPIO's own text, "pin 4 cannot be written", which the
             // module passes on unchanged.
             d.setRsPin(4);
             EXPECT_EQ(d.init(), -1);
             Cause failed = causeOf(d);
             d.setRsPin(14);
             EXPECT_EQ(d.init(), 1);
             return std::make_pair(failed, causeOf(d));
         },
         0, "pin 4 cannot be written", false},
        {"dogm: transfer fails",
         [] {
             korvane_module_dogm d;
             // The fault is injected after construction and fires once, so only the first
             // controlDisplay fails and the repeat returns 1.
             kv::injectFault(fault(Op::Ioctl, kSpi, EIO));
             EXPECT_EQ(d.controlDisplay(1, 0, 0), -1);
             Cause failed = causeOf(d);
             EXPECT_EQ(d.controlDisplay(1, 0, 0), 1);
             return std::make_pair(failed, causeOf(d));
         },
         EIO, "ioctl SPI_IOC_MESSAGE(1) on /dev/spidev0.11: Input/output error", false},
        {"dogm: line",
         [&] {
             korvane_module_dogm d;
             EXPECT_EQ(d.print(text, 3), -1);
             Cause failed = causeOf(d);
             EXPECT_EQ(d.print(text, 1), 1);
             return std::make_pair(failed, causeOf(d));
         },
         0, "line 3 is neither 1 nor 2", false},
        {"dogm: position",
         [] {
             korvane_module_dogm d;
             // 32 is one past the last position, 31; offset(0) then succeeds.
             EXPECT_EQ(d.offset(32), -1);
             Cause failed = causeOf(d);
             EXPECT_EQ(d.offset(0), 1);
             return std::make_pair(failed, causeOf(d));
         },
         0, "position 32 is not between 0 and 31", false},
        {"dogm: shift",
         [] {
             korvane_module_dogm d;
             // A shift by 0 positions is refused, while shift(1) is accepted.
             EXPECT_EQ(d.shift(0), -1);
             Cause failed = causeOf(d);
             EXPECT_EQ(d.shift(1), 1);
             return std::make_pair(failed, causeOf(d));
         },
         0, "shift by 0 positions", false},
        {"lm75: no acknowledge",
         [&] {
             korvane_module_lm75 t;
             nack(0x4f);
             // getTemp returns 0 on failure. The message speaks of a receive, but the cause names
             // the write to 0x4f that went unacknowledged.
             EXPECT_EQ(t.getTemp(), 0);
             EXPECT_STREQ(t.getErrorMessage(), "Error i2c receive\n");
             Cause failed = causeOf(t);
             ack(0x4f);
             t.getTemp();
             EXPECT_FALSE(t.fail());
             return std::make_pair(failed, causeOf(t));
         },
         ENXIO, "write 0x4f on /dev/i2c-1: No such device or address", false},
        {"adc module: input",
         [] {
             korvane_module_adc a;
             // Input 9 is outside 1 to 8. getValue(1) succeeding is then checked only as
             // non-negative.
             EXPECT_EQ(a.getValue(9), -1);
             Cause failed = causeOf(a);
             EXPECT_GE(a.getValue(1), 0);
             return std::make_pair(failed, causeOf(a));
         },
         0, "ADC input 9 does not exist (inputs are 1 to 8)", false},
        {"adc module: no acknowledge",
         [&] {
             korvane_module_adc a;
             nack(0x48);
             EXPECT_EQ(a.getVoltage(1), -1);
             EXPECT_STREQ(a.getErrorMessage(), "i2c.send Error");
             Cause failed = causeOf(a);
             ack(0x48);
             EXPECT_GE(a.getVoltage(1), 0);
             return std::make_pair(failed, causeOf(a));
         },
         ENXIO, "write 0x48 on /dev/i2c-1: No such device or address", false},
        {"adc module: missing bus",
         [] {
             korvane_module_adc a;
             // This module's setDevicefile returns -1 and then 1, unlike korvane_i2c::setAddress,
             // which returns 0 on success.
             EXPECT_EQ(a.setDevicefile("/dev/i2c-7"), -1);
             EXPECT_STREQ(a.getErrorMessage(), "ERROR opening: /dev/i2c-7\n");
             Cause failed = causeOf(a);
             EXPECT_EQ(a.setDevicefile("/dev/i2c-1"), 1);
             return std::make_pair(failed, causeOf(a));
         },
         ENOENT, "open /dev/i2c-7: No such file or directory", false},
        {"pca9555: pin",
         [] {
             korvane_module_pca9555 p;
             // Pin 16 is one past 15 and is refused; pin 0 as an input succeeds.
             EXPECT_EQ(p.pinMode(16, "out"), -1);
             Cause failed = causeOf(p);
             EXPECT_EQ(p.pinMode(0, "in"), 1);
             return std::make_pair(failed, causeOf(p));
         },
         0, "pin 16 is not between 0 and 15", false},
        {"pca9555: direction",
         [] {
             korvane_module_pca9555 p;
             // The direction check is case-sensitive: "OUT" is refused and "in" is accepted.
             EXPECT_EQ(p.portMode(0, "OUT"), -1);
             Cause failed = causeOf(p);
             EXPECT_EQ(p.portMode(0, "in"), 1);
             return std::make_pair(failed, causeOf(p));
         },
         0, "direction \"OUT\" is neither \"out\" nor \"in\"", false},
        {"pca9555: port",
         [] {
             korvane_module_pca9555 p;
             // readPort returns 255 for the bad port rather than -1, so only the cause shows the
             // refusal. The success comes from writePort.
             EXPECT_EQ(p.readPort(2), 255);
             Cause failed = causeOf(p);
             EXPECT_EQ(p.writePort(0, 0x55), 1);
             return std::make_pair(failed, causeOf(p));
         },
         0, "port 2 is not between 0 and 1", false},
        {"pca9555: value",
         [] {
             korvane_module_pca9555 p;
             EXPECT_EQ(p.digitalWrite(12, 2), -1);
             EXPECT_STREQ(p.getErrorMessage(), "value != HIGH/LOW");
             Cause failed = causeOf(p);
             EXPECT_EQ(p.digitalWrite(12, 1), 1);
             return std::make_pair(failed, causeOf(p));
         },
         0, "value 2 is neither 0 nor 1", false},
        {"pca9555: read fails",
         [] {
             korvane_module_pca9555 p;
             // The fault hits the read at the module's default address 0x20. readPort again
             // returns 255, so fail() is what tells failure from success here.
             kv::injectFault(fault(Op::Read, "/dev/i2c-1", EIO));
             EXPECT_EQ(p.readPort(0), 255);
             Cause failed = causeOf(p);
             EXPECT_TRUE(p.fail());
             p.readPort(0);
             EXPECT_FALSE(p.fail());
             return std::make_pair(failed, causeOf(p));
         },
         EIO, "read 0x20 on /dev/i2c-1: Input/output error", false},
        {"relay: relay number",
         [] {
             korvane_module_relay r;
             // Relay 9 is outside 1 to 8; relay 1 then switches.
             EXPECT_EQ(r.switchPin(9, 1), -1);
             Cause failed = causeOf(r);
             EXPECT_EQ(r.switchPin(1, 1), 1);
             return std::make_pair(failed, causeOf(r));
         },
         0, "relay 9 is not between 1 and 8", false},
        {"relay: value",
         [] {
             korvane_module_relay r;
             // The value 2 is refused with the text of the PCA9555 the relay holds. A successful
             // readState is enough to clear it.
             EXPECT_EQ(r.switchPin(5, 2), -1);
             EXPECT_STREQ(r.getErrorMessage(), "pca9555.digitalWrite failed! Address correct?\n");
             Cause failed = causeOf(r);
             EXPECT_GE(r.readState(5), 0);
             return std::make_pair(failed, causeOf(r));
         },
         0, "value 2 is neither 0 nor 1", false},
        {"relay: switching without acknowledge",
         [&] {
             korvane_module_relay r;
             nack(0x20);
             // The message text speaks of a receive while the cause names the unacknowledged
             // write, so the two can describe different steps.
             EXPECT_EQ(r.switchPin(1, 1), -1);
             EXPECT_STREQ(r.getErrorMessage(), "i2c.receive Error");
             Cause failed = causeOf(r);
             ack(0x20);
             EXPECT_EQ(r.switchPin(1, 1), 1);
             return std::make_pair(failed, causeOf(r));
         },
         ENXIO, "write 0x20 on /dev/i2c-1: No such device or address", false},
        {"relay: reading back fails",
         [] {
             korvane_module_relay r;
             kv::injectFault(fault(Op::Read, "/dev/i2c-1", EIO));
             // readState reports the failed read with -1 and recovers on the next call, since the
             // fault fires once.
             EXPECT_EQ(r.readState(1), -1);
             Cause failed = causeOf(r);
             EXPECT_GE(r.readState(1), 0);
             return std::make_pair(failed, causeOf(r));
         },
         EIO, "read 0x20 on /dev/i2c-1: Input/output error", false},
        {"step: code",
         [] {
             korvane_module_step s;
             // irun 16 is one above 15. kept is true for this case: the later success leaves the
             // cause in place.
             EXPECT_EQ(s.setIrun(16), -1);
             Cause failed = causeOf(s);
             EXPECT_EQ(s.setIrun(15), 1);
             return std::make_pair(failed, causeOf(s));
         },
         0, "irun 16 is above 15", true},
        {"step: no address",
         [] {
             korvane_module_step s;
             EXPECT_EQ(s.runInit(), -1);
             EXPECT_STREQ(s.getErrorMessage(), "i2c.send Error");
             Cause failed = causeOf(s);
             // placeTmc222 puts a stepper at 0x60 on the board before the module is addressed
             // there.
             kv::placeTmc222(0x60);
             s.setAddress(0x60);
             EXPECT_EQ(s.runInit(), 1);
             return std::make_pair(failed, causeOf(s));
         },
         0, "no slave address set for /dev/i2c-1", true},
        {"step: no acknowledge",
         [&] {
             kv::placeTmc222(0x60);
             korvane_module_step s;
             s.setAddress(0x60);
             nack(0x60);
             EXPECT_EQ(s.getActualPosition(), -1);
             Cause failed = causeOf(s);
             ack(0x60);
             EXPECT_GE(s.getActualPosition(), 0);
             return std::make_pair(failed, causeOf(s));
         },
         ENXIO, "write 0x60 on /dev/i2c-1: No such device or address", true},
        {"step: new address not higher",
         [] {
             kv::placeTmc222(0x60);
             korvane_module_step s;
             s.setAddress(0x60);
             testing::internal::CaptureStdout();
             // 0x50 is below the current 0x60, so the burn is refused. The printed line starts
             // with a tab.
             EXPECT_EQ(s.burnNewAddress(0x50), -1);
             EXPECT_EQ(testing::internal::GetCapturedStdout(),
                       "\tThe new address must be higher than the old one (0x60)!\n");
             Cause failed = causeOf(s);
             EXPECT_EQ(s.runInit(), 1);
             return std::make_pair(failed, causeOf(s));
         },
         0, "new address 0x50 is not above the old one 0x60", true},
        {"lcd: line",
         [] {
             korvane_module_lcd l;
             EXPECT_EQ(l.setcursor(5, 0), -1);
             Cause failed = causeOf(l);
             EXPECT_EQ(l.init(), 1);
             EXPECT_TRUE(l.fail());
             return std::make_pair(failed, causeOf(l));
         },
         0, "line 5 column 0 is outside lines 1 to 4, columns 0 to 19", true},
        {"lcd: no acknowledge",
         [&] {
             korvane_module_lcd l;
             nack(0x20);
             EXPECT_EQ(l.init(), -1);
             EXPECT_STREQ(l.getErrorMessage(), "i2c.send Error");
             Cause failed = causeOf(l);
             ack(0x20);
             EXPECT_EQ(l.init(), 1);
             return std::make_pair(failed, causeOf(l));
         },
         ENXIO, "write 0x20 on /dev/i2c-1: No such device or address", true},
        {"dac: channel",
         [] {
             korvane_module_dac d;
             // Channel 4 is outside 0 to 3; reading channel 0 then succeeds.
             EXPECT_EQ(d.read(4), -1);
             Cause failed = causeOf(d);
             EXPECT_GE(d.read(0), 0);
             return std::make_pair(failed, causeOf(d));
         },
         0, "DAC channel 4 does not exist (channels are 0 to 3)", false},
        {"dac: reading without acknowledge",
         [&] {
             korvane_module_dac d;
             nack(0x60);
             // read returns 0 when the bus does not answer, so fail() equal to 1 is what tells it
             // apart from a real 0. The cause names the read at 0x60.
             EXPECT_EQ(d.read(0), 0);
             EXPECT_EQ(d.fail(), 1);
             Cause failed = causeOf(d);
             ack(0x60);
             d.read(0);
             EXPECT_EQ(d.fail(), 0);
             return std::make_pair(failed, causeOf(d));
         },
         ENXIO, "read 0x60 on /dev/i2c-1: No such device or address", false},
        {"dac: writing without acknowledge",
         [&] {
             korvane_module_dac d;
             nack(0x60);
             // write's result is not checked; only its cause is recorded. writeAll is the success
             // that clears it.
             d.write(0, 5);
             Cause failed = causeOf(d);
             ack(0x60);
             d.writeAll(1, 2, 3, 4);
             EXPECT_EQ(d.fail(), 0);
             return std::make_pair(failed, causeOf(d));
         },
         ENXIO, "write 0x60 on /dev/i2c-1: No such device or address", false},
    };
    for (const Case& c : cases) {
        // Each case starts from the reset board with the dogm display attached before run builds
        // any module.
        kv::reset();
        kv::attachDogmDisplay(11, 14);  // the dogm cases speak to a dogm display, not the framed one
        const std::pair<Cause, Cause> got = c.run();
        expectCause(got.first, c.number, c.cause, c.name);
        // kept selects the cases whose cause survives the later success; every other case must be
        // back to 0 and empty.
        if (c.kept) expectCause(got.second, c.number, c.cause, c.name + std::string(": kept after a success"));
        else expectCause(got.second, 0, "", c.name + std::string(": cleared by a success"));
    }
}

}  // namespace
