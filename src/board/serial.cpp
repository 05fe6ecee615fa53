// Serial port over a Linux tty with termios.
#include "korvane.h"
#include "failure.h"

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

korvane_serial::korvane_serial() { init("/dev/eser0", 9600); }

korvane_serial::korvane_serial(std::string devicefile) { init(devicefile, 9600); }

korvane_serial::korvane_serial(std::string devicefile, int baudrate) { init(devicefile, baudrate); }

// An open port is closed with its object, not left to the end of the process.
korvane_serial::~korvane_serial() { close_fd(); }

void korvane_serial::init(std::string devicefile, int baudrate) {
    settings = termios{};
    this->devicefile = devicefile;
    this->baudrate = baudrate;
    fd = -1;
}

// Every failure closes the port: the next send opens it afresh.
int korvane_serial::closing(int failure) {
    close_fd();
    return failure;
}

void korvane_serial::close_fd() {
    if (fd >= 0) sys::close(fd);
    fd = -1;
    received.clear();
}

int korvane_serial::open_fd() {
    status.begin();
    close_fd();
    fd = sys::open(devicefile, O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Each errno is read before the text is built.
    if (fd < 0) {
        const int number = errno;
        return closing(status.failSystem("ERROR opening: " + devicefile + "\n", number, "open " + devicefile));
    }
    if (!sys::isatty(fd)) {
        const int number = errno;
        return closing(status.failSystem("Error isatty(fd)\n", number, "isatty " + devicefile));
    }
    if (sys::tcgetattr(fd, &settings) < 0) {
        const int number = errno;
        return closing(status.failSystem("Error tcgetattr\n", number, "tcgetattr " + devicefile));
    }

    // Raw 8-bit line: no input translation or flow control, no output
    // processing, no echo, line editing or signals, 8 data bits, no parity.
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON);
    settings.c_oflag = 0;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB);
    settings.c_cflag |= CS8;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;

    // A failed speed or attribute write is only a warning: the port stays
    // usable and the flag clear, but the cause is kept for who asks.
    speed_t speed;
    if (speedOf(baudrate, speed)) {
        if (sys::cfsetispeed(&settings, speed) < 0 || sys::cfsetospeed(&settings, speed) < 0) {
            const int number = errno;
            status.note({number, korvane_failures::systemCause(number, "set speed " + numberToString(baudrate) + " on " + devicefile)});
            std::cout << "Error set I/O Speed" << std::endl;
        }
    }
    if (sys::tcsetattr(fd, TCSAFLUSH, &settings) < 0) {
        const int number = errno;
        status.note({number, korvane_failures::systemCause(number, "tcsetattr " + devicefile)});
        std::cout << "Error set Attr" << std::endl;
    }
    return 0;
}

int korvane_serial::setDevicefile(std::string filename) {
    devicefile = filename;
    return open_fd();
}

int korvane_serial::setBaudrate(int baudrate) {
    this->baudrate = baudrate;
    return open_fd();
}

int korvane_serial::send(unsigned char* data, int length) {
    if (!data) return closing(status.refuse("Send method received a null TxBuf pointer.\n", "send with a null buffer"));
    if (length < 1)
        return closing(status.refuse("Send method received an invalid buffer length.\n",
                                     "send length " + numberToString(length) + " is below 1"));
    if (fd < 0 && open_fd() < 0) return -1;
    status.begin();  // the opening's warnings end here
    // One write, no retry: a non-blocking port that cannot take it all fails.
    const ssize_t put = sys::write(fd, data, static_cast<size_t>(length));
    const int number = errno;
    if (put != length)
        return closing(status.failTransfer("serial write error!\n", put, number, "write " + devicefile,
                                           static_cast<size_t>(length)));
    return 1;
}

int korvane_serial::fail() { return status.failed() ? 1 : 0; }

const char* korvane_serial::getErrorMessage() { return status.text(); }

int korvane_serial::getErrorNumber() { return status.number(); }

const char* korvane_serial::getErrorCause() { return status.cause(); }
