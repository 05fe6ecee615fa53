// Sends a short message with one attachment through an SMTP server that
// requires AUTH LOGIN.
//
//   mail_send SERVER PORT LOGIN PASSWORD FROM TO ATTACHMENT
//
// Every failure is thrown as a korvane_smtp error object: catch it by
// reference and print its text.
#include "korvane.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s SERVER PORT LOGIN PASSWORD FROM TO ATTACHMENT\n", argv[0]);
        return 2;
    }
    try {
        korvane_smtp mail;
        mail.SetSMTPServer(argv[1], static_cast<unsigned short>(std::atoi(argv[2])));
        mail.SetLogin(argv[3]);
        mail.SetPassword(argv[4]);
        mail.SetSenderMail(argv[5]);
        mail.SetSenderName("korvane board");
        mail.AddRecipient(argv[6]);
        mail.SetSubject("Readings from the board");
        mail.AddMsgLine("Hello,");
        mail.AddMsgLine("today's readings are attached.");
        mail.AddAttachment(argv[7]);
        mail.Send();
    } catch (const korvane_smtp& e) {
        std::fprintf(stderr, "mail not sent: %s (%d)\n", e.GetErrorText().c_str(), static_cast<int>(e.ErrorCode));
        return 1;
    }
    std::printf("mail sent\n");
    return 0;
}
