// Sends COUNT small mails, one after another, through one korvane_smtp
// client (a new connection each, as Send() makes), and prints the wall time
// of each mail in microseconds, one per line.
//
//   mail_rate SERVER PORT LOGIN PASSWORD FROM TO COUNT
#include "korvane.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s SERVER PORT LOGIN PASSWORD FROM TO COUNT\n", argv[0]);
        return 2;
    }
    korvane_smtp mail;
    mail.SetSMTPServer(argv[1], static_cast<unsigned short>(std::atoi(argv[2])));
    mail.SetLogin(argv[3]);
    mail.SetPassword(argv[4]);
    mail.SetSenderMail(argv[5]);
    mail.AddRecipient(argv[6]);
    mail.SetSubject("Reading");
    mail.AddMsgLine("Hello,");
    mail.AddMsgLine("today's reading is 1650 mV.");
    const int count = std::atoi(argv[7]);
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        try {
            mail.Send();
        } catch (const korvane_smtp& e) {
            std::fprintf(stderr, "mail %d not sent: %s\n", i, e.GetErrorText().c_str());
            return 1;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    }
    return 0;
}
