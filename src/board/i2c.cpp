// I2C device over the Linux i2c-dev interface: each read() and write() is one
// bus transaction to the slave bound with I2C_SLAVE.
#include "korvane.h"

#include "failure.h"
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace sys = korvane_platform;

namespace {

// i2c-dev's request to bind a descriptor to a slave address (ABI, the same
// on the board and on a PC).
const unsigned long kI2cSlave = 0x0703;
const int kClosed = -1;

}  // namespace

korvane_i2c::korvane_i2c() { init("/dev/i2c-1", -1); }

korvane_i2c::korvane_i2c(int address) { init("/dev/i2c-1", address); }

korvane_i2c::korvane_i2c(std::string devicefile, int address) { init(devicefile, address); }

korvane_i2c::~korvane_i2c() { close_fd(); }

void korvane_i2c::init(std::string path, int slave) {
    devicefile = path;
    address = slave;
    fd = kClosed;
}

// Every failure closes the file: the next transfer reopens and rebinds.
int korvane_i2c::closing(int failure) {
    close_fd();
    return failure;
}

void korvane_i2c::close_fd() {
    if (fd == kClosed) return;
    sys::close(fd);
    fd = kClosed;
}

int korvane_i2c::open_fd() {
    status.begin();
    close_fd();
    if (address == -1)
        return closing(status.refuse("ERROR slave address is not set\n", "no slave address set for " + devicefile));
    fd = sys::open(devicefile, O_RDWR);
    if (fd < 0) {
        const int number = errno;
        fd = kClosed;
        return closing(status.failSystem("ERROR opening: " + devicefile + "\n", number, "open " + devicefile));
    }
    // The address goes to the kernel as it is: i2c-dev refuses what it cannot use.
    if (sys::ioctlValue(fd, kI2cSlave, static_cast<unsigned long>(address)) < 0) {
        const int number = errno;
        return closing(status.failSystem("ERROR address: " + numberToString(address) + "\n", number,
                                         "ioctl I2C_SLAVE " + korvane_failures::address(address) + " on " +
                                             devicefile));
    }
    return 0;
}

int korvane_i2c::setAddress(int slave) {
    address = slave;
    return open_fd();
}

int korvane_i2c::getAddress() { return address; }

int korvane_i2c::setDevicefile(std::string path) {
    devicefile = path;
    return open_fd();
}

bool korvane_i2c::fail() { return status.failed(); }

const char* korvane_i2c::getErrorMessage() { return status.text(); }

int korvane_i2c::getErrorNumber() { return status.number(); }

const char* korvane_i2c::getErrorCause() { return status.cause(); }

// The argument tests of the buffer forms, null pointer first.
int korvane_i2c::checkArguments(const unsigned char* buffer, int length, const char* operation,
                                const char* nullText, const char* lengthText) {
    if (!buffer) return closing(status.refuse(nullText, std::string(operation) + " with a null buffer"));
    if (length < 1)
        return closing(status.refuse(lengthText,
                                     std::string(operation) + " length " + numberToString(length) + " is below 1"));
    return 0;
}

// Opens and binds when closed; the opening step's own text stands on failure.
int korvane_i2c::ready() {
    if (fd == kClosed && open_fd() < 0) return -1;
    status.begin();
    return 0;
}

// "read 0x4f on /dev/i2c-1": a transfer as the causes name it.
std::string korvane_i2c::transferName(const char* call) {
    return std::string(call) + " " + korvane_failures::address(address) + " on " + devicefile;
}

// A short count is a failure like an error result: nothing is retried.
int korvane_i2c::readAll(unsigned char* buffer, int length) {
    const ssize_t got = sys::read(fd, buffer, static_cast<size_t>(length));
    const int number = errno;
    if (got != length)
        return closing(status.failTransfer("i2c read error! Address: " + numberToString(address) + " dev file: " +
                                               devicefile + "\n",
                                           got, number, transferName("read"), static_cast<size_t>(length)));
    return 1;
}

int korvane_i2c::writeAll(const unsigned char* buffer, size_t length) {
    const ssize_t put = sys::write(fd, buffer, length);
    const int number = errno;
    if (put != static_cast<ssize_t>(length))
        return closing(status.failTransfer("i2c write error!\n", put, number, transferName("write"), length));
    return 1;
}

int korvane_i2c::receive(unsigned char* buffer, int length) {
    if (checkArguments(buffer, length, "receive", "Receive method received a null TxBuf pointer.\n",
                       "Receive method received an invalid buffer length.\n") < 0 ||
        ready() < 0)
        return -1;
    return readAll(buffer, length);
}

// The register pointer is set by one write transaction and the chip keeps it
// for the separate read that follows (no repeated start through i2c-dev).
int korvane_i2c::receive(unsigned char reg, unsigned char* buffer, int length) {
    if (checkArguments(buffer, length, "receive", "Receive method received a null TxBuf pointer.\n",
                       "Receive method received an invalid buffer length.\n") < 0 ||
        ready() < 0)
        return -1;
    if (writeAll(&reg, 1) < 0) return -1;
    return readAll(buffer, length);
}

int korvane_i2c::send(unsigned char* buffer, int length) {
    if (checkArguments(buffer, length, "send", "Send method received a null TxBuf pointer.\n",
                       "Send method received an invalid buffer length.\n") < 0 ||
        ready() < 0)
        return -1;
    return writeAll(buffer, static_cast<size_t>(length));
}

// Register and payload go out in one transaction; the frame is sized to
// whatever length the caller passes.
int korvane_i2c::send(unsigned char reg, unsigned char* buffer, int length) {
    if (checkArguments(buffer, length, "send", "Send method received a null TxBuf pointer.\n",
                       "Send method received an invalid buffer length.\n") < 0 ||
        ready() < 0)
        return -1;
    std::vector<unsigned char> frame;
    frame.reserve(static_cast<size_t>(length) + 1);
    frame.push_back(reg);
    frame.insert(frame.end(), buffer, buffer + length);
    return writeAll(frame.data(), frame.size());
}

int korvane_i2c::send(unsigned char value) {
    if (ready() < 0) return -1;
    return writeAll(&value, 1);
}
