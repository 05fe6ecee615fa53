// korvane_module_step against the virtual TMC222: command frames byte for
// byte, status decoding, and the OTP address dialogue on a real standard
// input and output.
#include "support/process.h"
#include "support/virtual_board.h"

#include "korvane.h"

#include "devices/i2c.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdio_ext.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using korvane_test::bytes;
using korvane_test::writes;
using korvane_virtual::Fault;
using korvane_virtual::Op;

// The seven-bit address at which the fixture places the virtual TMC222.
const int kAddress = 0x60;

class Step : public korvane_test::VirtualBoard {
protected:
    // The chip is placed and the object given its address before the trace is cleared, so the
    // tests see only their own traffic.
    void SetUp() override {
        VirtualBoard::SetUp();
        korvane_virtual::placeTmc222(kAddress);
        step.setAddress(kAddress);
        korvane_virtual::clearTrace();
    }
    korvane_module_step step;
};

// A named action on a korvane_module_step and the I2C write frames it must produce, in order.
struct FrameCase {
    const char* name;
    std::function<void(korvane_module_step&)> act;
    std::vector<Bytes> frames;
};

// Each case builds a fresh object, because several frames depend on the starting codes. The
// default frame F0 80 shows run current 15, hold 0, maximum velocity 8 and minimum 0. Byte 3 is
// irun*16 + ihold and byte 4 is vmax*16 + vmin. For example, ihold 2 and vmin 3 give F2 and 83.
// With explicit arguments (1, 17, 0, 0), 16 + 17 = 0x21. With (0x1F, 0x11, 300, 0), 0x1F0 + 0x11 =
// 0x201 keeps 0x01, and 300*16 = 0x12C0 keeps 0xC0. Positions keep their low 16 bits, so -2 gives
// FF FE.
TEST_F(Step, FramesGoOutByteForByte) {
    const FrameCase cases[] = {
        {"fresh object, hold and minimum set", [](korvane_module_step& s) { s.setIhold(2); s.setVmin(3); s.setMotorParam(); },
         {bytes({0x89, 0xFF, 0xFF, 0xF2, 0x83, 0, 0, 0})}},
        // Hold current and minimum velocity start at 0 instead of at random.
        {"fresh object, nothing set", [](korvane_module_step& s) { s.setMotorParam(); },
         {bytes({0x89, 0xFF, 0xFF, 0xF0, 0x80, 0, 0, 0})}},
        {"codes above 15 are added, not ORed", [](korvane_module_step& s) { s.setMotorParam(1, 17, 0, 0); },
         {bytes({0x89, 0xFF, 0xFF, 0x21, 0x00, 0, 0, 0})}},
        {"packing wraps modulo 256", [](korvane_module_step& s) { s.setMotorParam(0x1F, 0x11, 300, 0); },
         {bytes({0x89, 0xFF, 0xFF, 0x01, 0xC0, 0, 0, 0})}},
        {"refused setter leaves the code", [](korvane_module_step& s) { s.setIrun(16); s.setVmax(99); s.setMotorParam(); },
         {bytes({0x89, 0xFF, 0xFF, 0xF0, 0x80, 0, 0, 0})}},
        {"negative position wraps", [](korvane_module_step& s) { s.setPosition(-2); },
         {bytes({0x8B, 0xFF, 0xFF, 0xFF, 0xFE})}},
        {"position high byte first", [](korvane_module_step& s) { s.setPosition(0x1234); },
         {bytes({0x8B, 0xFF, 0xFF, 0x12, 0x34})}},
        {"position beyond 16 bits", [](korvane_module_step& s) { s.setPosition(0x12345); },
         {bytes({0x8B, 0xFF, 0xFF, 0x23, 0x45})}},
        {"single-byte commands",
         [](korvane_module_step& s) { s.getFullStatus1(); s.getFullStatus2(); s.runInit(); s.hardStop(); s.softStop(); s.resetPosition(); },
         {bytes({0x81}), bytes({0xFC}), bytes({0x88}), bytes({0x85}), bytes({0x8F}), bytes({0x86})}},
        {"drive reads the position, then wraps across 65535",
         [](korvane_module_step& s) { korvane_virtual::setTmc222Position(0xFFF6, kAddress); s.drive(20); },
         {bytes({0xFC}), bytes({0x8B, 0xFF, 0xFF, 0x00, 0x0A})}},
        {"drive with the largest step count",
         [](korvane_module_step& s) { korvane_virtual::setTmc222Position(0xFFF6, kAddress); s.drive(INT_MAX); },
         {bytes({0xFC}), bytes({0x8B, 0xFF, 0xFF, 0xFF, 0xF5})}},
    };
    // Drive first sends 0xFC to read the position and then writes the target. 0xFFF6 + 20 =
    // 0x1000A keeps 0x000A, and with INT_MAX the low 16 bits 0xFFFF added to 0xFFF6 leave 0xFFF5.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_module_step fresh;
        fresh.setAddress(kAddress);
        korvane_virtual::clearTrace();
        c.act(fresh);
        EXPECT_EQ(writes("/dev/i2c-1"), c.frames);
        EXPECT_STREQ(fresh.getErrorMessage(), "");
    }
    // Besides matching the frames, every frame must have been accepted by the virtual chip without
    // a protocol error.
    EXPECT_TRUE(korvane_virtual::tmc222(kAddress).errors.empty());
}

// The setters accept codes 0 to 15, return -1 above that, and do not wrap UINT_MAX into range.
// They only store the code, which is why no I2C traffic appears until setMotorParam() sends all
// four.
TEST_F(Step, SettersTakeCodesUpTo15) {
    using Setter = int (korvane_module_step::*)(unsigned int);
    const Setter setters[] = {&korvane_module_step::setIrun, &korvane_module_step::setIhold,
                              &korvane_module_step::setVmax, &korvane_module_step::setVmin};
    for (Setter set : setters) {
        EXPECT_EQ((step.*set)(15), 1);
        EXPECT_EQ((step.*set)(16), -1);
        EXPECT_EQ((step.*set)(UINT_MAX), -1);
    }
    EXPECT_TRUE(korvane_virtual::events().empty());  // nothing goes to the chip
    ASSERT_EQ(step.setMotorParam(), 1);
    const auto chip = korvane_virtual::tmc222(kAddress);
    EXPECT_EQ(chip.irun, 15);
    EXPECT_EQ(chip.ihold, 15);
    EXPECT_EQ(chip.vmax, 15);
    EXPECT_EQ(chip.vmin, 15);
}

// Each status getter writes the single command 0x81 and then does a separate 8-byte read. Reply
// byte 5 carries the motion in bits 7 to 5 and the switch in bit 4, so 0xB0 decodes to motion 5
// with the switch on.
TEST_F(Step, StatusIsACommandThenASeparateEightByteRead) {
    korvane_virtual::setTmc222Motion(5, kAddress);
    korvane_virtual::setTmc222Switch(true, kAddress);
    EXPECT_EQ(step.getMotionStatus(), 5);
    EXPECT_EQ(step.getSwitch(), 1);
    korvane_virtual::setTmc222Motion(0, kAddress);
    korvane_virtual::setTmc222Switch(false, kAddress);
    EXPECT_EQ(step.getMotionStatus(), 0);
    EXPECT_EQ(step.getSwitch(), 0);

    auto reads = korvane_virtual::eventsOf("read", "/dev/i2c-1");
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].reply.size(), 8u);
    EXPECT_EQ(reads[0].reply[5], 0xB0);
    EXPECT_EQ(writes("/dev/i2c-1"), std::vector<Bytes>(4, bytes({0x81})));

    // The position set through the chip reads back unchanged, and resetPosition brings it to 0.
    ASSERT_EQ(step.setPosition(0xBEEF), 1);
    EXPECT_EQ(step.getActualPosition(), 0xBEEF);
    ASSERT_EQ(step.resetPosition(), 1);
    EXPECT_EQ(step.getActualPosition(), 0);
}

// A chip that answers with a fixed reply: the bits around the decoded ones
// are the chip's other flags and must not leak into the results.
class FixedReply : public korvane_virtual::I2cChip {
public:
    // Writes are accepted and ignored, and each read gets the fixed reply, padded with zeros when
    // more bytes are asked for.
    explicit FixedReply(Bytes reply) : reply(std::move(reply)) {}
    bool write(const uint8_t*, size_t) override { return true; }
    bool read(uint8_t* data, size_t length) override {
        for (size_t i = 0; i < length; ++i) data[i] = i < reply.size() ? reply[i] : 0;
        return true;
    }
    Bytes reply;
};

// Only bits 7 to 5 and bit 4 of byte 5, and bytes 1 and 2 (high first) for the position, may
// count. For example, 0xEF gives motion 7 and switch 0, and FF F6 gives 65526.
TEST_F(Step, OnlyTheStatedReplyBitsAreDecoded) {
    struct Case {
        Bytes reply;
        int motion, sw, position;
    } cases[] = {
        {bytes({0x60, 0xF2, 0x83, 0xFF, 0xFF, 0xB0, 0xFF, 0xFF}), 5, 1, 0xF283},
        {bytes({0xFF, 0xFF, 0xF6, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF}), 0, 0, 65526},
        {bytes({0, 0, 0, 0, 0, 0xEF, 0, 0}), 7, 0, 0},
    };
    for (const auto& c : cases) {
        // Each round puts a new fixed-reply chip at the address, and the test then decodes against
        // it.
        korvane_virtual::attachI2c(korvane_virtual::Board::get(), "/dev/i2c-1", kAddress,
                                   std::make_shared<FixedReply>(c.reply));
        EXPECT_EQ(step.getMotionStatus(), c.motion);
        EXPECT_EQ(step.getSwitch(), c.sw);
        EXPECT_EQ(step.getActualPosition(), c.position);
    }
}

// Without an acknowledge, each failed command is still recorded as a write. The first is from
// getActualPosition and the second from drive's status command; no position frame and no read
// follow either.
TEST_F(Step, FailedTransfersReturnMinusOneAndNameTheTransfer) {
    // A write failure: the command goes nowhere and no read follows.
    korvane_virtual::setI2cAcknowledge(kAddress, false);
    EXPECT_EQ(step.getActualPosition(), -1);
    EXPECT_STREQ(step.getErrorMessage(), "i2c.send Error");
    EXPECT_EQ(step.drive(20), -1);
    EXPECT_TRUE(korvane_virtual::eventsOf("read").empty());
    EXPECT_EQ(writes("/dev/i2c-1").size(), 2u);  // two status commands, no position frame
    korvane_virtual::setI2cAcknowledge(kAddress, true);

    // A read failure: drive sends no position frame.
    korvane_virtual::clearTrace();
    Fault read;
    read.op = Op::Read;
    read.path = "/dev/i2c-1";
    // With the read failing, drive's 0xFC still goes out, but drive stops before writing the
    // target.
    korvane_virtual::injectFault(read);
    EXPECT_EQ(step.drive(20), -1);
    EXPECT_STREQ(step.getErrorMessage(), "i2c.receive Error");
    EXPECT_EQ(writes("/dev/i2c-1"), std::vector<Bytes>{bytes({0xFC})});

    // A short reply is no reply.
    Fault shortRead = read;
    // A read that returns 7 of the 8 bytes counts as a failure, like no reply at all.
    shortRead.shortCount = 7;
    korvane_virtual::injectFault(shortRead);
    EXPECT_EQ(step.getMotionStatus(), -1);

    // Success does not clear the text; the device keeps the detailed cause.
    EXPECT_EQ(step.hardStop(), 1);
    EXPECT_STREQ(step.getErrorMessage(), "i2c.receive Error");
}

// This test builds its board state by hand and resets it at both ends. Without an address, send
// and receive fail before any device is opened.
TEST(StepWithoutAddress, EveryCommandFailsUntilAnAddressIsSet) {
    korvane_virtual::reset();
    korvane_module_step step;
    EXPECT_EQ(step.runInit(), -1);
    EXPECT_STREQ(step.getErrorMessage(), "i2c.send Error");
    EXPECT_EQ(step.getSwitch(), -1);
    unsigned char buffer[8];
    EXPECT_EQ(step.readTMC(buffer, 8), -1);
    EXPECT_STREQ(step.getErrorMessage(), "i2c.receive Error");
    EXPECT_TRUE(korvane_virtual::eventsOf("open").empty());
    korvane_virtual::reset();
}

// ------------------------------------------------------------ the dialogue

// Points standard input at a pipe holding text and standard output at a pipe
// that is collected: the dialogue talks through the process's real streams.
class Console {
public:
    // Standard output is flushed first so earlier buffered text cannot land in the pipe. The whole
    // input is written and its write end closed before the dialogue runs, so the reader meets end
    // of input right after the text.
    explicit Console(const std::string& input) {
        std::fflush(stdout);
        savedIn = ::dup(0);
        savedOut = ::dup(1);
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
        if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
        ::close(in[1]);
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::dup2(out[1], 1);
        ::close(out[1]);
        // The read end of the output pipe is kept so finish() can collect the text after the
        // streams are restored.
        outRead = out[0];
        fresh();
    }
    // Restoring also covers a test that never called finish(), so the process's own streams always
    // come back.
    ~Console() {
        restore();
        if (outRead >= 0) ::close(outRead);
    }
    // Everything written to standard output since construction.
    std::string finish() {
        // Restoring first closes the only write end of the output pipe, which sits on descriptor
        // 1. Without that, the read loop would wait forever instead of reaching end of file.
        restore();
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(outRead, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
        return text;
    }

private:
    // Leftovers of one dialogue's input must not reach the next.
    static void fresh() {
        // __fpurge drops input still buffered from the previous pipe, and clearerr and cin.clear
        // reset the end-of-file state left by a case such as "end of input".
        __fpurge(stdin);
        std::clearerr(stdin);
        std::cin.clear();
    }
    void restore() {
        // A negative savedOut means the streams were restored already, so a destructor after
        // finish() restores nothing twice.
        if (savedOut < 0) return;
        std::fflush(stdout);
        ::dup2(savedOut, 1);
        ::dup2(savedIn, 0);
        ::close(savedOut);
        ::close(savedIn);
        savedOut = savedIn = -1;
        fresh();
    }
    int savedIn = -1, savedOut = -1, outRead = -1;
};

// The warning and question shown before the answer is read, naming the address that would actually
// be burnt.
std::string prompt(const char* address) {
    return std::string("\tIf a bit of the OTP (on time programmable) is set, it cant be undone! \n"
                       "\tIf you are sure to write the new Address (") +
           address + ") then type 'yes' in CAPITALS\n\n\t";
}

const std::string kSuccess62 = "\tNew Address was successfully set to: 0x62\n\tPlease replug the module.\n\n";
const std::string kNotYes = "\tYou didn't type 'YES'\n";
// A requested 0x63 is shown and burnt as 0x62, because the lowest address bit comes from the
// jumper.
const std::string kJumper =
    "\tThe LSB address bit is set by the jumper on the module-step\n\tThe new address will be set to: 0x62 \n";

struct DialogueCase {
    const char* name;
    int current, requested;
    std::string input;
    std::string console;
    bool otpFrame;
    int result;
};

// The OTP field is address bits 4 to 1. 0x6A gives 5 (0101) and 0x74 gives 0xA (1010), so two ones
// would have to be cleared, and that is refused. 0x60 to 0x62 burns 1. Only the exact word YES is
// accepted: leading white space is skipped and the rest of the line after it is ignored, while
// lower case, a longer word or empty input are refused.
TEST(StepDialogue, BurnNewAddressTalksOnStandardInputAndOutput) {
    const DialogueCase cases[] = {
        {"same address", 0x60, 0x60, "YES\n", "\tThe new address must be higher than the old one (0x60)!\n", false, -1},
        {"lower address", 0x60, 0x21, "YES\n", "\tThe new address must be higher than the old one (0x60)!\n", false, -1},
        {"beyond seven bits", 0x60, 0x80, "YES\n", "The biggest slave address of the TMC222 is 0x7f\n", false, -1},
        {"an OTP bit would go back to 0", 0x6A, 0x74, "YES\n",
         "\tThis address could not be set, because the '1' cant be undone!\n\told OTP AD: 0x5\n\tnew OTP AD: 0xa\n",
         false, -1},
        {"jumper bit, confirmed", 0x60, 0x63, "YES\n", kJumper + prompt("0x62") + kSuccess62, true, 1},
        {"lower case is refused", 0x60, 0x62, "yes\n", prompt("0x62") + kNotYes, false, -1},
        {"another word is refused", 0x60, 0x62, "YESS\n", prompt("0x62") + kNotYes, false, -1},
        {"end of input", 0x60, 0x62, "", prompt("0x62") + kNotYes, false, -1},
        {"white space around the word", 0x60, 0x62, "  \n\t YES please\n", prompt("0x62") + kSuccess62, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane_virtual::reset();
        korvane_virtual::placeTmc222(c.current);
        korvane_module_step step;
        step.setAddress(c.current);
        korvane_virtual::clearTrace();

        Console console(c.input);
        const int result = step.burnNewAddress(c.requested);
        const std::string shown = console.finish();

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(shown, c.console);
        const std::vector<Bytes> otp = {bytes({0x90, 0xFF, 0xFF, 0x02, 0x01})};
        // Only a confirmed dialogue sends the single OTP frame, whose last byte is the new field
        // value 1.
        EXPECT_EQ(writes("/dev/i2c-1"), c.otpFrame ? otp : std::vector<Bytes>{});
        if (c.otpFrame) {
            EXPECT_EQ(korvane_virtual::tmc222(c.current).otpAddressBits, 1);
            // The object keeps its address; the chip moves only when replugged.
            EXPECT_EQ(step.hardStop(), 1);
            EXPECT_EQ(korvane_virtual::replugTmc222(c.current), 0x62);
            EXPECT_EQ(step.hardStop(), -1);
            step.setAddress(0x62);
            EXPECT_EQ(step.hardStop(), 1);
        }
    }
    korvane_virtual::reset();
}

// The prompt is shown and YES is read, but the unacknowledged OTP frame ends the dialogue with -1,
// no success text, and no OTP bits burnt.
TEST(StepDialogue, AFailedOtpWriteEndsWithoutTheSuccessText) {
    korvane_virtual::reset();
    korvane_virtual::placeTmc222(0x60);
    korvane_module_step step;
    step.setAddress(0x60);
    korvane_virtual::setI2cAcknowledge(0x60, false);
    Console console("YES\n");
    const int result = step.burnNewAddress(0x62);
    EXPECT_EQ(console.finish(), prompt("0x62"));
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(step.getErrorMessage(), "i2c.send Error");
    EXPECT_EQ(korvane_virtual::tmc222(0x60).otpAddressBits, 0);
    korvane_virtual::reset();
}

// OTP bits only ever gain ones, whatever is burnt.
TEST(StepChip, OtpBitsCannotBeCleared) {
    korvane_virtual::reset();
    korvane_virtual::placeTmc222(0x6A);  // AD = 5
    korvane_module_step step;
    step.setAddress(0x6A);
    // Burning 0xA onto a field holding 5 ORs the bits to 0x0F. After a replug the address is 0x60
    // | 0x0F << 1 = 0x7E.
    unsigned char burn[5] = {0x90, 0xFF, 0xFF, 0x02, 0x0A};
    ASSERT_EQ(step.writeTMC(burn, 5), 1);
    EXPECT_EQ(korvane_virtual::tmc222(0x6A).otpAddressBits, 0x0F);
    EXPECT_EQ(korvane_virtual::replugTmc222(0x6A), 0x7E);
    korvane_virtual::reset();
}

// ------------------------------------------------------------ the example

TEST(StepExample, DrivesTheMotorOnTheVirtualBoard) {
    // The board's environment places a TMC222 at 0x61 on bus 1, with position 100 and the switch
    // closed, and sends the trace to a file. The log must show the motor parameter frame and the
    // target 0x012C = 300.
    const std::string trace = korvane_test::temporaryPath("stepper.trace");
    auto r = korvane_test::run({KORVANE_BINARY_DIR "/stepper_position_virtual"},
                               {"KORVANE_VIRTUAL=tmc222 1 0x61 position=100 switch=1", "KORVANE_VIRTUAL_TRACE=" + trace});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "position 100, moving to 300\nposition 300, motion 0, switch 1\n");
    const std::string log = korvane_test::readFile(trace);
    EXPECT_NE(log.find("</dev/i2c-1@0x61>, [89 ff ff c2 61 00 00 00], 8) = 8"), std::string::npos) << log;
    EXPECT_NE(log.find("[8b ff ff 01 2c], 5) = 5"), std::string::npos) << log;

    // Without the module the example says why and fails.
    r = korvane_test::run({KORVANE_BINARY_DIR "/stepper_position_virtual"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stepper: i2c.send Error\n");
}

// The dialogue as a person at a terminal meets it: a whole program, its
// standard input and output.
TEST(StepExample, ProgramsANewAddressAfterYes) {
    struct {
        const char* input;
        int status;
        std::string out, err;
        bool burnt;
    } cases[] = {
        {"YES\n", 0, kJumper + prompt("0x62") + kSuccess62, "", true},
        {"", 1, kJumper + prompt("0x62") + kNotYes, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string trace = korvane_test::temporaryPath("address.trace");
        // The program is given the current address 0x60 and the requested 0x63, so the jumper
        // message and the prompt for 0x62 come first.
        const auto r = korvane_test::run({KORVANE_BINARY_DIR "/stepper_address_virtual", "0x60", "0x63"},
                                         {"KORVANE_VIRTUAL=tmc222 1 0x60", "KORVANE_VIRTUAL_TRACE=" + trace}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // Whether the address was burnt is judged only by the OTP frame appearing in the trace.
        const bool burnt = korvane_test::readFile(trace).find("[90 ff ff 02 01], 5) = 5") != std::string::npos;
        EXPECT_EQ(burnt, c.burnt);
    }
}

}  // namespace
