// Bindings of the add-on modules: I2C modules and the SPI display module.
#include "bindings.h"

#include "korvane.h"

namespace korvane_python {

namespace {

// Where an I2C module finds its chip: the slave address and the bus's file.
template <class Class>
py::class_<Class>& addressOf(py::class_<Class>& c) {
    // Gives an I2C class setAddress and setDevicefile and returns the class for further chaining.
    // Neither call is wrapped in device(), so both only configure the object.
    return c.def("setAddress", &Class::setAddress, py::arg("address"))
        .def("setDevicefile", &Class::setDevicefile, py::arg("devicefile"));
}

}  // namespace

// Each class follows the same pattern. A constructor is registered, then methods that touch the
// hardware take the device() extra. Lambdas that convert arguments themselves take a DeviceCall
// guard instead. Finally failureOf or causeOf, and addressOf for I2C classes, add the shared
// members.
void bindModules(py::module_& m) {
    py::class_<korvane_module_pca9555> pca9555(m, "korvane_module_pca9555");
    pca9555.def(py::init<>())
        .def("pinMode", &korvane_module_pca9555::pinMode, py::arg("pin"), py::arg("direction"), device())
        .def("portMode", &korvane_module_pca9555::portMode, py::arg("port"), py::arg("direction"), device())
        .def("digitalWrite", &korvane_module_pca9555::digitalWrite, py::arg("pin"), py::arg("value"), device())
        .def("writePort", &korvane_module_pca9555::writePort, py::arg("port"), py::arg("value"), device())
        .def("digitalRead", &korvane_module_pca9555::digitalRead, py::arg("pin"), device())
        .def("readPort", &korvane_module_pca9555::readPort, py::arg("port"), device())
        .def("readState", &korvane_module_pca9555::readState, py::arg("pin"), device());
    // The PCA9555 class gets the failure members from failureOf and the address members from
    // addressOf.
    failureOf(pca9555);
    addressOf(pca9555);

    py::class_<korvane_module_lm75> lm75(m, "korvane_module_lm75");
    lm75.def(py::init<>())
        .def("getTemp", &korvane_module_lm75::getTemp, device())
        .def("getTempFloat", &korvane_module_lm75::getTempFloat, device())
        .def("getValue", &korvane_module_lm75::getValue, device());
    failureOf(lm75);
    addressOf(lm75);

    // Relay methods take the relay number rather than a pin and are otherwise bound like the
    // PCA9555 ones.
    py::class_<korvane_module_relay> relay(m, "korvane_module_relay");
    relay.def(py::init<>())
        .def("switchPin", &korvane_module_relay::switchPin, py::arg("relay"), py::arg("value"), device())
        .def("readState", &korvane_module_relay::readState, py::arg("relay"), device());
    failureOf(relay);
    addressOf(relay);

    py::class_<korvane_module_lcd> lcd(m, "korvane_module_lcd");
    lcd.def(py::init<>())
        .def("init", &korvane_module_lcd::init, device())
        .def("out", &korvane_module_lcd::out, py::arg("control"), py::arg("data"), device())
        .def("sendData", &korvane_module_lcd::sendData, py::arg("character"), device())
        .def("command", &korvane_module_lcd::command, py::arg("code"), device())
        .def("clear", &korvane_module_lcd::clear, device())
        .def("home", &korvane_module_lcd::home, device())
        .def("setdisplay", &korvane_module_lcd::setdisplay, py::arg("cursor"), py::arg("blink"), device())
        .def("setcursor", &korvane_module_lcd::setcursor, py::arg("line"), py::arg("column"), device())
        .def("string", [](korvane_module_lcd& l, const std::string& text) {
            // The guard is created after the text has been converted, so only the device call
            // itself runs under it. The same pattern is used by writeTMC and the DOGM print
            // overloads.
            DeviceCall guard;
            return l.string(text.c_str());
        }, py::arg("text"));
    failureOf(lcd);
    addressOf(lcd);

    using step_t = korvane_module_step;
    // The stepper class binds getErrorMessage directly and gets causeOf instead of failureOf.
    py::class_<step_t> step(m, "korvane_module_step");
    step.def(py::init<>())
        .def("getErrorMessage", &step_t::getErrorMessage)
        .def("setIrun", &step_t::setIrun, py::arg("value"))
        .def("setIhold", &step_t::setIhold, py::arg("value"))
        .def("setVmax", &step_t::setVmax, py::arg("value"))
        .def("setVmin", &step_t::setVmin, py::arg("value"))
        .def("writeTMC", [](step_t& s, const py::buffer& data) {
            // The Python buffer is copied before the guard is taken, and its length is narrowed to
            // int for writeTMC.
            auto b = bytesIn(data);
            DeviceCall guard;
            return s.writeTMC(b.data(), static_cast<int>(b.size()));
        }, py::arg("data"))
        .def("readTMC", [](step_t& s, int length) {
            // bytesOut gets the requested length and a callback. The callback forwards the buffer
            // and size it receives to readTMC and passes readTMC's return value back.
            return bytesOut(length, [&](unsigned char* b, int n) { return s.readTMC(b, n); });
        }, py::arg("length"))
        .def("getFullStatus1", &step_t::getFullStatus1, device())
        .def("getFullStatus2", &step_t::getFullStatus2, device())
        .def("runInit", &step_t::runInit, device())
        .def("hardStop", &step_t::hardStop, device())
        .def("softStop", &step_t::softStop, device())
        .def("resetPosition", &step_t::resetPosition, device())
        .def("setMotorParam", py::overload_cast<>(&step_t::setMotorParam), device())
        .def("setMotorParam",
             py::overload_cast<unsigned int, unsigned int, unsigned int, unsigned int>(&step_t::setMotorParam),
             py::arg("irun"), py::arg("ihold"), py::arg("vmax"), py::arg("vmin"), device())
        .def("setPosition", &step_t::setPosition, py::arg("position"), device())
        .def("drive", &step_t::drive, py::arg("steps"), device())
        .def("getMotionStatus", &step_t::getMotionStatus, device())
        .def("getSwitch", &step_t::getSwitch, device())
        .def("getActualPosition", &step_t::getActualPosition, device())
        // Waits for an answer on standard input: never with the GIL held.
        .def("burnNewAddress", &step_t::burnNewAddress, py::arg("address"), blocking());
    // addressOf adds setAddress and setDevicefile to the stepper like the other I2C classes.
    addressOf(step);
    // causeOf is registered here for the stepper, which has no failureOf.
    causeOf(step);

    using dac_t = korvane_module_dac;
    py::class_<dac_t> dac(m, "korvane_module_dac");
    // The DAC and the DOGM display are the only classes here whose constructor also takes
    // device().
    dac.def(py::init<>(), device())
        .def("setAddress", &dac_t::setAddress, py::arg("address"))
        .def("writeAll", &dac_t::writeAll, py::arg("value0"), py::arg("value1"), py::arg("value2"),
             py::arg("value3"), device())
        .def("write", &dac_t::write, py::arg("channel"), py::arg("value"), device())
        .def("writeEeprom", &dac_t::writeEeprom, py::arg("channel"), py::arg("value"), device())
        .def("read", &dac_t::read, py::arg("channel"), device())
        .def("gain", &dac_t::gain, py::arg("channel"), py::arg("flag"), device())
        .def("vRef", &dac_t::vRef, py::arg("channel"), py::arg("flag"), device())
        .def("gainEeprom", &dac_t::gainEeprom, py::arg("channel"), py::arg("flag"), device())
        .def("vRefEeprom", &dac_t::vRefEeprom, py::arg("channel"), py::arg("flag"), device());
    // The DAC gets failureOf but not addressOf. It binds its own setAddress and has no
    // setDevicefile.
    failureOf(dac);

    using adc_t = korvane_module_adc;
    py::class_<adc_t> adc(m, "korvane_module_adc");
    // The overloads are chosen by argument count: getValue(0) reads one input, and getValue(0, 1)
    // reads the pair.
    adc.def(py::init<>())
        .def("setReference", &adc_t::setReference, py::arg("reference"))
        .def("getValue", py::overload_cast<int>(&adc_t::getValue), py::arg("input"), device())
        .def("getValue", py::overload_cast<int, int>(&adc_t::getValue), py::arg("first"), py::arg("second"),
             device())
        .def("getVoltage", py::overload_cast<int>(&adc_t::getVoltage), py::arg("input"), device())
        .def("getVoltage", py::overload_cast<int, int>(&adc_t::getVoltage), py::arg("first"),
             py::arg("second"), device());
    failureOf(adc);
    addressOf(adc);

    using dogm_t = korvane_module_dogm;
    py::class_<dogm_t> dogm(m, "korvane_module_dogm");
    // The DOGM display has no addressOf, since it is selected through setCS and setRsPin rather
    // than an I2C address.
    dogm.def(py::init<>(), device())
        .def("init", &dogm_t::init, device())
        .def("setRsPin", &dogm_t::setRsPin, py::arg("pin"), device())
        .def("setCS", &dogm_t::setCS, py::arg("cs"), device())
        .def("print", [](dogm_t& d, const std::string& text) {
            // chars() copies the text into a buffer that stays alive for the whole print call,
            // whose data pointer is passed on. The two overloads below do the same, and pybind11
            // picks among the three by argument count.
            auto c = chars(text);
            DeviceCall guard;
            return d.print(c.data());
        }, py::arg("text"))
        .def("print", [](dogm_t& d, const std::string& text, int line) {
            auto c = chars(text);
            DeviceCall guard;
            return d.print(c.data(), line);
        }, py::arg("text"), py::arg("line"))
        .def("print", [](dogm_t& d, const std::string& text, int line, int column) {
            auto c = chars(text);
            DeviceCall guard;
            return d.print(c.data(), line, column);
        }, py::arg("text"), py::arg("line"), py::arg("column"))
        .def("offset", &dogm_t::offset, py::arg("position"), device())
        .def("clear", &dogm_t::clear, device())
        .def("returnHome", &dogm_t::returnHome, device())
        .def("shift", &dogm_t::shift, py::arg("n"), device())
        .def("controlDisplay", &dogm_t::controlDisplay, py::arg("display"), py::arg("cursor"), py::arg("blink"),
             device());
    // failureOf is added last to the display, which has no addressOf.
    failureOf(dogm);
}

}  // namespace korvane_python
