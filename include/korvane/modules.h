// korvane: the modules on the board's buses: expander, LM75, relays, LCD, stepper,
// DAC, ADC module and the SPI display.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/modules.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <string>
#include <vector>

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
    friend class korvane_module_pca9555_steps;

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
    friend class korvane_module_lm75_steps;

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
    friend class korvane_module_relay_steps;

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
    friend class korvane_module_lcd_steps;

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
    friend class korvane_module_step_steps;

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
    friend class korvane_module_dac_steps;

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
    friend class korvane_module_adc_steps;

    korvane_i2c i2c;
    korvane_status status{korvane_clearing::each_operation};
    int reference;
    int referenceMillivolts;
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
    friend class korvane_module_dogm_steps;

    korvane_spi spi;
    korvane_gpio gpio;
    int rsPin;
    bool rsExported;
    korvane_status status{korvane_clearing::each_operation};
};
