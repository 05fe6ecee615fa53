// korvane: hardware access for the LPC313x ARM board.
//
// The one public header: every class of the library and its free helpers
// (the limits of the board's values in korvane/limits.h, included here).
// Interface classes own their descriptors and cannot be copied; module classes
// own their interface objects by value. Failures are reported by results and an
// error flag (the mail client throws instead).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <termios.h>
#include <utility>
#include <vector>

// ---------------------------------------------------------------- version

// The version of this header: MAJOR.MINOR.PATCH. The build takes the
// library's version from these lines, so they are the one place to change it.
#define KORVANE_VERSION_MAJOR 0
// The minor version: new operations, compatible with programs of the same major.
#define KORVANE_VERSION_MINOR 2
// The patch version: fixes only.
#define KORVANE_VERSION_PATCH 0
// The same version as text, "MAJOR.MINOR.PATCH".
#define KORVANE_VERSION_STRING "0.2.0"

// Marks what the shared libraries export; everything else in them is hidden,
// so programs can only bind to the classes and functions of the two headers.
#define KORVANE_API __attribute__((visibility("default")))

// The version of the library the program runs with, "MAJOR.MINOR.PATCH".
// Compare it with KORVANE_VERSION_STRING to see a header/library mismatch.
KORVANE_API const char* korvane_version();

// ---------------------------------------------------------------- limits

// The family headers under korvane/ are parts of this one: each refuses to
// be included on its own.
#define KORVANE_UMBRELLA 1
#include "korvane/limits.h"

// ---------------------------------------------------------------- helpers

// One int in decimal from the start of text, as stream extraction reads it:
// leading white space skipped, optional sign, digits up to the first other
// character. No number at the start gives 0.
KORVANE_API int stringToNumber(std::string text);
// The value in decimal, '-' for negatives, no fill and no grouping.
KORVANE_API std::string numberToString(int value);
// As stringToNumber, in base 16, after an optional sign and 0x/0X prefix.
KORVANE_API int hexstringToNumber(std::string text);

// ---------------------------------------------------------------- failure causes

/// @defgroup failures How the classes report failures
///
/// Every class except the mail client reports a failure by its result (-1,
/// or a value documented per operation) and keeps a status that tells more:
///
/// - `fail()`: true (1) when the last operation failed. Classes whose flag is
///   kept say so; those without a flag keep only the text and the cause.
/// - `getErrorMessage()`: the class's own text of the last failure; it stays
///   until the next failure, even after successes.
/// - `getErrorNumber()`: errno of the system call behind the last failure; 0
///   when the failure had no system cause (a refused argument, a short
///   transfer) and when fail() is clear.
/// - `getErrorCause()`: the last failure in one line, naming the operation,
///   the device or file (and on I2C the slave address) and the system's
///   reason, e.g. "open /dev/i2c-1: No such file or directory" or
///   "ioctl I2C_SLAVE 0x4f on /dev/i2c-1: Device or resource busy"; "" when
///   fail() is clear. A module whose interface object failed gives the cause
///   that object recorded.
///
/// The flag, the text and the cause are written by one call, so they never
/// disagree.
/// @{

// Why an object's last operation failed: the errno and the one-line cause.
struct korvane_failure {
    // errno of the failed system call; 0 when the failure had no system cause
    int number = 0;
    // One line: the operation, the path (and I2C address) and the reason
    std::string cause;
};

// When a status forgets a failure.
enum class korvane_clearing {
    each_operation,  // every operation starts clear: fail() speaks of the last one
    never,           // the flag, number and cause stay until the next failure
};

// The failure status of one object: the flag, the class's text and the cause,
// written together by one call. Each class holds one and forwards fail(),
// getErrorMessage(), getErrorNumber() and getErrorCause() to it.
class KORVANE_API korvane_status {
public:
    // A clear status that forgets failures as clearing says.
    explicit korvane_status(korvane_clearing clearing = korvane_clearing::each_operation) : clearing(clearing) {}

    // Starts an operation: with each_operation the flag, number and cause are
    // cleared (the text stays); with never nothing changes.
    void begin();
    // Clears the flag, number and cause whatever the policy.
    void clear();

    // A failure: the flag, the text and the cause at once. Returns -1, so
    // that an operation can end with `return status.fail(...)`.
    int fail(const std::string& text, const korvane_failure& cause);
    // A seam or system call failed; number is the errno it left, read at
    // once. Cause: "<operation>: <reason>" ("failed" for errno 0).
    int failSystem(const std::string& text, int number, const std::string& operation);
    // A read or write that did not move every byte: a negative result is a
    // failed call (number: its errno); otherwise the count came up short
    // ("<operation>: only 1 of 2 bytes", errno 0).
    int failTransfer(const std::string& text, long result, int number, const std::string& operation,
                     size_t asked);
    // Refused before any system call (a bad argument, a guarded pin): errno 0.
    int refuse(const std::string& text, const std::string& cause);
    // An owned interface object failed: its number and cause are taken over.
    int failFrom(const std::string& text, int number, const char* cause);
    // Something worth telling that the operation survives (a setting the
    // line refused, a torn row repaired): the number and cause are recorded;
    // the flag and the text stay as they are.
    void note(const korvane_failure& cause);

    // The flag.
    bool failed() const { return flag; }
    // The text of the last failure ("" before the first).
    const char* text() const { return message.c_str(); }
    // errno of the last failure, 0 when cleared or without a system cause.
    int number() const { return record.number; }
    // The cause of the last failure, "" when cleared.
    const char* cause() const { return record.cause.c_str(); }
    // Number and cause together.
    const korvane_failure& failure() const { return record; }

private:
    korvane_clearing clearing;
    bool flag = false;
    std::string message;
    korvane_failure record;
};

/// @}

// ---------------------------------------------------------------- SPI

// One spidev device, "/dev/spidev0.<cs>". Operations return 1 on success
// (getters: the value read) and -1 on failure, setting or clearing fail().
class KORVANE_API korvane_spi {
public:
    korvane_spi();
    ~korvane_spi();
    korvane_spi(const korvane_spi&) = delete;
    korvane_spi& operator=(const korvane_spi&) = delete;

    // True when the last operation failed. See @ref failures.
    bool fail();
    // Always empty: the cause says what failed.
    const char* getErrorMessage();

    // Switches to "/dev/spidev0.<cs>": the old descriptor is closed, the new
    // node opened (loading the driver if needed).
    int setCS(int cs);
    // The SPI mode (0-3: clock polarity and phase).
    int setMode(unsigned char mode);
    // The SPI mode the device has now.
    int getMode();
    // Least significant bit first when lsb is 1.
    int setLSB(unsigned char lsb);
    // 1 when the device sends the least significant bit first.
    int getLSB();
    // Bits per word.
    int setLength(unsigned char bits);
    // The device's bits per word.
    int getLength();
    // Maximum clock in Hz.
    int setSpeed(unsigned int hz);
    // The device's maximum clock in Hz.
    int getSpeed();

    // Reads length bytes into buffer.
    int receive(char* buffer, int length);
    // Sends length bytes in one message.
    int send(unsigned char* tx, int length);
    // Sends tx_length bytes, then reads rx_length bytes into rx with chip select
    // held: one message of two transfers.
    int message(unsigned char* tx, int tx_length, unsigned char* rx, int rx_length);

    // See @ref failures. An operation on a device that could not be opened
    // gives that open's errno and cause, e.g. "open /dev/spidev0.11: No such
    // file or directory".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    int result(int rc, const char* operation);
    int openWithDriverLoad(int cs);

    int fd;
    std::string path;               // the node last opened
    korvane_failure opening;        // why the descriptor is not open
    korvane_status status{korvane_clearing::each_operation};
};

// ---------------------------------------------------------------- serial port

// A tty in raw 8-bit mode, by default "/dev/eser0" at 9600 baud. Nothing is
// opened until setDevicefile, setBaudrate or the first send; every failure
// closes the port again and the next send reopens it. Rates outside
// 300/600/1200/2400/4800/9600/19200/38400/115200 keep the line's speed.
class KORVANE_API korvane_serial {
public:
    korvane_serial();
    // The device file, at 9600 baud.
    explicit korvane_serial(std::string devicefile);
    // The device file at a baud rate.
    korvane_serial(std::string devicefile, int baudrate);
    ~korvane_serial();
    korvane_serial(const korvane_serial&) = delete;
    korvane_serial& operator=(const korvane_serial&) = delete;

    // Both store the value and reopen the port: 0, or -1 on failure.
    int setDevicefile(std::string filename);
    // See setDevicefile.
    int setBaudrate(int baudrate);
    // Writes all length bytes at once (the port does not block): 1 or -1.
    int send(unsigned char* data, int length);

    // Receiving. A read opens the port as send does and waits with poll, at
    // most timeoutMs milliseconds (0: only what has arrived); a time-out is
    // not a failure and leaves fail() clear.
    //
    // Up to length bytes: waits until length bytes have arrived or the time
    // is up. The count read, 0 when nothing arrived in time, -1 on failure.
    int read(unsigned char* buffer, int length, int timeoutMs);
    // One line: the bytes up to and including terminator. 1 when a whole
    // line is in line; 0 on time-out, line holding what arrived (no
    // terminator, possibly empty); -1 on failure. Bytes read past the
    // terminator are kept for the next read.
    int readLine(std::string& line, int timeoutMs, char terminator = '\n');
    // Drops what has arrived and not been read: 1 or -1.
    int flushInput();
    // 1 when the last operation failed, else 0. See @ref failures.
    int fail();
    // The last failure's text (kept after later successes).
    const char* getErrorMessage();

    // See @ref failures, e.g. "open /dev/eser0: No such file or directory".
    // A speed or attribute write that only warns on standard output gives
    // its errno and cause while fail() stays clear.
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    void init(std::string devicefile, int baudrate);
    int closing(int failure);
    void close_fd();
    int open_fd();
    // Every failure of the receiving side: number is the errno of the failed
    // call named by operation, or 0 for a refusal whose cause is operation.
    int inputFailure(const std::string& text, int number, const std::string& operation);

    struct termios settings;
    std::string devicefile;
    int baudrate;
    int fd;  // -1 while the port is closed
    korvane_status status{korvane_clearing::each_operation};
    std::string received;  // bytes read past a line's terminator, not yet taken
};

// ---------------------------------------------------------------- on-chip ADC and PWM

// The processor's ADC through its driver's "/dev/lpc313x_adc": the channel
// number is written, the result read back as one hexadecimal word. The
// constructor loads the driver ("modprobe lpc313x_adc") when the node is
// missing.
class KORVANE_API korvane_adc {
public:
    korvane_adc();

    // True when the last getValue or getVoltage failed. See @ref failures.
    bool fail();
    const char* getErrorMessage();  // always empty: callers print their own

    // The raw result, or -1 (and fail()) when the device cannot be written.
    int getValue(int channel);
    // getValue(channel) * 3300 / 1024, truncated; -3 after a failed read.
    int getVoltage(int channel);

    // See @ref failures, e.g. "open /dev/lpc313x_adc: No such file or
    // directory". When the reading side failed (getValue then gives 0), its
    // errno and cause are given while fail() stays clear.
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    korvane_status status{korvane_clearing::each_operation};
};

// The processor's PWM output through "/dev/lpc313x_pwm". No results: fail()
// and the cause tell a call that failed.
class KORVANE_API korvane_pwm {
public:
    korvane_pwm();

    // Duty cycle in percent of 0xfff counts, echoed on standard output as the
    // three-digit word written; out of range prints a hint and writes nothing.
    void setValue(float percent);
    // Clock 2, 3 or 4; anything else selects clock 1.
    void setClock(int clock);

    // True when the last call failed: the device could not be written or the
    // duty cycle was out of range (nothing is printed beyond the hint). The
    // class has no text. See @ref failures.
    bool fail();
    // See @ref failures, e.g. "open /dev/lpc313x_pwm: No such file or
    // directory".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    void write(const char* word);

    korvane_status status{korvane_clearing::each_operation};
};

// ---------------------------------------------------------------- CSV writer

// Appends rows of text fields to a delimited file. Every call opens the file
// and closes it again. A row goes out in one write(2) and is synced to the
// storage (fdatasync) before addRow returns, unless syncRows says otherwise;
// a file the writer creates has its directory synced too.
class KORVANE_API korvane_csv {
public:
    korvane_csv();
    // Creates the file, or empties it.
    explicit korvane_csv(std::string filename);

    // Names the file and creates or empties it: 0, or -1 when it cannot be.
    int open(std::string filename);
    // Names the file and creates it if missing, keeping the rows it has (for
    // a log that grows across runs): 0, or -1 when it cannot be opened. A
    // torn row at its end (a crash while a row was written) is cut off before
    // the first new row, and getErrorCause() says so once.
    int append(std::string filename);
    // Appends a row of count fields, each a const char* (a null one is an
    // empty field). A field delimiter inside a field is doubled. Returns 0
    // when the row is in the file (and synced, see syncRows); -1 when it is
    // not: the file cannot be opened, the write failed or came up short, or
    // the sync failed. A failed row is cut back off, so the file always ends
    // with a whole row. Without a file name nothing is written and 0 returned.
    int addRow(int count, ...);
    // The row a file starts with (count fields, as addRow takes them): when
    // addRow finds the file it opened empty, this row goes first, in the same
    // write. Decided on the open file, so a file moved aside or removed
    // between two rows still starts with it. 0, or -1 for a negative count.
    int headerRow(int count, ...);
    // Creates the file, empty, if it does not exist yet, and syncs rows that
    // are not synced yet.
    void close();
    // Sync after every rows-th row (1, the default: every row; 0: never,
    // leaving it to the kernel). 0, or -1 for a negative count.
    int syncRows(int rows);

    // The text between rows (default "\r\n").
    void delimiterRow(std::string delimiter);
    // The character after each field (default ';').
    void delimiterColumn(char delimiter);
    // The character around each field (default '"').
    void delimiterField(char delimiter);
    // Fields are written without delimiters around them.
    void delimiterField();

    // True when the last addRow failed; see @ref failures.
    bool fail();
    // errno of the failed call behind it; see @ref failures.
    int getErrorNumber();
    // e.g. "write /var/log/t.csv: No space left on device"; see @ref failures.
    const char* getErrorCause();

private:
    int endTornTail(int fd);

    std::string filename;
    bool closeFlag;
    std::string rowDelimiter;
    char columnDelimiter;
    char fieldDelimiter;
    int syncEvery = 1;
    int unsynced = 0;
    bool tailUnchecked = false;
    std::vector<std::string> header;
    korvane_status status;
};
// ---------------------------------------------------------------- I2C

// One i2c-dev device ("/dev/i2c-1" by default) bound to one 7-bit slave
// address. The file is opened lazily (or at once by setAddress/setDevicefile)
// and kept open; every failure closes it, so the next transfer reopens and
// rebinds. Transfers return 1 on success and -1 on failure.
class KORVANE_API korvane_i2c {
public:
    korvane_i2c();
    // "/dev/i2c-1" at the slave address.
    explicit korvane_i2c(int address);
    // The device file at the slave address.
    korvane_i2c(std::string devicefile, int address);
    ~korvane_i2c();
    korvane_i2c(const korvane_i2c&) = delete;
    korvane_i2c& operator=(const korvane_i2c&) = delete;

    // Binds the slave address (opening the file now): 1 or -1.
    int setAddress(int address);
    // The slave address.
    int getAddress();
    // Opens another i2c-dev file, bound to the same address: 1 or -1.
    int setDevicefile(std::string devicefile);
    // True when the last operation failed. See @ref failures.
    bool fail();
    // The last failure's text.
    const char* getErrorMessage();

    // Reads length bytes from the chip.
    int receive(unsigned char* buffer, int length);
    // Writes the register number, then reads length bytes from it.
    int receive(unsigned char reg, unsigned char* buffer, int length);
    // Writes length bytes to the chip.
    int send(unsigned char* buffer, int length);
    // Writes the register number followed by length bytes.
    int send(unsigned char reg, unsigned char* buffer, int length);
    // Writes one byte.
    int send(unsigned char value);

    // See @ref failures; the causes name the slave address, e.g. "ioctl
    // I2C_SLAVE 0x4f on /dev/i2c-1: Device or resource busy".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    void init(std::string devicefile, int address);
    int open_fd();
    void close_fd();
    int closing(int failure);
    int checkArguments(const unsigned char* buffer, int length, const char* operation, const char* nullText,
                       const char* lengthText);
    int ready();
    int readAll(unsigned char* buffer, int length);
    int writeAll(const unsigned char* buffer, size_t length);
    std::string transferName(const char* call);

    int address;
    std::string devicefile;
    int fd;
    korvane_status status{korvane_clearing::each_operation};
};

// ---------------------------------------------------------------- I2C modules

// PCA9555 16-bit port expander (default address 0x20). Pins 0-7 are port 0,
// pins 8-15 port 1. Every operation reads or writes the chip; nothing is
// cached. Operations clear fail() first; failures return -1 (readPort: 255).
class KORVANE_API korvane_module_pca9555 {
public:
    korvane_module_pca9555();

    // The last failure's text.
    const char* getErrorMessage();
    // True when the last operation failed. See @ref failures.
    bool fail();
    // The expander's slave address.
    void setAddress(int address);
    // The i2c-dev file the expander is on.
    void setDevicefile(std::string devicefile);

    int pinMode(int pin, std::string direction);    // "out" or "in"
    // Pins 0-7 (port 0) or 8-15 (port 1) all "out" or all "in".
    int portMode(int port, std::string direction);
    int digitalWrite(int pin, int value);           // 0 or 1
    // The output latch of a port, all eight pins at once.
    int writePort(int port, unsigned char value);
    int digitalRead(int pin);                       // level at the pin
    int readPort(int port);                         // input register, 255 on failure
    int readState(int pin);                         // output latch bit

    // See @ref failures. A failed transfer gives the errno and cause its
    // device recorded, e.g. "open /dev/i2c-1: No such file or directory".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    int deviceFailure(const char* text);
    int readRegister(unsigned char reg, unsigned char& value);
    int writeRegister(unsigned char reg, unsigned char value);
    int readBit(unsigned char port0Register, int pin);

    korvane_i2c i2c;
    korvane_status status{korvane_clearing::each_operation};
};

// LM75 temperature sensor (default address 0x4F): register 0, steps of
// 0.125 degrees. Readings return 0 on failure; tell failures apart by fail().
class KORVANE_API korvane_module_lm75 {
public:
    korvane_module_lm75();

    // The last failure's text.
    const char* getErrorMessage();
    // True when the last reading failed. See @ref failures.
    bool fail();
    // The sensor's slave address.
    void setAddress(int address);
    // The i2c-dev file the sensor is on.
    void setDevicefile(std::string devicefile);

    int getTemp();          // whole degrees, cut toward zero
    float getTempFloat();   // degrees
    short getValue();       // raw reading, -1024 to 1023

    // See @ref failures. A failed transfer gives the errno and cause its
    // device recorded, e.g. "open /dev/i2c-1: No such file or directory".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    bool read(short& value);

    korvane_i2c i2c;
    korvane_status status{korvane_clearing::each_operation};
};

// The 8-relay board: relays 1-8 on port 0 of a PCA9555 (default address
// 0x20). Switching goes through the expander, reading back through a second
// device on the same file and address.
class KORVANE_API korvane_module_relay {
public:
    korvane_module_relay();

    // The last failure's text.
    const char* getErrorMessage();
    // True when the last operation failed. See @ref failures.
    bool fail();
    // The relay board's slave address.
    void setAddress(int address);
    // The i2c-dev file the relay board is on.
    void setDevicefile(std::string devicefile);

    int switchPin(int relay, int value);   // value 1 on, 0 off
    int readState(int relay);              // latched state, 0 or 1

    // See @ref failures. A failed transfer gives the errno and cause its
    // device recorded, e.g. "open /dev/i2c-1: No such file or directory".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    int expanderFailure(const char* text);
    int refused(int relay);

    korvane_module_pca9555 pca9555;
    korvane_i2c i2c;
    korvane_status status{korvane_clearing::each_operation};
};

// A 4 x 20 HD44780-type LCD in 8-bit mode behind a PCA9555 (default address
// 0x20): data on port 0, RS on port 1 bit 0, enable on port 1 bit 2. Call
// init() first. fail() is never cleared once set.
class KORVANE_API korvane_module_lcd {
public:
    korvane_module_lcd();

    // The last failure's text.
    const char* getErrorMessage();
    // True once an operation has failed. See @ref failures.
    bool fail();
    // The expander's slave address.
    void setAddress(int address);
    // The i2c-dev file the expander is on.
    void setDevicefile(std::string devicefile);

    // Sets the expander's ports to outputs and the display to 8-bit mode, two
    // lines, display on, cleared.
    int init();
    // Puts control on port 1 and data on port 0 and pulses enable.
    int out(unsigned char control, unsigned char data);
    // Writes one character at the cursor.
    int sendData(unsigned char character);
    // Sends one instruction byte.
    int command(unsigned char code);
    // Clears the display and homes the cursor.
    int clear();
    // Moves the cursor home.
    int home();
    // Display on, with the cursor and its blinking on when 1.
    int setdisplay(int cursor, int blink);
    int setcursor(unsigned char line, unsigned char column);   // line 1-4, column 0-19
    // Writes the text at the cursor.
    int string(const char* text);

    // See @ref failures. A failed transfer gives the errno and cause the
    // expander recorded. Never cleared, like fail().
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    int expanderFailure();
    int waitAfter(int result, unsigned int microseconds);

    korvane_module_pca9555 pca9555;
    korvane_status status{korvane_clearing::never};
};

// ---------------------------------------------------------------- stepper, DAC and ADC modules

// A TMC222 stepper motor controller on I2C. The module has no default slave
// address: call setAddress with its address before any command. Commands
// return 1 on success and -1 on failure; a failed transfer leaves
// "i2c.send Error" or "i2c.receive Error" in getErrorMessage() (the embedded
// device's own text says why). Successes do not clear the text.
class KORVANE_API korvane_module_step {
public:
    korvane_module_step();

    // The last failure's text (successes do not clear it).
    const char* getErrorMessage();
    // The module's slave address; needed before any command.
    void setAddress(int address);
    // The i2c-dev file the module is on.
    void setDevicefile(std::string devicefile);

    // Codes 0 to 15; a larger value returns -1 and changes nothing. They reach
    // the chip with the next setMotorParam().
    int setIrun(unsigned int value);
    // Hold current code (0-15).
    int setIhold(unsigned int value);
    // Maximum velocity code (0-15).
    int setVmax(unsigned int value);
    // Minimum velocity code (0-15).
    int setVmin(unsigned int value);

    // Writes length bytes to the chip as they are.
    int writeTMC(unsigned char* data, int length);
    // Reads length bytes from the chip.
    int readTMC(unsigned char* data, int length);

    // Asks for full status 1 (the reply goes unread).
    int getFullStatus1();
    // Asks for full status 2 (the reply goes unread).
    int getFullStatus2();
    // Starts the reference search (RunInit).
    int runInit();
    // Stops at once (HardStop).
    int hardStop();
    // Stops with deceleration (SoftStop).
    int softStop();
    // Makes the actual and target positions 0.
    int resetPosition();
    // Sends the stored run and hold currents and velocities.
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

    // See @ref failures, e.g. "write 0x60 on /dev/i2c-1: No such device or
    // address". The module has no flag: like the text, number and cause stay
    // until the next failure ("" before the first).
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    int command(unsigned char code);
    int fullStatus(unsigned char request, unsigned char* reply);
    int setCode(unsigned int& member, const char* name, unsigned int value);
    int deviceFailure(const char* text);
    int refused(const std::string& cause);

    korvane_i2c i2c;
    unsigned int irun;
    unsigned int ihold;
    unsigned int vmax;
    unsigned int vmin;
    korvane_status status{korvane_clearing::never};  // its flag is not shown
};

// A four-channel 12-bit DAC on I2C (slave 0x60). Each channel has a gain and a
// reference flag that travel with single-channel writes. Channels are 0 to 3:
// any other number is refused without a transfer. Every operation clears
// fail() first; a refused channel or a failed transfer sets it and leaves a
// text in getErrorMessage().
class KORVANE_API korvane_module_dac {
public:
    // Opens "/dev/i2c-1" at 0x60 and takes each channel's value from the chip.
    // A channel whose value could not be read stays unknown until written or
    // read again by a flag operation.
    korvane_module_dac();

    // The last failure's text.
    const char* getErrorMessage();
    // 1 when the last operation failed, else 0. See @ref failures.
    int fail();
    // The DAC's slave address.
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
    // See gain: the reference flag.
    void vRef(int channel, int flag);
    // As gain, and kept in the EEPROM.
    void gainEeprom(int channel, int flag);
    // As vRef, and kept in the EEPROM.
    void vRefEeprom(int channel, int flag);

    // See @ref failures. A failed transfer gives the errno and cause its
    // device recorded, e.g. "open /dev/i2c-1: No such file or directory".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    bool validChannel(int channel);
    void writeChannel(int channel, int value, unsigned char firstCommand);
    void changeFlag(int* flags, int channel, int flag, unsigned char firstCommand);
    void deviceFailure(const char* text);

    korvane_i2c i2c;
    int channelValue[4];
    int channelGain[4];
    int channelVref[4];
    bool channelKnown[4];
    korvane_status status{korvane_clearing::each_operation};
};

// An eight-input 8-bit ADC on I2C (slave 0x48). Inputs are numbered 1 to 8;
// pairs are the neighbours 1-2, 3-4, 5-6 and 7-8 in either order. Readings
// return 0 to 255 (getVoltage: millivolts) or -1; fail() follows the last
// operation, and getErrorMessage() says what failed last.
class KORVANE_API korvane_module_adc {
public:
    korvane_module_adc();

    // The last failure's text.
    const char* getErrorMessage();
    // 1 when the last operation failed, else 0. See @ref failures.
    int fail();
    // The module's slave address: 1 or -1.
    int setAddress(int address);
    // The i2c-dev file the module is on: 1 or -1.
    int setDevicefile(std::string filename);
    // 1: the 2500 mV internal reference (the default); 0: 3300 mV.
    int setReference(int reference);

    // One input, 1 to 8, single-ended.
    int getValue(int input);
    // The difference of two neighbouring inputs.
    int getValue(int first, int second);
    // One input in millivolts.
    int getVoltage(int input);
    // The difference of two neighbouring inputs in millivolts.
    int getVoltage(int first, int second);

    // See @ref failures. A failed transfer gives the errno and cause its
    // device recorded, e.g. "open /dev/i2c-1: No such file or directory".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    int convert(int control);
    int refused(const std::string& text);
    int deviceFailure(const std::string& text);

    korvane_i2c i2c;
    korvane_status status{korvane_clearing::each_operation};
    int reference;
    int referenceMillivolts;
};
// ---------------------------------------------------------------- GPIO

// The edges a wait for an input's change takes.
enum class korvane_edge { rising, falling, both };

// One edge seen on a pin.
struct korvane_edge_event {
    int pin = -1;                             // the pin (sysfs) or offset (character device)
    korvane_edge edge = korvane_edge::both;  // rising or falling: the one seen
    int level = -1;                           // the level read after it
    // When it was seen, in microseconds of the monotonic clock (on the
    // virtual board: the board's clock).
    unsigned long long timeMicroseconds = 0;
};

class korvane_gpio_line;

// Single pins through sysfs ("/sys/class/gpio"), named by the kernel's GPIO
// number. Each operation opens its file for the one access and closes it.
// Exporting and unexporting look only at the opening, so a pin the kernel has
// exported already (or not at all) is no failure; a direction or value the
// kernel refuses is. Operations return 1 on success and -1 on failure
// (digitalRead: the level read), setting or clearing fail().
//
// Without sysfs GPIO (no "/sys/class/gpio/export"), pinMode takes the pin's
// number through the character device instead, to the chip whose base
// covers it (as korvane_gpio_line does), and the object holds that line
// request: digitalWrite, digitalRead and unexport of the pin then use it. An
// output keeps its level while the object lives and is given back when the
// object goes (or on unexport), unlike a sysfs pin, which keeps it after the
// program; a pin needs its pinMode in the same object.
class KORVANE_API korvane_gpio {
public:
    korvane_gpio();

    // True when the last operation failed. See @ref failures.
    bool fail();
    // Always empty: the cause says what failed.
    const char* getErrorMessage();

    // Exports the pin and writes direction ("in", "out", "high", "low")
    // unchanged. Pin 4 is never made an output. A direction file that cannot
    // be opened, or a direction the kernel refuses, fails the call but
    // leaves the pin exported.
    int pinMode(int pin, std::string direction);
    // value 0 or 1; pin 4 is never written. The pin must be exported as an
    // output: the kernel refuses a value for an input.
    int digitalWrite(int pin, int value);
    // The pin's level, 0 or 1; the pin must be exported.
    int digitalRead(int pin);
    // Gives the pin back to the kernel.
    int unexport(int pin);
    // True while the object holds the pin through the character device.
    bool heldByChip(int pin) const;

    // Waits for an edge on an input exported with pinMode(pin, "in"): writes
    // the pin's "edge" file and polls its "value" for the kernel's
    // notification, then reads the level. timeoutMs: -1 waits for ever, 0
    // only looks. 1 with the event filled in, 0 on time-out (not a failure:
    // fail() stays clear), -1 on failure. The value file stays open while
    // the object lives, so an edge that comes between two waits wakes the
    // next one instead of being lost.
    int waitForEdge(int pin, korvane_edge edge, int timeoutMs, korvane_edge_event* event = nullptr);
    // The same on several pins at once: the first pin with an edge, taken
    // in turn so that a busy pin does not hide the others.
    int waitForEdges(const std::vector<int>& pins, korvane_edge edge, int timeoutMs, korvane_edge_event* event);

    // See @ref failures, e.g. "pin 4 cannot be an output", "open
    // /sys/class/gpio/gpio14/value: No such file or directory" or "write
    // \"sideways\" to /sys/class/gpio/gpio15/direction: Invalid argument".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    int opened(int rc, const char* path);
    int written(int pin, const std::string& path, const std::string& text);

    korvane_status status{korvane_clearing::each_operation};
    // Every failure of the edge waits: number is the errno of the failed
    // call named by operation, or 0 for a refusal whose cause is operation.
    int edgeFailure(int number, const std::string& operation);

    // udev hands a freshly exported pin's files over a moment after the
    // export: EACCES within a second of it is retried (gpio_permission.cpp).
    void noteExport(int pin);

    // The same operations through the character device (gpio_chosen.cpp).
    int chipMode(int pin, const std::string& direction);
    int chipWrite(int pin, int value);
    int chipRead(int pin);
    int chipFailure(int pin, korvane_gpio_line& line);
    // text: written (count receives write(2)'s result); else word: read.
    int accessRetried(int pin, const std::string& path, const std::string* text, std::string* word,
                      ssize_t* count = nullptr);

    struct edge_lines;  // the value files kept open for edge waits, export times
    std::shared_ptr<edge_lines> edges;
};

// One GPIO line through the character device
// "/dev/gpiochip<N>" (uAPI v2). The line is named "gpiochip0:17" (chip and
// offset) or by the name the kernel gives it ("DOOR"). The request holds the
// line until release() or the object's end: the line is then given back, and
// whether the pin keeps its level is the driver's choice, unlike a sysfs pin,
// which keeps its level after the program ends. Operations return 1 (getValue: the level) or -1, waitForEdge
// as korvane_gpio's. Failures: see @ref failures.
class KORVANE_API korvane_gpio_line {
public:
    korvane_gpio_line();
    ~korvane_gpio_line();
    korvane_gpio_line(const korvane_gpio_line&) = delete;
    korvane_gpio_line& operator=(const korvane_gpio_line&) = delete;

    // An input that reports the edges asked for, with the kernel's
    // debounce (debounceMicroseconds 0: none): the chip's own, or the
    // kernel's in software; a kernel that refuses it takes the request
    // without debounce.
    int requestInput(const std::string& line, korvane_edge edge, unsigned int debounceMicroseconds = 0);
    // An input without edge detection: its level only (a line the kernel
    // has no interrupt for is taken too).
    int requestInput(const std::string& line);
    // An output, driven at value (0 or 1) from the request on.
    int requestOutput(const std::string& line, int value);
    // The line's level, 0 or 1 (an output: the level it drives).
    int getValue();
    // Drives an output at value (0 or 1).
    int setValue(int value);
    // The next edge: 1 with the event (its time is the kernel's timestamp in
    // microseconds), 0 on time-out (not a failure), -1. Edges are queued by
    // the kernel from the request on, so none is lost between two waits.
    int waitForEdge(int timeoutMs, korvane_edge_event* event);
    // Gives the line back (an output stops being driven).
    void release();
    // The line held, "gpiochip0:17"; "" when none is.
    std::string location() const;

    // See @ref failures.
    bool fail();
    // See @ref failures.
    const char* getErrorMessage();
    // See @ref failures.
    int getErrorNumber();
    // See @ref failures.
    const char* getErrorCause();

private:
    int request(const std::string& line, unsigned long long flags, int value, unsigned int debounce);
    // Every failure of the class: number is the errno of the failed call
    // named by operation, or 0 for a refusal whose cause is operation.
    int lineFailure(int number, const std::string& operation);

    korvane_status status;
    int fd = -1;          // the request's descriptor
    std::string name;     // as the caller gave it
    int heldChip = -1;    // the chip's number while a line is held
    int offset = -1;
};

// ---------------------------------------------------------------- SPI display module

// A 2 x 16 dogm display on SPI (chip select 11) with its register-select line
// on a GPIO pin (14): plain instruction bytes while RS is low, character codes
// while it is high. Call init() once before output. Operations return 1 on
// success and -1 on failure and set fail(); clear() and returnHome() leave
// fail() as it was when they succeed, setRsPin() never touches it.
class KORVANE_API korvane_module_dogm {
public:
    korvane_module_dogm();
    korvane_module_dogm(const korvane_module_dogm&) = delete;
    korvane_module_dogm& operator=(const korvane_module_dogm&) = delete;

    // True when the last operation failed. See @ref failures.
    bool fail();
    // Always empty: the cause says what failed.
    const char* getErrorMessage();

    // Lowers RS and sends the initialisation sequence; exports RS first when
    // its export failed before.
    int init();
    // Moves RS to another pin and exports it as output; the old pin stays exported.
    int setRsPin(int pin);
    // Moves the display to another chip select.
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
    // Clears the display.
    int clear();
    // Moves the cursor home and undoes any shift.
    int returnHome();
    // Shifts the display n positions right (n > 0) or left (n < 0).
    int shift(int n);
    // Each argument is on when it is 1.
    int controlDisplay(int display, int cursor, int blink);

    // See @ref failures. A failed transfer gives the errno and cause the SPI
    // device or the pin interface recorded, e.g. "ioctl SPI_IOC_MESSAGE(1) on
    // /dev/spidev0.11: Input/output error".
    int getErrorNumber();
    // See getErrorNumber().
    const char* getErrorCause();

private:
    int instruction(unsigned char byte);
    int result(int rc);
    void exportRs();
    int rsFailure();

    korvane_spi spi;
    korvane_gpio gpio;
    int rsPin;
    bool rsExported;
    korvane_status status{korvane_clearing::each_operation};
};

// ---------------------------------------------------------------- mail

// The MIME boundary of every message with attachments. Defined here, so each
// unit that includes this header holds its own copy.
static const char* const BOUNDARY_TEXT = "__MESSAGE__ID__54yg6f6h6y456345";

// X-Priority header values.
enum CSmptXPriority : int {
    XPriorityHigh = 2,
    XPriorityNormal = 3,
    XPriorityLow = 4
};

// The 64 characters of the base64 alphabet in value order.
extern KORVANE_API std::string base64_chars;

// Base64 with the standard alphabet and '=' padding, no line breaks.
KORVANE_API std::string base64_encode(unsigned char const* bytes, unsigned int len);
// Decodes up to the first character outside the alphabet ('=', a line end or
// a blank ends the input). Never fails; padding is not checked.
KORVANE_API std::string base64_decode(std::string const& encoded);

// The mail client's open connection (plain or TLS); internal to the library.
namespace korvane_mail {
class Channel;
}

// SMTP client for servers that require AUTH (LOGIN, or PLAIN where that is all
// the server offers): one text message with file attachments, over plain TCP,
// STARTTLS or TLS from the first byte. Every failure is thrown as a
// korvane_smtp error object (built from a CSmtpError); catch it by reference
// and ask GetErrorText(), GetErrorName() and GetErrorReason().
class KORVANE_API korvane_smtp {
public:
    // What failed; the numbers are part of the interface.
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
        StartTlsNotOffered,
        StartTlsRejected,
        AuthPlainRejected,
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
        LineOutOfRange,
        TlsNotBuilt = 500,
        TlsSetupFailed,
        CAFileFailed,
        TlsHandshakeFailed,
        CertificateUntrusted,
        CertificateExpired,
        CertificateNameMismatch,
        CertificateRejected
    };

    // How the connection is protected. NoSecurity: plain TCP. UseStartTls:
    // plain TCP up to EHLO, then STARTTLS (port 587). UseTls: TLS from the
    // first byte (port 465). With TLS the server's certificate is checked
    // unless DisableCertificateCheck() was called.
    enum CSmtpSecurity : int {
        NoSecurity = 0,
        UseStartTls,
        UseTls
    };

    // A recipient: a display name (may be empty) and an address.
    struct Recipient {
        // The display name.
        std::string Name;
        // The mail address.
        std::string Mail;
    };

    korvane_smtp();
    // An error object carrying code (what Send and its steps throw).
    explicit korvane_smtp(CSmtpError code);
    // An error object that also carries what the system said (see
    // GetErrorReason).
    korvane_smtp(CSmtpError code, std::string reason);
    // Copies own their buffers: a copied or moved error object (or client)
    // never shares memory with its source.
    korvane_smtp(const korvane_smtp& other);
    // See the copy constructor.
    korvane_smtp(korvane_smtp&& other) noexcept;
    // See the copy constructor.
    korvane_smtp& operator=(const korvane_smtp& other);
    // See the copy constructor.
    korvane_smtp& operator=(korvane_smtp&& other) noexcept;
    virtual ~korvane_smtp();

    // The error's text, e.g. "Function connect failed".
    std::string GetErrorText() const;
    // The code's identifier, e.g. "ConnectFailed"; "Undefined" for a value
    // that is no code.
    std::string GetErrorName() const;
    // What the system or the TLS library said about the failure, e.g.
    // "connect to 127.0.0.1:2525: Connection refused"; empty when nothing
    // more is known than the code.
    std::string GetErrorReason() const;

    // Adds a To recipient; a null mail throws NoRecipientMail.
    void AddRecipient(const char* mail, const char* name = nullptr);
    // Adds a Cc recipient.
    void AddCCRecipient(const char* mail, const char* name = nullptr);
    // Adds a Bcc recipient.
    void AddBCCRecipient(const char* mail, const char* name = nullptr);
    // Removes every To recipient.
    void DelRecipients();
    // Removes every Cc recipient.
    void DelCCRecipients();
    // Removes every Bcc recipient.
    void DelBCCRecipients();
    // The number of To recipients.
    unsigned int GetRecipientCount() const;
    // The number of Cc recipients.
    unsigned int GetCCRecipientCount() const;
    // The number of Bcc recipients.
    unsigned int GetBCCRecipientCount() const;

    // Appends a line to the message text.
    void AddMsgLine(const char* text);
    // Removes a line (0 first); out of range throws LineOutOfRange.
    void DelMsgLine(unsigned int line);
    // Replaces a line's text; out of range throws LineOutOfRange.
    void ModMsgLine(unsigned int line, const char* text);
    // Removes every line.
    void DelMsgLines();
    // A line's text; out of range throws LineOutOfRange.
    const char* GetMsgLineText(unsigned int line) const;
    // The number of lines.
    unsigned int GetMsgLines() const;

    // Adds a file to attach.
    void AddAttachment(const char* Path);
    // Removes every attachment.
    void DelAttachments();

    // The sender's address (MAIL FROM and From).
    void SetSenderMail(const char* text);
    // The sender's display name.
    void SetSenderName(const char* text);
    // The subject.
    void SetSubject(const char* text);
    // The X-Mailer header.
    void SetXMailer(const char* text);
    // The Reply-To address.
    void SetReplyTo(const char* text);
    // The AUTH LOGIN user.
    void SetLogin(const char* text);
    // The AUTH LOGIN password.
    void SetPassword(const char* text);
    // The server (dotted IPv4 address or host name) and its port.
    void SetSMTPServer(const char* server, unsigned short port = 0);
    // The X-Priority header.
    void SetXPriority(CSmptXPriority priority);
    // NoSecurity (the default), UseStartTls or UseTls.
    void SetSecurityType(CSmtpSecurity type);
    // Trusted certificates for the server check, in one PEM file; null or
    // empty (the default) uses the system's trusted certificates.
    void SetCAFile(const char* path);
    // Accepts any server certificate and name: the connection is encrypted
    // but the server is not authenticated. Only for test set-ups.
    void DisableCertificateCheck();
    // Sends without AUTH, for relays that take mail from the local network.
    // Only while no login is set: a client with a login always authenticates.
    void DisableAuthentication();
    // The Message-ID header's value, "<...@domain>" (angle brackets added when
    // missing). Empty (the default): each Send makes a new unique one with
    // the sender's domain. A message sent again keeps its id only when set.
    void SetMessageID(const char* id);

    // The sender's address.
    const char* GetMailFrom() const;
    // The sender's display name.
    const char* GetSenderName() const;
    // The subject.
    const char* GetSubject() const;
    // The X-Mailer header.
    const char* GetXMailer() const;
    // The Reply-To address.
    const char* GetReplyTo() const;
    // The X-Priority header.
    CSmptXPriority GetXPriority() const;
    // The security type set with SetSecurityType.
    CSmtpSecurity GetSecurityType() const;
    // False after DisableCertificateCheck().
    bool GetCertificateCheck() const;
    // False after DisableAuthentication().
    bool GetAuthentication() const;
    // The Message-ID set with SetMessageID ("" when each Send makes one).
    const char* GetMessageID() const;

    // Transport: a connected non-blocking TCP socket; one reply line into
    // RecvBuf; the reply code of that line (-1 unless it starts with three
    // digits); the text of SendBuf. Each call has a budget of 10 seconds.
    int ConnectRemoteServer(const char* server, unsigned short port = 0);
    // See ConnectRemoteServer.
    void ReceiveData();
    // See ConnectRemoteServer.
    int SmtpXYZdigits();
    // See ConnectRemoteServer.
    void SendData();
    // This machine's host name, as said in EHLO.
    const char* GetLocalHostName() const;

    // Writes the message header into header, which must hold 10240 bytes; a
    // header that does not fit is refused with MessageTooBig.
    void FormatHeader(char* header);

    // Runs the whole dialogue. On success and on every failure the connection
    // (and its TLS session), any open attachment and the scratch buffers are
    // released.
    void Send();

    // The size of the send and receive buffers and of a header.
    static const unsigned int BufferSize = 10240;

private:
    // On a missing sender, what was built so far (the date line) is left
    // in `partial` when given.
    std::string BuildHeader(char* partial = nullptr) const;
    void SendText(const std::string& text);
    int ReadReply(std::string* lines = nullptr);
    void Greet(std::string& extensions);
    void Authenticate(const std::string& extensions);
    int WaitUntil(int accepted, int skipped);
    void CheckFiles() const;
    std::string NewMessageID() const;
    bool Utf8Body() const;

    // The outbox stores and restores a whole message.
    friend class korvane_outbox;
    friend class korvane_outbox_steps;

public:
    // The code an error object carries; NoError in a client.
    CSmtpError ErrorCode;

private:
    std::string ErrorReason;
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
    CSmtpSecurity Security;
    std::string CAFile;
    bool CertificateCheck;
    // The open connection during Send: plain, or TLS once it is up.
    std::unique_ptr<korvane_mail::Channel> Link;
    std::vector<Recipient> Recipients;
    std::vector<Recipient> CCRecipients;
    std::vector<Recipient> BCCRecipients;
    std::vector<std::string> Attachments;
    std::vector<std::string> MsgLines;
    bool Authentication = true;
    std::string MessageID;
    // Set once the server has accepted the DATA of the last Send: a failure
    // after it (at QUIT) does not mean the message is lost.
    bool DataAccepted = false;
    // The Date header's time when not 0 (a queued message keeps its own).
    long long DateOverride = 0;
    // Attachment contents held in memory, by the index of their path in
    // Attachments (a queued message's copies); empty: read the file.
    std::vector<std::string> AttachmentBytes;
};



// One message of an outbox, as korvane_outbox::list() reports it.
struct korvane_outbox_entry {
    // The spool file's name: enqueue time and a unique suffix, so names sort oldest first
    std::string id;
    // The Message-ID header the message is sent with, every time
    std::string messageId;
    // Unix time of the enqueue
    long long created = 0;
    // Sends tried so far
    unsigned int attempts = 0;
    // Unix time before which a flush leaves the message alone
    long long nextAttempt = 0;
    // Why the last attempt failed ("" before the first)
    std::string lastReason;
    // The subject ("" when the spool file is damaged)
    std::string subject;
    // Every address the message goes to, as queued: its To, then its Cc,
    // then its Bcc recipients
    std::vector<std::string> recipients;
};

// A login that a server would not take during a flush: a setting to mend (the
// security, the login, the password), not a fault of the message, which stays
// in the spool for a later flush.
struct korvane_outbox_refusal {
    // The server and port the message names, e.g. "smtp.example.com:587"
    std::string server;
    // What failed, e.g. BadLoginOrPassword, NoPassword, AuthLoginRejected
    korvane_smtp::CSmtpError error = korvane_smtp::NoError;
    // The server's reply that refused it, e.g. "538 5.7.11 Encryption required
    // for requested authentication mechanism"; "" when the client stopped
    // before asking (no login or no password)
    std::string reply;
};

// What one flush did.
struct korvane_outbox_report {
    // Accepted by the server and removed from the spool
    unsigned int sent = 0;
    // Still in the spool: failed for now, or not yet due
    unsigned int kept = 0;
    // Moved to failed/
    unsigned int failed = 0;
    // The logins refused on the way, once per server and reply; their
    // messages are counted in kept
    std::vector<korvane_outbox_refusal> refusedLogins;
};

// A mail outbox: messages wait in a spool folder and are sent later through
// korvane_smtp, with retries, so that a board on a link that drops loses no
// alarm.
//
// The folder (mode 0700) holds one file per message (mode 0600), written
// whole to a temporary file, synced and renamed, so a power cut leaves either
// the whole message or none. The file holds the settings, the envelope, the
// header fields, the text and copies of the attachments as they were at
// enqueue; never the password, which flush() takes from its caller.
//
// flush() sends every due message, oldest first; a message leaves the spool
// only after the server has accepted its DATA. Failures for now (no
// connection, time-outs, a 4xx reply, the server hanging up, a certificate
// check that fails, often a clock not yet set after boot) keep it with its
// attempt count, reason and next attempt time: 1 minute after the first
// failure, doubling up to 1 hour. So does a login the server would not take,
// whatever its reply (any refusal of AUTH, a 530 "authentication required",
// a missing login or password): that is a setting to mend, and the report
// names it (refusedLogins). Permanent failures (a 5xx reply to the message,
// a message too big, a damaged spool file) and messages older than the
// maximum age move it to failed/ with its reason in failed/ID.reason (ID:
// the message's id).
//
// Each message is locked (flock) while a flush works on it, so flushes that
// run at once never send the same message. A flush that is cut off after the
// server accepted a message but before it was removed sends it once more at
// the next flush: the one duplicate possible. It carries the same
// Message-ID, so the receiver can drop it.
//
// Failures are reported as told in the `failures` group; fail() is cleared
// by each operation.
class KORVANE_API korvane_outbox {
public:
    // The spool folder; created (with its parents' existence checked) by the
    // first operation that needs it.
    explicit korvane_outbox(const std::string& directory);
    korvane_outbox(const korvane_outbox&) = delete;
    korvane_outbox& operator=(const korvane_outbox&) = delete;

    // Stores the message (its password is left out). The attachments are
    // copied now; when one is missing, unreadable or the total is over
    // 5 MiB, the message goes straight to failed/ (without that attachment)
    // with the reason, and -1 is returned. Returns 1, or -1 when the spool
    // cannot be written, with nothing left of the message. id receives the
    // new id.
    int enqueue(const korvane_smtp& message, std::string* id = nullptr);
    // Tries every due message once, oldest first, with the given password
    // (null or empty for a relay without AUTH); with all, every message,
    // whatever its next attempt time. Returns 1 when every message tried was
    // sent, 0 when some remain for later or moved to failed/, -1 when the
    // spool itself cannot be used (see fail()).
    int flush(const char* password, korvane_outbox_report* report = nullptr, bool all = false);
    // The messages waiting, oldest first.
    std::vector<korvane_outbox_entry> list();

    // Messages older than this (seconds, default 3 days) move to failed/.
    void setMaxAge(long long seconds);
    // The clock the outbox judges ages and backoff by (Unix seconds); null
    // restores the system clock.
    void setClock(long long (*now)());
    // A hook called at each step of enqueue and flush with the step's name
    // ("temporary", "written", "synced", "renamed", "locked", "accepted",
    // "removed", "kept", "moved"); an errno it returns makes the step fail as
    // the system would. For tests of power cuts and full disks.
    void setFaultPoint(int (*hook)(const char* step));

    // The spool folder as given (without a trailing slash).
    const std::string& directory() const { return folder; }

    // See the `failures` group.
    bool fail() const { return status.failed(); }
    // See the `failures` group.
    const char* getErrorMessage() const { return status.text(); }
    // See the `failures` group.
    int getErrorNumber() const { return status.number(); }
    // See the `failures` group.
    const char* getErrorCause() const { return status.cause(); }

private:
    friend class korvane_outbox_steps;
    korvane_status status;
    std::string folder;
    long long maxAge = 3 * 24 * 3600;
    long long (*clock)() = nullptr;
    int (*faultPoint)(const char*) = nullptr;
};

// ---------------------------------------------------------------- MQTT

// The publisher's connection to the broker; internal to the library.
namespace korvane_mqtt_detail {
class Client;
}

// A client of an MQTT broker (MQTT 3.1.1) that publishes readings: plain TCP
// or TLS with the server's certificate checked, a user name and password, a
// client id and a last will. The network runs on a thread of its own, which
// reconnects after a lost link with a growing pause (1 s doubling up to 30 s);
// QoS 1 messages not yet acknowledged are sent again after a reconnect.
// The calling thread learns what happened through events(): connects,
// acknowledged message ids (PUBACK) and messages of subscribed topics.
// In a build without MQTT (KORVANE_MQTT=OFF, or a static program without a
// static libmosquitto) connect() fails with the text "MQTT is not built into
// this program". Operations return 1 on success (publish: the message id)
// and -1 on failure; see @ref failures.
class KORVANE_API korvane_mqtt {
public:
    // What the network thread saw since the last call of events().
    struct Events {
        // Connections made (CONNACK accepted); a reconnect counts again.
        int connects = 0;
        // Message ids the broker acknowledged (QoS 1, PUBACK) or that went
        // out (QoS 0), in order.
        std::vector<int> acknowledged;
        // Messages of subscribed topics: topic and payload.
        std::vector<std::pair<std::string, std::string>> messages;
        // True while the link is up.
        bool connected = false;
    };

    korvane_mqtt();
    ~korvane_mqtt();
    korvane_mqtt(const korvane_mqtt&) = delete;
    korvane_mqtt& operator=(const korvane_mqtt&) = delete;

    /// See @ref failures.
    bool fail();
    /// See @ref failures.
    const char* getErrorMessage();
    /// See @ref failures.
    int getErrorNumber();
    /// See @ref failures.
    const char* getErrorCause();
    // True when the last failure will not go away by trying again: the broker
    // refused the user or password, or the server's certificate failed the
    // check. A broker that cannot be reached is not refused.
    bool refused();

    // The broker: host name or address, and port (1883 plain, 8883 TLS).
    void setServer(const std::string& host, int port);
    // User name and password; an empty user sends neither.
    void setLogin(const std::string& user, const std::string& password);
    // TLS from the first byte. The server's certificate is checked against
    // caFile (one PEM file), or the system's trusted certificates when it is
    // empty, and must name the host.
    void setTls(const std::string& caFile = "");
    // Accepts any certificate and name: encrypted, not authenticated. Only
    // for test set-ups.
    void disableCertificateCheck();
    // The client id; empty (the default) lets the library choose one.
    void setClientId(const std::string& id);
    // The message the broker publishes when the link is lost without a
    // goodbye. Set before connect().
    void setWill(const std::string& topic, const std::string& payload, int qos, bool retain);

    // Starts the network thread and waits up to timeoutMs for the first
    // connection. -1 when the first attempt failed or nothing came in time:
    // after a refused login or certificate refused() is true and the thread
    // is stopped; otherwise (a broker not reached) the thread goes on trying.
    int connect(int timeoutMs);
    // Subscribes (QoS 1) now and again after every reconnect.
    int subscribe(const std::string& topic);
    // Queues a message; QoS 0 or 1. Returns the message id (> 0). QoS 1
    // messages are kept until acknowledged, across reconnects; QoS 0 ones
    // fail while the link is down.
    int publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    // Waits up to timeoutMs for something to happen, then returns what did
    // since the last call.
    Events events(int timeoutMs);
    // Sends what is queued, says goodbye (no last will) and stops the thread.
    void disconnect();

private:
    korvane_status status;
    std::unique_ptr<korvane_mqtt_detail::Client> client;
};
