// HD44780-type 4 x 20 LCD in 8-bit mode behind a PCA9555: data bus on port 0,
// RS on port 1 bit 0, enable on port 1 bit 2. Fixed delays stand in for the
// busy flag, which this wiring cannot read.
#include "korvane.h"

#include "platform/platform.h"

namespace sys = korvane_platform;

namespace {

const unsigned char kCharacter = 0x01;  // RS high
const unsigned char kCommand = 0x00;
const unsigned char kEnable = 0x04;
// Display memory address of each line's first column.
const unsigned char kLineBase[4] = {0x00, 0x40, 0x14, 0x54};

// A wait only after a step that worked.
int waitAfter(int result, unsigned int microseconds) {
    if (result < 0) return -1;
    sys::usleep(microseconds);
    return 1;
}

}  // namespace

// The display's own steps, kept out of the public header.
class korvane_module_lcd_steps {
public:
    explicit korvane_module_lcd_steps(korvane_module_lcd& lcd) : lcd(lcd) {}

    // The flag stays set for the object's life; the text and cause are the expander's.
    int expanderFailure() {
        return lcd.status.failFrom(lcd.pca9555.getErrorMessage(), lcd.pca9555.getErrorNumber(),
                                   lcd.pca9555.getErrorCause());
    }

private:
    korvane_module_lcd& lcd;
};

korvane_module_lcd::korvane_module_lcd() {}

const char* korvane_module_lcd::getErrorMessage() { return status.text(); }

bool korvane_module_lcd::fail() { return status.failed(); }

int korvane_module_lcd::getErrorNumber() { return status.number(); }

const char* korvane_module_lcd::getErrorCause() { return status.cause(); }

void korvane_module_lcd::setAddress(int address) { pca9555.setAddress(address); }

void korvane_module_lcd::setDevicefile(std::string devicefile) { pca9555.setDevicefile(devicefile); }

int korvane_module_lcd::out(unsigned char control, unsigned char data) {
    if (pca9555.writePort(0, data) < 0 || pca9555.writePort(1, control) < 0 ||
        pca9555.writePort(1, static_cast<unsigned char>(control | kEnable)) < 0)
        return korvane_module_lcd_steps(*this).expanderFailure();
    sys::usleep(20);
    // The display takes the byte as the strobe falls.
    if (pca9555.writePort(1, control) < 0) return korvane_module_lcd_steps(*this).expanderFailure();
    return 1;
}

int korvane_module_lcd::sendData(unsigned char character) { return waitAfter(out(kCharacter, character), 46); }

int korvane_module_lcd::command(unsigned char code) { return waitAfter(out(kCommand, code), 42); }

int korvane_module_lcd::clear() { return waitAfter(command(0x01), 2000); }

int korvane_module_lcd::home() { return waitAfter(command(0x02), 2000); }

int korvane_module_lcd::setdisplay(int cursor, int blink) {
    return command(static_cast<unsigned char>(0x0C + (cursor ? 2 : 0) + (blink ? 1 : 0)));
}

// A column past the line's end would address another line's memory or wrap
// into other commands, so it is refused like a wrong line.
int korvane_module_lcd::setcursor(unsigned char line, unsigned char column) {
    if (!korvane_limitOf(korvane_rule::lcdLine).takes(line) || !korvane_limitOf(korvane_rule::lcdColumn).takes(column))
        return status.refuse("Wrong line/column", "line " + numberToString(line) + " column " + numberToString(column) +
                                                      " is outside lines 1 to 4, columns 0 to 19");
    return command(static_cast<unsigned char>(0x80 + kLineBase[line - 1] + column));
}

int korvane_module_lcd::string(const char* text) {
    // A null text is taken as empty rather than read through.
    for (const char* p = text; p && *p; ++p)
        if (sendData(static_cast<unsigned char>(*p)) < 0) return -1;
    return 1;
}

int korvane_module_lcd::init() {
    if (pca9555.portMode(0, "out") < 0 || pca9555.portMode(1, "out") < 0 || pca9555.writePort(0, 0x00) < 0 ||
        pca9555.writePort(1, 0x00) < 0)
        return korvane_module_lcd_steps(*this).expanderFailure();
    sys::usleep(15000);
    if (waitAfter(command(0x38), 5000) < 0) return -1;  // 8-bit bus, two-line addressing, 5x8 dots
    if (setdisplay(0, 0) < 0 || clear() < 0) return -1;
    return command(0x06);  // cursor moves right, no shift
}
