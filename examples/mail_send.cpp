// Sends a short message with one attachment through an SMTP server that
// requires AUTH, over plain TCP, STARTTLS (port 587) or TLS (port 465).
//
//   mail_send [-s none|starttls|tls] [-c CA_FILE] [-k] [-p PASSWORD_FILE]
//             SERVER PORT LOGIN FROM TO ATTACHMENT
//
// -s  how the connection is protected (default none)
// -c  trust the certificates in CA_FILE instead of the system's
// -k  do not check the server's certificate (test set-ups only)
// -p  read the password from the first line of PASSWORD_FILE; without it the
//     password comes from the environment variable MAIL_PASSWORD. Never from
//     the command line, where `ps` shows it to every user.
//
// Every failure is thrown as a korvane_smtp error object: catch it by
// reference and print its name, text and, when the system said why, reason.
#include "korvane.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [-s none|starttls|tls] [-c CA_FILE] [-k] [-p PASSWORD_FILE] "
                 "SERVER PORT LOGIN FROM TO ATTACHMENT\n"
                 "the password comes from PASSWORD_FILE or the environment variable MAIL_PASSWORD\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    korvane_smtp::CSmtpSecurity security = korvane_smtp::NoSecurity;
    const char* caFile = nullptr;
    const char* passwordFile = nullptr;
    bool check = true;
    for (int option; (option = ::getopt(argc, argv, "s:c:kp:")) != -1;) {
        if (option == 's' && std::strcmp(optarg, "none") == 0) security = korvane_smtp::NoSecurity;
        else if (option == 's' && std::strcmp(optarg, "starttls") == 0) security = korvane_smtp::UseStartTls;
        else if (option == 's' && std::strcmp(optarg, "tls") == 0) security = korvane_smtp::UseTls;
        else if (option == 'c') caFile = optarg;
        else if (option == 'k') check = false;
        else if (option == 'p') passwordFile = optarg;
        else return usage(argv[0]);
    }
    if (argc - optind != 6) return usage(argv[0]);
    char** arg = argv + optind;

    std::string password;
    if (passwordFile) {
        std::ifstream file(passwordFile);
        if (!file || !std::getline(file, password)) {
            std::fprintf(stderr, "cannot read the password from %s\n", passwordFile);
            return 2;
        }
    } else if (const char* fromEnvironment = std::getenv("MAIL_PASSWORD")) {
        password = fromEnvironment;
    }

    try {
        korvane_smtp mail;
        mail.SetSMTPServer(arg[0], static_cast<unsigned short>(std::atoi(arg[1])));
        mail.SetSecurityType(security);
        if (caFile) mail.SetCAFile(caFile);
        if (!check) mail.DisableCertificateCheck();
        mail.SetLogin(arg[2]);
        mail.SetPassword(password.c_str());
        mail.SetSenderMail(arg[3]);
        mail.SetSenderName("korvane board");
        mail.AddRecipient(arg[4]);
        mail.SetSubject("Readings from the board");
        mail.AddMsgLine("Hello,");
        mail.AddMsgLine("today's readings are attached.");
        mail.AddAttachment(arg[5]);
        mail.Send();
    } catch (const korvane_smtp& e) {
        const std::string reason = e.GetErrorReason();
        std::fprintf(stderr, "mail not sent: %s (%d): %s%s%s\n", e.GetErrorName().c_str(), static_cast<int>(e.ErrorCode),
                     e.GetErrorText().c_str(), reason.empty() ? "" : ": ", reason.c_str());
        return 1;
    }
    std::printf("mail sent\n");
    return 0;
}
