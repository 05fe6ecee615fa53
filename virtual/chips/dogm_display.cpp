// The 2 x 16 dogm display: plain bytes on SPI, its RS line on a GPIO pin.
//
// The controller (ST7036 family) reads RS when a message comes: low makes the
// bytes instructions, high makes them character codes. It keeps 40 positions
// of character memory per line (line 1 at 0x00, line 2 at 0x40) and shows 16
// of them from the display shift on. Instructions 0x10-0x1F and 0x40-0x7F
// mean different things in instruction table 0 (shift, character generator
// address) and table 1 (bias, power and contrast, follower), chosen by the IS
// bit of the function set.
#include "devices/gpio.h"
#include "devices/spidev.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace korvane_virtual {

namespace {

const int kColumns = 16;
const int kLineMemory = 40;
const uint8_t kLine2 = 0x40;

class DogmDisplayModel : public SpiPeripheral, public Screen {
public:
    DogmDisplayModel(int cs, int rsPin) : cs(cs), rsPin(rsPin) {
        for (auto& b : ddram) b = ' ';
    }

    std::string title() const override {
        return "display on /dev/spidev0." + std::to_string(cs) + " (2 x 16, RS on gpio" +
               std::to_string(rsPin) + (displayOn ? ")" : ", display off)");
    }

    std::vector<std::string> rows() const override {
        std::vector<std::string> out;
        for (const auto& line : lines()) out.push_back(printable(line));
        return out;
    }

    void message(const std::vector<SpiTransfer>& transfers) override {
        const std::vector<uint8_t> bytes = transmitted(transfers);
        touched = true;
        if (bytes.empty()) return;
        int rs = gpioOutput(rsPin);
        if (rs < 0) {
            // A floating RS line: the controller sees whatever it sees; low here.
            const std::string why = "RS (gpio" + std::to_string(rsPin) + ") not driven";
            keepRecent(errors, why + ": " + hexBytes(bytes.data(), bytes.size()));
            violation("2 x 16 display: " + why + ", the controller cannot tell commands from characters", bytes);
            rs = 0;
        }
        for (uint8_t b : bytes) {
            if (rs) character(b);
            else instruction(b);
        }
    }

    DogmDisplay state() const {
        DogmDisplay s;
        s.lines = lines();
        for (int base : {0, int(kLine2)})
            s.memory.push_back(std::string(reinterpret_cast<const char*>(ddram) + base, kLineMemory));
        s.address = address;
        s.cursorLine = address >= kLine2 ? 2 : 1;
        s.cursorColumn = address & 0x3F;
        s.shift = shift;
        s.displayOn = displayOn;
        s.cursorOn = cursorOn;
        s.blinkOn = blinkOn;
        s.contrast = contrast;
        s.initialised = twoLines && boosterOn && followerOn;
        s.errors = errors;
        return s;
    }

    int rs() const { return rsPin; }

    // Its memory and modes, kept between processes, after its place.
    void saveState(std::vector<std::string>& words) const {
        words.push_back(hexWord(ddram, sizeof ddram));
        for (int v : {address, cgramAddress, int(toCgram), int(increment), int(shiftOnWrite), shift, int(twoLines),
                      int(table1), int(displayOn), int(cursorOn), int(blinkOn), int(boosterOn), int(followerOn), contrast})
            words.push_back(std::to_string(v));
    }
    bool loadState(SavedWords& in) {
        std::vector<uint8_t> memory;
        int v[14];
        const long high[14] = {0x7F, 0x3F, 1, 1, 1, kLineMemory - 1, 1, 1, 1, 1, 1, 1, 1, 0x3F};
        if (!in.bytes(memory) || memory.size() != sizeof ddram) return false;
        for (int i = 0; i < 14; ++i)
            if (!in.number(0, high[i], v[i])) return false;
        // The counter is always on a line (see instruction()).
        if ((v[0] & 0x3F) >= kLineMemory || !in.done()) return false;
        std::copy(memory.begin(), memory.end(), ddram);
        address = v[0];
        cgramAddress = v[1];
        toCgram = v[2];
        increment = v[3];
        shiftOnWrite = v[4];
        shift = v[5];
        twoLines = v[6];
        table1 = v[7];
        displayOn = v[8];
        cursorOn = v[9];
        blinkOn = v[10];
        boosterOn = v[11];
        followerOn = v[12];
        contrast = v[13];
        return true;
    }

private:
    // The 16 positions each line shows: shifted right by n, position c shows
    // memory position c - n.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (int base : {0, int(kLine2)}) {
            std::string line(kColumns, ' ');
            for (int c = 0; c < kColumns; ++c)
                line[c] = static_cast<char>(ddram[base + (c - shift + kLineMemory) % kLineMemory]);
            out.push_back(line);
        }
        return out;
    }

    // The address counter runs from the end of line 1 to the start of line 2
    // and from the end of line 2 back to the start.
    static int next(int a, bool up) {
        if (up) return a == kLineMemory - 1 ? kLine2 : a == kLine2 + kLineMemory - 1 ? 0 : (a + 1) & 0x7F;
        return a == 0 ? kLine2 + kLineMemory - 1 : a == kLine2 ? kLineMemory - 1 : (a - 1) & 0x7F;
    }

    void shiftDisplay(bool right) { shift = (shift + (right ? 1 : kLineMemory - 1)) % kLineMemory; }

    void character(uint8_t c) {
        if (toCgram) {
            cgramAddress = (cgramAddress + 1) & 0x3F;  // glyph rows are not shown here
            return;
        }
        ddram[address] = c;
        address = next(address, increment);
        if (shiftOnWrite) shiftDisplay(!increment);
    }

    void instruction(uint8_t b) {
        if (b & 0x80) {
            // Refused whole: the counter stays on a line, so the cursor is
            // always a position of one.
            if ((b & 0x3F) >= kLineMemory) {
                char why[48];
                std::snprintf(why, sizeof why, "address 0x%02x is on no line", b & 0x7F);
                keepRecent(errors, std::string(why));
                violation(std::string("2 x 16 display: set-") + why, &b, 1);
                return;
            }
            address = b & 0x7F;
            toCgram = false;
        } else if (b & 0x40) {
            if (!table1) {
                cgramAddress = b & 0x3F;
                toCgram = true;
            } else if ((b & 0x30) == 0x10) {  // power, icon, contrast bits 5-4
                boosterOn = b & 0x04;
                contrast = (contrast & 0x0F) | ((b & 0x03) << 4);
            } else if ((b & 0x30) == 0x20) {  // follower control
                followerOn = b & 0x08;
            } else if ((b & 0x30) == 0x30) {  // contrast bits 3-0
                contrast = (contrast & 0x30) | (b & 0x0F);
            }  // 0x40-0x4F: icon address, no icons here
        } else if (b & 0x20) {
            twoLines = b & 0x08;
            table1 = b & 0x01;
        } else if (b & 0x10) {
            if (table1) return;  // bias set: no visible effect
            if (b & 0x08) shiftDisplay(b & 0x04);
            else address = next(address, b & 0x04);
        } else if (b & 0x08) {
            displayOn = b & 0x04;
            cursorOn = b & 0x02;
            blinkOn = b & 0x01;
        } else if (b & 0x04) {
            increment = b & 0x02;
            shiftOnWrite = b & 0x01;
        } else if (b & 0x02) {
            address = 0;
            shift = 0;
            toCgram = false;
        } else if (b == 0x01) {
            for (auto& c : ddram) c = ' ';
            address = 0;
            shift = 0;
            increment = true;
            toCgram = false;
        }
    }

    int cs;
    int rsPin;
    uint8_t ddram[0x80];
    int address = 0;
    int cgramAddress = 0;
    bool toCgram = false;
    bool increment = true;
    bool shiftOnWrite = false;
    int shift = 0;
    // Power-on: one line, table 0, display off, booster and follower off.
    bool twoLines = false;
    bool table1 = false;
    bool displayOn = false;
    bool cursorOn = false;
    bool blinkOn = false;
    bool boosterOn = false;
    bool followerOn = false;
    int contrast = 0;
    std::vector<std::string> errors;
};

struct DogmDisplays {
    std::map<int, DogmDisplayModel*> byCs;  // the models live in the SPI bus and the screens
    std::set<int> restored;                 // placed by a saved state, not yet named again
};

DogmDisplays* displays = nullptr;  // owned by the board

// Placing a display where the saved state put the same one keeps it: the
// run goes on from where the last one left it.
DogmDisplayModel* attach(Board& board, int cs, int rsPin) {
    auto found = displays->byCs.find(cs);
    if (displays->restored.erase(cs) && found != displays->byCs.end() && found->second->rs() == rsPin)
        return found->second;
    auto model = std::make_shared<DogmDisplayModel>(cs, rsPin);
    displays->byCs[cs] = model.get();
    attachSpi(cs, model);
    board.addScreen(model);
    return model.get();
}

}  // namespace

void installDogmDisplay(Board& board) {
    displays = board.keep(std::make_shared<DogmDisplays>()).get();
    // dogm <cs> <rs pin> <the display's words>
    board.addState("dogm", [](std::vector<std::vector<std::string>>& records) {
        for (const auto& d : displays->byCs) {
            std::vector<std::string> words{std::to_string(d.first), std::to_string(d.second->rs())};
            d.second->saveState(words);
            records.push_back(words);
        }
    }, [&board](const std::vector<std::string>& w, std::string&) {
        int cs = 0, rsPin = 0;
        SavedWords in(w);
        if (!in.number(0, 99999, cs) || !in.number(0, 99999, rsPin)) return false;
        displays->restored.erase(cs);
        DogmDisplayModel* model = attach(board, cs, rsPin);
        displays->restored.insert(cs);
        return model->loadState(in);
    });
    // dogm <cs> [rs=<pin>]
    board.addDirective("dogm", "dogm <cs> [rs=<pin>]", [&board](const std::vector<std::string>& w, std::string&) {
        auto digits = [](const std::string& s) {
            return !s.empty() && s.size() < 6 && s.find_first_not_of("0123456789") == std::string::npos;
        };
        const bool rsGiven = w.size() == 3 && w[2].compare(0, 3, "rs=") == 0 && digits(w[2].substr(3));
        if ((w.size() != 2 && !rsGiven) || !digits(w[1])) return false;
        attach(board, std::atoi(w[1].c_str()), rsGiven ? std::atoi(w[2].c_str() + 3) : 14);
        return true;
    });
}

void attachDogmDisplay(int cs, int rsPin) {
    Lock guard = lockBoard();
    attach(Board::get(), cs, rsPin);
}

DogmDisplay dogmDisplay(int cs) {
    Lock guard = lockBoard();
    auto it = displays->byCs.find(cs);
    if (it == displays->byCs.end())
        throw std::out_of_range("no 2 x 16 display on chip select " + std::to_string(cs));
    return it->second->state();
}

}  // namespace korvane_virtual
