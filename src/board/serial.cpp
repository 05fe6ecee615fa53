// Serial port over a Linux tty with termios.
#include "korvane.h"
#include "failure.h"

#include "board/serial_steps.h"
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>

namespace sys = korvane_platform;

// The masks are the line's contract: the same on the board and on a PC.
static_assert((IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON) == 0x57B, "c_iflag mask");
static_assert((ECHO | ECHONL | ICANON | ISIG | IEXTEN) == 0x804B, "c_lflag mask");
static_assert((CSIZE | PARENB) == 0x130 && CS8 == 0x30, "c_cflag masks");
static_assert((O_RDWR | O_NOCTTY | O_NONBLOCK) == 0x902, "open flags");
static_assert(B115200 == 0x1002 && TCSAFLUSH == 2, "termios constants");

namespace {

// The termios speed of each rate the port knows (the baud rule's values);
// any other keeps the speed the line has.
struct Speed {
    long rate;
    speed_t speed;
};
constexpr Speed kSpeeds[] = {{300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},   {4800, B4800},
                             {9600, B9600},   {19200, B19200}, {38400, B38400}, {115200, B115200}};
static_assert(
    [] {
        const korvane_limit& baud = korvane_limitOf(korvane_rule::serialBaud);
        if (baud.valueCount != sizeof kSpeeds / sizeof kSpeeds[0]) return false;
        for (size_t i = 0; i < baud.valueCount; ++i)
            if (baud.values[i] != kSpeeds[i].rate) return false;
        return true;
    }(),
    "a termios speed for every rate of the baud rule");

bool speedOf(int rate, speed_t& speed) {
    for (const auto& row : kSpeeds) {
        if (row.rate == rate) {
            speed = row.speed;
            return true;
        }
    }
    return false;
}

}  // namespace

korvane_serial::korvane_serial() { korvane_serial_steps(*this).init("/dev/eser0", 9600); }

korvane_serial::korvane_serial(std::string devicefile) { korvane_serial_steps(*this).init(devicefile, 9600); }

korvane_serial::korvane_serial(std::string devicefile, int baudrate) {
    korvane_serial_steps(*this).init(devicefile, baudrate);
}

// An open port is closed with its object, not left to the end of the process.
korvane_serial::~korvane_serial() { korvane_serial_steps(*this).close_fd(); }

void korvane_serial_steps::init(std::string devicefile, int baudrate) {
    port.settings = termios{};
    port.devicefile = devicefile;
    port.baudrate = baudrate;
    port.fd = -1;
}

// Every failure closes the port: the next send opens it afresh.
int korvane_serial_steps::closing(int failure) {
    close_fd();
    return failure;
}

void korvane_serial_steps::close_fd() {
    if (port.fd >= 0) sys::close(port.fd);
    port.fd = -1;
    port.received.clear();
}

int korvane_serial_steps::open_fd() {
    port.status.begin();
    close_fd();
    port.fd = sys::open(port.devicefile, O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Each errno is read before the text is built.
    if (port.fd < 0) {
        const int number = errno;
        return closing(
            port.status.failSystem("ERROR opening: " + port.devicefile + "\n", number, "open " + port.devicefile));
    }
    if (!sys::isatty(port.fd)) {
        const int number = errno;
        return closing(port.status.failSystem("Error isatty(fd)\n", number, "isatty " + port.devicefile));
    }
    if (sys::tcgetattr(port.fd, &port.settings) < 0) {
        const int number = errno;
        return closing(port.status.failSystem("Error tcgetattr\n", number, "tcgetattr " + port.devicefile));
    }

    // Raw 8-bit line: no input translation or flow control, no output
    // processing, no echo, line editing or signals, 8 data bits, no parity.
    port.settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON);
    port.settings.c_oflag = 0;
    port.settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    port.settings.c_cflag &= ~(CSIZE | PARENB);
    port.settings.c_cflag |= CS8;
    port.settings.c_cc[VMIN] = 1;
    port.settings.c_cc[VTIME] = 0;

    // A failed speed or attribute write is only a warning: the port stays
    // usable and the flag clear, but the cause is kept for who asks.
    speed_t speed;
    if (speedOf(port.baudrate, speed)) {
        if (sys::cfsetispeed(&port.settings, speed) < 0 || sys::cfsetospeed(&port.settings, speed) < 0) {
            const int number = errno;
            const std::string operation = "set speed " + numberToString(port.baudrate) + " on " + port.devicefile;
            port.status.note({number, korvane_failures::systemCause(number, operation)});
            std::cout << "Error set I/O Speed" << std::endl;
        }
    }
    if (sys::tcsetattr(port.fd, TCSAFLUSH, &port.settings) < 0) {
        const int number = errno;
        port.status.note({number, korvane_failures::systemCause(number, "tcsetattr " + port.devicefile)});
        std::cout << "Error set Attr" << std::endl;
    }
    return 0;
}

int korvane_serial::setDevicefile(std::string filename) {
    devicefile = filename;
    return korvane_serial_steps(*this).open_fd();
}

int korvane_serial::setBaudrate(int baudrate) {
    this->baudrate = baudrate;
    return korvane_serial_steps(*this).open_fd();
}

int korvane_serial::send(unsigned char* data, int length) {
    korvane_serial_steps steps(*this);
    if (!data)
        return steps.closing(status.refuse("Send method received a null TxBuf pointer.\n", "send with a null buffer"));
    if (length < 1)
        return steps.closing(status.refuse("Send method received an invalid buffer length.\n",
                                           "send length " + numberToString(length) + " is below 1"));
    if (fd < 0 && steps.open_fd() < 0) return -1;
    status.begin();  // the opening's warnings end here
    // One write, no retry: a non-blocking port that cannot take it all fails.
    const ssize_t put = sys::write(fd, data, static_cast<size_t>(length));
    const int number = errno;
    if (put != length)
        return steps.closing(status.failTransfer("serial write error!\n", put, number, "write " + devicefile,
                                                 static_cast<size_t>(length)));
    return 1;
}

int korvane_serial::fail() { return status.failed() ? 1 : 0; }

const char* korvane_serial::getErrorMessage() { return status.text(); }

int korvane_serial::getErrorNumber() { return status.number(); }

const char* korvane_serial::getErrorCause() { return status.cause(); }
