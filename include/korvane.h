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

    int init();
    // Moves RS to another pin and exports it as output; the old pin stays exported.
    int setRsPin(int pin);
    int setCS(int cs);

    // The text at the cursor, sent whole with RS high; RS is lowered again
    // whatever the transfer gave.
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

private:
    int instruction(unsigned char byte);
    int result(int rc);

    korvane_spi spi;
    korvane_gpio gpio;
    bool error;
    int rsPin;
    std::string errorText;
};
