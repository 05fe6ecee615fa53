// korvane: the I2C bus (i2c-dev): korvane_i2c.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/i2c.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <string>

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
    friend class korvane_i2c_steps;

    int address;
    std::string devicefile;
    int fd;
    korvane_status status{korvane_clearing::each_operation};
};
