// TMC222 stepper motor controller: command frames out, 8-byte status replies in.
#include "korvane.h"

#include "failure.h"

#include <cstdio>
#include <iostream>

namespace {

const unsigned char kFullStatus1 = 0x81;
const unsigned char kFullStatus2 = 0xFC;
const unsigned char kRunInit = 0x88;
const unsigned char kHardStop = 0x85;
const unsigned char kSoftStop = 0x8F;
const unsigned char kResetPosition = 0x86;
const unsigned char kSetMotorParam = 0x89;
const unsigned char kSetPosition = 0x8B;
const unsigned char kSetOtpParam = 0x90;
const unsigned char kOtpAddressByte = 0x02;

const int kStatusLength = 8;
constexpr unsigned int kLargestCode = korvane_limitOf(korvane_rule::stepperCode).max;

const char* const kSendError = "i2c.send Error";
const char* const kReceiveError = "i2c.receive Error";

// Run (or maximum) code in the high nibble plus hold (or minimum) code: an
// addition modulo 256, so unchecked larger values carry as the chip would
// receive them.
unsigned char packed(unsigned int high, unsigned int low) {
    return static_cast<unsigned char>(((high & 0xFF) * 16 + (low & 0xFF)) & 0xFF);
}

std::string codeCause(const char* name, unsigned int value) {
    return std::string(name) + " " + std::to_string(value) + " is above 15";
}

// The four address bits that live in the chip's OTP memory (bits 4-1).
int otpBits(int address) { return (address & 0x1E) >> 1; }

}  // namespace

// The module's own steps, kept out of the public header.
class korvane_module_step_steps {
public:
    explicit korvane_module_step_steps(korvane_module_step& stepper) : stepper(stepper) {}

    int deviceFailure(const char* text) {
        return stepper.status.failFrom(text, stepper.i2c.getErrorNumber(), stepper.i2c.getErrorCause());
    }

    // The module's texts name failed transfers only: a refusal keeps the last one.
    int refused(const std::string& cause) { return stepper.status.refuse(stepper.status.text(), cause); }

    int setCode(unsigned int& member, const char* name, unsigned int value) {
        if (value > kLargestCode) return refused(codeCause(name, value));
        member = value;
        return 1;
    }

    int command(unsigned char code) { return stepper.i2c.send(code) < 0 ? deviceFailure(kSendError) : 1; }

    // The status command and the reply are two separate transfers.
    int fullStatus(unsigned char request, unsigned char* reply) {
        if (command(request) < 0) return -1;
        return stepper.readTMC(reply, kStatusLength);
    }

private:
    korvane_module_step& stepper;
};

// ihold and vmin start at 0 so that a parameter frame sent before their
// setters ran carries defined values.
korvane_module_step::korvane_module_step() : irun(15), ihold(0), vmax(8), vmin(0) {}

const char* korvane_module_step::getErrorMessage() { return status.text(); }

int korvane_module_step::getErrorNumber() { return status.number(); }

const char* korvane_module_step::getErrorCause() { return status.cause(); }

void korvane_module_step::setAddress(int address) { i2c.setAddress(address); }

void korvane_module_step::setDevicefile(std::string devicefile) { i2c.setDevicefile(devicefile); }

int korvane_module_step::setIrun(unsigned int value) {
    return korvane_module_step_steps(*this).setCode(irun, "irun", value);
}

int korvane_module_step::setIhold(unsigned int value) {
    return korvane_module_step_steps(*this).setCode(ihold, "ihold", value);
}

int korvane_module_step::setVmax(unsigned int value) {
    return korvane_module_step_steps(*this).setCode(vmax, "vmax", value);
}

int korvane_module_step::setVmin(unsigned int value) {
    return korvane_module_step_steps(*this).setCode(vmin, "vmin", value);
}


int korvane_module_step::writeTMC(unsigned char* data, int length) {
    return i2c.send(data, length) < 0 ? korvane_module_step_steps(*this).deviceFailure(kSendError) : 1;
}

int korvane_module_step::readTMC(unsigned char* data, int length) {
    return i2c.receive(data, length) < 0 ? korvane_module_step_steps(*this).deviceFailure(kReceiveError) : 1;
}

int korvane_module_step::getFullStatus1() { return korvane_module_step_steps(*this).command(kFullStatus1); }
int korvane_module_step::getFullStatus2() { return korvane_module_step_steps(*this).command(kFullStatus2); }
int korvane_module_step::runInit() { return korvane_module_step_steps(*this).command(kRunInit); }
int korvane_module_step::hardStop() { return korvane_module_step_steps(*this).command(kHardStop); }
int korvane_module_step::softStop() { return korvane_module_step_steps(*this).command(kSoftStop); }
int korvane_module_step::resetPosition() { return korvane_module_step_steps(*this).command(kResetPosition); }

int korvane_module_step::setMotorParam() {
    unsigned char frame[8] = {kSetMotorParam, 0xFF, 0xFF, packed(irun, ihold), packed(vmax, vmin), 0x00, 0x00, 0x00};
    return writeTMC(frame, sizeof frame);
}

int korvane_module_step::setMotorParam(unsigned int irun, unsigned int ihold, unsigned int vmax,
                                       unsigned int vmin) {
    this->irun = irun;
    this->ihold = ihold;
    this->vmax = vmax;
    this->vmin = vmin;
    return setMotorParam();
}

int korvane_module_step::setPosition(int position) {
    // Only the two low bytes travel: the position wraps modulo 65536.
    const unsigned int bits = static_cast<unsigned int>(position);
    unsigned char frame[5] = {kSetPosition, 0xFF, 0xFF, static_cast<unsigned char>((bits >> 8) & 0xFF),
                              static_cast<unsigned char>(bits & 0xFF)};
    return writeTMC(frame, sizeof frame);
}

int korvane_module_step::getMotionStatus() {
    unsigned char reply[kStatusLength] = {};
    if (korvane_module_step_steps(*this).fullStatus(kFullStatus1, reply) < 0) return -1;
    return reply[5] >> 5;
}

int korvane_module_step::getSwitch() {
    unsigned char reply[kStatusLength] = {};
    if (korvane_module_step_steps(*this).fullStatus(kFullStatus1, reply) < 0) return -1;
    return (reply[5] & 0x10) ? 1 : 0;
}

int korvane_module_step::getActualPosition() {
    unsigned char reply[kStatusLength] = {};
    if (korvane_module_step_steps(*this).fullStatus(kFullStatus2, reply) < 0) return -1;
    return reply[1] * 256 + reply[2];
}

int korvane_module_step::drive(int steps) {
    const int position = getActualPosition();
    if (position < 0) return -1;
    // Summed in unsigned arithmetic: any steps value wraps like the frame
    // does instead of overflowing.
    const unsigned int target = (static_cast<unsigned int>(position) + static_cast<unsigned int>(steps)) & 0xFFFF;
    return setPosition(static_cast<int>(target));
}

int korvane_module_step::burnNewAddress(int address) {
    korvane_module_step_steps steps(*this);
    const int old = i2c.getAddress();
    std::string answer = "NO!";

    if (address <= old) {
        std::printf("\tThe new address must be higher than the old one (0x%x)!\n", static_cast<unsigned>(old));
        return steps.refused("new address " + korvane_failures::address(address) + " is not above the old one " +
                             korvane_failures::address(old));
    }
    if (address > 0x7F) {
        std::puts("The biggest slave address of the TMC222 is 0x7f");
        return steps.refused("new address " + korvane_failures::address(address) + " is above 0x7f");
    }
    const int oldAD = otpBits(old);
    const int newAD = otpBits(address);
    // A burnt OTP bit cannot return to 0.
    if (oldAD & ~newAD) {
        std::printf("\tThis address could not be set, because the '1' cant be undone!\n"
                    "\told OTP AD: 0x%x\n\tnew OTP AD: 0x%x\n",
                    static_cast<unsigned>(oldAD), static_cast<unsigned>(newAD));
        return steps.refused("new address " + korvane_failures::address(address) + " would clear OTP address bits " +
                             korvane_failures::address(oldAD & ~newAD) + " that are burnt");
    }
    if (address & 1) {
        std::puts("\tThe LSB address bit is set by the jumper on the module-step");
        address -= 1;
        std::printf("\tThe new address will be set to: 0x%x \n", static_cast<unsigned>(address));
    }
    std::printf("\tIf a bit of the OTP (on time programmable) is set, it cant be undone! \n"
                "\tIf you are sure to write the new Address (0x%x) then type 'yes' in CAPITALS\n\n\t",
                static_cast<unsigned>(address));
    // The prompt has no line end: show it before waiting for the answer.
    std::fflush(stdout);

    std::string word;
    if (std::cin >> word) {
        answer = word;
    } else {
        // End of input (or an unreadable stream): keep "NO!", and let a later
        // dialogue try standard input again.
        std::cin.clear();
    }
    if (answer != "YES") {
        std::puts("\tYou didn't type 'YES'");
        return steps.refused("new address " + korvane_failures::address(address) + " not confirmed with YES");
    }

    unsigned char frame[5] = {kSetOtpParam, 0xFF, 0xFF, kOtpAddressByte, static_cast<unsigned char>(newAD)};
    if (writeTMC(frame, sizeof frame) < 0) return -1;
    std::printf("\tNew Address was successfully set to: 0x%x\n\tPlease replug the module.\n\n",
                static_cast<unsigned>(address));
    return 1;
}
