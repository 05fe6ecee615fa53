// The TMC222 stepper motor controller: command frames in, 8-byte full-status
// replies out, and an OTP memory whose bits can only be burnt from 0 to 1.
//
// The motor reaches a new target at once (the board has no motor to wait
// for); a test sets the motion state, the switch input and the position.
#include "devices/i2c.h"

#include <algorithm>
#include <cstdio>

namespace korvane_virtual {

namespace {

const int kReplyLength = 8;
const int kOtpBytes = 8;
const int kOtpAddressByte = 2;   // holds the four address bits AD3-AD0

class Tmc222Model : public I2cChip {
public:
    // The chip's address: bits 6-5 wired, bits 4-1 from the OTP (as the
    // factory burnt them for this address), bit 0 from the module's jumper.
    explicit Tmc222Model(int address) : wired(address & 0x60), jumper(address & 1) {
        otp[kOtpAddressByte] = static_cast<uint8_t>((address >> 1) & 0x0F);
    }

    bool write(const uint8_t* data, size_t length) override {
        if (length == 0) return true;
        const std::vector<uint8_t> frame(data, data + length);
        switch (data[0]) {
            case 0x81: return simple(frame, 1);
            case 0xFC: return simple(frame, 2);
            case 0x85:  // hard stop
            case 0x8F:  // soft stop
                if (!single(frame)) return true;
                state.targetPosition = state.actualPosition;
                return true;
            case 0x86:  // reset position
                if (!single(frame)) return true;
                state.actualPosition = state.targetPosition = 0;
                return true;
            case 0x88:
                if (single(frame)) ++state.initRuns;
                return true;
            case 0x89:
                if (!framed(frame, 8)) return true;
                if (data[5] || data[6] || data[7])
                    return reject(frame, "TMC222 parameter frame: bytes 5 to 7 must be 0x00");
                state.irun = data[3] >> 4;
                state.ihold = data[3] & 0x0F;
                state.vmax = data[4] >> 4;
                state.vmin = data[4] & 0x0F;
                return true;
            case 0x8B:
                if (!framed(frame, 5)) return true;
                state.targetPosition = state.actualPosition = (data[3] << 8) | data[4];
                return true;
            case 0x90:
                if (!framed(frame, 5)) return true;
                if (data[3] >= kOtpBytes) return reject(frame, "TMC222 OTP write: the OTP byte must be 0 to 7");
                if (data[3] == kOtpAddressByte && data[4] > 0x0F)
                    return reject(frame, "TMC222 OTP write: the address byte holds four bits (0x00 to 0x0f)");
                otp[data[3]] |= data[4];  // burning sets bits; nothing clears them
                return true;
        }
        return reject(frame, "TMC222 unknown command");
    }

    bool read(uint8_t* data, size_t length) override {
        uint8_t reply[kReplyLength];
        if (length > kReplyLength)
            violation("TMC222 status read of " + std::to_string(length) + " bytes: a reply has 8", data, 0);
        if (lastStatus == 2) {
            reply[0] = static_cast<uint8_t>(address());
            reply[1] = static_cast<uint8_t>(state.actualPosition >> 8);
            reply[2] = static_cast<uint8_t>(state.actualPosition & 0xFF);
            reply[3] = static_cast<uint8_t>(state.targetPosition >> 8);
            reply[4] = static_cast<uint8_t>(state.targetPosition & 0xFF);
            reply[5] = reply[6] = 0;  // secure position: none
            reply[7] = 0xFF;
        } else {
            reply[0] = static_cast<uint8_t>(address());
            reply[1] = static_cast<uint8_t>((state.irun << 4) | state.ihold);
            reply[2] = static_cast<uint8_t>((state.vmax << 4) | state.vmin);
            reply[3] = reply[4] = 0;
            reply[5] = static_cast<uint8_t>(((state.motion & 7) << 5) | (state.switchClosed ? 0x10 : 0));
            reply[6] = reply[7] = 0xFF;
        }
        // Bytes past the reply read as an idle bus.
        for (size_t i = 0; i < length; ++i) data[i] = i < kReplyLength ? reply[i] : 0xFF;
        return true;
    }

    // A power cycle forgets everything but the OTP and the switch wiring.
    void powerUp() {
        const bool closed = state.switchClosed;
        state = Tmc222();
        state.switchClosed = closed;
        lastStatus = 1;
    }

    int address() const { return wired | ((otp[kOtpAddressByte] & 0x0F) << 1) | jumper; }

    Tmc222 snapshot() const {
        Tmc222 out = state;
        out.otpAddressBits = otp[kOtpAddressByte] & 0x0F;
        return out;
    }

    // Its wiring, OTP, last status asked and registers, kept between processes.
    void saveState(std::vector<std::string>& words) const override {
        words.push_back(hexWord(otp, sizeof otp));
        for (int v : {wired, jumper, lastStatus, state.irun, state.ihold, state.vmax, state.vmin, state.actualPosition,
                      state.targetPosition, state.motion, int(state.switchClosed), state.initRuns})
            words.push_back(std::to_string(v));
    }
    bool loadState(SavedWords& in) override {
        std::vector<uint8_t> memory;
        int v[12];
        const long high[12] = {0x60, 1, 2, 15, 15, 15, 15, 0xFFFF, 0xFFFF, 7, 1, 0x7FFFFFFF};
        if (!in.bytes(memory) || memory.size() != sizeof otp || memory[kOtpAddressByte] > 0x0F) return false;
        for (int i = 0; i < 12; ++i)
            if (!in.number(0, high[i], v[i])) return false;
        if ((v[0] & ~0x60) || v[2] == 0) return false;
        std::copy(memory.begin(), memory.end(), otp);
        wired = v[0];
        jumper = v[1];
        lastStatus = v[2];
        state.irun = v[3];
        state.ihold = v[4];
        state.vmax = v[5];
        state.vmin = v[6];
        state.actualPosition = v[7];
        state.targetPosition = v[8];
        state.motion = v[9];
        state.switchClosed = v[10];
        state.initRuns = v[11];
        return true;
    }

    Tmc222 state;

private:
    bool simple(const std::vector<uint8_t>& frame, int status) {
        if (single(frame)) lastStatus = status;
        return true;
    }
    bool single(const std::vector<uint8_t>& frame) { return framed(frame, 1); }
    bool framed(const std::vector<uint8_t>& frame, size_t length) {
        if (frame.size() != length) {
            reject(frame, "TMC222 command 0x" + hexDigits(frame[0]) + " takes " + std::to_string(length) +
                              (length == 1 ? " byte" : " bytes"));
            return false;
        }
        if (length > 1 && (frame[1] != 0xFF || frame[2] != 0xFF)) {
            reject(frame, "TMC222 command frame: bytes 1 and 2 must be 0xff");
            return false;
        }
        return true;
    }
    // The chip acknowledges every byte on the bus; what it cannot use it
    // ignores. The model writes that down for the test.
    bool reject(const std::vector<uint8_t>& frame, const std::string& why) {
        keepRecent(state.errors, why + ": " + hexBytes(frame.data(), frame.size()));
        violation(why, frame);
        return true;
    }
    static std::string hexDigits(uint8_t byte) {
        char out[4];
        std::snprintf(out, sizeof out, "%02x", byte);
        return out;
    }

    int wired;
    int jumper;
    uint8_t otp[kOtpBytes] = {};
    int lastStatus = 1;
};

Tmc222Model& chipAt(int address, int bus) {
    return i2cModel<Tmc222Model>(i2cBusPath(bus), address, "TMC222");
}

const char kModel[] = "tmc222";

// A chip the saved state put there is kept: the run goes on from there.
Tmc222Model& place(Board& board, int address, int bus) {
    return static_cast<Tmc222Model&>(*placeI2cModel(board, i2cBusPath(bus), address, kModel));  // the bus owns it
}

}  // namespace

void installTmc222(Board& board) {
    addI2cModel(board, kModel, [](int address) { return std::make_shared<Tmc222Model>(address); });
    // tmc222 <bus> <address> [position=N] [motion=N] [switch=0|1]
    board.addDirective("tmc222", "tmc222 <bus> <address> [position=0..65535] [motion=0..7] [switch=0|1]", [&board](const std::vector<std::string>& w, std::string&) {
        int bus = 0, address = 0;
        if (w.size() < 3 || !number(w[1], 0, 255, bus) || !number(w[2], 0, 0x7F, address)) return false;
        int position = -1, motion = -1, closed = -1;
        for (size_t i = 3; i < w.size(); ++i) {
            const std::string& a = w[i];
            const auto eq = a.find('=');
            const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
            const bool ok = key == "position"  ? number(value, 0, 65535, position)
                            : key == "motion" ? number(value, 0, 7, motion)
                            : key == "switch" ? number(value, 0, 1, closed)
                                              : false;
            if (!ok) return false;
        }
        // Runs while the board is built: no lookup through Board::get().
        Tmc222& s = place(board, address, bus).state;
        if (position >= 0) s.actualPosition = s.targetPosition = position;
        if (motion >= 0) s.motion = motion;
        if (closed >= 0) s.switchClosed = closed == 1;
        return true;
    });
}

void placeTmc222(int address, int bus) {
    Lock guard = lockBoard();
    place(Board::get(), address, bus);
}

Tmc222 tmc222(int address, int bus) {
    Lock guard = lockBoard();
    return chipAt(address, bus).snapshot();
}

void setTmc222Position(int position, int address, int bus) {
    Lock guard = lockBoard();
    Tmc222& s = chipAt(address, bus).state;
    s.actualPosition = s.targetPosition = position & 0xFFFF;
}

void setTmc222Motion(int motion, int address, int bus) {
    Lock guard = lockBoard();
    chipAt(address, bus).state.motion = motion & 7;
}

void setTmc222Switch(bool closed, int address, int bus) {
    Lock guard = lockBoard();
    chipAt(address, bus).state.switchClosed = closed;
}

int replugTmc222(int address, int bus) {
    Lock guard = lockBoard();
    Board& board = Board::get();
    const std::string path = i2cBusPath(bus);
    auto chip = i2cChip(path, address);
    Tmc222Model& model = chipAt(address, bus);
    const int now = model.address();
    model.powerUp();
    attachI2c(board, path, address, nullptr);
    attachI2c(board, path, now, chip, kModel);
    return now;
}

}  // namespace korvane_virtual
