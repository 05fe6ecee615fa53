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

// The bus's own steps, kept out of the public header.
class korvane_i2c_steps {
public:
    explicit korvane_i2c_steps(korvane_i2c& bus) : bus(bus) {}

    void init(std::string path, int slave) {
        bus.devicefile = path;
        bus.address = slave;
        bus.fd = kClosed;
    }

    // Every failure closes the file: the next transfer reopens and rebinds.
    int closing(int failure) {
        close_fd();
        return failure;
    }

    void close_fd() {
        if (bus.fd == kClosed) return;
        sys::close(bus.fd);
        bus.fd = kClosed;
    }

    int open_fd() {
        bus.status.begin();
        close_fd();
        if (bus.address == -1)
            return closing(
                bus.status.refuse("ERROR slave address is not set\n", "no slave address set for " + bus.devicefile));
        bus.fd = sys::open(bus.devicefile, O_RDWR);
        if (bus.fd < 0) {
            const int number = errno;
            bus.fd = kClosed;
            return closing(
                bus.status.failSystem("ERROR opening: " + bus.devicefile + "\n", number, "open " + bus.devicefile));
        }
        // The address goes to the kernel as it is: i2c-dev refuses what it cannot use.
        if (sys::ioctlValue(bus.fd, kI2cSlave, static_cast<unsigned long>(bus.address)) < 0) {
            const int number = errno;
            return closing(bus.status.failSystem("ERROR address: " + numberToString(bus.address) + "\n", number,
                                                 "ioctl I2C_SLAVE " + korvane_failures::address(bus.address) +
                                                     " on " + bus.devicefile));
        }
        return 0;
    }

    // The argument tests of the buffer forms, null pointer first.
    int checkArguments(const unsigned char* buffer, int length, const char* operation, const char* nullText,
                       const char* lengthText) {
        if (!buffer) return closing(bus.status.refuse(nullText, std::string(operation) + " with a null buffer"));
        if (length < 1)
            return closing(bus.status.refuse(
                lengthText, std::string(operation) + " length " + numberToString(length) + " is below 1"));
        return 0;
    }

    // Opens and binds when closed; the opening step's own text stands on failure.
    int ready() {
        if (bus.fd == kClosed && open_fd() < 0) return -1;
        bus.status.begin();
        return 0;
    }

    // "read 0x4f on /dev/i2c-1": a transfer as the causes name it.
    std::string transferName(const char* call) {
        return std::string(call) + " " + korvane_failures::address(bus.address) + " on " + bus.devicefile;
    }

    // A short count is a failure like an error result: nothing is retried.
    int readAll(unsigned char* buffer, int length) {
        const ssize_t got = sys::read(bus.fd, buffer, static_cast<size_t>(length));
        const int number = errno;
        if (got != length)
            return closing(bus.status.failTransfer("i2c read error! Address: " + numberToString(bus.address) +
                                                       " dev file: " + bus.devicefile + "\n",
                                                   got, number, transferName("read"), static_cast<size_t>(length)));
        return 1;
    }

    int writeAll(const unsigned char* buffer, size_t length) {
        const ssize_t put = sys::write(bus.fd, buffer, length);
        const int number = errno;
        if (put != static_cast<ssize_t>(length))
            return closing(bus.status.failTransfer("i2c write error!\n", put, number, transferName("write"), length));
        return 1;
    }

private:
    korvane_i2c& bus;
};

korvane_i2c::korvane_i2c() { korvane_i2c_steps(*this).init("/dev/i2c-1", -1); }

korvane_i2c::korvane_i2c(int address) { korvane_i2c_steps(*this).init("/dev/i2c-1", address); }

korvane_i2c::korvane_i2c(std::string devicefile, int address) { korvane_i2c_steps(*this).init(devicefile, address); }

korvane_i2c::~korvane_i2c() { korvane_i2c_steps(*this).close_fd(); }

int korvane_i2c::setAddress(int slave) {
    address = slave;
    return korvane_i2c_steps(*this).open_fd();
}

int korvane_i2c::getAddress() { return address; }

int korvane_i2c::setDevicefile(std::string path) {
    devicefile = path;
    return korvane_i2c_steps(*this).open_fd();
}

bool korvane_i2c::fail() { return status.failed(); }

const char* korvane_i2c::getErrorMessage() { return status.text(); }

int korvane_i2c::getErrorNumber() { return status.number(); }

const char* korvane_i2c::getErrorCause() { return status.cause(); }

int korvane_i2c::receive(unsigned char* buffer, int length) {
    korvane_i2c_steps steps(*this);
    if (steps.checkArguments(buffer, length, "receive", "Receive method received a null TxBuf pointer.\n",
                             "Receive method received an invalid buffer length.\n") < 0 ||
        steps.ready() < 0)
        return -1;
    return steps.readAll(buffer, length);
}

// The register pointer is set by one write transaction and the chip keeps it
// for the separate read that follows (no repeated start through i2c-dev).
int korvane_i2c::receive(unsigned char reg, unsigned char* buffer, int length) {
    korvane_i2c_steps steps(*this);
    if (steps.checkArguments(buffer, length, "receive", "Receive method received a null TxBuf pointer.\n",
                             "Receive method received an invalid buffer length.\n") < 0 ||
        steps.ready() < 0)
        return -1;
    if (steps.writeAll(&reg, 1) < 0) return -1;
    return steps.readAll(buffer, length);
}

int korvane_i2c::send(unsigned char* buffer, int length) {
    korvane_i2c_steps steps(*this);
    if (steps.checkArguments(buffer, length, "send", "Send method received a null TxBuf pointer.\n",
                             "Send method received an invalid buffer length.\n") < 0 ||
        steps.ready() < 0)
        return -1;
    return steps.writeAll(buffer, static_cast<size_t>(length));
}

// Register and payload go out in one transaction; the frame is sized to
// whatever length the caller passes.
int korvane_i2c::send(unsigned char reg, unsigned char* buffer, int length) {
    korvane_i2c_steps steps(*this);
    if (steps.checkArguments(buffer, length, "send", "Send method received a null TxBuf pointer.\n",
                             "Send method received an invalid buffer length.\n") < 0 ||
        steps.ready() < 0)
        return -1;
    std::vector<unsigned char> frame;
    frame.reserve(static_cast<size_t>(length) + 1);
    frame.push_back(reg);
    frame.insert(frame.end(), buffer, buffer + length);
    return steps.writeAll(frame.data(), frame.size());
}

int korvane_i2c::send(unsigned char value) {
    korvane_i2c_steps steps(*this);
    if (steps.ready() < 0) return -1;
    return steps.writeAll(&value, 1);
}
