// korvane mail: one message through an SMTP server (korvane_smtp).
#include "tool.h"

#include "korvane.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace korvane_tool {

namespace {

const char kPasswordVariable[] = "KORVANE_MAIL_PASSWORD";

// The password never comes from the command line, where every user of the
// board could read it: the environment, or the first line of a file.
std::string password(const Invocation& in) {
    if (in.has("password-file")) {
        const std::string path = in.value("password-file");
        std::ifstream file(path);
        std::string line;
        if (!file || !std::getline(file, line)) throw UsageError("cannot read a password from '" + path + "'");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    const char* fromEnvironment = std::getenv(kPasswordVariable);
    if (!fromEnvironment) throw UsageError("no password: set KORVANE_MAIL_PASSWORD or give --password-file");
    return fromEnvironment;
}

// --security: none (the default), starttls (port 587) or tls (port 465).
korvane_smtp::CSmtpSecurity security(const Invocation& in) {
    const std::string mode = in.value("security", "none");
    if (mode == "none") return korvane_smtp::NoSecurity;
    if (mode == "starttls") return korvane_smtp::UseStartTls;
    if (mode == "tls") return korvane_smtp::UseTls;
    throw UsageError("unknown security mode '" + mode + "' (none, starttls or tls)");
}

std::string required(const Invocation& in, const std::string& option) {
    if (!in.has(option) || in.value(option).empty()) throw UsageError("--" + option + " is required");
    return in.value(option);
}

int run(Invocation& in) {
    in.expectOperands(0, 0);
    const std::string server = required(in, "server");
    const long port = in.integerOption("port", 25, 1, 65535);
    const std::string login = required(in, "login");
    const std::string from = required(in, "from");
    if (in.values("to").empty()) throw UsageError("--to is required");
    for (const auto& path : in.values("attach"))
        if (::access(path.c_str(), R_OK) != 0) throw UsageError("cannot read attachment '" + path + "'");
    const korvane_smtp::CSmtpSecurity mode = security(in);
    if ((in.has("ca-file") || in.has("no-verify")) && mode == korvane_smtp::NoSecurity)
        throw UsageError("--ca-file and --no-verify need --security starttls or tls");
    const std::string secret = password(in);

    std::vector<std::string> body;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        body.push_back(line);
    }

    try {
        korvane_smtp mail;
        mail.SetSMTPServer(server.c_str(), static_cast<unsigned short>(port));
        mail.SetSecurityType(mode);
        if (in.has("ca-file")) mail.SetCAFile(in.value("ca-file").c_str());
        if (in.has("no-verify")) mail.DisableCertificateCheck();
        mail.SetLogin(login.c_str());
        mail.SetPassword(secret.c_str());
        mail.SetSenderMail(from.c_str());
        if (in.has("name")) mail.SetSenderName(in.value("name").c_str());
        mail.SetSubject(in.value("subject").c_str());
        for (const auto& a : in.values("to")) mail.AddRecipient(a.c_str());
        for (const auto& a : in.values("cc")) mail.AddCCRecipient(a.c_str());
        for (const auto& a : in.values("bcc")) mail.AddBCCRecipient(a.c_str());
        for (const auto& line : body) mail.AddMsgLine(line.c_str());
        for (const auto& path : in.values("attach")) mail.AddAttachment(path.c_str());
        mail.Send();
    } catch (const korvane_smtp& e) {
        // The code's name, and the platform's reason where there is one.
        std::string cause = e.GetErrorName();
        if (!e.GetErrorReason().empty()) cause += ": " + e.GetErrorReason();
        return in.failure("send", e.GetErrorText(), cause);
    }
    return 0;
}

}  // namespace

const Command mailCommand = {
    "mail", "send a message with attachments through an SMTP server",
    "Usage: korvane mail -s SERVER -l LOGIN -f FROM -t TO [OPTION]... < BODY\n"
    "Send one message through an SMTP server (AUTH LOGIN, or PLAIN where only that\n"
    "is offered), in clear or over TLS. The body is read from standard input. The\n"
    "password comes from the environment variable KORVANE_MAIL_PASSWORD or the first\n"
    "line of --password-file, never from the command line. --to, --cc, --bcc and\n"
    "--attach may be given more than once.\n"
    "  -s, --server HOST          the server, a host name or IPv4 address\n"
    "  -p, --port PORT            its port (default 25)\n"
    "  -e, --security MODE        none (default), starttls (port 587) or tls\n"
    "                             (port 465); certificates are checked\n"
    "  -C, --ca-file FILE         trust the certificates in FILE instead of the\n"
    "                             system's\n"
    "      --no-verify            do not check the server's certificate\n"
    "  -l, --login LOGIN          the account name\n"
    "  -P, --password-file FILE   read the password from FILE\n"
    "  -f, --from ADDRESS         the sender\n"
    "  -N, --name NAME            the sender's name\n"
    "  -t, --to ADDRESS           a recipient\n"
    "  -c, --cc ADDRESS           a copy recipient\n"
    "  -b, --bcc ADDRESS          a blind copy recipient\n"
    "  -S, --subject TEXT         the subject\n"
    "  -A, --attach FILE          attach FILE\n"
    "  -j, --json                 accepted; sending prints nothing\n"
    "  -h, --help                 show this help\n",
    {{"server", 's', true}, {"port", 'p', true}, {"security", 'e', true}, {"ca-file", 'C', true},
     {"no-verify", 0, false}, {"login", 'l', true}, {"password-file", 'P', true},
     {"from", 'f', true}, {"name", 'N', true}, {"to", 't', true}, {"cc", 'c', true}, {"bcc", 'b', true},
     {"subject", 'S', true}, {"attach", 'A', true}},
    run};

}  // namespace korvane_tool
