// korvane: hardware access for the LPC313x ARM board.
//
// The one public header: every class of the library and its free helpers.
// Interface classes own their descriptors and cannot be copied; module classes
// own their interface objects by value. Failures are reported by results and an
// error flag (the mail client throws instead).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <termios.h>
#include <vector>

// ---------------------------------------------------------------- helpers

// One int in decimal from the start of text, as stream extraction reads it:
// leading white space skipped, optional sign, digits up to the first other
// character. No number at the start gives 0.
int stringToNumber(std::string text);
// The value in decimal, '-' for negatives, no fill and no grouping.
std::string numberToString(int value);
// As stringToNumber, in base 16, after an optional sign and 0x/0X prefix.
int hexstringToNumber(std::string text);

// ---------------------------------------------------------------- failure causes

// Why a hardware class's last operation failed, kept by each class beside its
// flag and text and read through its getErrorNumber() and getErrorCause().
struct korvane_failure {
    // errno of the failed system call; 0 when the failure had no system cause
    int number = 0;
    // One line: the operation, the path (and I2C address) and the reason
    std::string cause;
};

// ---------------------------------------------------------------- SPI

// One spidev device, "/dev/spidev0.<cs>". Operations return 1 on success
// (getters: the value read) and -1 on failure, setting or clearing fail().
class korvane_spi {
public:
    korvane_spi();
    ~korvane_spi();
    korvane_spi(const korvane_spi&) = delete;
    korvane_spi& operator=(const korvane_spi&) = delete;

    bool fail();
    const char* getErrorMessage();

    int setCS(int cs);
    int setMode(unsigned char mode);
    int getMode();
    int setLSB(unsigned char lsb);
    int getLSB();
    int setLength(unsigned char bits);
    int getLength();
    int setSpeed(unsigned int hz);
    int getSpeed();

    int receive(char* buffer, int length);
    int send(unsigned char* tx, int length);
    int message(unsigned char* tx, int tx_length, unsigned char* rx, int rx_length);

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. An operation
    // on a device that could not be opened gives that open's errno.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/spidev0.11: No such file
    // or directory"; "" when fail() is clear. An operation on a device that
    // could not be opened gives that open's cause.
    const char* getErrorCause();

private:
    int result(int rc, const char* operation);
    int refused(const std::string& cause);
    int openWithDriverLoad(int cs);

    int fd;
    bool error;
    std::string errorText;
    std::string path;               // the node last opened
    korvane_failure lastFailure;
    korvane_failure opening;        // why the descriptor is not open
};

// ---------------------------------------------------------------- serial port

// A tty in raw 8-bit mode, by default "/dev/eser0" at 9600 baud. Nothing is
// opened until setDevicefile, setBaudrate or the first send; every failure
// closes the port again and the next send reopens it. Rates outside
// 300/600/1200/2400/4800/9600/19200/38400/115200 keep the line's speed.
class korvane_serial {
public:
    korvane_serial();
    explicit korvane_serial(std::string devicefile);
    korvane_serial(std::string devicefile, int baudrate);
    ~korvane_serial();
    korvane_serial(const korvane_serial&) = delete;
    korvane_serial& operator=(const korvane_serial&) = delete;

    // Both store the value and reopen the port: 0, or -1 on failure.
    int setDevicefile(std::string filename);
    int setBaudrate(int baudrate);
    // Writes all length bytes at once (the port does not block): 1 or -1.
    int send(unsigned char* data, int length);
    int fail();
    // The last failure's text (kept after later successes).
    const char* getErrorMessage();

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. A speed or
    // attribute write that only warns on standard output gives its errno
    // while fail() stays clear.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/eser0: No such file or
    // directory"; "" when fail() is clear. A warning (a speed or
    // attribute write that failed) gives its cause while fail() stays clear.
    const char* getErrorCause();

private:
    void init(std::string devicefile, int baudrate);
    int errorMsg(std::string text);
    int systemError(int number, const char* operation, std::string text);
    int refused(std::string cause, std::string text);
    void close_fd();
    int open_fd();

    struct termios settings;
    bool error;
    std::string devicefile;
    int baudrate;
    std::string errorText;
    korvane_failure lastFailure;
    int fd;  // -1 while the port is closed
};

// ---------------------------------------------------------------- on-chip ADC and PWM

// The processor's ADC through its driver's "/dev/lpc313x_adc": the channel
// number is written, the result read back as one hexadecimal word. The
// constructor loads the driver ("modprobe lpc313x_adc") when the node is
// missing.
class korvane_adc {
public:
    korvane_adc();

    bool fail();
    const char* getErrorMessage();  // always empty: callers print their own

    // The raw result, or -1 (and fail()) when the device cannot be written.
    int getValue(int channel);
    // getValue(channel) * 3300 / 1024, truncated; -3 after a failed read.
    int getVoltage(int channel);

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. When the
    // reading side failed (getValue then gives 0) its errno is given while
    // fail() stays clear.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/lpc313x_adc: No such file
    // or directory"; "" when fail() is clear. When the reading side
    // failed, its cause is given while fail() stays clear.
    const char* getErrorCause();

private:
    bool error;
    std::string errorText;
    korvane_failure lastFailure;
};

// The processor's PWM output through "/dev/lpc313x_pwm". No results: fail()
// and the cause tell a call that failed.
class korvane_pwm {
public:
    korvane_pwm();

    // Duty cycle in percent of 0xfff counts, echoed on standard output as the
    // three-digit word written; out of range prints a hint and writes nothing.
    void setValue(float percent);
    // Clock 2, 3 or 4; anything else selects clock 1.
    void setClock(int clock);

    // True when the last call failed: the device could not be written or the
    // duty cycle was out of range (nothing is printed beyond the hint).
    bool fail();
    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a duty cycle out of range) and when fail() is clear.
    int getErrorNumber();
    // The last failure's cause in one line, e.g. "open /dev/lpc313x_pwm: No
    // such file or directory"; "" when fail() is clear.
    const char* getErrorCause();

private:
    void write(const char* word);

    bool error;
    korvane_failure lastFailure;
};

// ---------------------------------------------------------------- CSV writer

// Appends rows of text fields to a delimited file. Every call opens the file
// and closes it again, so each row is on disk when addRow returns.
class korvane_csv {
public:
    korvane_csv();
    // Creates the file, or empties it.
    explicit korvane_csv(std::string filename);

    // Names the file and creates or empties it: 0, or -1 when it cannot be.
    int open(std::string filename);
    // Names the file and creates it if missing, keeping the rows it has (for
    // a log that grows across runs): 0, or -1 when it cannot be opened.
    int append(std::string filename);
    // Appends a row of count fields, each a const char* (a null one is an
    // empty field). Returns 0, also when the file cannot be opened.
    int addRow(int count, ...);
    // Creates the file, empty, if it does not exist yet; rows need no closing.
    void close();

    void delimiterRow(std::string delimiter);
    void delimiterColumn(char delimiter);
    void delimiterField(char delimiter);
    // Fields are written without delimiters around them.
    void delimiterField();

private:
    std::string filename;
    bool closeFlag;
    std::string rowDelimiter;
    char columnDelimiter;
    char fieldDelimiter;
};
// ---------------------------------------------------------------- I2C

// One i2c-dev device ("/dev/i2c-1" by default) bound to one 7-bit slave
// address. The file is opened lazily (or at once by setAddress/setDevicefile)
// and kept open; every failure closes it, so the next transfer reopens and
// rebinds. Transfers return 1 on success and -1 on failure.
class korvane_i2c {
public:
    korvane_i2c();
    explicit korvane_i2c(int address);
    korvane_i2c(std::string devicefile, int address);
    ~korvane_i2c();
    korvane_i2c(const korvane_i2c&) = delete;
    korvane_i2c& operator=(const korvane_i2c&) = delete;

    int setAddress(int address);
    int getAddress();
    int setDevicefile(std::string devicefile);
    bool fail();
    const char* getErrorMessage();

    int receive(unsigned char* buffer, int length);
    int receive(unsigned char reg, unsigned char* buffer, int length);
    int send(unsigned char* buffer, int length);
    int send(unsigned char reg, unsigned char* buffer, int length);
    int send(unsigned char value);

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "ioctl I2C_SLAVE 0x4f on /dev/i2c-1:
    // Device or resource busy"; "" when fail() is clear.
    const char* getErrorCause();

private:
    void init(std::string devicefile, int address);
    int open_fd();
    void close_fd();
    int errorMsg(std::string text);
    int checkArguments(const unsigned char* buffer, int length, const char* operation, const char* nullText,
                       const char* lengthText);
    int ready();
    int readAll(unsigned char* buffer, int length);
    int writeAll(const unsigned char* buffer, size_t length);
    std::string transferName(const char* call);

    bool error;
    int address;
    std::string devicefile;
    std::string errorText;
    korvane_failure lastFailure;
    int fd;
};

// ---------------------------------------------------------------- I2C modules

// PCA9555 16-bit port expander (default address 0x20). Pins 0-7 are port 0,
// pins 8-15 port 1. Every operation reads or writes the chip; nothing is
// cached. Operations clear fail() first; failures return -1 (readPort: 255).
class korvane_module_pca9555 {
public:
    korvane_module_pca9555();

    const char* getErrorMessage();
    bool fail();
    void setAddress(int address);
    void setDevicefile(std::string devicefile);

    int pinMode(int pin, std::string direction);    // "out" or "in"
    int portMode(int port, std::string direction);
    int digitalWrite(int pin, int value);           // 0 or 1
    int writePort(int port, unsigned char value);
    int digitalRead(int pin);                       // level at the pin
    int readPort(int port);                         // input register, 255 on failure
    int readState(int pin);                         // output latch bit

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. A failed
    // transfer gives the errno of the device behind it.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/i2c-1: No such file or
    // directory"; "" when fail() is clear. A failed transfer gives
    // the cause its device recorded.
    const char* getErrorCause();

private:
    void start();
    int failure(const char* text);
    int failure(const char* text, const std::string& cause);
    int deviceFailure(const char* text);
    int readRegister(unsigned char reg, unsigned char& value);
    int writeRegister(unsigned char reg, unsigned char value);
    int readBit(unsigned char port0Register, int pin);

    bool error;
    korvane_i2c i2c;
    std::string errorText;
    korvane_failure lastFailure;
};

// LM75 temperature sensor (default address 0x4F): register 0, steps of
// 0.125 degrees. Readings return 0 on failure; tell failures apart by fail().
class korvane_module_lm75 {
public:
    korvane_module_lm75();

    const char* getErrorMessage();
    bool fail();
    void setAddress(int address);
    void setDevicefile(std::string devicefile);

    int getTemp();          // whole degrees, cut toward zero
    float getTempFloat();   // degrees
    short getValue();       // raw reading, -1024 to 1023

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. A failed
    // transfer gives the errno of the device behind it.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/i2c-1: No such file or
    // directory"; "" when fail() is clear. A failed transfer gives
    // the cause its device recorded.
    const char* getErrorCause();

private:
    bool read(short& value);

    bool error;
    korvane_i2c i2c;
    std::string errorText;
    korvane_failure lastFailure;
};

// The 8-relay board: relays 1-8 on port 0 of a PCA9555 (default address
// 0x20). Switching goes through the expander, reading back through a second
// device on the same file and address.
class korvane_module_relay {
public:
    korvane_module_relay();

    const char* getErrorMessage();
    bool fail();
    void setAddress(int address);
    void setDevicefile(std::string devicefile);

    int switchPin(int relay, int value);   // value 1 on, 0 off
    int readState(int relay);              // latched state, 0 or 1

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. A failed
    // transfer gives the errno of the device behind it.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/i2c-1: No such file or
    // directory"; "" when fail() is clear. A failed transfer gives
    // the cause its device recorded.
    const char* getErrorCause();

private:
    int failure(const std::string& text);
    int refused(int relay);

    korvane_module_pca9555 pca9555;
    korvane_i2c i2c;
    bool error;
    std::string errorText;
    korvane_failure lastFailure;
};

// A 4 x 20 HD44780-type LCD in 8-bit mode behind a PCA9555 (default address
// 0x20): data on port 0, RS on port 1 bit 0, enable on port 1 bit 2. Call
// init() first. fail() is never cleared once set.
class korvane_module_lcd {
public:
    korvane_module_lcd();

    const char* getErrorMessage();
    bool fail();
    void setAddress(int address);
    void setDevicefile(std::string devicefile);

    int init();
    int out(unsigned char control, unsigned char data);
    int sendData(unsigned char character);
    int command(unsigned char code);
    int clear();
    int home();
    int setdisplay(int cursor, int blink);
    int setcursor(unsigned char line, unsigned char column);   // line 1-4, column 0-19
    int string(const char* text);

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. A failed
    // transfer gives the errno of the expander behind it. Never cleared, like
    // fail().
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/i2c-1: No such file or
    // directory"; "" when fail() is clear. A failed transfer gives the
    // cause the expander recorded.
    const char* getErrorCause();

private:
    int expanderFailure();
    int waitAfter(int result, unsigned int microseconds);

    bool error;
    korvane_module_pca9555 pca9555;
    std::string errorText;
    korvane_failure lastFailure;
};

// ---------------------------------------------------------------- stepper, DAC and ADC modules

// A TMC222 stepper motor controller on I2C. The module has no default slave
// address: call setAddress with its address before any command. Commands
// return 1 on success and -1 on failure; a failed transfer leaves
// "i2c.send Error" or "i2c.receive Error" in getErrorMessage() (the embedded
// device's own text says why). Successes do not clear the text.
class korvane_module_step {
public:
    korvane_module_step();

    const char* getErrorMessage();
    void setAddress(int address);
    void setDevicefile(std::string devicefile);

    // Codes 0 to 15; a larger value returns -1 and changes nothing. They reach
    // the chip with the next setMotorParam().
    int setIrun(unsigned int value);
    int setIhold(unsigned int value);
    int setVmax(unsigned int value);
    int setVmin(unsigned int value);

    int writeTMC(unsigned char* data, int length);
    int readTMC(unsigned char* data, int length);

    int getFullStatus1();
    int getFullStatus2();
    int runInit();
    int hardStop();
    int softStop();
    int resetPosition();
    int setMotorParam();
    // Stores the four values unchecked, then sends them.
    int setMotorParam(unsigned int irun, unsigned int ihold, unsigned int vmax, unsigned int vmin);
    // Positions travel as 16 bits: they wrap modulo 65536.
    int setPosition(int position);
    // Moves by steps from the position the chip reports.
    int drive(int steps);

    int getMotionStatus();     // 0 to 7, or -1
    int getSwitch();           // 1 or 0, or -1
    int getActualPosition();   // 0 to 65535, or -1

    // Asks on standard output, reads the answer from standard input and burns
    // the new address bits into the chip's one-time-programmable memory after
    // the answer "YES". 1 when the address was written, -1 otherwise.
    int burnNewAddress(int address);

    // errno of the system call behind the last failure, 0 when it had no
    // system cause (a refused value or address). The module has no flag:
    // like the text, number and cause stay until the next failure.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "write 0x60 on /dev/i2c-1: No such device
    // or address"; "" before the first failure.
    const char* getErrorCause();

private:
    int command(unsigned char code);
    int status(unsigned char request, unsigned char* reply);
    int setCode(unsigned int& member, const char* name, unsigned int value);
    int deviceFailure(const char* text);
    int refused(const std::string& cause);

    korvane_i2c i2c;
    unsigned int irun;
    unsigned int ihold;
    unsigned int vmax;
    unsigned int vmin;
    std::string errorText;
    korvane_failure lastFailure;
};

// A four-channel 12-bit DAC on I2C (slave 0x60). Each channel has a gain and a
// reference flag that travel with single-channel writes. Channels are 0 to 3:
// any other number is refused without a transfer. Every operation clears
// fail() first; a refused channel or a failed transfer sets it and leaves a
// text in getErrorMessage().
class korvane_module_dac {
public:
    // Opens "/dev/i2c-1" at 0x60 and takes each channel's value from the chip.
    // A channel whose value could not be read stays unknown until written or
    // read again by a flag operation.
    korvane_module_dac();

    const char* getErrorMessage();
    int fail();
    void setAddress(int address);

    // All four outputs in one frame, without gain or reference bits; no pause.
    void writeAll(int value0, int value1, int value2, int value3);
    // One channel, with its gain and reference bits, then a 50 ms pause.
    void write(int channel, int value);
    // As write, and the chip keeps the value in its EEPROM.
    void writeEeprom(int channel, int value);
    // The channel's value as the chip reports it, 0 to 4095. A failed transfer
    // returns 0 with fail() set; a refused channel returns -1.
    int read(int channel);

    // Change a flag and resend the channel's stored value. An unknown value is
    // read from the chip first; when that fails, nothing changes or is sent
    // and fail() tells.
    void gain(int channel, int flag);
    void vRef(int channel, int flag);
    void gainEeprom(int channel, int flag);
    void vRefEeprom(int channel, int flag);

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. A failed
    // transfer gives the errno of the device behind it.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/i2c-1: No such file or
    // directory"; "" when fail() is clear. A failed transfer gives
    // the cause its device recorded.
    const char* getErrorCause();

private:
    bool validChannel(int channel);
    void writeChannel(int channel, int value, unsigned char firstCommand);
    void changeFlag(int* flags, int channel, int flag, unsigned char firstCommand);
    void failWith(std::string text);
    void start();
    void deviceFailure(const char* text);

    bool error;
    korvane_i2c i2c;
    int channelValue[4];
    int channelGain[4];
    int channelVref[4];
    bool channelKnown[4];
    std::string errorText;
    korvane_failure lastFailure;
};

// An eight-input 8-bit ADC on I2C (slave 0x48). Inputs are numbered 1 to 8;
// pairs are the neighbours 1-2, 3-4, 5-6 and 7-8 in either order. Readings
// return 0 to 255 (getVoltage: millivolts) or -1; fail() follows the last
// operation, and getErrorMessage() says what failed last.
class korvane_module_adc {
public:
    korvane_module_adc();

    const char* getErrorMessage();
    int fail();
    int setAddress(int address);
    int setDevicefile(std::string filename);
    // 1: the 2500 mV internal reference (the default); 0: 3300 mV.
    int setReference(int reference);

    int getValue(int input);
    int getValue(int first, int second);
    int getVoltage(int input);
    int getVoltage(int first, int second);

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. A failed
    // transfer gives the errno of the device behind it.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "open /dev/i2c-1: No such file or
    // directory"; "" when fail() is clear. A failed transfer gives
    // the cause its device recorded.
    const char* getErrorCause();

private:
    int convert(int control);
    int failWith(std::string text);
    int refused(std::string text);
    int deviceFailure(std::string text);
    int succeeded(int result);

    korvane_i2c i2c;
    bool error;
    std::string errorText;
    korvane_failure lastFailure;
    int reference;
    int referenceMillivolts;
};
// ---------------------------------------------------------------- GPIO

// Single pins through sysfs ("/sys/class/gpio"), named by the kernel's GPIO
// number. Each operation opens its file for the one access and closes it; only
// the opening is checked, so a text the kernel refuses (exporting a pin twice)
// still counts as success. Operations return 1 on success and -1 on failure
// (digitalRead: the level read), setting or clearing fail().
class korvane_gpio {
public:
    korvane_gpio();

    bool fail();
    const char* getErrorMessage();

    // Exports the pin and writes direction ("in", "out", ...) unchanged. Pin 4
    // is never made an output. A direction file that cannot be opened fails
    // the call but leaves the pin exported.
    int pinMode(int pin, std::string direction);
    // value 0 or 1; pin 4 is never written. The pin must be exported.
    int digitalWrite(int pin, int value);
    int digitalRead(int pin);
    int unexport(int pin);

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "pin 4 cannot be an output" or
    // "open /sys/class/gpio/gpio14/value: No such file or directory"; ""
    // when fail() is clear.
    const char* getErrorCause();

private:
    int result(int rc);
    int fileResult(int rc, const char* path);
    int refused(const std::string& cause);

    bool error;
    std::string errorText;
    korvane_failure lastFailure;
};

// ---------------------------------------------------------------- SPI display module

// A 2 x 16 dogm display on SPI (chip select 11) with its register-select line
// on a GPIO pin (14): plain instruction bytes while RS is low, character codes
// while it is high. Call init() once before output. Operations return 1 on
// success and -1 on failure and set fail(); clear() and returnHome() leave
// fail() as it was when they succeed, setRsPin() never touches it.
class korvane_module_dogm {
public:
    korvane_module_dogm();
    korvane_module_dogm(const korvane_module_dogm&) = delete;
    korvane_module_dogm& operator=(const korvane_module_dogm&) = delete;

    bool fail();
    const char* getErrorMessage();

    // Lowers RS and sends the initialisation sequence; exports RS first when
    // its export failed before.
    int init();
    // Moves RS to another pin and exports it as output; the old pin stays exported.
    int setRsPin(int pin);
    int setCS(int cs);

    // The text at the cursor, sent whole with RS high; RS is lowered again
    // whatever the transfer gave. Fails, sending nothing, when RS cannot be
    // raised, and fails when it cannot be lowered again.
    int print(char* text);
    // After return-home, at the start of line 1 or 2.
    int print(char* text, int line);
    // After return-home, at column 0-15 of line 1 or 2 (columns 16-31 of line
    // 1 land on line 2); an address out of range leaves the text at home.
    int print(char* text, int line, int column);
    // Positions 0-15: line 1, 16-31: line 2.
    int offset(int position);
    int clear();
    int returnHome();
    // Shifts the display n positions right (n > 0) or left (n < 0).
    int shift(int n);
    // Each argument is on when it is 1.
    int controlDisplay(int display, int cursor, int blink);

    // errno of the system call behind the last failure; 0 when it had no
    // system cause (a refused argument) and when fail() is clear. A failed
    // transfer gives the errno of the SPI device or pin behind it.
    int getErrorNumber();
    // The last failure's cause in one line: operation, path (and I2C address)
    // and the system's reason, e.g. "ioctl SPI_IOC_MESSAGE(1) on
    // /dev/spidev0.11: Input/output error"; "" when fail() is clear. A failed
    // transfer gives the cause the SPI device or the pin interface recorded.
    const char* getErrorCause();

private:
    int instruction(unsigned char byte);
    int result(int rc);
    int refused(const std::string& cause);
    void start();
    void exportRs();
    int rsFailure();

    korvane_spi spi;
    korvane_gpio gpio;
    bool error;
    int rsPin;
    bool rsExported;
    std::string errorText;
    korvane_failure lastFailure;
};

// ---------------------------------------------------------------- mail

// The MIME boundary of every message with attachments. Defined here, so each
// unit that includes this header holds its own copy.
static const char* const BOUNDARY_TEXT = "__MESSAGE__ID__54yg6f6h6y456345";

enum CSmptXPriority : int {
    XPriorityHigh = 2,
    XPriorityNormal = 3,
    XPriorityLow = 4
};

// The 64 characters of the base64 alphabet in value order.
extern std::string base64_chars;

// Base64 with the standard alphabet and '=' padding, no line breaks.
std::string base64_encode(unsigned char const* bytes, unsigned int len);
// Decodes up to the first character outside the alphabet ('=', a line end or
// a blank ends the input). Never fails; padding is not checked.
std::string base64_decode(std::string const& encoded);

// SMTP client for servers that require AUTH LOGIN: one text message with file
// attachments. Every failure is thrown as a korvane_smtp error object (built
// from a CSmtpError); catch it by reference and ask GetErrorText().
class korvane_smtp {
public:
    enum CSmtpError : int {
        NoError = 0,
        SocketLibInitFailed = 100,
        SocketLibVersionMismatch,
        SendFailed,
        RecvFailed,
        ConnectFailed,
        ServerUnresolved,
        SocketInvalid,
        HostNameFailed,
        IoctlFailed,
        SelectFailed,
        BadIPv4Address,
        NoMessageHeader = 200,
        NoMailSender,
        NoSubject,
        NoRecipients,
        NoLogin,
        NoPassword,
        NoRecipientMail,
        MailFromRejected = 300,
        EhloRejected,
        AuthLoginRejected,
        DataRejected,
        QuitRejected,
        RcptToRejected,
        MessageBodyRejected,
        ConnectionClosed = 400,
        ServerNotReady,
        ServerNotResponding,
        ConnectTimedOut,
        FileNotFound,
        MessageTooBig,
        BadLoginOrPassword,
        UnexpectedReply,
        OutOfMemory,
        TimeFailed,
        RecvBufMissing,
        SendBufMissing,
        LineOutOfRange
    };

    struct Recipient {
        std::string Name;
        std::string Mail;
    };

    korvane_smtp();
    explicit korvane_smtp(CSmtpError code);
    // Copies own their buffers: a copied or moved error object (or client)
    // never shares memory with its source.
    korvane_smtp(const korvane_smtp& other);
    korvane_smtp(korvane_smtp&& other) noexcept;
    korvane_smtp& operator=(const korvane_smtp& other);
    korvane_smtp& operator=(korvane_smtp&& other) noexcept;
    virtual ~korvane_smtp();

    std::string GetErrorText() const;

    void AddRecipient(const char* mail, const char* name = nullptr);
    void AddCCRecipient(const char* mail, const char* name = nullptr);
    void AddBCCRecipient(const char* mail, const char* name = nullptr);
    void DelRecipients();
    void DelCCRecipients();
    void DelBCCRecipients();
    unsigned int GetRecipientCount() const;
    unsigned int GetCCRecipientCount() const;
    unsigned int GetBCCRecipientCount() const;

    void AddMsgLine(const char* text);
    void DelMsgLine(unsigned int line);
    void ModMsgLine(unsigned int line, const char* text);
    void DelMsgLines();
    const char* GetMsgLineText(unsigned int line) const;
    unsigned int GetMsgLines() const;

    void AddAttachment(const char* Path);
    void DelAttachments();

    void SetSenderMail(const char* text);
    void SetSenderName(const char* text);
    void SetSubject(const char* text);
    void SetXMailer(const char* text);
    void SetReplyTo(const char* text);
    void SetLogin(const char* text);
    void SetPassword(const char* text);
    void SetSMTPServer(const char* server, unsigned short port = 0);
    void SetXPriority(CSmptXPriority priority);

    const char* GetMailFrom() const;
    const char* GetSenderName() const;
    const char* GetSubject() const;
    const char* GetXMailer() const;
    const char* GetReplyTo() const;
    CSmptXPriority GetXPriority() const;

    // Transport: a connected non-blocking TCP socket; one reply line into
    // RecvBuf; the reply code of that line (-1 unless it starts with three
    // digits); the text of SendBuf. Each call has a budget of 10 seconds.
    int ConnectRemoteServer(const char* server, unsigned short port = 0);
    void ReceiveData();
    int SmtpXYZdigits();
    void SendData();
    const char* GetLocalHostName() const;

    // Writes the message header into header, which must hold 10240 bytes; a
    // header that does not fit is refused with MessageTooBig.
    void FormatHeader(char* header);

    // Runs the whole dialogue. On success and on every failure the connection,
    // any open attachment and the scratch buffers are released.
    void Send();

    static const unsigned int BufferSize = 10240;

private:
    // On a missing sender, what was built so far (the date line) is left
    // in `partial` when given.
    std::string BuildHeader(char* partial = nullptr) const;
    void SendText(const std::string& text);
    int ReadReply();
    int WaitUntil(int accepted, int skipped);

public:
    // The code an error object carries; NoError in a client.
    CSmtpError ErrorCode;

private:
    mutable std::string LocalHostName;
    std::string MailFrom;
    std::string SenderName;
    std::string Subject;
    std::string XMailer;
    std::string ReplyTo;
    std::string Login;
    std::string Password;
    std::string SMTPServer;
    unsigned short SMTPPort;
    CSmptXPriority XPriority;
    std::unique_ptr<char[]> SendBuf;
    std::unique_ptr<char[]> RecvBuf;
    int Socket;
    std::vector<Recipient> Recipients;
    std::vector<Recipient> CCRecipients;
    std::vector<Recipient> BCCRecipients;
    std::vector<std::string> Attachments;
    std::vector<std::string> MsgLines;
};


