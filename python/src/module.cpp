// The extension module: compiled once per build, as _korvane (the board) and
// as _korvane_virtual (the virtual board, with its control in .virtual).
#include "bindings.h"

#ifndef KORVANE_PYTHON_MODULE
#error "KORVANE_PYTHON_MODULE names the extension"
#endif

PYBIND11_MODULE(KORVANE_PYTHON_MODULE, m) {
    using namespace korvane_python;
    bindBoard(m);
    bindModules(m);
    bindMail(m);
    bindMqtt(m);
#ifdef KORVANE_PYTHON_VIRTUAL
    py::module_ control = m.def_submodule("virtual", "control of the virtual board");
    bindVirtual(control);
#endif
}
