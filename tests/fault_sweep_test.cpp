// Fault sweep: every public operation of every hardware class, on the virtual
// board, with one fault at the k-th system call for every k, of each kind:
// EIO and EINTR on any call, ENOENT on an open, a short read, a short write.
// Each run checks that a failed call is reported (where the class reports
// anything), that no descriptor is left behind, and that the same object
// works again once the faults stop. Under the sanitizer build, any report
// fails the run too.
#include "korvane.h"
#include "support/process.h"
#include "support/virtual_board.h"

#include <cctype>
#include <cstdio>
#include <linux/spi/spidev.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using korvane_virtual::Event;
using korvane_virtual::Fault;
using korvane_virtual::Op;

// What one operation gave: -1 when it reported a failure (by its result, its
// flag or a thrown code), else its result.
using Operation = std::function<int()>;

// A failed call that the operation does not report by design, each with its
// reason. The sweep checks that these stay unreported, so a change shows.
struct Unreported {
    const char* why;
    std::function<bool(const std::vector<Event>&, size_t failed)> matches;
};

struct Case {
    const char* name;
    std::function<void()> board;          // board set-up before the object is built
    std::function<Operation()> prepare;   // builds the object, returns the operation
    std::vector<Unreported> unreported = {};
};

template <class T, class... Args>
std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

// A failed ioctl shows its request as a number: the node never saw it.
bool isSpiMessage(const Event& e) {
    char number[24];
    std::snprintf(number, sizeof number, "0x%lx", static_cast<unsigned long>(SPI_IOC_MESSAGE(1)));
    return e.call == "ioctl" && e.path.compare(0, 11, "/dev/spidev") == 0 &&
           (e.request.compare(0, 11, "SPI_IOC_MES") == 0 || e.request == number);
}

// The failed call is the n-th SPI message (0-based) of the operation.
std::function<bool(const std::vector<Event>&, size_t)> spiMessage(int n) {
    return [n](const std::vector<Event>& events, size_t failed) {
        if (!isSpiMessage(events[failed])) return false;
        int before = 0;
        for (size_t i = 0; i < failed; ++i) before += isSpiMessage(events[i]);
        return before == n;
    };
}

std::function<bool(const std::vector<Event>&, size_t)> call(const std::string& name, const std::string& path = "") {
    return [name, path](const std::vector<Event>& events, size_t failed) {
        return events[failed].call == name && (path.empty() || events[failed].path == path);
    };
}

const auto anyCall = [](const std::vector<Event>&, size_t) { return true; };

// The failed call (an open, or binding the I2C slave) of a device that a
// later open of the same path opened after all.
bool openedLater(const std::vector<Event>& events, size_t failed) {
    const Event& f = events[failed];
    if (f.call != "open" && !(f.call == "ioctl" && f.path.compare(0, 8, "/dev/i2c") == 0)) return false;
    for (size_t i = failed + 1; i < events.size(); ++i)
        if (events[i].call == "open" && events[i].path == f.path && events[i].result >= 0) return true;
    return false;
}

char hi[] = "Hi";

const Unreported kPwmReportsNothing = {"PWM: the class has no result, flag or text", anyCall};
const Unreported kAdcReadSide = {"on-chip ADC: a word that cannot be read parses as 0, unreported",
                                 call("read_word", "/dev/lpc313x_adc")};
// (A speed that cannot be set, the other warning, comes from cfsetispeed or
// cfsetospeed: no board calls, so no fault here reaches it.)
const Unreported kSerialSettingsWarning = {"serial: settings that cannot be applied are a printed warning",
                                           call("tcsetattr")};
const Unreported kSpiOpenRetried = {"SPI: a failed open is tried once more after loading the driver", openedLater};
const Unreported kModuleSetAddress = {
    "module setAddress returns nothing: a failed reopen shows at the next transfer, which opens the device again",
    openedLater};
const Unreported kDogmHomeResult = {"dogm print at a column: the return-home result is not looked at", spiMessage(0)};
const Unreported kDogmOffsetResult = {"dogm print at a line 2 or a column: the address result is not looked at",
                                      spiMessage(1)};
// For every case: on Linux a close releases the descriptor even when it
// reports an error, so nothing is lost and a class closing an old device has
// nothing to report.
const Unreported kCloseStillReleases = {"a failed close still releases the descriptor", call("close")};
const Unreported kDogmRsPin = {"dogm setRsPin: returns 1 whatever the export gave (init() exports it again)",
                               anyCall};

std::vector<Case> cases() {
    using namespace korvane_virtual;
    auto dogmBoard = [] { attachDogmDisplay(11, 14); };
    auto lcdBoard = [] { placeI2cChip(0x20, "lcd"); };
    auto relayBoard = [] { placeI2cChip(0x20, "relay"); };
    auto stepBoard = [] { placeTmc222(0x61); };
    auto none = [] {};
    // A DAC operation that returns nothing: fail() tells.
    auto dacWrite = [](std::function<void(korvane_module_dac&)> f) {
        return [f] {
            auto d = make<korvane_module_dac>();
            return Operation([d, f] {
                f(*d);
                return d->fail() ? -1 : 1;
            });
        };
    };
    // A stepper module bound to the TMC222 the board has at 0x61.
    auto stepper = [](std::function<int(korvane_module_step&)> f) {
        return [f] {
            auto s = make<korvane_module_step>();
            s->setAddress(0x61);
            return Operation([s, f] { return f(*s); });
        };
    };
    auto serialBoard = [] { serialTerminal(); };  // the board's side of the pty, opened once
    std::vector<Case> out = {
        // SPI device
        {"spi setCS", none, [] { auto s = make<korvane_spi>(); return [s] { return s->setCS(11); }; },
         {kSpiOpenRetried}},
        {"spi setMode", none, [] { auto s = make<korvane_spi>(); return [s] { return s->setMode(1); }; }},
        {"spi getMode", none, [] { auto s = make<korvane_spi>(); return [s] { return s->getMode(); }; }},
        {"spi setLSB", none, [] { auto s = make<korvane_spi>(); return [s] { return s->setLSB(0); }; }},
        {"spi getLSB", none, [] { auto s = make<korvane_spi>(); return [s] { return s->getLSB(); }; }},
        {"spi setLength", none, [] { auto s = make<korvane_spi>(); return [s] { return s->setLength(8); }; }},
        {"spi getLength", none, [] { auto s = make<korvane_spi>(); return [s] { return s->getLength(); }; }},
        {"spi setSpeed", none, [] { auto s = make<korvane_spi>(); return [s] { return s->setSpeed(100000); }; }},
        {"spi getSpeed", none, [] { auto s = make<korvane_spi>(); return [s] { return s->getSpeed(); }; }},
        {"spi receive", none, [] {
             auto s = make<korvane_spi>();
             return [s] {
                 char b[4];
                 return s->receive(b, sizeof b);
             };
         }},
        {"spi send", none, [] {
             auto s = make<korvane_spi>();
             return [s] {
                 unsigned char f[] = {0xF8, 0x80, 0x00};
                 return s->send(f, sizeof f);
             };
         }},
        {"spi message", none, [] {
             auto s = make<korvane_spi>();
             return [s] {
                 unsigned char cmd[] = {0x9F}, id[3];
                 return s->message(cmd, 1, id, sizeof id);
             };
         }},
        // GPIO pins
        {"gpio pinMode", none, [] { auto g = make<korvane_gpio>(); return [g] { return g->pinMode(15, "out"); }; }},
        {"gpio digitalWrite", none, [] {
             auto g = make<korvane_gpio>();
             g->pinMode(15, "out");
             return [g] { return g->digitalWrite(15, 1); };
         }},
        {"gpio digitalRead", none, [] {
             auto g = make<korvane_gpio>();
             g->pinMode(16, "in");
             return [g] { return g->digitalRead(16); };
         }},
        {"gpio unexport", none, [] {
             auto g = make<korvane_gpio>();
             g->pinMode(15, "out");
             return [g] { return g->unexport(15); };
         }},
        // I2C device
        {"i2c setAddress", none, [] { auto d = make<korvane_i2c>(0x48); return [d] { return d->setAddress(0x4F) < 0 ? -1 : 1; }; }},
        {"i2c setDevicefile", none, [] {
             auto d = make<korvane_i2c>(0x4F);
             return [d] { return d->setDevicefile("/dev/i2c-1") < 0 ? -1 : 1; };
         }},
        {"i2c receive", none, [] {
             auto d = make<korvane_i2c>(0x4F);
             return [d] {
                 unsigned char b[2];
                 return d->receive(b, 2);
             };
         }},
        {"i2c receive register", none, [] {
             auto d = make<korvane_i2c>(0x4F);
             return [d] {
                 unsigned char b[2];
                 return d->receive(0x00, b, 2);
             };
         }},
        {"i2c send", none, [] {
             auto d = make<korvane_i2c>(0x20);
             return [d] {
                 unsigned char b[] = {0x06, 0xFF};
                 return d->send(b, 2);
             };
         }},
        {"i2c send register", none, [] {
             auto d = make<korvane_i2c>(0x20);
             return [d] {
                 unsigned char b[] = {0xFF};
                 return d->send(0x06, b, 1);
             };
         }},
        {"i2c send byte", none, [] { auto d = make<korvane_i2c>(0x20); return [d] { return d->send(0x00); }; }},
        // Serial port
        {"serial send", serialBoard, [] {
             auto p = make<korvane_serial>("/dev/eser0", 115200);
             return [p] {
                 unsigned char m[] = {'h', 'i'};
                 int r = p->send(m, 2);
                 serialSent();
                 return r;
             };
         }, {kSerialSettingsWarning}},
        {"serial setBaudrate", serialBoard, [] { auto p = make<korvane_serial>(); return [p] { return p->setBaudrate(115200) < 0 ? -1 : 1; }; },
         {kSerialSettingsWarning}},
        {"serial setDevicefile", serialBoard, [] { auto p = make<korvane_serial>(); return [p] { return p->setDevicefile("/dev/eser0") < 0 ? -1 : 1; }; },
         {kSerialSettingsWarning}},
        // On-chip ADC and PWM
        {"adc getValue", [] { setOnChipAdcValue(1, 0x3ff); }, [] { auto a = make<korvane_adc>(); return [a] { return a->getValue(1); }; },
         {kAdcReadSide}},
        {"adc getVoltage", [] { setOnChipAdcValue(1, 0x3ff); }, [] {
             auto a = make<korvane_adc>();
             return [a] {
                 int mv = a->getVoltage(1);
                 return a->fail() ? -1 : mv;
             };
         }, {kAdcReadSide}},
        {"pwm setValue", none, [] { auto p = make<korvane_pwm>(); return [p] { p->setValue(50); return 0; }; }, {kPwmReportsNothing}},
        {"pwm setClock", none, [] { auto p = make<korvane_pwm>(); return [p] { p->setClock(1); return 0; }; }, {kPwmReportsNothing}},
        // Display module
        {"dogm init", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->init(); }; }},
        {"dogm setRsPin", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->setRsPin(14); }; }, {kDogmRsPin}},
        {"dogm setCS", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->setCS(11); }; },
         {kSpiOpenRetried}},
        {"dogm print", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->print(hi); }; }},
        {"dogm print at a line", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->print(hi, 2); }; },
         {kDogmOffsetResult}},
        {"dogm print at a column", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->print(hi, 2, 3); }; },
         {kDogmHomeResult, kDogmOffsetResult}},
        {"dogm offset", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->offset(20); }; }},
        {"dogm clear", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->clear(); }; }},
        {"dogm returnHome", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->returnHome(); }; }},
        {"dogm shift", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->shift(-2); }; }},
        {"dogm controlDisplay", dogmBoard, [] { auto d = make<korvane_module_dogm>(); return [d] { return d->controlDisplay(1, 1, 0); }; }},
        // Temperature sensor
        {"lm75 getTemp", [] { setLm75Temperature(204); }, [] {
             auto t = make<korvane_module_lm75>();
             return [t] {
                 int c = t->getTemp();
                 return t->fail() ? -1 : c;
             };
         }},
        {"lm75 getTempFloat", [] { setLm75Temperature(204); }, [] {
             auto t = make<korvane_module_lm75>();
             return [t] {
                 float c = t->getTempFloat();
                 return t->fail() ? -1 : static_cast<int>(c * 8);
             };
         }},
        {"lm75 setAddress", none, [] {
             auto t = make<korvane_module_lm75>();
             return [t] {
                 t->setAddress(0x4F);
                 int c = t->getTemp();
                 return t->fail() ? -1 : c;
             };
         }, {kModuleSetAddress}},
        // ADC module
        {"adc8 getValue", [] { setAdcModuleInput(3, 128); }, [] { auto a = make<korvane_module_adc>(); return [a] { return a->getValue(3); }; }},
        {"adc8 getValue of a pair", none, [] { auto a = make<korvane_module_adc>(); return [a] { return a->getValue(1, 2); }; }},
        {"adc8 getVoltage", [] { setAdcModuleInput(1, 200); }, [] { auto a = make<korvane_module_adc>(); return [a] { return a->getVoltage(1); }; }},
        {"adc8 getVoltage of a pair", none, [] { auto a = make<korvane_module_adc>(); return [a] { return a->getVoltage(1, 2); }; }},
        {"adc8 setReference", none, [] { auto a = make<korvane_module_adc>(); return [a] { return a->setReference(0); }; }},
        {"adc8 setAddress", none, [] { auto a = make<korvane_module_adc>(); return [a] { return a->setAddress(0x48); }; }},
        // Port expander
        {"pca9555 pinMode", none, [] { auto p = make<korvane_module_pca9555>(); return [p] { return p->pinMode(9, "out"); }; }},
        {"pca9555 portMode", none, [] { auto p = make<korvane_module_pca9555>(); return [p] { return p->portMode(1, "in"); }; }},
        {"pca9555 digitalWrite", none, [] { auto p = make<korvane_module_pca9555>(); return [p] { return p->digitalWrite(9, 1); }; }},
        {"pca9555 writePort", none, [] { auto p = make<korvane_module_pca9555>(); return [p] { return p->writePort(0, 0x5A); }; }},
        {"pca9555 digitalRead", none, [] { auto p = make<korvane_module_pca9555>(); return [p] { return p->digitalRead(3); }; }},
        {"pca9555 readPort", none, [] {
             auto p = make<korvane_module_pca9555>();
             return [p] {
                 int v = p->readPort(0);
                 return p->fail() ? -1 : v;
             };
         }},
        {"pca9555 readState", none, [] { auto p = make<korvane_module_pca9555>(); return [p] { return p->readState(9); }; }},
        // Relay board
        {"relay switchPin", relayBoard, [] { auto r = make<korvane_module_relay>(); return [r] { return r->switchPin(3, 1); }; }},
        {"relay readState", relayBoard, [] { auto r = make<korvane_module_relay>(); return [r] { return r->readState(3); }; }},
        // Stepper
        {"step setMotorParam", stepBoard, stepper([](korvane_module_step& s) { return s.setMotorParam(12, 2, 6, 1); })},
        {"step drive", stepBoard, stepper([](korvane_module_step& s) { return s.drive(0); })},
        {"step getActualPosition", stepBoard, stepper([](korvane_module_step& s) { return s.getActualPosition(); })},
        {"step getMotionStatus", stepBoard, stepper([](korvane_module_step& s) { return s.getMotionStatus(); })},
        {"step getSwitch", stepBoard, stepper([](korvane_module_step& s) { return s.getSwitch(); })},
        {"step runInit", stepBoard, stepper([](korvane_module_step& s) { return s.runInit(); })},
        {"step hardStop", stepBoard, stepper([](korvane_module_step& s) { return s.hardStop(); })},
        {"step softStop", stepBoard, stepper([](korvane_module_step& s) { return s.softStop(); })},
        {"step resetPosition", stepBoard, stepper([](korvane_module_step& s) { return s.resetPosition(); })},
        {"step setPosition", stepBoard, stepper([](korvane_module_step& s) { return s.setPosition(100); })},
        // LCD
        {"lcd init", lcdBoard, [] { auto l = make<korvane_module_lcd>(); return [l] { return l->init(); }; }},
        {"lcd clear", lcdBoard, [] { auto l = make<korvane_module_lcd>(); return [l] { return l->clear(); }; }},
        {"lcd home", lcdBoard, [] { auto l = make<korvane_module_lcd>(); return [l] { return l->home(); }; }},
        {"lcd setdisplay", lcdBoard, [] { auto l = make<korvane_module_lcd>(); return [l] { return l->setdisplay(1, 0); }; }},
        {"lcd setcursor", lcdBoard, [] { auto l = make<korvane_module_lcd>(); return [l] { return l->setcursor(2, 3); }; }},
        {"lcd string", lcdBoard, [] { auto l = make<korvane_module_lcd>(); return [l] { return l->string("Hi"); }; }},
        // DAC
        {"dac writeAll", none, dacWrite([](korvane_module_dac& d) { d.writeAll(1, 2, 3, 4); })},
        {"dac write", none, dacWrite([](korvane_module_dac& d) { d.write(1, 0x123); })},
        {"dac writeEeprom", none, dacWrite([](korvane_module_dac& d) { d.writeEeprom(1, 0x123); })},
        {"dac read", [] { setDacChannel(2, {0x3FF, false, false, 0}); }, [] {
             auto d = make<korvane_module_dac>();
             return [d] {
                 int v = d->read(2);
                 return d->fail() ? -1 : v;
             };
         }},
        {"dac gain", none, dacWrite([](korvane_module_dac& d) { d.gain(1, 1); })},
        {"dac vRefEeprom", none, dacWrite([](korvane_module_dac& d) { d.vRefEeprom(1, 1); })},
    };
    return out;
}

struct Kind {
    const char* name;
    Fault fault;
    bool fails;  // the call fails (rather than moving fewer bytes)
};

Fault fault(Op op, int error, long shortCount = -1) {
    Fault f;
    f.op = op;
    f.error = error;
    f.shortCount = shortCount;
    return f;
}

const Kind kKinds[] = {
    {"EIO", fault(Op::Any, EIO), true},
    {"EINTR", fault(Op::Any, EINTR), true},
    {"ENOENT on open", fault(Op::Open, ENOENT), true},
    {"short read", fault(Op::Read, EIO, 1), false},
    {"short write", fault(Op::Write, EIO, 1), false},
};

// One run of a case from power-on: the object built, then the operation once
// (with the fault, if any) and once more without. Returns both results, the
// events of the first, and whether a descriptor was left behind.
struct Outcome {
    int first = 0, again = 0;
    std::vector<Event> events;
    int leftOpen = 0;
};

Outcome runOnce(const Case& c, const Fault* f, bool whileBuilding = false) {
    korvane_virtual::reset();
    c.board();
    Outcome r;
    const int before = korvane_test::openDescriptorCount();
    {
        if (f && whileBuilding) korvane_virtual::injectFault(*f);
        Operation op = c.prepare();
        korvane_virtual::clearTrace();
        if (f && !whileBuilding) korvane_virtual::injectFault(*f);
        r.first = op();
        r.events = korvane_virtual::events();
        korvane_virtual::clearFaults();
        r.again = op();
    }
    r.leftOpen = korvane_test::openDescriptorCount() - before;
    // A fault cuts transfers short or leaves a chip mid-sequence, so the chip
    // may rightly see a broken frame, then and in the run after it. The clean
    // run (no fault) keeps its violations for the fixture to judge.
    if (f) korvane_virtual::clearViolations();
    return r;
}

size_t failedCalls(const std::vector<Event>& events, int error) {
    size_t n = 0;
    for (const Event& e : events) n += e.result < 0 && e.error == error;
    return n;
}

class FaultSweep : public korvane_test::VirtualBoard, public ::testing::WithParamInterface<size_t> {};

TEST_P(FaultSweep, EveryCallFailsInEveryWay) {
    const Case c = cases()[GetParam()];
    const Outcome clean = runOnce(c, nullptr);
    EXPECT_EQ(clean.leftOpen, 0);
    EXPECT_NE(clean.first, -1) << "the operation fails without faults";
    // Each call the operation makes checks for a fault at most twice (an
    // open-write-close text access: the open, then the write).
    const int calls = static_cast<int>(2 * clean.events.size() + 2);

    for (const Kind& kind : kKinds) {
        for (int k = 0; k < calls; ++k) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(k));
            Fault f = kind.fault;
            f.skip = k;
            const Outcome run = runOnce(c, &f);
            EXPECT_EQ(run.leftOpen, 0) << "descriptors left behind";
            EXPECT_EQ(run.again, clean.again) << "does not work again once the faults stop";

            size_t failed = 0;
            if (kind.fails) {
                if (failedCalls(run.events, f.error) <= failedCalls(clean.events, f.error)) continue;  // nothing hit
                // The first call that failed with the fault's errno where the
                // clean run went otherwise.
                while (!(run.events[failed].result < 0 && run.events[failed].error == f.error &&
                         (failed >= clean.events.size() || clean.events[failed].line != run.events[failed].line)))
                    ++failed;
            } else {
                // Fewer bytes moved: completed as without the fault, or reported.
                if (run.first == clean.first || run.first == -1) continue;
                while (failed < clean.events.size() && failed < run.events.size() &&
                       clean.events[failed].line == run.events[failed].line)
                    ++failed;
                ASSERT_LT(failed, run.events.size()) << "a different result from the same calls: " << run.first;
            }
            const Unreported* why = kCloseStillReleases.matches(run.events, failed) ? &kCloseStillReleases : nullptr;
            for (const Unreported& u : c.unreported)
                if (u.matches(run.events, failed)) why = &u;
            if (why) {
                EXPECT_NE(run.first, -1) << "reported now, listed as unreported: " << why->why;
            } else {
                EXPECT_EQ(run.first, -1) << "not reported: " << run.events[failed].line;
            }
        }
    }
}

// Constructors report nothing by design; whatever fails while the object is
// built, it leaves no descriptor behind, and its operation then runs (twice)
// without a sanitizer report.
TEST_P(FaultSweep, EveryCallOfTheConstructionFailsInEveryWay) {
    const Case c = cases()[GetParam()];
    korvane_virtual::reset();
    c.board();
    Operation op = c.prepare();
    const int calls = static_cast<int>(2 * korvane_virtual::events().size() + 2);
    op = nullptr;
    for (const Kind& kind : kKinds) {
        for (int k = 0; k < calls; ++k) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(k));
            Fault f = kind.fault;
            f.skip = k;
            EXPECT_EQ(runOnce(c, &f, true).leftOpen, 0) << "descriptors left behind";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllOperations, FaultSweep, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = cases()[info.param].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
