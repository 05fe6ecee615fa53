// Control of the virtual board.
//
// A program linked against korvane_virtual instead of korvane runs the same
// library classes over simulated devices: spidev nodes, sysfs GPIO, i2c-dev
// buses with chips on them, the on-chip ADC and PWM drivers and a tty. This
// header lets a test (or a curious developer) set the board up, inject faults,
// read what the simulated chips and displays hold, and read the trace: one
// line per system call the library made, like strace output.
//
// Whole processes (the tool, the examples) can be set up from the environment:
//   KORVANE_VIRTUAL        directives separated by ';' or newlines, e.g.
//                          "spidev 11 absent; fault ioctl /dev/spidev0.11 skip=2"
//   KORVANE_VIRTUAL_TRACE  a file that receives every trace line as it happens
//   KORVANE_VIRTUAL_SHOW   "0" keeps the displays' contents off standard error
//                          at exit
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_virtual {

// Brings the board back to its power-on state: the standard devices and chips,
// no faults, an empty trace, the clock at zero; then applies KORVANE_VIRTUAL.
void reset();

// Applies directives as KORVANE_VIRTUAL would. Returns false (and says why in
// error) at the first one it cannot read.
bool configure(const std::string& directives, std::string* error = nullptr);

// ------------------------------------------------------------------ trace

struct Event {
    std::string call;                 // open, close, ioctl, read, write, write_text, read_word,
                                      // system, sleep, usleep, isatty, tcgetattr, ...
    std::string path;                 // the device path, empty when the call has none
    int address = -1;                 // I2C slave bound to the descriptor, or -1
    std::string request;              // ioctl request name, e.g. "SPI_IOC_WR_MODE"
    std::vector<unsigned char> data;  // bytes that went out (write, transmit halves)
    std::vector<unsigned char> reply; // bytes that came back (read, receive halves)
    std::string text;                 // text of write_text, read_word and system
    long result = 0;
    int error = 0;                    // errno of a failed call, else 0
    std::string line;                 // the whole event as one strace-like line
};

const std::vector<Event>& events();
std::vector<std::string> trace();     // the lines, in order
std::string traceText();              // the lines joined, each ending in '\n'
void clearTrace();
// The events of one call kind on one path (path "" = any), in order.
std::vector<Event> eventsOf(const std::string& call, const std::string& path = "");

// ------------------------------------------------------------------ time

// Virtual time: sleep and usleep advance this clock; nothing really waits.
unsigned long long elapsedMicroseconds();

// ------------------------------------------------------------------ faults

enum class Op { Open, Close, Ioctl, Read, Write, System, Any };

struct Fault {
    Op op = Op::Any;
    std::string path;          // calls on paths starting with this ("" = any path)
    int error = EIO;           // errno the call fails with
    int skip = 0;              // matching calls let through before the first failure
    int times = 1;             // matching calls that fail; -1 = every one from then on
    long shortCount = -1;      // >= 0: read/write move this many bytes instead of failing
    unsigned long request = 0; // ioctl only: this request alone (0 = any)
};

void injectFault(const Fault& fault);
void clearFaults();

// ------------------------------------------------------------------ displays

// What every display model on the board shows, one frame per display that
// was written to, as printed at exit.
std::string showDisplays();
void showAtExit(bool enabled);

// ------------------------------------------------------------------ SPI

enum class NodeState { Present, Absent, Loadable };

// spidev node "/dev/spidev0.<cs>": present, absent, or absent until
// "modprobe spidev cs_pin=<cs>" runs.
void setSpidev(int cs, NodeState state);

struct SpiSettings {
    unsigned char mode = 0;
    unsigned char lsbFirst = 0;
    unsigned char bitsPerWord = 8;
    uint32_t maxSpeedHz = 500000;
};
// The settings the kernel keeps for the chip select (throws if never created).
SpiSettings spidevSettings(int cs);
void setSpidevSettings(int cs, const SpiSettings& settings);
// Bytes the device answers with, in order, on read() and on receive halves of
// messages; once they run out the device answers 0x00.
void queueSpiAnswer(int cs, const std::vector<unsigned char>& bytes);
// The transmit bytes of every message (and write) sent to the chip select.
std::vector<std::vector<unsigned char>> spiMessages(int cs);

// The framed 4 x 20 display on chip select 11 (the ziri204 display).
struct FramedDisplay {
    std::vector<std::string> lines;   // 4 lines of 20 characters, blanks where empty
    int address = 0;                  // the address counter
    bool initialised = false;         // the initialisation bytes were seen
    std::vector<std::string> errors;  // frames it could not take, described
};
FramedDisplay framedDisplay();

}  // namespace korvane_virtual

namespace korvane_virtual {

// ------------------------------------------------------------------ GPIO

// Sysfs GPIO under "/sys/class/gpio", pins 0 to 127. Export makes a pin an
// input reading 0; direction takes in, out, high and low; the kernel's
// refusals fail the file write (the library does not look) and are listed by
// gpioRefused(). Directives: "gpio sysfs present|absent", "gpio input <pin> 0|1".
bool gpioExported(int pin);
std::string gpioDirection(int pin);    // "in" or "out"; empty when not exported
int gpioValue(int pin);                // what the value file reads; -1 when not exported
// The level an outside circuit drives on the pin, read while it is an input.
void setGpioInput(int pin, int level);
// false: the kernel has no sysfs GPIO, every file under it fails to open.
void setGpioSupport(bool present);
// Writes the kernel refused, in order: path <- "text": ERRNO.
std::vector<std::string> gpioRefused();

// ------------------------------------------------------------------ 2 x 16 display

// The 2 x 16 dogm display that takes plain bytes on SPI, instructions while
// its RS line is low and characters while it is high; RS is a GPIO output
// read at each message. The power-on board has the framed display on chip
// select 11; attachDogmDisplay (directive "dogm <cs> [rs=<pin>]") puts this
// one on a chip select instead. A chip select other than 11 also needs its
// node: setSpidev(cs, NodeState::Present).
void attachDogmDisplay(int cs = 11, int rsPin = 14);

struct DogmDisplay {
    std::vector<std::string> lines;   // the 2 x 16 positions shown (shift applied), blanks where empty
    std::vector<std::string> memory;  // the 40 positions of character memory of each line
    int address = 0;                  // address counter: line 1 0x00-0x27, line 2 0x40-0x67
    int cursorLine = 1;               // the address counter as line (1, 2)
    int cursorColumn = 0;             // and position in that line's memory (0-39)
    int shift = 0;                    // display shift to the right, 0-39 positions
    bool displayOn = false;
    bool cursorOn = false;
    bool blinkOn = false;
    int contrast = 0;                 // 0-63
    bool initialised = false;         // two lines, booster and follower on: the glass shows text
    std::vector<std::string> errors;  // what it could not take, described
};
// The display on the chip select (throws std::out_of_range if none is there).
DogmDisplay dogmDisplay(int cs = 11);

}  // namespace korvane_virtual
