// The 4 x 20 character display that takes framed bytes on chip select 11.
//
// Frame: a start byte 11111 R/W RS 0, then two transfer bytes per data byte,
// each carrying four data bits least significant bit first in its upper half.
// The controller keeps an extended-instruction flag (RE) and an instruction-
// table flag (IS) like the SSD1803 family; after the ROM-select instruction
// (0x72 with RE set) the next data byte selects the character ROM instead of
// going to the display memory.
#include "devices/spidev.h"

#include <algorithm>

#include <cstdio>

namespace korvane_virtual {

namespace {

const int kLines = 4;
const int kColumns = 20;

class FramedDisplayModel : public SpiPeripheral, public Screen {
public:
    FramedDisplayModel() { clear(); }

    std::string title() const override { return "display on /dev/spidev0.11 (4 x 20, framed)"; }

    std::vector<std::string> rows() const override { return printable(lines()); }

    std::vector<std::string> lines() const {
        // In four-line mode lines start every 0x20; in two-line mode at 0x00 and 0x40.
        static const int four[kLines] = {0x00, 0x20, 0x40, 0x60};
        static const int two[kLines] = {0x00, 0x40, -1, -1};
        std::vector<std::string> out;
        for (int l = 0; l < kLines; ++l) {
            int base = fourLines ? four[l] : two[l];
            std::string line(kColumns, ' ');
            if (base >= 0)
                for (int c = 0; c < kColumns; ++c) line[c] = static_cast<char>(ddram[base + c]);
            out.push_back(line);
        }
        return out;
    }

    void message(const std::vector<SpiTransfer>& transfers) override {
        const std::vector<uint8_t> frame = transmitted(transfers);
        touched = true;
        // A selection without clocks: noted, but the controller sees nothing.
        if (frame.empty()) return keepRecent(errors, std::string("empty frame: []"));
        if ((frame[0] & 0xF9) != 0xF8) return reject(frame, "bad start byte");
        if (frame.size() % 2 == 0) return reject(frame, "odd number of transfer bytes");
        for (size_t i = 1; i < frame.size(); ++i)
            if (frame[i] & 0x0F) return reject(frame, "transfer byte with low bits set");
        bool read = frame[0] & 0x04;
        bool data = frame[0] & 0x02;
        if (read) return reject(frame, "read frame (not wired for reading)");
        for (size_t i = 1; i + 1 < frame.size(); i += 2) {
            uint8_t byte = static_cast<uint8_t>(reversedNibble(frame[i] >> 4) | (reversedNibble(frame[i + 1] >> 4) << 4));
            if (data) character(byte);
            else instruction(byte);
        }
    }

    FramedDisplay state() const {
        FramedDisplay s;
        s.lines = lines();
        s.address = address;
        s.initialised = romSelected && fourLines && displayOn;
        s.errors = errors;
        return s;
    }

private:
    static uint8_t reversedNibble(unsigned v) {
        return static_cast<uint8_t>(((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) | ((v & 8) >> 3));
    }

    void reject(const std::vector<uint8_t>& frame, const char* why) {
        keepRecent(errors, std::string(why) + ": " + hexBytes(frame.data(), frame.size()));
        violation(std::string("display frame: ") + why, frame);
    }

    void clear() {
        for (auto& b : ddram) b = ' ';
        address = 0;
        increment = true;
    }

    void character(uint8_t c) {
        if (romSelectPending) {
            romSelectPending = false;
            romSelected = true;
            return;
        }
        ddram[address] = c;
        address = (address + (increment ? 1 : 0x7F)) & 0x7F;
    }

    void instruction(uint8_t b) {
        romSelectPending = false;
        if (b & 0x80) {
            if (!re) address = b & 0x7F;
        } else if (b & 0x40) {
            if (re && b == 0x72) romSelectPending = true;
        } else if (b & 0x20) {
            // Function set: RE is bit 1; with RE clear, IS is bit 0.
            re = b & 0x02;
            if (!re) is = b & 0x01;
        } else if (b & 0x10) {
            if (!re && !is && (b & 0x08) == 0)  // cursor shift
                address = (address + ((b & 0x04) ? 1 : 0x7F)) & 0x7F;
        } else if (b & 0x08) {
            if (re) fourLines = b & 0x01;  // extended function set, NW bit
            else displayOn = b & 0x04;
        } else if (b & 0x04) {
            if (!re) increment = b & 0x02;
        } else if (b & 0x02) {
            if (!re) address = 0;
        } else if (b == 0x01) {
            clear();
        }
    }

public:
    // Its memory and modes, kept between processes.
    void saveState(std::vector<std::vector<std::string>>& records) const {
        std::vector<std::string> words{hexWord(ddram, sizeof ddram), std::to_string(address)};
        for (bool flag : {increment, re, is, fourLines, displayOn, romSelectPending, romSelected})
            words.push_back(flag ? "1" : "0");
        records.push_back(words);
    }
    bool loadState(const std::vector<std::string>& w) {
        SavedWords in(w);
        std::vector<uint8_t> memory;
        int a = 0, flags[7];
        if (!in.bytes(memory) || memory.size() != sizeof ddram || !in.number(0, 0x7F, a)) return false;
        for (int& flag : flags)
            if (!in.number(0, 1, flag)) return false;
        if (!in.done()) return false;
        std::copy(memory.begin(), memory.end(), ddram);
        address = a;
        increment = flags[0];
        re = flags[1];
        is = flags[2];
        fourLines = flags[3];
        displayOn = flags[4];
        romSelectPending = flags[5];
        romSelected = flags[6];
        return true;
    }

private:
    uint8_t ddram[0x80];
    int address = 0;
    bool increment = true;
    bool re = false;
    bool is = false;
    bool fourLines = false;
    bool displayOn = false;
    bool romSelectPending = false;
    bool romSelected = false;
    std::vector<std::string> errors;
};

FramedDisplayModel* display = nullptr;  // owned by the board

}  // namespace

void installFramedDisplay(Board& board) {
    auto model = std::make_shared<FramedDisplayModel>();
    display = model.get();
    attachSpi(11, model);
    board.addScreen(model);
    FramedDisplayModel* kept = model.get();
    board.addState("framed-display", [kept](std::vector<std::vector<std::string>>& records) { kept->saveState(records); },
                   [kept](const std::vector<std::string>& w, std::string&) { return kept->loadState(w); });
}

FramedDisplay framedDisplay() {
    Lock guard = lockBoard();
    return display->state();
}

}  // namespace korvane_virtual
