// The 4 x 20 HD44780 LCD wired behind a PCA9555: data bus D0-D7 on port 0,
// RS on port 1 bit 0, enable on port 1 bit 2. The controller takes the byte
// on the data pins as enable falls. It is judged by the clock of the board:
// a byte that arrives while the previous instruction still executes is
// recorded as an error (the real controller would drop or garble it), and so
// is a strobe out of order: RS must be set before enable rises, RS and data
// must hold while enable is high, and enable must stay high 20 us.
#include "chips/pca9555.h"

#include <algorithm>
#include <cstdio>

namespace korvane_virtual {

namespace {

const int kLines = 4;
const int kColumns = 20;
const int kLineBase[kLines] = {0x00, 0x40, 0x14, 0x54};
const uint8_t kRs = 0x01;
const uint8_t kEnable = 0x04;
// Execution times at the usual 270 kHz oscillator.
const unsigned long long kClearTime = 1520;
const unsigned long long kInstructionTime = 37;
const unsigned long long kDataTime = 41;
// The controller needs this long after power-on before the first instruction.
const unsigned long long kPowerUpTime = 15000;
// The enable pulse as the module is built to take it.
const unsigned long long kStrobeTime = 20;

class LcdModel : public Pca9555Model, public Screen {
public:
    explicit LcdModel(Board* board) : board(board), poweredAt(board->now()) { clearMemory(); }

    std::string title() const override { return "LCD behind a PCA9555 on I2C (4 x 20, HD44780)"; }

    std::vector<std::string> rows() const override { return printable(lines()); }

    // The expander, then the controller: its timing, modes and character memory.
    void saveState(std::vector<std::string>& words) const override {
        Pca9555Model::saveState(words);
        for (unsigned long long v : {poweredAt, busyUntil, roseAt}) words.push_back(std::to_string(v));
        for (int v : {int(enabled), int(lastRs), int(lastData), int(strobing), address, cgramAddress, int(cgram),
                      int(displayOn), int(cursorOn), int(blinkOn), int(increment), int(eightBit), int(twoLine)})
            words.push_back(std::to_string(v));
        words.push_back(std::to_string(taken));
        words.push_back(hexWord(ddram, sizeof ddram));
    }
    bool loadState(SavedWords& in) override {
        if (!Pca9555Model::loadState(in)) return false;
        unsigned long long times[3];
        for (auto& t : times) {
            std::string w;
            if (!in.word(w) || w.find_first_not_of("0123456789") != std::string::npos || w.size() > 19) return false;
            t = std::stoull(w);
        }
        int flags[13];
        const long high[13] = {1, 1, 0xFF, 1, 0x7F, 0x3F, 1, 1, 1, 1, 1, 1, 1};
        for (int i = 0; i < 13; ++i)
            if (!in.number(0, high[i], flags[i])) return false;
        int count = 0;
        std::vector<uint8_t> memory;
        if (!in.number(0, 0x7FFFFFFF, count) || !in.bytes(memory) || memory.size() != sizeof ddram) return false;
        poweredAt = times[0];
        busyUntil = times[1];
        roseAt = times[2];
        enabled = flags[0];
        lastRs = flags[1];
        lastData = static_cast<uint8_t>(flags[2]);
        strobing = flags[3];
        address = flags[4];
        cgramAddress = flags[5];
        cgram = flags[6];
        displayOn = flags[7];
        cursorOn = flags[8];
        blinkOn = flags[9];
        increment = flags[10];
        eightBit = flags[11];
        twoLine = flags[12];
        taken = static_cast<unsigned long>(count);
        std::copy(memory.begin(), memory.end(), ddram);
        return true;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (int base : kLineBase) out.emplace_back(reinterpret_cast<const char*>(ddram + base), kColumns);
        return out;
    }

    Lcd state() const {
        Lcd s;
        s.lines = lines();
        s.address = address;
        s.displayOn = displayOn;
        s.cursorOn = cursorOn;
        s.blinkOn = blinkOn;
        s.increment = increment;
        s.eightBit = eightBit;
        s.twoLine = twoLine;
        s.taken = taken;
        s.errors = errors;
        return s;
    }

protected:
    void changed() override {
        const uint8_t control = pins(1), data = pins(0);
        const bool enable = control & kEnable, rs = control & kRs;
        const unsigned long long now = board->now();
        if (!enabled && enable) {
            if (rs != lastRs) problem("LCD strobe: RS changed in the write that raised enable (set RS first)", control);
            strobing = true;
            roseAt = now;
        } else if (enabled && enable && strobing && (rs != lastRs || data != lastData)) {
            problem("LCD strobe: data or RS changed while enable was high", rs != lastRs ? control : data);
        } else if (enabled && !enable) {
            if (strobing && now - roseAt < kStrobeTime)
                problem("LCD strobe: enable high for " + std::to_string(now - roseAt) + " us, at least 20", control);
            take(rs, data);
            strobing = false;
        }
        enabled = enable;
        lastRs = rs;
        lastData = data;
    }

private:
    void take(bool character, uint8_t byte) {
        touched = true;
        ++taken;
        const unsigned long long now = board->now();
        char what[64];
        std::snprintf(what, sizeof what, "%s 0x%02x at %llu us", character ? "character" : "command", byte, now);
        // The first strobe after the expander's outputs come up carries command
        // 0x00, which the controller treats as doing nothing.
        if (!character && byte == 0x00) return;
        if (now < poweredAt + kPowerUpTime) return problem(std::string("LCD ") + what + ": still powering up", byte);
        if (now < busyUntil)
            return problem(std::string("LCD ") + what + ": busy until " + std::to_string(busyUntil) + " us", byte);
        if (!eightBit) return problem(std::string("LCD ") + what + ": 4-bit mode is not wired", byte);
        if (character) {
            putCharacter(byte);
            busyUntil = now + kDataTime;
        } else {
            busyUntil = now + (instruction(byte) ? kClearTime : kInstructionTime);
        }
    }

    // What the controller would drop or misread: kept for lcd().errors and
    // reported as a protocol violation.
    void problem(const std::string& why, uint8_t byte) {
        keepRecent(errors, why.compare(0, 4, "LCD ") == 0 ? why.substr(4) : why);
        violation(why, &byte, 1);
    }

    // Display memory the address counter may point at: 0x00-0x27 and
    // 0x40-0x67 with two lines, 0x00-0x4f with one.
    bool inMemory(int a) const { return twoLine ? (a <= 0x27 || (a >= 0x40 && a <= 0x67)) : a <= 0x4F; }

    void clearMemory() {
        for (auto& b : ddram) b = ' ';
    }

    // Moves the address counter one step, wrapping within the display memory
    // as the two-line controller does (0x00-0x27 and 0x40-0x67).
    void step() {
        if (!twoLine) {
            address = increment ? (address + 1) % 0x50 : (address + 0x4F) % 0x50;
            return;
        }
        // Outside display memory (after a refused set-address) the counter
        // stays within the 7 bits the controller has.
        if (increment) address = address == 0x27 ? 0x40 : address == 0x67 ? 0x00 : (address + 1) & 0x7F;
        else address = address == 0x40 ? 0x27 : address == 0x00 ? 0x67 : (address + 0x7F) & 0x7F;
    }

    void putCharacter(uint8_t byte) {
        if (cgram) {
            cgramAddress = (cgramAddress + 1) & 0x3F;  // custom characters are not shown
            return;
        }
        ddram[address] = byte;
        step();
    }

    // Returns true for the long instructions (clear, home).
    bool instruction(uint8_t b) {
        if (b & 0x80) {
            cgram = false;
            address = b & 0x7F;
            if (!inMemory(address)) {
                char rule[112];
                std::snprintf(rule, sizeof rule, "LCD set-address 0x%02x: display memory is %s", b,
                              twoLine ? "0x00-0x27 and 0x40-0x67 with two lines" : "0x00-0x4f with one line");
                violation(rule, &b, 1);
            }
        } else if (b & 0x40) {
            cgram = true;
            cgramAddress = b & 0x3F;
        } else if (b & 0x20) {
            eightBit = b & 0x10;
            twoLine = b & 0x08;
        } else if (b & 0x10) {
            if (!(b & 0x08)) {  // cursor move; a display shift is not modelled
                bool saved = increment;
                increment = b & 0x04;
                step();
                increment = saved;
            }
        } else if (b & 0x08) {
            displayOn = b & 0x04;
            cursorOn = b & 0x02;
            blinkOn = b & 0x01;
        } else if (b & 0x04) {
            increment = b & 0x02;
        } else if (b & 0x02) {
            cgram = false;
            address = 0;
            return true;
        } else if (b == 0x01) {
            clearMemory();
            cgram = false;
            address = 0;
            increment = true;
            return true;
        }
        return false;
    }

    Board* board;
    unsigned long long poweredAt;
    unsigned long long busyUntil = 0;
    bool enabled = true;  // the pins float high until the expander drives them
    bool lastRs = true;
    uint8_t lastData = 0xFF;
    bool strobing = false;  // enable rose while the model watched
    unsigned long long roseAt = 0;
    uint8_t ddram[0x80];
    int address = 0;
    int cgramAddress = 0;
    bool cgram = false;
    // Power-on state after the controller's internal reset.
    bool displayOn = false, cursorOn = false, blinkOn = false;
    bool increment = true, eightBit = true, twoLine = false;
    unsigned long taken = 0;
    std::vector<std::string> errors;
};

}  // namespace

void installLcd(Board& board) {
    Board* b = &board;
    addI2cModel(board, "lcd", [b](int) {
        auto model = std::make_shared<LcdModel>(b);
        b->addScreen(model);
        return model;
    });
}

Lcd lcd(int address, int bus) {
    Lock guard = lockBoard();
    return i2cModel<LcdModel>(i2cBusPath(bus), address, "LCD").state();
}

}  // namespace korvane_virtual
