// SPI device over the Linux spidev interface.
#include "korvane.h"

#include "failure.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/spi/spidev.h>

namespace sys = korvane_platform;

// The request numbers and record size are ABI: the same on the board (armel)
// and on a PC, whatever headers the build uses.
static_assert(SPI_IOC_WR_MODE == 0x40016B01u, "SPI_IOC_WR_MODE");
static_assert(SPI_IOC_RD_MODE == 0x80016B01u, "SPI_IOC_RD_MODE");
static_assert(SPI_IOC_WR_LSB_FIRST == 0x40016B02u, "SPI_IOC_WR_LSB_FIRST");
static_assert(SPI_IOC_RD_LSB_FIRST == 0x80016B02u, "SPI_IOC_RD_LSB_FIRST");
static_assert(SPI_IOC_WR_BITS_PER_WORD == 0x40016B03u, "SPI_IOC_WR_BITS_PER_WORD");
static_assert(SPI_IOC_RD_BITS_PER_WORD == 0x80016B03u, "SPI_IOC_RD_BITS_PER_WORD");
static_assert(SPI_IOC_WR_MAX_SPEED_HZ == 0x40046B04u, "SPI_IOC_WR_MAX_SPEED_HZ");
static_assert(SPI_IOC_RD_MAX_SPEED_HZ == 0x80046B04u, "SPI_IOC_RD_MAX_SPEED_HZ");
static_assert(SPI_IOC_MESSAGE(1) == 0x40206B00u, "SPI_IOC_MESSAGE(1)");
static_assert(SPI_IOC_MESSAGE(2) == 0x40406B00u, "SPI_IOC_MESSAGE(2)");
static_assert(sizeof(spi_ioc_transfer) == 32, "spi_ioc_transfer is 32 bytes");

namespace {

const int kDefaultCs = 11;

std::string devicePath(int cs) { return "/dev/spidev0." + numberToString(cs); }

// A user address as the kernel wants it: zero-extended to 64 bits.
uint64_t userAddress(const void* p) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

spi_ioc_transfer transfer(const void* tx, void* rx, int length) {
    spi_ioc_transfer t{};  // speed, word length, delay, cs_change: 0
    t.tx_buf = userAddress(tx);
    t.rx_buf = userAddress(rx);
    t.len = static_cast<uint32_t>(length);
    return t;
}

}  // namespace

// The device's own steps, kept out of the public header.
class korvane_spi_steps {
public:
    explicit korvane_spi_steps(korvane_spi& device) : device(device) {}

    // Opens the chip select's node; a missing node gets one driver load, one
    // second for udev to create the node, and one more try. Why the last try
    // failed is kept: every operation on the descriptor it left reports it.
    int openWithDriverLoad(int cs) {
        device.path = devicePath(cs);
        int d = sys::open(device.path, O_RDWR);
        if (d < 0) {
            sys::system("modprobe spidev cs_pin=" + numberToString(cs));
            sys::sleep(1);
            d = sys::open(device.path, O_RDWR);
            if (d < 0) {
                const int number = errno;
                korvane_failures::system(device.opening, number, "open " + device.path);
            }
        }
        if (d >= 0) korvane_failures::clear(device.opening);
        return d;
    }

    // Every operation that gets to its system call ends here. operation names
    // the call for the cause: "read", "ioctl SPI_IOC_WR_MODE on". The class has
    // no text of its own.
    int result(int rc, const char* operation) {
        const int number = errno;  // first: nothing may run between the call and this
        device.status.begin();
        if (rc >= 0) return 1;
        // A call on a descriptor that never opened fails with EBADF; the open
        // that failed says why.
        if (device.fd < 0) return device.status.fail("", device.opening);
        return device.status.failSystem("", number, std::string(operation) + " " + device.path);
    }

private:
    korvane_spi& device;
};

korvane_spi::korvane_spi() : fd(-1) { fd = korvane_spi_steps(*this).openWithDriverLoad(kDefaultCs); }

korvane_spi::~korvane_spi() {
    if (fd >= 0) sys::close(fd);
}

int korvane_spi::getErrorNumber() { return status.number(); }

const char* korvane_spi::getErrorCause() { return status.cause(); }

bool korvane_spi::fail() { return status.failed(); }

const char* korvane_spi::getErrorMessage() { return status.text(); }

int korvane_spi::setCS(int cs) {
    // The descriptor held so far would leak if it were simply overwritten.
    if (fd >= 0) sys::close(fd);
    korvane_spi_steps steps(*this);
    fd = steps.openWithDriverLoad(cs);
    return steps.result(fd, "open");
}

int korvane_spi::setMode(unsigned char mode) {
    return korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_WR_MODE, &mode), "ioctl SPI_IOC_WR_MODE on");
}

int korvane_spi::getMode() {
    unsigned char mode = 0;
    if (korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_RD_MODE, &mode), "ioctl SPI_IOC_RD_MODE on") < 0)
        return -1;
    return mode;
}

int korvane_spi::setLSB(unsigned char lsb) {
    return korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_WR_LSB_FIRST, &lsb), "ioctl SPI_IOC_WR_LSB_FIRST on");
}

int korvane_spi::getLSB() {
    unsigned char lsb = 0;
    if (korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_RD_LSB_FIRST, &lsb),
                                        "ioctl SPI_IOC_RD_LSB_FIRST on") < 0)
        return -1;
    return lsb;
}

int korvane_spi::setLength(unsigned char bits) {
    return korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits),
                                           "ioctl SPI_IOC_WR_BITS_PER_WORD on");
}

int korvane_spi::getLength() {
    unsigned char bits = 0;
    if (korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits),
                                        "ioctl SPI_IOC_RD_BITS_PER_WORD on") < 0)
        return -1;
    return bits;
}

int korvane_spi::setSpeed(unsigned int hz) {
    uint32_t speed = hz;
    return korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed),
                                           "ioctl SPI_IOC_WR_MAX_SPEED_HZ on");
}

int korvane_spi::getSpeed() {
    uint32_t speed = 0;
    if (korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed),
                                        "ioctl SPI_IOC_RD_MAX_SPEED_HZ on") < 0)
        return -1;
    return static_cast<int>(speed);
}

int korvane_spi::receive(char* buffer, int length) {
    // A negative length would become a huge unsigned count.
    if (length < 0) return status.refuse("", "receive length " + numberToString(length) + " is negative");
    // How many bytes came is not reported; only an error counts.
    return korvane_spi_steps(*this).result(static_cast<int>(sys::read(fd, buffer, static_cast<size_t>(length))),
                                           "read");
}

int korvane_spi::send(unsigned char* tx, int length) {
    if (length < 0) return status.refuse("", "send length " + numberToString(length) + " is negative");
    spi_ioc_transfer record = transfer(tx, nullptr, length);
    return korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_MESSAGE(1), &record), "ioctl SPI_IOC_MESSAGE(1) on");
}

int korvane_spi::message(unsigned char* tx, int tx_length, unsigned char* rx, int rx_length) {
    if (tx_length < 0 || rx_length < 0)
        return status.refuse("", "message lengths " + numberToString(tx_length) + " and " +
                                     numberToString(rx_length) + ": a length is negative");
    spi_ioc_transfer records[2] = {transfer(tx, nullptr, tx_length),
                                   transfer(nullptr, rx, rx_length)};
    return korvane_spi_steps(*this).result(sys::ioctl(fd, SPI_IOC_MESSAGE(2), records), "ioctl SPI_IOC_MESSAGE(2) on");
}
