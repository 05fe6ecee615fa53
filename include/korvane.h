// korvane: hardware access for the LPC313x ARM board.
//
// The one public header: every class of the library and its free helpers.
// Interface classes own their descriptors and cannot be copied; module classes
// own their interface objects by value. Failures are reported by results and an
// error flag (the mail client throws instead).
#pragma once

#include <string>
#include <termios.h>

// ---------------------------------------------------------------- helpers

// One int in decimal from the start of text, as stream extraction reads it:
// leading white space skipped, optional sign, digits up to the first other
// character. No number at the start gives 0.
int stringToNumber(std::string text);
// The value in decimal, '-' for negatives, no fill and no grouping.
std::string numberToString(int value);
// As stringToNumber, in base 16, after an optional sign and 0x/0X prefix.
int hexstringToNumber(std::string text);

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

private:
    int result(int rc);
    int openWithDriverLoad(int cs);

    int fd;
    bool error;
    std::string errorText;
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

private:
    void init(std::string devicefile, int baudrate);
    int errorMsg(std::string text);
    void close_fd();
    int open_fd();

    struct termios settings;
    bool error;
    std::string devicefile;
    int baudrate;
    std::string errorText;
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

private:
    bool error;
    std::string errorText;
};

// The processor's PWM output through "/dev/lpc313x_pwm". No state, no errors.
class korvane_pwm {
public:
    korvane_pwm();

    // Duty cycle in percent of 0xfff counts, echoed on standard output as the
    // three-digit word written; out of range prints a hint and writes nothing.
    void setValue(float percent);
    // Clock 2, 3 or 4; anything else selects clock 1.
    void setClock(int clock);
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
