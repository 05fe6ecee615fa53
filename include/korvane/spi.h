// korvane: the SPI bus (spidev): korvane_spi.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/spi.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <string>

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
    friend class korvane_spi_steps;

    int fd;
    std::string path;               // the node last opened
    korvane_failure opening;        // why the descriptor is not open
    korvane_status status{korvane_clearing::each_operation};
};
