// systemd's notify protocol (see notify.h).
#include "serve/notify.h"

#include "common/descriptor.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane_notify {

namespace {

// Sends one datagram to the socket named in NOTIFY_SOCKET, and silently does nothing when that
// variable is unset, is neither a path nor an '@' name, or is too long.
void say(const std::string& text) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@')) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    // The `>=` leaves at least one zero byte after a path name.
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path, length);
    // '@': a name in the abstract namespace, which starts with a zero byte.
    if (path[0] == '@') address.sun_path[0] = '\0';
    korvane_common::SystemDescriptor fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return;
    // The length counts only the name's bytes, so an abstract name gets no trailing zeros.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ::sendto(fd.get(), text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size);
}

}  // namespace

void ready() { say("READY=1\nSTATUS=serving"); }

void reloading() { say("RELOADING=1"); }

void stopping() { say("STOPPING=1"); }

void watchdog() { say("WATCHDOG=1"); }

long long watchdogMilliseconds() {
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (!usec) return 0;
    const char* pid = std::getenv("WATCHDOG_PID");
    // Settings meant for another process count as no watchdog.
    if (pid && std::atol(pid) != static_cast<long>(::getpid())) return 0;
    const long long value = std::atoll(usec);
    // Microseconds to milliseconds, e.g. 30000000 gives 30000; 0 means no watchdog.
    return value > 0 ? value / 1000 : 0;
}

}  // namespace korvane_notify
