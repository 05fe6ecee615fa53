// The interface classes of the board build against a real kernel's drivers,
// run inside the emulated board by tests/kernel/init (after the host has set
// the sensor to -25.5 degrees). Each check prints "ok" or "FAIL"; "note" lines
// record what the drivers answered (errno, time taken) for comparison with the
// virtual board's models. What the guest cannot prove by itself (bytes on the
// UART, bus transactions, the GPIO register) tests/kernel/run.sh checks on the
// host. The exit status is 1 when a check failed.
#include "guest_check.h"

#include "korvane.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

using guest::check;
using guest::failed;
using guest::passed;

void note(const std::string& what, int error) {
    std::printf("note %s: errno %d (%s)\n", what.c_str(), error, std::strerror(error));
}

// The class's own account of the failure: the errno the driver left, and the
// operation named with the system's reason.
template <class Device>
void checkCause(const std::string& what, Device& device, int error, const std::string& operation) {
    const std::string expected = operation + ": " + std::strerror(error);
    check(what + ": the cause says why",
          error != 0 && device.getErrorNumber() == error && expected == device.getErrorCause(),
          numberToString(device.getErrorNumber()) + " " + device.getErrorCause());
}

std::string hex(const unsigned char* bytes, int length) {
    std::string text;
    char two[4];
    for (int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, i ? " %02x" : "%02x", bytes[i]);
        text += two;
    }
    return text;
}

class Stopwatch {
public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// ------------------------------------------------------------------ SPI

// ECSPI1 with the emulated SPI NOR flash on chip select 11.
void spiChecks() {
    korvane_spi spi;
    check("spi: opens /dev/spidev0.11 at construction", !spi.fail());
    check("spi: setSpeed(100000)", spi.setSpeed(100000) == 1 && !spi.fail());
    check("spi: getSpeed reads 100000 back", spi.getSpeed() == 100000);
    check("spi: setLength(8)", spi.setLength(8) == 1);
    check("spi: getLength reads 8", spi.getLength() == 8);
    for (unsigned char mode = 0; mode < 4; ++mode) {
        std::string name = "spi: mode " + numberToString(mode);
        check(name + " is set and read back", spi.setMode(mode) == 1 && spi.getMode() == mode);
    }
    spi.setMode(0);

    // The display's clear frame, then the flash's JEDEC id in one selection.
    unsigned char clear[] = {0xF8, 0x80, 0x00};
    check("spi: send of a frame", spi.send(clear, 3) == 1);
    unsigned char command[] = {0x9F};
    unsigned char id[3] = {0, 0, 0};
    check("spi: message reads the flash's JEDEC id",
          spi.message(command, 1, id, 3) == 1 && id[0] == 0xbf && id[1] == 0x25 && id[2] == 0x41,
          "read " + hex(id, 3));
    char buffer[4];
    check("spi: receive of 4 bytes", spi.receive(buffer, 4) == 1);
    check("spi: send of 0 bytes (the kernel takes an empty transfer)", spi.send(clear, 0) == 1 && !spi.fail());

    // What the controller refuses: the kernel keeps the old setting, the
    // class reports the failure and the next operation works again.
    struct Refusal {
        const char* name;
        int (korvane_spi::*set)(unsigned char);
        unsigned char value;
        int (korvane_spi::*get)();
        int kept;
        const char* request;
    };
    const Refusal refusals[] = {
        {"LSB first (the controller has no LSB-first mode)", &korvane_spi::setLSB, 1, &korvane_spi::getLSB, 0,
         "SPI_IOC_WR_LSB_FIRST"},
        {"3-wire mode 0x10", &korvane_spi::setMode, 0x10, &korvane_spi::getMode, 0, "SPI_IOC_WR_MODE"},
        {"word length 33", &korvane_spi::setLength, 33, &korvane_spi::getLength, 8, "SPI_IOC_WR_BITS_PER_WORD"},
    };
    for (const Refusal& r : refusals) {
        std::string name = std::string("spi: ") + r.name;
        errno = 0;
        int rc = (spi.*r.set)(r.value);
        int error = errno;
        check(name + " is refused", rc == -1 && spi.fail(), "returned " + numberToString(rc));
        note(name, error);
        checkCause(name, spi, error, std::string("ioctl ") + r.request + " on /dev/spidev0.11");
        int kept = (spi.*r.get)();
        check(name + ": the old setting stands and fail() clears", kept == r.kept && !spi.fail(),
              "read " + numberToString(kept));
        check(name + ": a frame goes out afterwards", spi.send(clear, 3) == 1);
    }

    // 16-bit words: a 3-byte frame is not a whole number of words.
    check("spi: setLength(16)", spi.setLength(16) == 1 && spi.getLength() == 16);
    errno = 0;
    check("spi: 3 bytes in 16-bit words are refused", spi.send(clear, 3) == -1 && spi.fail());
    int error = errno;
    note("spi: 3 bytes in 16-bit words", error);
    checkCause("spi: 3 bytes in 16-bit words", spi, error, "ioctl SPI_IOC_MESSAGE(1) on /dev/spidev0.11");
    unsigned char words[] = {0xF8, 0x80, 0x00, 0x00};
    check("spi: 4 bytes in 16-bit words go out", spi.send(words, 4) == 1 && !spi.fail());
    check("spi: back to 8-bit words", spi.setLength(8) == 1);

    errno = 0;
    check("spi: speed 0 is refused", spi.setSpeed(0) == -1 && spi.fail());
    error = errno;
    note("spi: speed 0", error);
    checkCause("spi: speed 0", spi, error, "ioctl SPI_IOC_WR_MAX_SPEED_HZ on /dev/spidev0.11");
    check("spi: speed 0: the old speed stands", spi.getSpeed() == 100000 && !spi.fail());

    // A chip select without a device: modprobe runs, one second passes,
    // the open fails; chip select 11 brings the device back.
    Stopwatch watch;
    errno = 0;
    int rc = spi.setCS(12);
    error = errno;
    double took = watch.seconds();
    check("spi: setCS(12) without a device fails", rc == -1 && spi.fail());
    check("spi: setCS(12) waited a second for the driver", took >= 1.0 && took < 6.0,
          numberToString(static_cast<int>(took * 1000)) + " ms");
    note("spi: setCS(12)", error);
    checkCause("spi: setCS(12)", spi, error, "open /dev/spidev0.12");
    check("spi: operations fail on the missing chip select", spi.getSpeed() == -1 && spi.fail());
    checkCause("spi: getSpeed on the missing chip select", spi, ENOENT, "open /dev/spidev0.12");
    check("spi: setCS(11) recovers", spi.setCS(11) == 1 && !spi.fail());
    check("spi: the JEDEC id after setCS(11)",
          spi.message(command, 1, id, 3) == 1 && id[0] == 0xbf, "read " + hex(id, 3));
    // spidev keeps the speed per open device file: the last close returns it
    // to the device tree's maximum. Mode and word length stay.
    check("spi: after reopening, the speed is the device tree's maximum again", spi.getSpeed() == 20000000,
          numberToString(spi.getSpeed()));
}

// ------------------------------------------------------------------ GPIO

// GPIO5_IO02 (pin 130) is free on this board; GPIO3_19 (pin 83) is the SPI
// flash's chip select, held by the SPI controller's driver.
const int kPin = 130;
const int kOtherPin = 131;
const int kClaimedPin = 83;

std::string readFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char line[64];
        if (std::fgets(line, sizeof line, f)) text = line;
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void gpioChecks() {
    korvane_gpio gpio;
    const std::string dir = "/sys/class/gpio/gpio" + numberToString(kPin);
    const std::string otherDir = "/sys/class/gpio/gpio" + numberToString(kOtherPin);
    check("gpio: pinMode(130, out)", gpio.pinMode(kPin, "out") == 1 && !gpio.fail());
    check("gpio: the kernel shows direction out", readFile(dir + "/direction") == "out");
    for (int level : {1, 0, 1}) {
        std::string name = "gpio: write and read " + numberToString(level);
        check(name, gpio.digitalWrite(kPin, level) == 1 && gpio.digitalRead(kPin) == level &&
                        readFile(dir + "/value") == numberToString(level));
    }
    // "out" drives the pin low, also on a pin that was high; "high" drives it high.
    check("gpio: pinMode(out) on an exported pin (the kernel refuses the export) drives it low",
          gpio.pinMode(kPin, "out") == 1 && gpio.digitalRead(kPin) == 0);
    check("gpio: pinMode(high) drives it high", gpio.pinMode(kPin, "high") == 1 && gpio.digitalRead(kPin) == 1 &&
                                                    readFile(dir + "/direction") == "out");
    check("gpio: value 2 is refused before any file", gpio.digitalWrite(kPin, 2) == -1 && gpio.fail());
    check("gpio: pin 4 as output is refused", gpio.pinMode(4, "out") == -1 && gpio.fail());

    // A direction the kernel refuses fails the call; the pin keeps its state.
    // An empty word never reaches the driver (sysfs passes no empty write).
    check("gpio: a direction the kernel refuses fails",
          gpio.pinMode(kPin, "sideways") == -1 && gpio.fail() && readFile(dir + "/direction") == "out");
    checkCause("gpio: direction sideways", gpio, EINVAL, "write \"sideways\" to " + dir + "/direction");
    check("gpio: an empty direction is no failure",
          gpio.pinMode(kPin, "") == 1 && !gpio.fail() && readFile(dir + "/direction") == "out");

    check("gpio: digitalRead of an unexported pin", gpio.digitalRead(kOtherPin) == -1 && gpio.fail());
    check("gpio: digitalWrite of an unexported pin", gpio.digitalWrite(kOtherPin, 1) == -1 && gpio.fail());
    check("gpio: pinMode of a pin the kernel has not got", gpio.pinMode(999, "out") == -1 && gpio.fail());
    check("gpio: pinMode of a pin a driver holds", gpio.pinMode(kClaimedPin, "out") == -1 && gpio.fail());

    check("gpio: input pin reads", gpio.pinMode(kOtherPin, "in") == 1 && gpio.digitalRead(kOtherPin) == 0);
    check("gpio: digitalWrite on an input fails (the kernel refuses), the pin stays low",
          gpio.digitalWrite(kOtherPin, 1) == -1 && gpio.fail() && readFile(otherDir + "/value") == "0");
    checkCause("gpio: value on an input", gpio, EPERM, "write \"1\" to " + otherDir + "/value");
    check("gpio: unexport", gpio.unexport(kOtherPin) == 1 && access(otherDir.c_str(), F_OK) != 0);
    check("gpio: read after unexport fails", gpio.digitalRead(kOtherPin) == -1 && gpio.fail());
    check("gpio: unexport of an unexported pin (kernel refuses) returns 1", gpio.unexport(kOtherPin) == 1);

    // Unexport keeps the output latch: the host reads pin 130 high in the
    // controller's data register after the guest halts.
    check("gpio: unexport 130", gpio.unexport(kPin) == 1);
    check("gpio: export again and recover", gpio.pinMode(kPin, "out") == 1 && gpio.digitalWrite(kPin, 1) == 1 &&
                                                gpio.digitalRead(kPin) == 1 && !gpio.fail());
    gpio.unexport(kPin);
}

// ------------------------------------------------------------------ GPIO character device

// GPIO5's character device: the gpio device beside its sysfs chip (base 128).
std::string gpio5Chip() {
    std::string found;
    if (DIR* d = opendir("/sys/class/gpio/gpiochip128/device")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).compare(0, 8, "gpiochip") == 0) found = e->d_name;
        closedir(d);
    }
    return found;
}

// Pin 131 is GPIO5_IO03: offset 3 of GPIO5's chip. It ends driven high by a
// request through chip:offset; the host finds bit 3 set in the data register.
void cdevChecks() {
    const std::string chip = gpio5Chip();
    check("gpio line: GPIO5 has a character device", !chip.empty());
    const std::string byChip = chip + ":3";
    std::printf("note gpio line: pin %d is %s\n", kOtherPin, byChip.c_str());
    korvane_gpio sysfs;
    for (const std::string& name : {numberToString(kOtherPin), byChip}) {
        korvane_gpio_line line;
        const std::string what = "gpio line " + name;
        check(what + ": requestOutput drives 1 and reads it back",
              line.requestOutput(name, 1) == 1 && line.getValue() == 1 && !line.fail(), line.getErrorCause());
        for (int level : {0, 1}) {
            check(what + ": setValue(" + numberToString(level) + ") reads back",
                  line.setValue(level) == 1 && line.getValue() == level && !line.fail(), line.getErrorCause());
        }
        // The line is held: another request and sysfs are refused by the kernel.
        korvane_gpio_line other;
        check(what + ": a second request of the held line fails", other.requestOutput(byChip, 0) == -1 && other.fail());
        checkCause(what + ": held line", other, EBUSY,
                   "ioctl GPIO_V2_GET_LINE_IOCTL offset 3 on /dev/" + chip);
        check(what + ": sysfs cannot take the held line", sysfs.pinMode(kOtherPin, "out") == -1 && sysfs.fail());
        check(what + ": still 1 after both refusals", line.getValue() == 1);
    }
    // Released: gpio-mxc leaves the line as it was (the kernel does not make
    // it an input); sysfs shows it.
    const std::string dir = "/sys/class/gpio/gpio" + numberToString(kOtherPin);
    if (sysfs.pinMode(kOtherPin, "") == 1)
        std::printf("note gpio line: after release, sysfs shows direction %s, value %s\n",
                    readFile(dir + "/direction").c_str(), readFile(dir + "/value").c_str());
    sysfs.unexport(kOtherPin);

    korvane_gpio_line line;
    check("gpio line: the SPI flash's chip select (held by its driver) is refused",
          line.requestOutput(numberToString(kClaimedPin), 0) == -1 && line.fail());
    note("gpio line: request of pin 83", line.getErrorNumber());
    check("gpio line: a number no chip covers is refused",
          line.requestInput("999", korvane_edge::both) == -1 && line.fail() && line.getErrorNumber() == 0,
          line.getErrorCause());
    check("gpio line: an offset beyond the chip fails", line.requestOutput(chip + ":32", 0) == -1 && line.fail());
    note("gpio line: offset 32", line.getErrorNumber());
}

// ------------------------------------------------------------------ I2C

// An LM75-compatible sensor at 0x4F on /dev/i2c-1; nothing at 0x4E.
void i2cChecks() {
    unsigned char b[2] = {0, 0};
    korvane_i2c dev(0x4f);
    check("i2c: receive(0, 2) reads the temperature register",
          dev.receive(0, b, 2) == 1 && b[0] == 0xe6 && b[1] == 0x80, "read " + hex(b, 2));

    unsigned char limit[] = {0x12, 0x30};
    check("i2c: send(2, 2 bytes) writes T_low", dev.send(2, limit, 2) == 1);
    check("i2c: receive(2, 2) reads it back", dev.receive(2, b, 2) == 1 && b[0] == 0x12 && b[1] == 0x30,
          "read " + hex(b, 2));
    check("i2c: send(3) points at T_high, receive(2) reads its reset value",
          dev.send(static_cast<unsigned char>(3)) == 1 && dev.receive(b, 2) == 1 && b[0] == 0x50 && b[1] == 0x00,
          "read " + hex(b, 2));

    // A missing chip: no acknowledge.
    check("i2c: binding 0x4E (nobody asks the bus)", dev.setAddress(0x4e) == 0);
    Stopwatch watch;
    errno = 0;
    check("i2c: missing chip at 0x4E",
          dev.receive(0, b, 2) == -1 && dev.fail() && std::string(dev.getErrorMessage()) == "i2c write error!\n",
          dev.getErrorMessage());
    int error = errno;
    note("i2c: write to a missing chip", error);
    checkCause("i2c: write to a missing chip", dev, error, "write 0x4e on /dev/i2c-1");
    std::printf("note i2c: a transfer to a missing chip takes %d ms\n", static_cast<int>(watch.seconds() * 1000));
    errno = 0;
    check("i2c: plain read from a missing chip",
          dev.receive(b, 2) == -1 &&
              std::string(dev.getErrorMessage()) == "i2c read error! Address: 78 dev file: /dev/i2c-1\n",
          dev.getErrorMessage());
    error = errno;
    note("i2c: read from a missing chip", error);
    checkCause("i2c: read from a missing chip", dev, error, "read 0x4e on /dev/i2c-1");
    check("i2c: back at 0x4F", dev.setAddress(0x4f) == 0 && dev.receive(0, b, 2) == 1 && !dev.fail() &&
                                    b[0] == 0xe6);

    errno = 0;
    check("i2c: address 128 is refused by I2C_SLAVE",
          dev.setAddress(128) == -1 && std::string(dev.getErrorMessage()) == "ERROR address: 128\n",
          dev.getErrorMessage());
    error = errno;
    note("i2c: I2C_SLAVE 128", error);
    checkCause("i2c: I2C_SLAVE 128", dev, error, "ioctl I2C_SLAVE 0x80 on /dev/i2c-1");
    errno = 0;
    korvane_i2c wrong("/dev/i2c-9", 0x4f);
    check("i2c: a bus that does not exist",
          wrong.receive(0, b, 2) == -1 && std::string(wrong.getErrorMessage()) == "ERROR opening: /dev/i2c-9\n",
          wrong.getErrorMessage());
    checkCause("i2c: a bus that does not exist", wrong, ENOENT, "open /dev/i2c-9");
    check("i2c: setDevicefile to the real bus recovers",
          wrong.setDevicefile("/dev/i2c-1") == 0 && wrong.receive(0, b, 2) == 1 && b[0] == 0xe6);
    check("i2c: length 0 is refused",
          dev.setAddress(0x4f) == 0 && dev.receive(b, 0) == -1 &&
              std::string(dev.getErrorMessage()) == "Receive method received an invalid buffer length.\n");
    check("i2c: and the next transfer reopens", dev.receive(0, b, 2) == 1 && !dev.fail());
}

void lm75Checks() {
    korvane_module_lm75 sensor;
    float degrees = sensor.getTempFloat();
    check("lm75: -25.5 degrees", degrees == -25.5f && !sensor.fail(), numberToString(static_cast<int>(degrees * 1000)));
    check("lm75: raw -204", sensor.getValue() == -204);
    check("lm75: whole degrees -25", sensor.getTemp() == -25);

    struct Place {
        const char* name;
        const char* devicefile;
        int address;
    };
    const Place missing[] = {
        {"no chip at 0x4E", "/dev/i2c-1", 0x4e},
        {"no sensor on /dev/i2c-0", "/dev/i2c-0", 0x4f},
        {"no /dev/i2c-7", "/dev/i2c-7", 0x4f},
    };
    for (const Place& p : missing) {
        sensor.setDevicefile(p.devicefile);
        sensor.setAddress(p.address);
        float reading = sensor.getTempFloat();
        check(std::string("lm75: ") + p.name, reading == 0.0f && sensor.fail() &&
                                                  std::string(sensor.getErrorMessage()) == "Error i2c receive\n");
        sensor.setDevicefile("/dev/i2c-1");
        sensor.setAddress(0x4f);
        check(std::string("lm75: recovers after ") + p.name, sensor.getValue() == -204 && !sensor.fail());
    }
}

// ------------------------------------------------------------------ serial

// UART1 is /dev/ttymxc0; its output is a file on the host (the console is
// UART2). Everything sent here is compared byte for byte by the host.
bool ttySpeed(const char* path, speed_t& speed, tcflag_t& oflag) {
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct termios t;
    bool ok = tcgetattr(fd, &t) == 0;
    close(fd);
    speed = cfgetospeed(&t);
    oflag = t.c_oflag;
    return ok;
}

void serialChecks() {
    const char* uart = "/dev/ttymxc0";
    korvane_serial port(uart, 115200);
    // Raw 8-bit: no newline translation, NUL and 0xFF pass.
    unsigned char raw[] = {'k', 'o', 'r', 'v', 'a', 'n', 'e', '\n', 0x00, 0xff, '\r', 0x11, 0x13, '\n'};
    check("serial: send raw bytes at 115200", port.send(raw, sizeof raw) == 1 && !port.fail());
    speed_t speed = 0;
    tcflag_t oflag = 1;
    check("serial: the line runs at 115200, no output processing",
          ttySpeed(uart, speed, oflag) && speed == B115200 && oflag == 0);

    struct Rate {
        int rate;
        speed_t expected;
    };
    const Rate rates[] = {{9600, B9600}, {57600, B9600}, {300, B300}, {38400, B38400}, {115200, B115200}};
    for (const Rate& r : rates) {
        std::string name = "serial: setBaudrate(" + numberToString(r.rate) + ")";
        bool set = port.setBaudrate(r.rate) == 0;
        check(name, set && ttySpeed(uart, speed, oflag) && speed == r.expected,
              "speed constant " + numberToString(static_cast<int>(speed)));
        unsigned char line[] = {'b', 'a', 'u', 'd', '\n'};
        check(name + ": send", port.send(line, sizeof line) == 1);
    }

    errno = 0;
    check("serial: a tty that does not exist",
          port.setDevicefile("/dev/ttymxc9") == -1 && port.fail() &&
              std::string(port.getErrorMessage()) == "ERROR opening: /dev/ttymxc9\n");
    int error = errno;
    note("serial: /dev/ttymxc9", error);
    checkCause("serial: a tty that does not exist", port, error, "open /dev/ttymxc9");
    errno = 0;
    check("serial: a device that is not a tty",
          port.setDevicefile("/dev/i2c-1") == -1 && std::string(port.getErrorMessage()) == "Error isatty(fd)\n");
    error = errno;
    note("serial: isatty on /dev/i2c-1", error);
    checkCause("serial: a device that is not a tty", port, error, "isatty /dev/i2c-1");
    unsigned char end[] = {'e', 'n', 'd', '\n'};
    check("serial: back on the UART", port.setDevicefile(uart) == 0 && port.send(end, sizeof end) == 1 && !port.fail());
    check("serial: length 0 is refused", port.send(end, 0) == -1 &&
                                             std::string(port.getErrorMessage()) ==
                                                 "Send method received an invalid buffer length.\n");
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int descriptors = openDescriptors();
    spiChecks();
    gpioChecks();
    cdevChecks();
    i2cChecks();
    lm75Checks();
    serialChecks();
    check("every descriptor is closed again", openDescriptors() == descriptors,
          numberToString(openDescriptors()) + " open, " + numberToString(descriptors) + " at start");
    std::printf("guest: %d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
