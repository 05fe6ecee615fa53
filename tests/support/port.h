// A loopback port kept for one test while nothing listens on it: a socket
// bound to it (with SO_REUSEADDR, not listening) for the object's life. A
// server started on the port later, or again after a restart, binds it as
// servers do (SO_REUSEADDR), while no other test running at the same time
// can be given it; a client connecting while nothing listens is refused.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane_test {

class ReservedPort {
public:
    ReservedPort() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("no free loopback port");
        }
        number = ntohs(a.sin_port);
    }
    ~ReservedPort() { ::close(fd); }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    unsigned short number = 0;

private:
    int fd;
};

}  // namespace korvane_test
