// korvane: the serial port: korvane_serial.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/serial.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <string>
#include <termios.h>
#include <utility>
#include <vector>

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
    friend class korvane_serial_steps;

    struct termios settings;
    std::string devicefile;
    int baudrate;
    int fd;  // -1 while the port is closed
    korvane_status status{korvane_clearing::each_operation};
    std::string received;  // bytes read past a line's terminator, not yet taken
};
