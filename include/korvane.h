// korvane: hardware access for the LPC313x ARM board.
//
// The one public header: every class of the library and its free helpers.
// Interface classes own their descriptors and cannot be copied; module classes
// own their interface objects by value. Failures are reported by results and an
// error flag (the mail client throws instead).
#pragma once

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

private:
    int result(int rc);

    bool error;
    std::string errorText;
};
