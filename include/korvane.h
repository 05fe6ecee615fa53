// korvane: hardware access for the LPC313x ARM board.
//
// The one public header: every class of the library and its free helpers.
// Interface classes own their descriptors and cannot be copied; module classes
// own their interface objects by value. Failures are reported by results and an
// error flag (the mail client throws instead).
#pragma once

#include <cstddef>
#include <string>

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

private:
    void init(std::string devicefile, int address);
    int open_fd();
    void close_fd();
    int errorMsg(std::string text);
    int checkArguments(const unsigned char* buffer, int length, const char* nullText,
                       const char* lengthText);
    int ready();
    int readAll(unsigned char* buffer, int length);
    int writeAll(const unsigned char* buffer, size_t length);

    bool error;
    int address;
    std::string devicefile;
    std::string errorText;
    int fd;
};
