// Bindings of the virtual board's control (korvane.virtual), so a Python test
// sets the board up, injects faults and reads the trace as a C++ test does.
#include "bindings.h"

#include "korvane_virtual.h"

namespace korvane_python {

namespace {

namespace kv = korvane_virtual;

// Copies the vector into a new Python bytes object. An empty vector gives b"".
py::bytes bytesOf(const std::vector<unsigned char>& b) {
    return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
}

std::vector<unsigned char> bytesFrom(const py::buffer& data) { return bytesIn(data); }

// Copies a fixed-size array element by element into a vector<int>, which Python receives as a list
// of N ints. Changing that list does not alter the model.
template <class T, size_t N>
std::vector<int> listOf(const T (&a)[N]) {
    return std::vector<int>(a, a + N);
}

// A field of text lines, readable as str whatever bytes the model holds.
template <class S>
auto lines(std::vector<std::string> S::*field) {
    // Returns a getter for a vector<string> member. Each property access converts the current
    // lines through texts().
    return [field](const S& s) { return texts(s.*field); };
}

}  // namespace

// The functions bound here act on the virtual board's global model. Tests reset or configure it,
// place chips, inject faults, and then read back the events, trace, violations and chip states.
void bindVirtual(py::module_& m) {
    m.def("reset", &kv::reset);
    // A false return from configure raises ValueError carrying the message configure wrote.
    m.def("configure", [](const std::string& directives) {
        std::string error;
        if (!kv::configure(directives, &error)) throw py::value_error(error);
    }, py::arg("directives"));

    // Byte fields are exposed as bytes and text fields through text(). Each property access
    // converts again.
    py::class_<kv::Event>(m, "Event")
        .def_readonly("call", &kv::Event::call)
        .def_readonly("path", &kv::Event::path)
        .def_readonly("address", &kv::Event::address)
        .def_readonly("request", &kv::Event::request)
        .def_property_readonly("data", [](const kv::Event& e) { return bytesOf(e.data); })
        .def_property_readonly("reply", [](const kv::Event& e) { return bytesOf(e.reply); })
        .def_property_readonly("text", [](const kv::Event& e) { return text(e.text); })
        .def_readonly("result", &kv::Event::result)
        .def_readonly("error", &kv::Event::error)
        .def_property_readonly("line", [](const kv::Event& e) { return text(e.line); })
        .def_readonly("note", &kv::Event::note)
        .def("__repr__", [](const kv::Event& e) { return text("<Event " + e.line + ">"); });
    // The lambda's deduced return type is a value, so Python receives a snapshot even if events()
    // returns a reference.
    m.def("events", [] { return kv::events(); });
    m.def("trace", [] { return texts(kv::trace()); });
    // traceText returns the whole trace as one string, while trace() returns a list of lines.
    m.def("traceText", [] { return text(kv::traceText()); });
    m.def("clearTrace", &kv::clearTrace);
    m.def("eventsOf", &kv::eventsOf, py::arg("call"), py::arg("path") = "");
    // The default trace limit is exported as a constant for use with setTraceLimit.
    m.attr("kDefaultTraceLimit") = kv::kDefaultTraceLimit;
    m.def("setTraceLimit", &kv::setTraceLimit, py::arg("events"));
    m.def("elapsedMicroseconds", &kv::elapsedMicroseconds);

    // No export_values is called, so the members are reached only as Op.Open, Op.Read and so on,
    // unlike CSmtpError.
    py::enum_<kv::Op>(m, "Op")
        .value("Open", kv::Op::Open)
        .value("Close", kv::Op::Close)
        .value("Ioctl", kv::Op::Ioctl)
        .value("Read", kv::Op::Read)
        .value("Write", kv::Op::Write)
        .value("System", kv::Op::System)
        .value("Any", kv::Op::Any);
    // Every argument is a keyword with a default. Fault(op=Op.Read, path="p") gives error EIO,
    // skip 0, times 1, shortCount -1 and request 0.
    py::class_<kv::Fault>(m, "Fault")
        .def(py::init([](kv::Op op, std::string path, int error, int skip, int times, long shortCount,
                         unsigned long request) {
            kv::Fault f;
            // The comma operator chains the field assignments within one statement.
            f.op = op, f.path = path, f.error = error, f.skip = skip, f.times = times;
            f.shortCount = shortCount, f.request = request;
            return f;
        }), py::arg("op") = kv::Op::Any, py::arg("path") = "", py::arg("error") = EIO, py::arg("skip") = 0,
             py::arg("times") = 1, py::arg("shortCount") = -1, py::arg("request") = 0)
        .def_readwrite("op", &kv::Fault::op)
        .def_readwrite("path", &kv::Fault::path)
        .def_readwrite("error", &kv::Fault::error)
        .def_readwrite("skip", &kv::Fault::skip)
        .def_readwrite("times", &kv::Fault::times)
        .def_readwrite("shortCount", &kv::Fault::shortCount)
        .def_readwrite("request", &kv::Fault::request);
    // injectFault adds the fault just built; clearFaults below removes every injected fault.
    m.def("injectFault", &kv::injectFault, py::arg("fault"));
    m.def("clearFaults", &kv::clearFaults);

    // Its rule, bytes and line fields are converted to str or bytes on each access.
    py::class_<kv::Violation>(m, "Violation")
        .def_readonly("path", &kv::Violation::path)
        .def_readonly("address", &kv::Violation::address)
        .def_property_readonly("rule", [](const kv::Violation& v) { return text(v.rule); })
        .def_property_readonly("bytes", [](const kv::Violation& v) { return bytesOf(v.bytes); })
        .def_property_readonly("line", [](const kv::Violation& v) { return text(v.line); })
        .def("__repr__", [](const kv::Violation& v) { return text("<Violation " + v.line + ">"); });
    m.def("violations", &kv::violations);
    m.def("clearViolations", &kv::clearViolations);
    m.def("setStrict", &kv::setStrict, py::arg("on"));
    m.def("allowRealPath", &kv::allowRealPath, py::arg("path"));

    m.def("showDisplays", [] { return text(kv::showDisplays()); });
    m.def("showAtExit", &kv::showAtExit, py::arg("enabled"));

    // SPI
    py::enum_<kv::NodeState>(m, "NodeState")
        .value("Present", kv::NodeState::Present)
        .value("Absent", kv::NodeState::Absent)
        .value("Loadable", kv::NodeState::Loadable);
    // setSpidev sets the state of the SPI node for the given chip select to one of the NodeState
    // values.
    m.def("setSpidev", &kv::setSpidev, py::arg("cs"), py::arg("state"));
    // SPI settings are plain read-write fields; setSpidevSettings applies them to a chip select.
    py::class_<kv::SpiSettings>(m, "SpiSettings")
        .def(py::init<>())
        .def_readwrite("mode", &kv::SpiSettings::mode)
        .def_readwrite("lsbFirst", &kv::SpiSettings::lsbFirst)
        .def_readwrite("bitsPerWord", &kv::SpiSettings::bitsPerWord)
        .def_readwrite("maxSpeedHz", &kv::SpiSettings::maxSpeedHz);
    m.def("spidevSettings", &kv::spidevSettings, py::arg("cs"));
    m.def("setSpidevSettings", &kv::setSpidevSettings, py::arg("cs"), py::arg("settings"));
    // The buffer is copied into a byte vector before queueing, so the caller may reuse it
    // afterwards.
    m.def("queueSpiAnswer", [](int cs, const py::buffer& b) { kv::queueSpiAnswer(cs, bytesFrom(b)); },
          py::arg("cs"), py::arg("bytes"));
    // Each recorded message becomes its own bytes item in a new list.
    m.def("spiMessages", [](int cs) {
        py::list out;
        for (const auto& message : kv::spiMessages(cs)) out.append(bytesOf(message));
        return out;
    }, py::arg("cs"));
    // The lines and errors fields are exposed through the lines() getter and converted on each
    // access.
    py::class_<kv::FramedDisplay>(m, "FramedDisplay")
        .def_property_readonly("lines", lines(&kv::FramedDisplay::lines))
        .def_readonly("address", &kv::FramedDisplay::address)
        .def_readonly("initialised", &kv::FramedDisplay::initialised)
        .def_property_readonly("errors", lines(&kv::FramedDisplay::errors));
    m.def("framedDisplay", &kv::framedDisplay);

    // Serial port, on-chip ADC and PWM
    m.def("setSerialPresent", &kv::setSerialPresent, py::arg("present"));
    m.def("serialTerminal", &kv::serialTerminal);
    // serialSent returns all bytes sent to the serial port as one bytes object.
    m.def("serialSent", [] { return bytesOf(kv::serialSent()); });
    m.def("scheduleGpioInput", &kv::scheduleGpioInput, py::arg("pin"), py::arg("level"), py::arg("delayMicroseconds"));
    m.def("addGpioChip", &kv::addGpioChip, py::arg("label"), py::arg("lineNames"));
    m.def("setGpioChipInput", &kv::setGpioChipInput, py::arg("chip"), py::arg("offset"), py::arg("level"),
          py::arg("delayMicroseconds") = 0);
    m.def("gpioChipOutput", &kv::gpioChipOutput, py::arg("chip"), py::arg("offset"));
    m.def("setGpioUdevDelay", &kv::setGpioUdevDelay, py::arg("delayMicroseconds"));
    // Unlike queueSpiAnswer, only bytes is accepted here. It is copied into a byte vector for the
    // model, and the default delay is 0.
    m.def("serialInput", [](const py::bytes& data, unsigned long long delayMicroseconds) {
        const std::string bytes = data;
        kv::serialInput(std::vector<unsigned char>(bytes.begin(), bytes.end()), delayMicroseconds);
    }, py::arg("data"), py::arg("delayMicroseconds") = 0);
    m.def("setOnChipAdc", &kv::setOnChipAdc, py::arg("state"));
    m.def("setOnChipAdcValue", &kv::setOnChipAdcValue, py::arg("channel"), py::arg("value"));
    m.def("setOnChipAdcWord", &kv::setOnChipAdcWord, py::arg("channel"), py::arg("word"));
    m.def("onChipAdcChannel", &kv::onChipAdcChannel);
    m.def("pwmDuty", &kv::pwmDuty);
    m.def("pwmClock", &kv::pwmClock);

    // I2C
    const auto address = [](int a) { return py::arg("address") = a; };
    // A shared keyword default of bus 1. address(a) builds a keyword "address" whose default is a,
    // so each chip function below carries its own default address.
    const auto bus = py::arg("bus") = 1;
    m.def("setI2cBus", &kv::setI2cBus, py::arg("bus"), py::arg("present"));
    // Neither the address nor the model has a default here, so both must be given.
    m.def("placeI2cChip", &kv::placeI2cChip, py::arg("address"), py::arg("model"), bus);
    m.def("setI2cAcknowledge", &kv::setI2cAcknowledge, py::arg("address"), py::arg("acknowledge"), bus);
    py::class_<kv::Pca9555>(m, "Pca9555")
        .def_property_readonly("input", [](const kv::Pca9555& p) { return listOf(p.input); })
        .def_property_readonly("output", [](const kv::Pca9555& p) { return listOf(p.output); })
        .def_property_readonly("polarity", [](const kv::Pca9555& p) { return listOf(p.polarity); })
        .def_property_readonly("config", [](const kv::Pca9555& p) { return listOf(p.config); })
        .def_readonly("pointer", &kv::Pca9555::pointer);
    // pca9555(), relays() and lcd() all default to address 0x20 on bus 1.
    m.def("pca9555", &kv::pca9555, address(0x20), bus);
    m.def("setPca9555Inputs", &kv::setPca9555Inputs, py::arg("address"), py::arg("levels"), bus);
    m.def("setPca9555Register", &kv::setPca9555Register, py::arg("address"), py::arg("reg"), py::arg("value"),
          bus);
    m.def("relays", &kv::relays, address(0x20), bus);
    // The temperature is given in eighths, as the argument name says, at default address 0x4F.
    m.def("setLm75Temperature", &kv::setLm75Temperature, py::arg("eighths"), address(0x4F), bus);
    m.def("setLm75Register", &kv::setLm75Register, py::arg("value"), address(0x4F), bus);
    // The Lcd state is read-only; lines and errors are converted through the lines() getter.
    py::class_<kv::Lcd>(m, "Lcd")
        .def_property_readonly("lines", lines(&kv::Lcd::lines))
        .def_readonly("address", &kv::Lcd::address)
        .def_readonly("displayOn", &kv::Lcd::displayOn)
        .def_readonly("cursorOn", &kv::Lcd::cursorOn)
        .def_readonly("blinkOn", &kv::Lcd::blinkOn)
        .def_readonly("increment", &kv::Lcd::increment)
        .def_readonly("eightBit", &kv::Lcd::eightBit)
        .def_readonly("twoLine", &kv::Lcd::twoLine)
        .def_readonly("taken", &kv::Lcd::taken)
        .def_property_readonly("errors", lines(&kv::Lcd::errors));
    m.def("lcd", &kv::lcd, address(0x20), bus);

    // Stepper, DAC and ADC chips
    py::class_<kv::Tmc222>(m, "Tmc222")
        .def_readonly("irun", &kv::Tmc222::irun)
        .def_readonly("ihold", &kv::Tmc222::ihold)
        .def_readonly("vmax", &kv::Tmc222::vmax)
        .def_readonly("vmin", &kv::Tmc222::vmin)
        .def_readonly("actualPosition", &kv::Tmc222::actualPosition)
        .def_readonly("targetPosition", &kv::Tmc222::targetPosition)
        .def_readonly("motion", &kv::Tmc222::motion)
        .def_readonly("switchClosed", &kv::Tmc222::switchClosed)
        .def_readonly("otpAddressBits", &kv::Tmc222::otpAddressBits)
        .def_readonly("initRuns", &kv::Tmc222::initRuns)
        .def_property_readonly("errors", lines(&kv::Tmc222::errors));
    // Unlike most chip functions here, the Tmc222 functions require an explicit address and have
    // no default.
    m.def("placeTmc222", &kv::placeTmc222, py::arg("address"), bus);
    m.def("tmc222", &kv::tmc222, py::arg("address"), bus);
    m.def("setTmc222Position", &kv::setTmc222Position, py::arg("position"), py::arg("address"), bus);
    m.def("setTmc222Motion", &kv::setTmc222Motion, py::arg("motion"), py::arg("address"), bus);
    m.def("setTmc222Switch", &kv::setTmc222Switch, py::arg("closed"), py::arg("address"), bus);
    m.def("replugTmc222", &kv::replugTmc222, py::arg("address"), bus);
    // The constructor takes keywords with defaults, so DacChannel(value=100) leaves vref and gain
    // false and powerDown 0.
    py::class_<kv::DacChannel>(m, "DacChannel")
        .def(py::init([](int value, bool vref, bool gain, int powerDown) {
            kv::DacChannel c;
            c.value = value, c.vref = vref, c.gain = gain, c.powerDown = powerDown;
            return c;
        }), py::arg("value") = 0, py::arg("vref") = false, py::arg("gain") = false, py::arg("powerDown") = 0)
        .def_readwrite("value", &kv::DacChannel::value)
        .def_readwrite("vref", &kv::DacChannel::vref)
        .def_readwrite("gain", &kv::DacChannel::gain)
        .def_readwrite("powerDown", &kv::DacChannel::powerDown);
    py::class_<kv::Dac>(m, "Dac")
        .def_property_readonly("output", [](const kv::Dac& d) {
            // Copies the four output channels, and the four EEPROM channels below, into a new
            // list. Edits to the list do not reach the model; setDacChannel and setDacEeprom
            // change it.
            return std::vector<kv::DacChannel>(d.output, d.output + 4);
        })
        .def_property_readonly("eeprom", [](const kv::Dac& d) {
            return std::vector<kv::DacChannel>(d.eeprom, d.eeprom + 4);
        })
        .def_property_readonly("errors", lines(&kv::Dac::errors));
    // The DAC functions default to address 0x60 on bus 1.
    m.def("dac", &kv::dac, address(0x60), bus);
    m.def("setDacChannel", &kv::setDacChannel, py::arg("channel"), py::arg("setting"), address(0x60), bus);
    m.def("setDacEeprom", &kv::setDacEeprom, py::arg("channel"), py::arg("setting"), address(0x60), bus);
    m.def("powerCycleDac", &kv::powerCycleDac, address(0x60), bus);
    py::class_<kv::AdcModule>(m, "AdcModule")
        .def_property_readonly("levels", [](const kv::AdcModule& a) { return listOf(a.levels); })
        .def_readonly("control", &kv::AdcModule::control)
        .def_readonly("singleEnded", &kv::AdcModule::singleEnded)
        .def_readonly("positive", &kv::AdcModule::positive)
        .def_readonly("negative", &kv::AdcModule::negative)
        .def_readonly("internalReference", &kv::AdcModule::internalReference)
        .def_readonly("conversions", &kv::AdcModule::conversions);
    // The ADC module functions default to address 0x48 on bus 1; levels is returned as a copied
    // list.
    m.def("adcModule", &kv::adcModule, address(0x48), bus);
    m.def("setAdcModuleInput", &kv::setAdcModuleInput, py::arg("input"), py::arg("level"), address(0x48), bus);

    // GPIO and the 2 x 16 display
    m.def("gpioExported", &kv::gpioExported, py::arg("pin"));
    m.def("gpioDirection", &kv::gpioDirection, py::arg("pin"));
    m.def("gpioValue", &kv::gpioValue, py::arg("pin"));
    m.def("setGpioInput", &kv::setGpioInput, py::arg("pin"), py::arg("level"));
    m.def("setGpioSupport", &kv::setGpioSupport, py::arg("present"));
    // Returns the refused GPIO entries as a list of str through texts().
    m.def("gpioRefused", [] { return texts(kv::gpioRefused()); });
    // The defaults are chip select 11 and RS pin 14. dogmDisplay below uses the same default chip
    // select, so both calls address one display unless told otherwise.
    m.def("attachDogmDisplay", &kv::attachDogmDisplay, py::arg("cs") = 11, py::arg("rsPin") = 14);
    py::class_<kv::DogmDisplay>(m, "DogmDisplay")
        .def_property_readonly("lines", lines(&kv::DogmDisplay::lines))
        .def_property_readonly("memory", lines(&kv::DogmDisplay::memory))
        .def_readonly("address", &kv::DogmDisplay::address)
        .def_readonly("cursorLine", &kv::DogmDisplay::cursorLine)
        .def_readonly("cursorColumn", &kv::DogmDisplay::cursorColumn)
        .def_readonly("shift", &kv::DogmDisplay::shift)
        .def_readonly("displayOn", &kv::DogmDisplay::displayOn)
        .def_readonly("cursorOn", &kv::DogmDisplay::cursorOn)
        .def_readonly("blinkOn", &kv::DogmDisplay::blinkOn)
        .def_readonly("contrast", &kv::DogmDisplay::contrast)
        .def_readonly("initialised", &kv::DogmDisplay::initialised)
        .def_property_readonly("errors", lines(&kv::DogmDisplay::errors));
    m.def("dogmDisplay", &kv::dogmDisplay, py::arg("cs") = 11);
}

}  // namespace korvane_python
