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
//                          "spidev 11 absent; fault ioctl /dev/spidev0.11 skip=2";
//                          one it cannot read stops the process before main
//                          (exit status 2) with the directive and the valid forms
//   KORVANE_VIRTUAL_TRACE  a file that receives every trace line as it happens
//   KORVANE_VIRTUAL_SHOW   "0" keeps the displays' contents off standard error
//                          at exit
//   KORVANE_VIRTUAL_REALTIME "1" makes pauses real as well, for watching a
//                          script live
//   KORVANE_VIRTUAL_STATE  a file that keeps the board between processes:
//                          loaded at start (under a lock on FILE.lock held
//                          until the save), saved at exit; an empty one is a
//                          board at power-on; one the board cannot read stops
//                          the process before main (status 2)
//   KORVANE_VIRTUAL_LOCK_TIMEOUT  seconds a process waits for the lock
//                          another one holds (default 30, 0 does not wait):
//                          after half a second it says which process holds
//                          it, at the end it stops before main (status 2)
#pragma once

#include "korvane.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_virtual {

// Brings the board back to its power-on state: the standard devices and chips,
// no faults, an empty trace, the clock at zero, strict off, no real paths let
// through; then applies KORVANE_VIRTUAL. Violations seen so far are kept.
KORVANE_API void reset();

// Applies directives as KORVANE_VIRTUAL would. Returns false (and says why in
// error) at the first one it cannot read.
KORVANE_API bool configure(const std::string& directives, std::string* error = nullptr);

// ------------------------------------------------------------------ trace

// One system call the library made.
struct Event {
    std::string call;                 // open, close, ioctl, read, write, write_text, read_word,
                                      // system, sleep, usleep, isatty, tcgetattr, ...
    std::string path;                 // the device path, empty when the call has none
    int address = -1;                 // I2C slave bound to the descriptor, or -1
    std::string request;              // ioctl request name, e.g. "SPI_IOC_WR_MODE"
    std::vector<unsigned char> data;  // bytes that went out (write, transmit halves)
    std::vector<unsigned char> reply; // bytes that came back (read, receive halves)
    std::string text;                 // text of write_text, read_word and system
    // The call's result.
    long result = 0;
    int error = 0;                    // errno of a failed call, else 0
    std::string note;                 // what the board adds (why it refused a path), or empty
    std::string line;                 // the whole event as one strace-like line
};

// The most recent events (at most the trace limit), oldest first. A
// reference into the board: while other threads use it, take trace() or
// eventsOf(), which copy under the board's lock.
KORVANE_API const std::vector<Event>& events();
KORVANE_API std::vector<std::string> trace();     // the lines, in order
KORVANE_API std::string traceText();              // the lines joined, each ending in '\n'
// Empties the trace kept in memory (the trace file keeps what it got).
KORVANE_API void clearTrace();

// Power-on number of events the trace keeps in memory.
const size_t kDefaultTraceLimit = 10000;
// Keeps at most this many of the most recent events in memory (at least 1):
// older ones are dropped, so a long run stays in flat memory. The trace file
// of KORVANE_VIRTUAL_TRACE still receives every line. Directive:
// "trace-limit <events>".
KORVANE_API void setTraceLimit(size_t events);
// The events of one call kind on one path (path "" = any), in order.
KORVANE_API std::vector<Event> eventsOf(const std::string& call, const std::string& path = "");

// ------------------------------------------------------------------ time

// Virtual time: sleep, usleep and waits for input advance this clock; nothing
// really waits.
KORVANE_API unsigned long long elapsedMicroseconds();

// ------------------------------------------------------------------ faults

// The kind of call a fault matches. Any: every seam call of whatever kind
// (open, close, ioctl and the terminal calls, read, write, write_text,
// read_word, system, and the calls on files: fsync, fdatasync, ftruncate,
// flock, rename, unlink, mkdir, chmod, stat), each counted once, so skip=k
// fails the (k+1)-th call.
enum class Op { Open, Close, Ioctl, Read, Write, System, Any };

// A fault: matching calls fail with an errno. A failed close still releases
// the descriptor, as the kernel does.
struct Fault {
    // The call to fail.
    Op op = Op::Any;
    std::string path;          // calls on paths starting with this ("" = any path)
    int error = EIO;           // errno the call fails with, 1 to 4095
    int skip = 0;              // matching calls let through before the first failure (>= 0)
    int times = 1;             // matching calls that fail (>= 1); -1 = every one from then on
    long shortCount = -1;      // >= 0: read/write move this many bytes instead of failing
    unsigned long request = 0; // ioctl only: this request alone (0 = any)
};

// Adds a fault; throws std::invalid_argument for a value out of the ranges
// above. Directive: "fault <open|close|ioctl|read|write|system|any> <path|*>
// [errno=NAME|N] [skip=N] [times=N|-1] [short=N]".
KORVANE_API void injectFault(const Fault& fault);
// Removes every fault still waiting.
KORVANE_API void clearFaults();

// ------------------------------------------------------------------ protocol violations

// A transfer the real chip would refuse or misread: every model checks what
// it gets against the chip's rules. A violation is marked in the trace
// ("!! violation ..."), kept here and summed up on standard error at exit.
struct Violation {
    std::string path;                  // the device path, e.g. "/dev/i2c-1"
    int address = -1;                  // the I2C address, or -1
    std::string rule;                  // the rule broken, in words
    std::vector<unsigned char> bytes;  // the transfer's bytes
    std::string line;                  // the whole violation as the trace shows it
};
// The violations since the program started or the last clearViolations()
// (reset() keeps them: they are the program's, not the board's), oldest
// first; at most the most recent 1000 are kept.
KORVANE_API std::vector<Violation> violations();
// Forgets the violations seen so far.
KORVANE_API void clearViolations();
// Strict: a call whose transfer breaks a rule also fails with EIO, so the
// program's own error path shows it (the chip model keeps what it made of
// the transfer). Power-on: off. Directive: "strict [on|off]".
KORVANE_API void setStrict(bool on);

// ------------------------------------------------------------------ real paths

// Paths under /dev and /sys that the board does not serve fail with ENOENT
// (and a trace line saying so), so nothing reaches the PC's hardware.
// /dev/null, /dev/zero, /dev/urandom, /dev/tty, /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/ptmx and everything under /dev/fd, /dev/pts and /dev/shm
// pass through, as do paths outside /dev and /sys. This lets one more real
// path through: exactly it, and everything under it. Directive:
// "allow-real <path>". Cleared by reset().
KORVANE_API void allowRealPath(const std::string& path);

// ------------------------------------------------------------------ displays

// What every display model on the board shows, one frame per display that
// was written to, as printed at exit.
KORVANE_API std::string showDisplays();
// Whether the displays are printed to standard error at exit.
KORVANE_API void showAtExit(bool enabled);

// ------------------------------------------------------------------ SPI

// What a device node does: there, missing, or missing until its driver is loaded.
enum class NodeState { Present, Absent, Loadable };

// spidev node "/dev/spidev0.<cs>": present, absent, or absent until
// "modprobe spidev cs_pin=<cs>" runs.
KORVANE_API void setSpidev(int cs, NodeState state);

// The settings the kernel keeps for a spidev node.
struct SpiSettings {
    // SPI mode, 0-3.
    unsigned char mode = 0;
    // 1: least significant bit first.
    unsigned char lsbFirst = 0;
    // Bits per word.
    unsigned char bitsPerWord = 8;
    // Maximum clock in Hz.
    uint32_t maxSpeedHz = 500000;
};
// The settings the kernel keeps for the chip select (throws if never created).
KORVANE_API SpiSettings spidevSettings(int cs);
// Sets the settings the kernel keeps for the chip select.
KORVANE_API void setSpidevSettings(int cs, const SpiSettings& settings);
// Bytes the device answers with, in order, on read() and on receive halves of
// messages; once they run out the device answers 0x00.
KORVANE_API void queueSpiAnswer(int cs, const std::vector<unsigned char>& bytes);
// The transmit bytes of the messages (and writes) sent to the chip select,
// the most recent 1000 of them, oldest first.
KORVANE_API std::vector<std::vector<unsigned char>> spiMessages(int cs);

// The framed 4 x 20 display on chip select 11 (the ziri204 display).
struct FramedDisplay {
    std::vector<std::string> lines;   // 4 lines of 20 characters, blanks where empty
    int address = 0;                  // the address counter
    bool initialised = false;         // the initialisation bytes were seen
    std::vector<std::string> errors;  // frames it could not take, described
};
// What the framed display shows now.
KORVANE_API FramedDisplay framedDisplay();

// ------------------------------------------------------------------ serial port

// "/dev/eser0" is a pseudo-terminal of the board's own: the library sets the
// line up for real, and what it sends arrives on the board's side of the pty.
// Directive: "serial present|absent".
KORVANE_API void setSerialPresent(bool present);
// The pty's terminal behind "/dev/eser0" (e.g. "/dev/pts/3"), for tcgetattr or
// "stty -F"; empty when the system gives no pty.
KORVANE_API std::string serialTerminal();
// The bytes sent on the port since the last call, in order (with
// KORVANE_VIRTUAL_STATE, since the last call in any process).
KORVANE_API std::vector<unsigned char> serialSent();
// Bytes that arrive on the port when the board's clock has moved on by
// delayMicroseconds (0: at the program's next wait or sleep).
// Directive: "serial-input TEXT[@DELAY]...", e.g. "serial-input OK\\r\\n@250ms"
// (escapes \\n \\r \\t, \\s for a blank, \\" for a quote, \\\\ and \\xNN). A
// TEXT runs over its words up to the one ending in @DELAY (serial-input hello
// world\\n@100ms); in double quotes it keeps blanks, ';' and '@' exactly, its
// delay after the closing quote: serial-input "a  b;c"@100ms.
KORVANE_API void serialInput(const std::vector<unsigned char>& bytes, unsigned long long delayMicroseconds = 0);

// ------------------------------------------------------------------ on-chip ADC and PWM

// "/dev/lpc313x_adc": present, absent, or absent until "modprobe lpc313x_adc".
// Directives: "lpc313x_adc present|absent|loadable", "lpc313x_adc <channel> <word>".
KORVANE_API void setOnChipAdc(NodeState state);
// The word a channel answers with: a value (written as lowercase hexadecimal,
// 1023 -> "3ff") or the exact word ("0x200", "" for none). Unset channels give 0.
KORVANE_API void setOnChipAdcValue(int channel, int value);
// See setOnChipAdcValue.
KORVANE_API void setOnChipAdcWord(int channel, const std::string& word);
// The channel last written to the driver, or -1.
KORVANE_API int onChipAdcChannel();

// "/dev/lpc313x_pwm": the last duty-cycle word ("7ff") and clock word ("clk3")
// the driver took; empty until one was written. Other texts are refused.
KORVANE_API std::string pwmDuty();
// See pwmDuty.
KORVANE_API std::string pwmClock();

// ------------------------------------------------------------------ I2C

// i2c-dev bus "/dev/i2c-<bus>": present (the node exists) or absent (ENOENT).
// Out of the box "/dev/i2c-1" is present with an LM75 at 0x4F and a PCA9555
// at 0x20. Chip state belongs to the bus: every descriptor bound to an
// address talks to the same chip.
KORVANE_API void setI2cBus(int bus, bool present);

// Puts a chip model at an address, replacing what was there: "pca9555",
// "lm75", "relay" (the 8-relay board), "lcd" (the 4 x 20 LCD behind a
// PCA9555), or "none" to leave the address empty. The bus node is created if
// needed. Returns false for a model the board does not know.
KORVANE_API bool placeI2cChip(int address, const std::string& model, int bus = 1);

// A chip that stops acknowledging (as if unplugged) or answers again. An empty
// address never acknowledges.
KORVANE_API void setI2cAcknowledge(int address, bool acknowledge, int bus = 1);

// The PCA9555 16-bit port expander (also inside the relay board and the LCD).
struct Pca9555 {
    uint8_t input[2] = {0, 0};       // registers 0, 1 as the chip reads them now
    uint8_t output[2] = {0, 0};      // registers 2, 3: the output latches
    uint8_t polarity[2] = {0, 0};    // registers 4, 5
    uint8_t config[2] = {0, 0};      // registers 6, 7: a bit set makes the pin an input
    int pointer = 0;                 // the register pointer
};
// Throws std::invalid_argument when the address holds no PCA9555.
KORVANE_API Pca9555 pca9555(int address = 0x20, int bus = 1);
// Levels driven onto the pins from outside, bit n = pin n (pins 8-15 are port
// 1). Pins configured as outputs show their latch instead. Power-on: all high
// (the chip's pull-ups).
KORVANE_API void setPca9555Inputs(int address, unsigned levels, int bus = 1);
// Loads a register (0-7) as if the library had written it.
KORVANE_API void setPca9555Register(int address, int reg, uint8_t value, int bus = 1);

// The 8-relay board: relay n is on when expander pin n-1 is an output driven
// high. Element 0 is relay 1.
KORVANE_API std::vector<bool> relays(int address = 0x20, int bus = 1);

// The LM75 temperature sensor: register 0 in eighths of a degree (-1024 to
// 1023), or all 16 bits of it as the chip sends them (first byte high).
KORVANE_API void setLm75Temperature(int eighths, int address = 0x4F, int bus = 1);
// See setLm75Temperature.
KORVANE_API void setLm75Register(uint16_t value, int address = 0x4F, int bus = 1);

// The 4 x 20 HD44780 LCD behind a PCA9555 (data on port 0, RS on port 1 bit 0,
// enable on port 1 bit 2; a byte is taken as enable falls).
struct Lcd {
    std::vector<std::string> lines;   // 4 lines of 20 characters from display memory
    int address = 0;                  // the display memory address counter
    bool displayOn = false;           // display on
    bool cursorOn = false;            // cursor shown
    bool blinkOn = false;             // cursor blinking
    bool increment = true;            // entry mode: the cursor moves right
    bool eightBit = true;             // 8-bit interface (else 4-bit)
    bool twoLine = false;             // two-line mode
    unsigned long taken = 0;          // bytes taken, commands and characters
    std::vector<std::string> errors;  // bytes it could not take, described (too soon, ...)
};
// Throws std::invalid_argument when the address holds no LCD.
KORVANE_API Lcd lcd(int address = 0x20, int bus = 1);

// Directives:
//   i2c-bus <bus> present|absent
//   i2c <bus> <address> <model>|none|nack|ack     e.g. "i2c 1 0x20 lcd"
//   pca9555-inputs <bus> <address> <levels>       e.g. "pca9555-inputs 1 0x20 0xff00"
//   lm75 <bus> <address> <eighths>                e.g. "lm75 1 0x4f 204" (25.5 degrees)


// ------------------------------------------------------------------ stepper, DAC and ADC chips

// The TMC222 stepper controller. It has no standard address: a test places
// one. Parameter codes are as the last parameter frame left them (run and
// maximum codes from the high nibbles, hold and minimum from the low ones).
// A new target position is reached at once.
struct Tmc222 {
    int irun = 0;                    // run current code
    int ihold = 0;                   // hold current code
    int vmax = 0;                    // maximum velocity code
    int vmin = 0;                    // minimum velocity code
    int actualPosition = 0;          // 0 to 65535
    // The target position.
    int targetPosition = 0;
    int motion = 0;                  // the three-bit motion state of full status 1
    bool switchClosed = false;       // the external switch input
    int otpAddressBits = 0;          // AD3-AD0 as burnt into the OTP memory
    int initRuns = 0;                // initialisation runs started
    std::vector<std::string> errors; // frames it could not use, described
};
// Places a TMC222 at the address, as delivered for it: its OTP holds the
// address's bits 4-1, the module's jumper its bit 0.
KORVANE_API void placeTmc222(int address, int bus = 1);
// Each throws std::invalid_argument when the address holds no TMC222.
KORVANE_API Tmc222 tmc222(int address, int bus = 1);
KORVANE_API void setTmc222Position(int position, int address, int bus = 1);  // actual and target
// The motion state full status 1 reports.
KORVANE_API void setTmc222Motion(int motion, int address, int bus = 1);
// The external switch input.
KORVANE_API void setTmc222Switch(bool closed, int address, int bus = 1);
// Unplugs and replugs the module: it comes back at the address its OTP and
// jumper give, with its motor state at power-on. Returns that address.
KORVANE_API int replugTmc222(int address, int bus = 1);

// The four-channel DAC (standard board: 0x60). Its output registers are what
// the outputs show now; the EEPROM is loaded into them at power-up.
struct DacChannel {
    int value = 0;                   // 0 to 4095
    bool vref = false;               // reference flag (bit 7 of the upper byte)
    bool gain = false;               // gain flag (bit 4)
    int powerDown = 0;               // power-down bits (6-5)
};
// The DAC's outputs, EEPROM and complaints.
struct Dac {
    // What each output shows now.
    DacChannel output[4];
    // What each channel's EEPROM holds.
    DacChannel eeprom[4];
    std::vector<std::string> errors; // frames it could not use, described
};
// Each throws std::invalid_argument when the address holds no DAC (or the
// channel is not 0 to 3).
KORVANE_API Dac dac(int address = 0x60, int bus = 1);
// Sets what an output shows.
KORVANE_API void setDacChannel(int channel, const DacChannel& setting, int address = 0x60, int bus = 1);
// Sets what a channel's EEPROM holds.
KORVANE_API void setDacEeprom(int channel, const DacChannel& setting, int address = 0x60, int bus = 1);
// Power off and on: the outputs take the EEPROM's values.
KORVANE_API void powerCycleDac(int address = 0x60, int bus = 1);

// The eight-input ADC module (standard board: 0x48). A test sets each
// input's level as the converter reports it, 0 to 255.
struct AdcModule {
    int levels[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // element 0 is input 1
    int control = -1;                // the last control byte, -1 before the first
    bool singleEnded = true;         // what the last control byte selected:
    int positive = 1;                //   the input (or the pair's first input)
    int negative = 0;                //   the pair's second input, 0 when single-ended
    bool internalReference = false;  //   the 2500 mV reference bit
    int conversions = 0;             // control bytes received
};
// Each throws std::invalid_argument when the address holds no ADC module (or
// the input or level is out of range).
KORVANE_API AdcModule adcModule(int address = 0x48, int bus = 1);
// Sets an input's level, 0 to 255 (input 1 to 8).
KORVANE_API void setAdcModuleInput(int input, int level, int address = 0x48, int bus = 1);

// Chip models "dac", "adc8" and "tmc222" can also be put at an address with
// placeI2cChip or the "i2c" directive. Directives:
//   tmc222 <bus> <address> [position=N] [motion=N] [switch=0|1]
//   dac <bus> <address> <channel> <value>      what an output holds
//   adc8 <bus> <address> <input> <level>       e.g. "adc8 1 0x48 3 128"


// ------------------------------------------------------------------ GPIO

// Sysfs GPIO under "/sys/class/gpio", pins 0 to 127. Export makes a pin an
// input reading 0; direction takes in, out, high and low; the kernel's
// refusals fail the file write (the library fails a direction or value it
// refused, not an export) and are listed by gpioRefused(). Directives: "gpio sysfs present|absent", "gpio input <pin> 0|1".
KORVANE_API bool gpioExported(int pin);
KORVANE_API std::string gpioDirection(int pin);    // "in" or "out"; empty when not exported
KORVANE_API int gpioValue(int pin);                // what the value file reads; -1 when not exported
// The level an outside circuit drives on the pin, read while it is an input.
// A change of an exported input's level wakes a poll on its "value" when
// its "edge" file asks for that edge.
KORVANE_API void setGpioInput(int pin, int level);
// The same when the board's clock has moved on by delayMicroseconds.
// Directive: "gpio-input <pin> <0|1> [<0|1>@<delay>]...", e.g.
// "gpio-input 16 0 1@250ms 0@500ms". Writing an edge other than none to an
// output's "edge" fails with EIO and is a protocol violation.
KORVANE_API void scheduleGpioInput(int pin, int level, unsigned long long delayMicroseconds);
// For that long after an export, the pin's direction and value files fail
// to open with EACCES, as for a non-root program before udev has given them
// to the gpio group (0, the power-on setting: never). Directive:
// "gpio-udev-delay <delay>".
KORVANE_API void setGpioUdevDelay(unsigned long long delayMicroseconds);

// GPIO character devices: the power-on board has none; each added chip is
// "/dev/gpiochip<N>", N counting from 0, its lines named (empty: no name).
// A request holds its lines until its descriptor closes; a second request
// of a held line fails with EBUSY and is a protocol violation, as is edge
// detection on an output. Directive: "gpiochip <label> <name or ->...".
KORVANE_API void addGpioChip(const std::string& label, const std::vector<std::string>& lineNames);
// The level a circuit drives on a chip's line, now or after the delay; a
// request with that edge gets an event stamped with the board's clock.
// Directive: "gpiochip-input <chip> <offset> <0|1> [<0|1>@<delay>]...".
KORVANE_API void setGpioChipInput(int chip, int offset, int level, unsigned long long delayMicroseconds = 0);
// The level a requested output drives, or -1 (not requested, an input).
KORVANE_API int gpioChipOutput(int chip, int offset);
// false: the kernel has no sysfs GPIO, every file under it fails to open.
KORVANE_API void setGpioSupport(bool present);
// Writes the kernel refused, in order: path <- "text": ERRNO.
KORVANE_API std::vector<std::string> gpioRefused();

// ------------------------------------------------------------------ 2 x 16 display

// The 2 x 16 dogm display that takes plain bytes on SPI, instructions while
// its RS line is low and characters while it is high; RS is a GPIO output
// read at each message. The power-on board has the framed display on chip
// select 11; attachDogmDisplay (directive "dogm <cs> [rs=<pin>]") puts this
// one on a chip select instead. A chip select other than 11 also needs its
// node: setSpidev(cs, NodeState::Present).
KORVANE_API void attachDogmDisplay(int cs = 11, int rsPin = 14);

// What the 2 x 16 display holds and shows.
struct DogmDisplay {
    std::vector<std::string> lines;   // the 2 x 16 positions shown (shift applied), blanks where empty
    std::vector<std::string> memory;  // the 40 positions of character memory of each line
    int address = 0;                  // address counter: line 1 0x00-0x27, line 2 0x40-0x67
    int cursorLine = 1;               // the address counter as line (1, 2)
    int cursorColumn = 0;             // and position in that line's memory (0-39)
    int shift = 0;                    // display shift to the right, 0-39 positions
    // Display on.
    bool displayOn = false;
    // Cursor shown.
    bool cursorOn = false;
    // Cursor blinking.
    bool blinkOn = false;
    int contrast = 0;                 // 0-63
    bool initialised = false;         // two lines, booster and follower on: the glass shows text
    std::vector<std::string> errors;  // what it could not take, described
};
// The display on the chip select (throws std::out_of_range if none is there).
KORVANE_API DogmDisplay dogmDisplay(int cs = 11);

}  // namespace korvane_virtual
