// Mail client: the TCP connection and its line transport. Every call has one
// 10-second budget that select shortens as it waits.
#include "korvane.h"

#include "failure.h"
#include "mail/connection.h"
#include "mail/mail_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

using korvane_failures::systemCause;

// What a line that does not start with a reply code gives: no reply code the
// dialogue waits for.
const int kNoReplyCode = -1;

// recv/send with select before each try.
class PlainChannel : public korvane_mail::Channel {
public:
    explicit PlainChannel(int fd) : fd_(fd) {}

    size_t receive(char* into, size_t n, timeval& timeLeft) override {
        for (;;) {
            korvane_mail::waitFor(fd_, false, timeLeft);
            ssize_t got = ::recv(fd_, into, n, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (got < 0) throw korvane_smtp(korvane_smtp::RecvFailed, systemCause(errno, "recv"));
            if (got == 0) throw korvane_smtp(korvane_smtp::ConnectionClosed);
            return static_cast<size_t>(got);
        }
    }

    size_t send(const char* from, size_t n, timeval& timeLeft) override {
        for (;;) {
            korvane_mail::waitFor(fd_, true, timeLeft);
            if (n == 0) return 0;
            // MSG_NOSIGNAL: a peer that went away is a SendFailed, not a SIGPIPE.
            ssize_t sent = ::send(fd_, from, n, MSG_NOSIGNAL);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (sent < 0) throw korvane_smtp(korvane_smtp::SendFailed, systemCause(errno, "send"));
            return static_cast<size_t>(sent);
        }
    }

private:
    int fd_;
};

}  // namespace

namespace korvane_mail {

// select on one socket for reading or writing, retried after a signal with
// what is left of the budget.
void waitFor(int fd, bool forWriting, timeval& timeLeft) {
    // An fd_set cannot hold a descriptor outside [0, FD_SETSIZE).
    if (fd < 0 || fd >= FD_SETSIZE) throw korvane_smtp(korvane_smtp::SelectFailed);
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        int rc = ::select(fd + 1, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &timeLeft);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) throw korvane_smtp(korvane_smtp::SelectFailed, systemCause(errno, "select"));
        if (rc == 0) throw korvane_smtp(korvane_smtp::ServerNotResponding);
        if (FD_ISSET(fd, &set)) return;
    }
}

std::unique_ptr<Channel> plainChannel(int fd) { return std::make_unique<PlainChannel>(fd); }

}  // namespace korvane_mail

int korvane_smtp::ConnectRemoteServer(const char* server, unsigned short port) {
    korvane_mail::Descriptor sock(::socket(AF_INET, SOCK_STREAM, 0));
    if (sock.get() < 0) throw korvane_smtp(SocketInvalid, systemCause(errno, "socket"));
    if (sock.get() >= FD_SETSIZE) throw korvane_smtp(SelectFailed);

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    if (port != 0) {
        address.sin_port = htons(port);
    } else {
        const servent* service = ::getservbyname("mail", nullptr);
        address.sin_port = service ? static_cast<in_port_t>(service->s_port) : htons(25);
    }

    const std::string name = korvane_mail::text(server);
    address.sin_addr.s_addr = ::inet_addr(name.c_str());
    if (address.sin_addr.s_addr == INADDR_NONE) {
        const hostent* host = ::gethostbyname(name.c_str());
        if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0])
            throw korvane_smtp(ServerUnresolved, "resolve " + name + ": " + (host ? "no IPv4 address" : ::hstrerror(h_errno)));
        std::memcpy(&address.sin_addr, host->h_addr_list[0],
                    std::min<size_t>(static_cast<size_t>(host->h_length), sizeof address.sin_addr));
    }

    int on = 1;
    // The dialogue writes small pieces back to back (the header, each body
    // line, the end of the data): with Nagle's algorithm each one waits for
    // the server's delayed ACK, some 40 ms per mail. The bytes stay the same;
    // a system without the option only sends more slowly, so a refusal is
    // not a failure.
    (void)::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::ioctl(sock.get(), FIONBIO, &on) < 0) throw korvane_smtp(IoctlFailed, systemCause(errno, "ioctl FIONBIO"));

    char shown[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address.sin_addr, shown, sizeof shown);
    const std::string target = "connect to " + std::string(shown) + ":" + std::to_string(ntohs(address.sin_port));

    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return sock.release();
    if (errno != EINPROGRESS) throw korvane_smtp(ConnectFailed, systemCause(errno, target));

    timeval timeLeft = korvane_mail::budget();
    for (;;) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(sock.get(), &writable);
        FD_SET(sock.get(), &failed);
        int rc = ::select(sock.get() + 1, nullptr, &writable, &failed, &timeLeft);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) throw korvane_smtp(SelectFailed, systemCause(errno, "select"));
        if (rc == 0) throw korvane_smtp(ConnectTimedOut, target + ": no answer within 10 seconds");
        if (FD_ISSET(sock.get(), &failed)) throw korvane_smtp(SelectFailed);
        if (FD_ISSET(sock.get(), &writable)) {
            // Writable also means "the attempt is over": a refused connection
            // is reported here rather than at the first read.
            int pending = 0;
            socklen_t length = sizeof pending;
            if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &pending, &length) < 0)
                throw korvane_smtp(ConnectFailed, systemCause(errno, target));
            if (pending != 0) throw korvane_smtp(ConnectFailed, systemCause(pending, target));
            return sock.release();
        }
    }
}

// Outside Send there is no connection: the plain face of the unset socket
// reports it as select did before.
void korvane_smtp::ReceiveData() {
    if (!RecvBuf) throw korvane_smtp(RecvBufMissing);
    std::unique_ptr<korvane_mail::Channel> none;
    korvane_mail::Channel& link = Link ? *Link : *(none = korvane_mail::plainChannel(Socket));
    timeval timeLeft = korvane_mail::budget();
    unsigned int received = 0;
    for (;;) {
        // The line and its NUL must fit the buffer.
        if (received == BufferSize - 1) throw korvane_smtp(OutOfMemory);
        // One byte per call: the next line stays in the socket (or the TLS
        // library's buffer) for the next call.
        link.receive(&RecvBuf[received], 1, timeLeft);
        if (RecvBuf[received++] == '\n') {
            RecvBuf[received] = '\0';
            return;
        }
    }
}

int korvane_smtp::SmtpXYZdigits() {
    if (!RecvBuf) throw korvane_smtp(RecvBufMissing);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(RecvBuf.get());
    // Only three ASCII digits make a code: "21:" must not read as 220.
    for (int i = 0; i < 3; ++i)
        if (b[i] < '0' || b[i] > '9') return kNoReplyCode;
    return 100 * (b[0] - '0') + 10 * (b[1] - '0') + (b[2] - '0');
}

void korvane_smtp::SendData() {
    if (!SendBuf) throw korvane_smtp(SendBufMissing);
    std::unique_ptr<korvane_mail::Channel> none;
    korvane_mail::Channel& link = Link ? *Link : *(none = korvane_mail::plainChannel(Socket));
    const char* next = SendBuf.get();
    size_t left = ::strnlen(next, BufferSize);
    timeval timeLeft = korvane_mail::budget();
    for (;;) {
        const size_t n = link.send(next, left, timeLeft);
        if (n == 0) return;
        next += n;
        left -= n;
    }
}

const char* korvane_smtp::GetLocalHostName() const {
    std::vector<char> name(256, '\0');
    if (::gethostname(name.data(), 255) < 0) throw korvane_smtp(HostNameFailed, systemCause(errno, "gethostname"));
    LocalHostName = name.data();
    return LocalHostName.c_str();
}
