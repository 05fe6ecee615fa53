// The display models under random command streams: the framed 4 x 20 display
// (raw SPI frames on chip select 11), the 2 x 16 dogm display (raw bytes on
// chip select 12 with RS on GPIO 15 at any level, and the dogm module's
// operations) and the 4 x 20 LCD behind its port expander (raw register
// writes to 0x20, and the LCD module's operations), with virtual time passing
// in between. Whatever arrives, each model keeps its shape and its counters
// in range, and the board can always show it.
//
// Input: a stream of operations, each an operation byte followed by its
// argument bytes.
#include "korvane.h"
#include "korvane_virtual.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<unsigned char> bytes(size_t most) {
        const size_t n = byte() % (most + 1);
        std::vector<unsigned char> out;
        while (out.size() < n && more()) out.push_back(byte());
        out.push_back(0);  // a valid buffer also for an empty transfer
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void check(bool ok) {
    if (!ok) std::abort();
}

void checkLines(const std::vector<std::string>& lines, size_t count, size_t width) {
    check(lines.size() == count);
    for (const std::string& line : lines) check(line.size() == width);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (korvane_virtual::showAtExit(false), true);
    (void)quiet;
    korvane_virtual::reset();
    korvane_virtual::setSpidev(12, korvane_virtual::NodeState::Present);
    korvane_virtual::attachDogmDisplay(12, 15);
    korvane_virtual::placeI2cChip(0x20, "lcd");
    {
        korvane_spi framed;
        korvane_spi dogmBus;
        dogmBus.setCS(12);
        korvane_gpio gpio;
        gpio.pinMode(15, "out");
        korvane_i2c expander(0x20);
        korvane_module_dogm dogm;
        dogm.setCS(12);
        dogm.setRsPin(15);
        korvane_module_lcd lcd;

        Input in(data, size);
        while (in.more()) {
            const uint8_t op = in.byte();
            switch (op % 12) {
                case 0: {
                    auto b = in.bytes(24);
                    framed.send(b.data(), static_cast<int>(b.size() - 1));
                    break;
                }
                case 1: gpio.digitalWrite(15, op >> 7); break;
                case 2: {
                    auto b = in.bytes(20);
                    dogmBus.send(b.data(), static_cast<int>(b.size() - 1));
                    break;
                }
                case 3: {
                    auto b = in.bytes(4);
                    expander.send(b.data(), static_cast<int>(b.size() - 1));
                    break;
                }
                case 4: korvane_platform::usleep(static_cast<unsigned>(in.byte()) << (op >> 5)); break;
                case 5: {
                    auto b = in.bytes(40);
                    dogm.print(reinterpret_cast<char*>(b.data()), op >> 7 ? 2 : 1, in.byte() % 40 - 4);
                    break;
                }
                case 6: dogm.offset(in.byte() % 40 - 4); break;
                case 7: dogm.shift(static_cast<int8_t>(in.byte()) % 50); break;
                case 8: dogm.controlDisplay(op >> 7, (op >> 6) & 1, (op >> 5) & 1); break;
                case 9: lcd.command(in.byte()); break;
                case 10: lcd.sendData(in.byte()); break;
                default: {
                    auto b = in.bytes(30);
                    lcd.setcursor(static_cast<unsigned char>(op >> 5), in.byte() % 24);
                    lcd.string(reinterpret_cast<const char*>(b.data()));
                    break;
                }
            }
        }
    }

    const auto framed = korvane_virtual::framedDisplay();
    checkLines(framed.lines, 4, 20);
    const auto dogm = korvane_virtual::dogmDisplay(12);
    checkLines(dogm.lines, 2, 16);
    checkLines(dogm.memory, 2, 40);
    check(dogm.cursorLine == 1 || dogm.cursorLine == 2);
    check(dogm.cursorColumn >= 0 && dogm.cursorColumn < 40);
    check(dogm.shift >= 0 && dogm.shift < 40);
    check(dogm.contrast >= 0 && dogm.contrast <= 63);
    const auto lcd = korvane_virtual::lcd(0x20);
    checkLines(lcd.lines, 4, 20);
    check(lcd.address >= 0 && lcd.address < 0x80);
    korvane_virtual::showDisplays();
    return 0;
}
