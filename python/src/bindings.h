// The Python bindings: shared pieces of the translation units that bind the
// library's classes (board.cpp, modules.cpp, mail.cpp) and the virtual
// board's control (virtual.cpp). Every name is the C++ one, so the C++
// reference serves for Python too.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane_python {

namespace py = pybind11;

void bindBoard(py::module_& m);    // helpers, limits, SPI, serial, on-chip ADC/PWM, CSV, I2C, GPIO
void bindModules(py::module_& m);  // the add-on modules
void bindMail(py::module_& m);     // base64 and the mail client
void bindMqtt(py::module_& m);     // the MQTT client
void bindVirtual(py::module_& m);  // korvane_virtual, in the virtual build only

// Device calls release the GIL: on the board they can really wait (modprobe
// and sleep(1), the LCD's and DAC's pauses); the virtual board keeps its own
// lock, so Python threads may use it side by side as well.
using DeviceCall = py::gil_scoped_release;
using device = py::call_guard<DeviceCall>;
// The mail client's network calls.
using blocking = py::call_guard<py::gil_scoped_release>;

// std::cout is one stream for the whole process. The calls that may print on
// it (the PWM's echo and hint, the serial port's set-up warnings) hold this
// lock, so that the PWM's quiet duty cycle, which takes the stream's buffer
// away for its call, never does so under another thread's output. Taken
// after the GIL is released, never the other way round.
struct StandardOutput {
    StandardOutput();
    ~StandardOutput();
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;
};
using printing = py::call_guard<py::gil_scoped_release, StandardOutput>;

// A bytes-like argument (bytes, bytearray, memoryview) copied into a buffer
// that the C++ call may write to (the library takes unsigned char*).
inline std::vector<unsigned char> bytesIn(const py::buffer& data) {
    py::buffer_info info = data.request();
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::type_error("expected bytes, bytearray or a contiguous byte buffer");
    auto* first = static_cast<unsigned char*>(info.ptr);
    return std::vector<unsigned char>(first, first + info.size);
}

// Bytes read by a device call: the bytes, or None when the call failed
// (fail() and getErrorMessage() say why, as in C++).
template <class Read>
py::object bytesOut(int length, Read read) {
    if (length < 0) throw py::value_error("length must not be negative");
    std::vector<unsigned char> buffer(static_cast<size_t>(length));
    int rc;
    {
        DeviceCall guard;
        rc = read(buffer.data(), length);
    }
    if (rc < 0) return py::none();
    return py::bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// A text from the library as str, each byte one character (Latin-1): display
// memory and device answers may hold any byte, which UTF-8 would refuse.
inline py::str text(const std::string& bytes) {
    PyObject* s = PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

inline py::list texts(const std::vector<std::string>& lines) {
    py::list out;
    for (const auto& line : lines) out.append(text(line));
    return out;
}

// A str argument as a writable C string (some operations take char*).
inline std::vector<char> chars(const std::string& s) {
    std::vector<char> out(s.begin(), s.end());
    out.push_back('\0');
    return out;
}

// The cause behind a hardware class's last failure: errno and one line.
template <class Class>
py::class_<Class>& causeOf(py::class_<Class>& c) {
    return c.def("getErrorNumber", &Class::getErrorNumber).def("getErrorCause", &Class::getErrorCause);
}

// fail(), getErrorMessage() and the cause of a hardware class: the failure
// record as C++ shows it.
template <class Class>
py::class_<Class>& failureOf(py::class_<Class>& c) {
    c.def("fail", &Class::fail).def("getErrorMessage", &Class::getErrorMessage);
    return causeOf(c);
}

}  // namespace korvane_python
