// Bindings of the MQTT client (korvane_mqtt). Its network thread is the
// library's; connect, events and disconnect wait without the GIL.
#include "bindings.h"

#include "korvane.h"

namespace korvane_python {

// The binding wraps the MQTT client. Setters configure it before connect. events() returns what
// the network thread collected, converted on each access.
void bindMqtt(py::module_& m) {
    using mqtt = korvane_mqtt;
    py::class_<mqtt> c(m, "korvane_mqtt");
    // What the network thread saw since the last events(): payloads as bytes.
    py::class_<mqtt::Events>(c, "Events")
        .def(py::init<>())
        .def_readonly("connects", &mqtt::Events::connects)
        .def_readonly("acknowledged", &mqtt::Events::acknowledged)
        .def_property_readonly("messages", [](const mqtt::Events& e) {
            // Each access builds a new list of (str topic, bytes payload) tuples. Changing that
            // list never changes the Events object.
            py::list out;
            for (const auto& message : e.messages)
                out.append(py::make_tuple(text(message.first), py::bytes(message.second)));
            return out;
        })
        .def_readonly("connected", &mqtt::Events::connected);
    c.def(py::init<>())
        .def("fail", &mqtt::fail)
        .def("getErrorMessage", &mqtt::getErrorMessage)
        .def("getErrorNumber", &mqtt::getErrorNumber)
        .def("getErrorCause", &mqtt::getErrorCause)
        .def("refused", &mqtt::refused)
        .def("setServer", &mqtt::setServer, py::arg("host"), py::arg("port"))
        .def("setLogin", &mqtt::setLogin, py::arg("user"), py::arg("password"))
        .def("setTls", &mqtt::setTls, py::arg("caFile") = "")
        .def("disableCertificateCheck", &mqtt::disableCertificateCheck)
        .def("setClientId", &mqtt::setClientId, py::arg("id"))
        .def("setWill", [](mqtt& client, const std::string& topic, const py::bytes& payload, int qos, bool retain) {
            // The payload comes in as bytes, so binary data is not decoded as text.
            client.setWill(topic, payload, qos, retain);
        }, py::arg("topic"), py::arg("payload"), py::arg("qos"), py::arg("retain"))
        .def("setBirth", [](mqtt& client, const std::string& topic, const py::bytes& payload, int qos, bool retain) {
            client.setBirth(topic, payload, qos, retain);
        }, py::arg("topic"), py::arg("payload"), py::arg("qos"), py::arg("retain"))
        .def("connect", &mqtt::connect, py::arg("timeoutMs"), blocking())
        .def("subscribe", &mqtt::subscribe, py::arg("topic"), blocking())
        .def("publish", [](mqtt& client, const std::string& topic, const py::bytes& payload, int qos, bool retain) {
            // The payload is copied into a std::string while the GIL is still held, because a
            // py::bytes object must not be read after the release.
            const std::string bytes = payload;
            py::gil_scoped_release release;
            return client.publish(topic, bytes, qos, retain);
        }, py::arg("topic"), py::arg("payload"), py::arg("qos"), py::arg("retain"))
        .def("events", &mqtt::events, py::arg("timeoutMs"), blocking())
        .def("disconnect", &mqtt::disconnect, blocking());
}

}  // namespace korvane_python
