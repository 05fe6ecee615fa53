// Bindings of the board's interfaces, the CSV writer and the number helpers.
#include "bindings.h"

#include "korvane.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <utility>

namespace korvane_python {

namespace {

// The variadic addRow takes its fields as separate arguments; a call with
// more pointers than count is well defined (the extra ones are never read),
// so rows go out through the smallest of a few fixed-size calls.
template <size_t... I>
int addRowOf(korvane_csv& csv, int count, const char* const* fields, std::index_sequence<I...>) {
    return csv.addRow(count, fields[I]...);
}

// The most fields one row may have, and also the length of the pointer array that addRow hands to
// every fixed-size call, which keeps the largest expansion in bounds.
constexpr size_t kMostFields = 1024;

// None fields become null pointers and every other field is cast to std::string, so a value
// pybind11 cannot cast raises there; storage holds the strings alive while their c_str pointers
// are passed to the library.
int addRow(korvane_csv& csv, const py::args& args) {
    std::vector<std::string> storage;
    std::vector<bool> null;
    storage.reserve(args.size());
    for (const auto& field : args) {
        null.push_back(field.is_none());
        storage.push_back(field.is_none() ? std::string() : field.cast<std::string>());
    }
    // The limit is checked only after every argument has been converted, so a row of 1025 fields
    // raises ValueError before anything is written.
    if (storage.size() > kMostFields)
        throw py::value_error("addRow takes at most " + std::to_string(kMostFields) + " fields");
    // Slots past the last real field stay nullptr; they are passed but, with count below them,
    // never read.
    std::vector<const char*> fields(kMostFields, nullptr);
    // A None field keeps its nullptr slot; any other field points into storage, which is no longer
    // resized after this point.
    for (size_t i = 0; i < storage.size(); ++i) fields[i] = null[i] ? nullptr : storage[i].c_str();
    const int count = static_cast<int>(storage.size());
    // The smallest call that covers the row is chosen: 20 fields skip the 16-argument call and go
    // through the 128-argument one with count 20, its last 108 pointers null; 200 fields go
    // through the 1024-argument call.
    if (storage.size() <= 16) return addRowOf(csv, count, fields.data(), std::make_index_sequence<16>());
    if (storage.size() <= 128) return addRowOf(csv, count, fields.data(), std::make_index_sequence<128>());
    return addRowOf(csv, count, fields.data(), std::make_index_sequence<kMostFields>());
}

// The one lock behind every StandardOutput guard; std::mutex is not recursive, so a thread must
// not take a second guard while it holds one.
std::mutex standardOutput;

// The rules of korvane/limits.h: korvane_limits maps each rule's name to its
// row (the rows are static, so Python refers to them).
void bindLimits(py::module_& m) {
    py::enum_<korvane_notation>(m, "korvane_notation")
        .value("decimal", korvane_notation::decimal)
        .value("hexadecimal", korvane_notation::hexadecimal);
    py::class_<korvane_limit>(m, "korvane_limit")
        .def_readonly("name", &korvane_limit::name)
        .def_readonly("min", &korvane_limit::min)
        .def_readonly("max", &korvane_limit::max)
        .def_readonly("meaning", &korvane_limit::meaning)
        .def_readonly("notation", &korvane_limit::notation)
        // The only values taken, or None: every value from min to max.
        .def_property_readonly("values", [](const korvane_limit& l) -> py::object {
            // A row without a list of values gives None, meaning every value from min to max is
            // taken.
            if (!l.values) return py::none();
            // The valueCount longs from the row's values are returned as a tuple, so Python cannot
            // change the row's list through it.
            return py::tuple(py::cast(std::vector<long>(l.values, l.values + l.valueCount)));
        })
        .def_readonly("minWord", &korvane_limit::minWord)
        .def_readonly("maxWord", &korvane_limit::maxWord)
        .def("takes", &korvane_limit::takes, py::arg("value"))
        .def("__repr__", [](const korvane_limit& l) {
            // A row with min 0 and max 255 shows as "<korvane_limit NAME: 0 to 255>", NAME being
            // its name field.
            return "<korvane_limit " + std::string(l.name) + ": " + std::to_string(l.min) + " to " +
                   std::to_string(l.max) + ">";
        });
    // Keyed by each row's name; a later row with the same name would replace an earlier one in the
    // dict.
    py::dict limits;
    for (const korvane_limit& row : korvane_limits)
        limits[row.name] = py::cast(row, py::return_value_policy::reference);
    m.attr("korvane_limits") = limits;
}

}  // namespace

// Locking in the constructor and unlocking in the destructor lets the guard serve as a call_guard:
// the lock spans exactly the wrapped C++ call.
StandardOutput::StandardOutput() { standardOutput.lock(); }

StandardOutput::~StandardOutput() { standardOutput.unlock(); }

void bindBoard(py::module_& m) {
    // The version constants are fixed when the package is compiled, whereas korvane_version is
    // asked of the library at run time, so comparing the two shows a mismatch.
    m.attr("KORVANE_VERSION_MAJOR") = KORVANE_VERSION_MAJOR;
    m.attr("KORVANE_VERSION_MINOR") = KORVANE_VERSION_MINOR;
    m.attr("KORVANE_VERSION_PATCH") = KORVANE_VERSION_PATCH;
    m.attr("KORVANE_VERSION_STRING") = KORVANE_VERSION_STRING;  // the headers the package was built with
    m.def("korvane_version", &korvane_version);                 // the library it runs with
    m.def("stringToNumber", &stringToNumber, py::arg("text"));
    m.def("numberToString", &numberToString, py::arg("value"));
    m.def("hexstringToNumber", &hexstringToNumber, py::arg("text"));
    bindLimits(m);

    py::class_<korvane_spi> spi(m, "korvane_spi");
    spi.def(py::init<>(), device())
        .def("setCS", &korvane_spi::setCS, py::arg("cs"), device())
        .def("setMode", &korvane_spi::setMode, py::arg("mode"), device())
        .def("getMode", &korvane_spi::getMode, device())
        .def("setLSB", &korvane_spi::setLSB, py::arg("lsb"), device())
        .def("getLSB", &korvane_spi::getLSB, device())
        .def("setLength", &korvane_spi::setLength, py::arg("bits"), device())
        .def("getLength", &korvane_spi::getLength, device())
        .def("setSpeed", &korvane_spi::setSpeed, py::arg("hz"), device())
        .def("getSpeed", &korvane_spi::getSpeed, device())
        .def("receive", [](korvane_spi& s, int length) {
            // The library's receive takes char*, so bytesOut's unsigned buffer is reinterpreted; a
            // negative result turns into None and a negative length into ValueError.
            return bytesOut(length, [&](unsigned char* b, int n) {
                return s.receive(reinterpret_cast<char*>(b), n);
            });
        }, py::arg("length"))
        .def("send", [](korvane_spi& s, const py::buffer& tx) {
            // The buffer is copied while the GIL is still held, since reading a Python buffer
            // needs it; only then is the GIL released for the transfer.
            auto b = bytesIn(tx);
            DeviceCall guard;
            return s.send(b.data(), static_cast<int>(b.size()));
        }, py::arg("tx"))
        .def("message", [](korvane_spi& s, const py::buffer& tx, int rx_length) {
            auto b = bytesIn(tx);
            // tx is copied first, then bytesOut allocates rx_length bytes and releases the GIL
            // around the exchange; the answer comes back as bytes, or None on failure.
            return bytesOut(rx_length, [&](unsigned char* rx, int n) {
                return s.message(b.data(), static_cast<int>(b.size()), rx, n);
            });
        }, py::arg("tx"), py::arg("rx_length"));
    failureOf(spi);

    py::class_<korvane_serial> serial(m, "korvane_serial");
    serial.def(py::init<>())
        .def(py::init<std::string>(), py::arg("devicefile"))
        .def(py::init<std::string, int>(), py::arg("devicefile"), py::arg("baudrate"))
        .def("setDevicefile", &korvane_serial::setDevicefile, py::arg("filename"), printing())
        .def("setBaudrate", &korvane_serial::setBaudrate, py::arg("baudrate"), printing())
        .def("send", [](korvane_serial& s, const py::buffer& data) {
            auto b = bytesIn(data);
            DeviceCall guard;
            // Declared after the GIL release, so the output lock is taken with the GIL already
            // given up, in the order the shared header sets, and is freed first when the block
            // ends.
            StandardOutput printing;
            return s.send(b.data(), static_cast<int>(b.size()));
        }, py::arg("data"))
        // Waits run without the GIL. read: the bytes that came (b"" on a
        // time-out) or None on failure; readLine: (1, line), (0, what came
        // before the time-out) or (-1, b"").
        .def("read", [](korvane_serial& s, int length, int timeoutMs) -> py::object {
            // Unlike bytesOut, zero is refused here as well as negative lengths.
            if (length < 1) throw py::value_error("length must be 1 or more");
            std::vector<unsigned char> buffer(static_cast<size_t>(length));
            int got;
            {
                DeviceCall guard;
                StandardOutput printing;
                got = s.read(buffer.data(), length, timeoutMs);
            }
            if (got < 0) return py::none();
            // Only the bytes that arrived are returned: length 64 with got 10 gives 10 bytes, and
            // got 0 (a time-out) gives b"".
            return py::bytes(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
        }, py::arg("length"), py::arg("timeoutMs"))
        .def("readLine", [](korvane_serial& s, int timeoutMs, const py::bytes& terminator) {
            const std::string end = terminator;
            // The terminator must be exactly one byte; b"\r\n" raises ValueError, as does b"".
            if (end.size() != 1) throw py::value_error("terminator must be one byte");
            std::string line;
            int rc;
            {
                DeviceCall guard;
                StandardOutput printing;
                rc = s.readLine(line, timeoutMs, end[0]);
            }
            // The line goes back as bytes whatever rc is, so a time-out still hands over what came
            // before it.
            return py::make_tuple(rc, py::bytes(line));
        }, py::arg("timeoutMs"), py::arg("terminator") = py::bytes("\n"))
        .def("flushInput", &korvane_serial::flushInput, printing());
    failureOf(serial);

    py::class_<korvane_adc> adc(m, "korvane_adc");
    adc.def(py::init<>(), device())
        .def("getValue", &korvane_adc::getValue, py::arg("channel"), device())
        .def("getVoltage", &korvane_adc::getVoltage, py::arg("channel"), device());
    failureOf(adc);

    py::class_<korvane_pwm> pwm(m, "korvane_pwm");
    pwm.def(py::init<>())
        .def("setValue", &korvane_pwm::setValue, py::arg("percent"), printing())
        // As setValue, without the echo on standard output, for the Python
        // class: the word is the driver's business, not the program's output.
        .def("_setValueQuietly", [](korvane_pwm& p, float percent) {
            // GIL release first, then the output lock, so no other thread prints while std::cout's
            // buffer is swapped out.
            DeviceCall guard;
            StandardOutput printing;
            std::ostringstream echo;
            // setValue's echo goes into the local stream and is discarded; the previous buffer is
            // put back right after, before the lock is freed.
            std::streambuf* previous = std::cout.rdbuf(echo.rdbuf());
            p.setValue(percent);
            std::cout.rdbuf(previous);
        }, py::arg("percent"))
        .def("setClock", &korvane_pwm::setClock, py::arg("clock"), device())
        .def("fail", &korvane_pwm::fail);
    causeOf(pwm);

    py::class_<korvane_failure>(m, "korvane_failure")
        .def(py::init<>())
        .def_readwrite("number", &korvane_failure::number)
        .def_readwrite("cause", &korvane_failure::cause);

    // None of the CSV calls release the GIL, so they run with it held, and other Python threads
    // wait meanwhile.
    py::class_<korvane_csv>(m, "korvane_csv")
        .def(py::init<>())
        .def(py::init<std::string>(), py::arg("filename"))
        .def("open", &korvane_csv::open, py::arg("filename"))
        .def("append", &korvane_csv::append, py::arg("filename"))
        .def("addRow", &addRow)
        .def("close", &korvane_csv::close)
        .def("syncRows", &korvane_csv::syncRows, py::arg("rows"))
        .def("fail", &korvane_csv::fail)
        .def("getErrorNumber", &korvane_csv::getErrorNumber)
        .def("getErrorCause", &korvane_csv::getErrorCause)
        .def("delimiterRow", &korvane_csv::delimiterRow, py::arg("delimiter"))
        .def("delimiterColumn", &korvane_csv::delimiterColumn, py::arg("delimiter"))
        .def("delimiterField", py::overload_cast<char>(&korvane_csv::delimiterField), py::arg("delimiter"))
        .def("delimiterField", py::overload_cast<>(&korvane_csv::delimiterField));

    py::class_<korvane_i2c> i2c(m, "korvane_i2c");
    i2c.def(py::init<>())
        .def(py::init<int>(), py::arg("address"))
        .def(py::init<std::string, int>(), py::arg("devicefile"), py::arg("address"))
        .def("setAddress", &korvane_i2c::setAddress, py::arg("address"), device())
        .def("getAddress", &korvane_i2c::getAddress)
        .def("setDevicefile", &korvane_i2c::setDevicefile, py::arg("devicefile"), device())
        .def("receive", [](korvane_i2c& d, int length) {
            // The two receive overloads differ in argument count: receive(length) reads plainly
            // and receive(reg, length) reads from register reg.
            return bytesOut(length, [&](unsigned char* b, int n) { return d.receive(b, n); });
        }, py::arg("length"))
        .def("receive", [](korvane_i2c& d, unsigned char reg, int length) {
            return bytesOut(length, [&](unsigned char* b, int n) { return d.receive(reg, b, n); });
        }, py::arg("reg"), py::arg("length"))
        .def("send", [](korvane_i2c& d, const py::buffer& data) {
            auto b = bytesIn(data);
            DeviceCall guard;
            return d.send(b.data(), static_cast<int>(b.size()));
        }, py::arg("buffer"))
        .def("send", [](korvane_i2c& d, unsigned char reg, const py::buffer& data) {
            auto b = bytesIn(data);
            DeviceCall guard;
            return d.send(reg, b.data(), static_cast<int>(b.size()));
        }, py::arg("reg"), py::arg("buffer"))
        .def("send", py::overload_cast<unsigned char>(&korvane_i2c::send), py::arg("value"), device());
    failureOf(i2c);

    py::enum_<korvane_edge>(m, "korvane_edge")
        .value("rising", korvane_edge::rising)
        .value("falling", korvane_edge::falling)
        .value("both", korvane_edge::both);
    py::class_<korvane_edge_event>(m, "korvane_edge_event")
        .def(py::init<>())
        .def_readonly("pin", &korvane_edge_event::pin)
        .def_readonly("edge", &korvane_edge_event::edge)
        .def_readonly("level", &korvane_edge_event::level)
        .def_readonly("timeMicroseconds", &korvane_edge_event::timeMicroseconds);

    py::class_<korvane_gpio_line> line(m, "korvane_gpio_line");
    line.def(py::init<>())
        .def("requestInput",
             static_cast<int (korvane_gpio_line::*)(const std::string&, korvane_edge, unsigned int)>(
                 &korvane_gpio_line::requestInput),
             py::arg("line"), py::arg("edge"), py::arg("debounceMicroseconds") = 0, device())
        .def("requestInput",
             static_cast<int (korvane_gpio_line::*)(const std::string&)>(&korvane_gpio_line::requestInput),
             py::arg("line"), device())
        .def("requestOutput", &korvane_gpio_line::requestOutput, py::arg("line"), py::arg("value"), device())
        .def("getValue", &korvane_gpio_line::getValue, device())
        .def("setValue", &korvane_gpio_line::setValue, py::arg("value"), device())
        .def("release", &korvane_gpio_line::release, device())
        // (1, event), (0, None) on time-out, (-1, None); without the GIL.
        .def("waitForEdge", [](korvane_gpio_line& l, int timeoutMs) {
            // The event is filled only when the wait reports an edge; for any other result it is
            // not returned.
            korvane_edge_event event;
            int rc;
            {
                DeviceCall guard;
                rc = l.waitForEdge(timeoutMs, &event);
            }
            // An event is handed to Python only when rc is 1; a time-out and a failure both give
            // None, and rc tells them apart.
            return py::make_tuple(rc, rc == 1 ? py::cast(event) : py::none());
        }, py::arg("timeoutMs"));
    failureOf(line);

    py::class_<korvane_gpio> gpio(m, "korvane_gpio");
    gpio.def(py::init<>())
        .def("pinMode", &korvane_gpio::pinMode, py::arg("pin"), py::arg("direction"), device())
        .def("digitalWrite", &korvane_gpio::digitalWrite, py::arg("pin"), py::arg("value"), device())
        .def("digitalRead", &korvane_gpio::digitalRead, py::arg("pin"), device())
        .def("unexport", &korvane_gpio::unexport, py::arg("pin"), device())
        // (1, event), (0, None) on time-out, (-1, None) on failure; the wait
        // runs without the GIL.
        .def("waitForEdge", [](korvane_gpio& g, int pin, korvane_edge edge, int timeoutMs) {
            korvane_edge_event event;
            int rc;
            {
                DeviceCall guard;
                rc = g.waitForEdge(pin, edge, timeoutMs, &event);
            }
            return py::make_tuple(rc, rc == 1 ? py::cast(event) : py::none());
        }, py::arg("pin"), py::arg("edge"), py::arg("timeoutMs"))
        .def("waitForEdges", [](korvane_gpio& g, const std::vector<int>& pins, korvane_edge edge, int timeoutMs) {
            korvane_edge_event event;
            int rc;
            {
                DeviceCall guard;
                rc = g.waitForEdges(pins, edge, timeoutMs, &event);
            }
            // The result follows waitForEdge's rule: (1, event), (0, None) on time-out, (-1, None)
            // on failure; the event's pin says which of the pins fired.
            return py::make_tuple(rc, rc == 1 ? py::cast(event) : py::none());
        }, py::arg("pins"), py::arg("edge"), py::arg("timeoutMs"));
    failureOf(gpio);
}

}  // namespace korvane_python
