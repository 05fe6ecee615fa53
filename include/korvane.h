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

private:
    int failure(const char* text);
    int readRegister(unsigned char reg, unsigned char& value);
    int writeRegister(unsigned char reg, unsigned char value);
    int readBit(unsigned char port0Register, int pin);

    bool error;
    korvane_i2c i2c;
    std::string errorText;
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

private:
    bool read(short& value);

    bool error;
    korvane_i2c i2c;
    std::string errorText;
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

private:
    int failure(const std::string& text);

    korvane_module_pca9555 pca9555;
    korvane_i2c i2c;
    bool error;
    std::string errorText;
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

private:
    int expanderFailure();
    int waitAfter(int result, unsigned int microseconds);

    bool error;
    korvane_module_pca9555 pca9555;
    std::string errorText;
    const char* label;
};
