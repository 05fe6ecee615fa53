// Bindings of base64 and the mail client. The C++ client throws itself as
// its error object; Python raises korvane_smtp.Error instead, an exception
// carrying the code, its name, the text and the cause.
#include "bindings.h"

#include "korvane.h"

#include <pybind11/eval.h>

namespace korvane_python {

namespace {

using smtp = korvane_smtp;

// The exception class, made once at module init and kept for the translator.
py::object& errorClass() {
    // The holder is allocated once and never deleted. No destructor ever drops its reference
    // during static destruction, when the interpreter may already be finalized. Until bindMail
    // assigns to it, it holds a null py::object.
    static py::object* cls = new py::object();  // lives as long as the interpreter
    // A reference is returned so that bindMail can assign the class into the holder, and raise()
    // can later call the same object to build instances.
    return *cls;
}

// The Python source is executed by py::exec in bindMail to define the exception type. __str__
// joins the fields: text "T", name "N", code 5 and an empty cause give "T (N 5)". A cause of "C"
// gives "T (N 5): C", because the conditional covers the whole concatenation.
const char* kErrorClass = R"py(
class Error(Exception):
    """A failure of korvane_smtp: code (a korvane_smtp.CSmtpError), name,
    text and cause. GetErrorText() and ErrorCode as on the C++ error object."""

    def __init__(self, code, name, text, cause=""):
        super().__init__(code, name, text, cause)
        self.code, self.name, self.text, self.cause = code, name, text, cause

    @property
    def ErrorCode(self):
        return self.code

    def GetErrorText(self):
        return self.text

    def __str__(self):
        s = "%s (%s %d)" % (self.text, self.name, int(self.code))
        return s + ": " + self.cause if self.cause else s
)py";

// Builds an Error instance from the four accessors of the C++ error object and makes it Python's
// pending exception. It then throws error_already_set, which captures that pending error. py::cast
// of ErrorCode gives a CSmtpError enum member only because bindMail registers that enum before the
// translator is installed.
[[noreturn]] void raise(const smtp& e) {
    // GetErrorReason() becomes the cause. An empty reason leaves __str__ without the ": cause"
    // suffix.
    py::object error = errorClass()(py::cast(e.ErrorCode), e.GetErrorName(), e.GetErrorText(), e.GetErrorReason());
    // Setting the instance itself, rather than constructor arguments, means Python raises this
    // exact object. An except clause then sees the code, name, text and cause attributes assigned
    // in __init__.
    PyErr_SetObject(errorClass().ptr(), error.ptr());
    throw py::error_already_set();
}

// The registered exception translator. pybind11 passes it the exception escaping a bound call.
// Only korvane_smtp errors are caught here. Any other type leaves the try block and goes on to
// pybind11's next translator.
void translate(std::exception_ptr p) {
    try {
        // A null exception pointer rethrows nothing, so the translator returns without setting any
        // Python error.
        if (p) std::rethrow_exception(p);
    } catch (const smtp& e) {
        // raise() always throws error_already_set. It is caught at once so the translator can
        // return normally with the Error still set.
        try {
            raise(e);
        } catch (py::error_already_set& set) {
            // restore() hands the captured Error back to the interpreter's error indicator. That
            // is where pybind11 expects a translator to leave it.
            set.restore();
        }
    }
}

// Text arguments as std::string: the client's const char* parameters must
// not be null (None is refused by the binding, not by an assertion).
template <void (smtp::*Setter)(const char*)>
void setText(smtp& s, const std::string& text) {
    (s.*Setter)(text.c_str());
}

// A name of None becomes nullptr, so AddRecipient("a@b") calls Add("a@b", nullptr). The mail
// argument must be a str; None is refused by the conversion.
template <void (smtp::*Add)(const char*, const char*)>
void addRecipient(smtp& s, const std::string& mail, const std::optional<std::string>& name) {
    (s.*Add)(mail.c_str(), name ? name->c_str() : nullptr);
}

}  // namespace

// The order of steps matters. The class and its CSmtpError enum are registered first. Next the
// Error class is executed, stored and attached. The translator is registered after that, and only
// then are the methods added that can throw the C++ error. raise() depends on both the stored
// class and the registered enum.
void bindMail(py::module_& m) {
    // The assignment converts each constant to a Python value once, at import.
    m.attr("BOUNDARY_TEXT") = BOUNDARY_TEXT;
    m.attr("base64_chars") = base64_chars;
    // Accepts any object exposing the buffer protocol, such as bytes, bytearray or memoryview. The
    // length is narrowed to unsigned int as the encoder takes it.
    m.def("base64_encode", [](const py::buffer& data) {
        auto b = bytesIn(data);
        return base64_encode(b.data(), static_cast<unsigned int>(b.size()));
    }, py::arg("bytes"));
    // The result is returned as py::bytes because a plain std::string would be decoded to str as
    // UTF-8. Decoded binary data is rarely valid UTF-8.
    m.def("base64_decode", [](const std::string& encoded) { return py::bytes(base64_decode(encoded)); },
          py::arg("encoded"));

    // export_values also places XPriorityHigh, XPriorityNormal and XPriorityLow directly on the
    // module.
    py::enum_<CSmptXPriority>(m, "CSmptXPriority")
        .value("XPriorityHigh", XPriorityHigh)
        .value("XPriorityNormal", XPriorityNormal)
        .value("XPriorityLow", XPriorityLow)
        .export_values();

    // The class object is created before its members so that the enums, Recipient and Error can
    // nest under it as korvane_smtp.CSmtpError and similar. Methods are added further down.
    py::class_<smtp> c(m, "korvane_smtp");
    // export_values copies every member onto the class as well, so korvane_smtp.ConnectFailed
    // works alongside korvane_smtp.CSmtpError.ConnectFailed.
    py::enum_<smtp::CSmtpError>(c, "CSmtpError")
        .value("NoError", smtp::NoError)
        .value("SocketLibInitFailed", smtp::SocketLibInitFailed)
        .value("SocketLibVersionMismatch", smtp::SocketLibVersionMismatch)
        .value("SendFailed", smtp::SendFailed)
        .value("RecvFailed", smtp::RecvFailed)
        .value("ConnectFailed", smtp::ConnectFailed)
        .value("ServerUnresolved", smtp::ServerUnresolved)
        .value("SocketInvalid", smtp::SocketInvalid)
        .value("HostNameFailed", smtp::HostNameFailed)
        .value("IoctlFailed", smtp::IoctlFailed)
        .value("SelectFailed", smtp::SelectFailed)
        .value("BadIPv4Address", smtp::BadIPv4Address)
        .value("NoMessageHeader", smtp::NoMessageHeader)
        .value("NoMailSender", smtp::NoMailSender)
        .value("NoSubject", smtp::NoSubject)
        .value("NoRecipients", smtp::NoRecipients)
        .value("NoLogin", smtp::NoLogin)
        .value("NoPassword", smtp::NoPassword)
        .value("NoRecipientMail", smtp::NoRecipientMail)
        .value("MailFromRejected", smtp::MailFromRejected)
        .value("EhloRejected", smtp::EhloRejected)
        .value("AuthLoginRejected", smtp::AuthLoginRejected)
        .value("DataRejected", smtp::DataRejected)
        .value("QuitRejected", smtp::QuitRejected)
        .value("RcptToRejected", smtp::RcptToRejected)
        .value("MessageBodyRejected", smtp::MessageBodyRejected)
        .value("ConnectionClosed", smtp::ConnectionClosed)
        .value("ServerNotReady", smtp::ServerNotReady)
        .value("ServerNotResponding", smtp::ServerNotResponding)
        .value("ConnectTimedOut", smtp::ConnectTimedOut)
        .value("FileNotFound", smtp::FileNotFound)
        .value("MessageTooBig", smtp::MessageTooBig)
        .value("BadLoginOrPassword", smtp::BadLoginOrPassword)
        .value("UnexpectedReply", smtp::UnexpectedReply)
        .value("OutOfMemory", smtp::OutOfMemory)
        .value("TimeFailed", smtp::TimeFailed)
        .value("RecvBufMissing", smtp::RecvBufMissing)
        .value("SendBufMissing", smtp::SendBufMissing)
        .value("LineOutOfRange", smtp::LineOutOfRange)
        .value("StartTlsNotOffered", smtp::StartTlsNotOffered)
        .value("StartTlsRejected", smtp::StartTlsRejected)
        .value("AuthPlainRejected", smtp::AuthPlainRejected)
        .value("TlsNotBuilt", smtp::TlsNotBuilt)
        .value("TlsSetupFailed", smtp::TlsSetupFailed)
        .value("CAFileFailed", smtp::CAFileFailed)
        .value("TlsHandshakeFailed", smtp::TlsHandshakeFailed)
        .value("CertificateUntrusted", smtp::CertificateUntrusted)
        .value("CertificateExpired", smtp::CertificateExpired)
        .value("CertificateNameMismatch", smtp::CertificateNameMismatch)
        .value("CertificateRejected", smtp::CertificateRejected)
        .export_values();
    // Nested and exported like CSmtpError; these are the values SetSecurityType takes.
    py::enum_<smtp::CSmtpSecurity>(c, "CSmtpSecurity")
        .value("NoSecurity", smtp::NoSecurity)
        .value("UseStartTls", smtp::UseStartTls)
        .value("UseTls", smtp::UseTls)
        .export_values();

    // A default-constructible record whose Name and Mail are both writable from Python.
    py::class_<smtp::Recipient>(c, "Recipient")
        .def(py::init<>())
        .def_readwrite("Name", &smtp::Recipient::Name)
        .def_readwrite("Mail", &smtp::Recipient::Mail);

    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = m.attr("__name__");
    py::exec(kErrorClass, scope);
    // Stored before the translator is registered, so raise() never runs against the empty holder
    // once methods can throw.
    errorClass() = scope["Error"];
    // The qualified name matches where the class is reachable, as an attribute of korvane_smtp, so
    // reprs and tracebacks show korvane_smtp.Error.
    errorClass().attr("__qualname__") = "korvane_smtp.Error";
    errorClass().attr("__module__") = "korvane";
    // This attribute is what Python code names in an except clause.
    c.attr("Error") = errorClass();
    // This is also the size of the buffer that the FormatHeader binding allocates.
    c.attr("BufferSize") = static_cast<unsigned int>(smtp::BufferSize);  // by value: no definition to point at
    // From this point, a korvane_smtp thrown out of any bound call surfaces as korvane_smtp.Error.
    py::register_exception_translator(&translate);

    // One keyword default, name=None, shared by the three AddRecipient variants.
    const auto none = py::arg("name") = py::none();
    // ErrorCode is read-only from Python and holds the code of the last error the client recorded.
    c.def(py::init<>())
        .def_readonly("ErrorCode", &smtp::ErrorCode)
        .def("GetErrorText", &smtp::GetErrorText)
        .def("GetErrorName", &smtp::GetErrorName)
        .def("GetErrorReason", &smtp::GetErrorReason)
        .def("SetSecurityType", &smtp::SetSecurityType, py::arg("type"))
        .def("GetSecurityType", &smtp::GetSecurityType)
        .def("SetCAFile", [](smtp& s, const std::optional<std::string>& path) {
            // None is passed to the client as nullptr; a str is passed as its characters.
            s.SetCAFile(path ? path->c_str() : nullptr);
        }, py::arg("path"))
        .def("DisableCertificateCheck", &smtp::DisableCertificateCheck)
        .def("GetCertificateCheck", &smtp::GetCertificateCheck)
        .def("DisableAuthentication", &smtp::DisableAuthentication)
        .def("GetAuthentication", &smtp::GetAuthentication)
        .def("SetMessageID", &setText<&smtp::SetMessageID>, py::arg("id"))
        .def("GetMessageID", &smtp::GetMessageID)
        .def("AddRecipient", &addRecipient<&smtp::AddRecipient>, py::arg("mail"), none)
        .def("AddCCRecipient", &addRecipient<&smtp::AddCCRecipient>, py::arg("mail"), none)
        .def("AddBCCRecipient", &addRecipient<&smtp::AddBCCRecipient>, py::arg("mail"), none)
        .def("DelRecipients", &smtp::DelRecipients)
        .def("DelCCRecipients", &smtp::DelCCRecipients)
        .def("DelBCCRecipients", &smtp::DelBCCRecipients)
        .def("GetRecipientCount", &smtp::GetRecipientCount)
        .def("GetCCRecipientCount", &smtp::GetCCRecipientCount)
        .def("GetBCCRecipientCount", &smtp::GetBCCRecipientCount)
        .def("AddMsgLine", &setText<&smtp::AddMsgLine>, py::arg("text"))
        .def("DelMsgLine", &smtp::DelMsgLine, py::arg("line"))
        .def("ModMsgLine", [](smtp& s, unsigned int line, const std::string& text) {
            // The text is converted to std::string by the binding, so None is refused here just as
            // it is in setText.
            s.ModMsgLine(line, text.c_str());
        }, py::arg("line"), py::arg("text"))
        .def("DelMsgLines", &smtp::DelMsgLines)
        .def("GetMsgLineText", &smtp::GetMsgLineText, py::arg("line"))
        .def("GetMsgLines", &smtp::GetMsgLines)
        .def("AddAttachment", &setText<&smtp::AddAttachment>, py::arg("Path"))
        .def("DelAttachments", &smtp::DelAttachments)
        .def("SetSenderMail", &setText<&smtp::SetSenderMail>, py::arg("text"))
        .def("SetSenderName", &setText<&smtp::SetSenderName>, py::arg("text"))
        .def("SetSubject", &setText<&smtp::SetSubject>, py::arg("text"))
        .def("SetXMailer", &setText<&smtp::SetXMailer>, py::arg("text"))
        .def("SetReplyTo", &setText<&smtp::SetReplyTo>, py::arg("text"))
        .def("SetLogin", &setText<&smtp::SetLogin>, py::arg("text"))
        .def("SetPassword", &setText<&smtp::SetPassword>, py::arg("text"))
        .def("SetSMTPServer", [](smtp& s, const std::string& server, unsigned short port) {
            // The default port of 0 is passed through unchanged to the client.
            s.SetSMTPServer(server.c_str(), port);
        }, py::arg("server"), py::arg("port") = 0)
        .def("SetXPriority", &smtp::SetXPriority, py::arg("priority"))
        .def("GetMailFrom", &smtp::GetMailFrom)
        .def("GetSenderName", &smtp::GetSenderName)
        .def("GetSubject", &smtp::GetSubject)
        .def("GetXMailer", &smtp::GetXMailer)
        .def("GetReplyTo", &smtp::GetReplyTo)
        .def("GetXPriority", &smtp::GetXPriority)
        .def("ConnectRemoteServer", [](smtp& s, const std::string& server, unsigned short port) {
            // The GIL is released only after both arguments are converted to C++ values, so no
            // Python object is touched while the client connects. The release ends before the bool
            // result is converted back.
            py::gil_scoped_release release;
            return s.ConnectRemoteServer(server.c_str(), port);
        }, py::arg("server"), py::arg("port") = 0)
        .def("ReceiveData", &smtp::ReceiveData, blocking())
        .def("SmtpXYZdigits", &smtp::SmtpXYZdigits)
        .def("SendData", &smtp::SendData, blocking())
        .def("GetLocalHostName", &smtp::GetLocalHostName, blocking())
        .def("FormatHeader", [](smtp& s) {
            // The buffer has BufferSize bytes, all zero. FormatHeader writes its header into it.
            // The std::string built below stops at the first NUL, so a 300-byte header yields a
            // 300-character string.
            std::vector<char> header(smtp::BufferSize, '\0');
            s.FormatHeader(header.data());
            return std::string(header.data());
        })
        .def("Send", &smtp::Send, blocking());

    // Outbox entries are read-only snapshots; Python gets them from list().
    py::class_<korvane_outbox_entry>(m, "korvane_outbox_entry")
        .def_readonly("id", &korvane_outbox_entry::id)
        .def_readonly("messageId", &korvane_outbox_entry::messageId)
        .def_readonly("created", &korvane_outbox_entry::created)
        .def_readonly("attempts", &korvane_outbox_entry::attempts)
        .def_readonly("nextAttempt", &korvane_outbox_entry::nextAttempt)
        .def_readonly("lastReason", &korvane_outbox_entry::lastReason)
        .def_readonly("subject", &korvane_outbox_entry::subject)
        .def_readonly("recipients", &korvane_outbox_entry::recipients);
    // A refusal records the server, the error and its reply for a login that was refused; these
    // are reported in refusedLogins.
    py::class_<korvane_outbox_refusal>(m, "korvane_outbox_refusal")
        .def_readonly("server", &korvane_outbox_refusal::server)
        .def_readonly("error", &korvane_outbox_refusal::error)
        .def_readonly("reply", &korvane_outbox_refusal::reply);
    // The report is default-constructible, so flush can create an empty one and let the outbox
    // fill it.
    py::class_<korvane_outbox_report>(m, "korvane_outbox_report")
        .def(py::init<>())
        .def_readonly("sent", &korvane_outbox_report::sent)
        .def_readonly("kept", &korvane_outbox_report::kept)
        .def_readonly("failed", &korvane_outbox_report::failed)
        .def_readonly("refusedLogins", &korvane_outbox_report::refusedLogins);
    // enqueue gives (result, id); flush gives (result, report).
    py::class_<korvane_outbox>(m, "korvane_outbox")
        .def(py::init<const std::string&>(), py::arg("directory"))
        .def("enqueue", [](korvane_outbox& o, const smtp& message) {
            // enqueue writes the identifier it assigns through the pointer. An empty string stays
            // empty if nothing is written.
            std::string id;
            // Both the result and the id are handed back together as a tuple.
            const int result = o.enqueue(message, &id);
            return py::make_tuple(result, id);
        }, py::arg("message"))
        .def("flush", [](korvane_outbox& o, const std::optional<std::string>& password, bool all) {
            // The outbox fills this report during the flush, while the GIL is not held.
            korvane_outbox_report report;
            int result;
            {
                // The password and the flag are already C++ values, so the flush runs without the
                // GIL. The report is converted only after the GIL is taken back.
                py::gil_scoped_release release;
                // A password of None is passed to flush as nullptr.
                result = o.flush(password ? password->c_str() : nullptr, &report, all);
            }
            // The report is a local variable, so the tuple holds a copy.
            return py::make_tuple(result, report);
        }, py::arg("password") = py::none(), py::arg("all") = false)
        .def("list", &korvane_outbox::list)
        .def("setMaxAge", &korvane_outbox::setMaxAge, py::arg("seconds"))
        .def("directory", &korvane_outbox::directory)
        .def("fail", &korvane_outbox::fail)
        .def("getErrorMessage", &korvane_outbox::getErrorMessage)
        .def("getErrorNumber", &korvane_outbox::getErrorNumber)
        .def("getErrorCause", &korvane_outbox::getErrorCause);
}

}  // namespace korvane_python
