// The mail client against any server replies: a peer on loopback answers the
// connection with the fuzzer's bytes and then ends its side, so every run
// finishes as soon as the replies are used up (no 10-second waits). Send()
// must succeed or throw one of its codes, leave no descriptor behind, and
// succeed only after a real 220 line and a 221 line.
//
// Input: one byte of message settings (bit 0 an attachment, bit 1 a copy
// recipient, bit 2 a blind copy, bit 3 a second recipient, bits 4-5 the
// number of body lines), then the bytes the server sends.
#include "korvane.h"
#include "support/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

struct Peer {
    int listener = -1;
    unsigned short port = 0;
    std::string attachment;

    Peer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            std::perror("fuzz_mail_replies: no loopback listener");
            std::abort();
        }
        port = ntohs(a.sin_port);
        attachment = "/tmp/korvane-fuzz-mail-" + std::to_string(::getpid()) + ".bin";
        std::ofstream(attachment, std::ios::binary) << std::string(130, 'a') << std::string(3, '\0');
        std::atexit([] { std::remove(peer().attachment.c_str()); });
    }

    static Peer& peer() {
        static Peer* p = new Peer;
        return *p;
    }

    // One session: the replies, the end of the server's side, then whatever
    // the client still sends until it closes.
    void serve(const uint8_t* replies, size_t size) const {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) != 1) return;  // the client never came
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(fd, replies + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    }
};

bool startsWithCode(const std::string& text, size_t at, const char* code) {
    return text.compare(at, 3, code) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Peer& peer = Peer::peer();
    const uint8_t settings = data[0];
    const int before = korvane_test::openDescriptorCount();

    std::thread server([&] { peer.serve(data + 1, size - 1); });
    bool sent = false;
    {
        korvane_smtp mail;
        mail.SetSMTPServer("127.0.0.1", peer.port);
        mail.SetLogin("user");
        mail.SetPassword("secret");
        mail.SetSenderMail("board@example.com");
        mail.AddRecipient("me@example.com", "Me");
        if (settings & 8) mail.AddRecipient("second@example.com", nullptr);
        if (settings & 2) mail.AddCCRecipient("cc@example.com", "Cc");
        if (settings & 4) mail.AddBCCRecipient("bcc@example.com", "Bcc");
        mail.SetSubject("Readings");
        for (int i = 0; i < ((settings >> 4) & 3); ++i) mail.AddMsgLine(".line");
        if (settings & 1) mail.AddAttachment(peer.attachment.c_str());
        try {
            mail.Send();
            sent = true;
        } catch (const korvane_smtp& e) {
            if (e.GetErrorText().empty()) std::abort();
        }
    }
    server.join();

    if (korvane_test::openDescriptorCount() != before) std::abort();
    if (sent) {
        // Nothing but three digits makes a code: success needs a line that
        // starts with 220 (the greeting's last line; the lines before it
        // only need a '-' after three characters) and a 221 line for QUIT.
        const std::string replies(reinterpret_cast<const char*>(data + 1), size - 1);
        if (!startsWithCode(replies, 0, "220") && replies.find("\n220") == std::string::npos) std::abort();
        if (replies.find("\n221") == std::string::npos) std::abort();
    }
    return 0;
}
