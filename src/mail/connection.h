// Mail client: the connection's two faces. Plain moves bytes with recv/send;
// TLS moves them through the TLS library over the same socket. The dialogue
// talks to one Channel and never asks which face it has.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <memory>
#include <string>

namespace korvane_mail {

// The budget of one transport call: connect, handshake, one reply line, one
// buffer sent.
inline timeval budget() { return timeval{10, 0}; }

// Waits until fd is readable (or writable), within what is left of a call's
// budget; throws ServerNotResponding when it runs out, SelectFailed when
// select does.
void waitFor(int fd, bool forWriting, timeval& timeLeft);

class Channel {
public:
    virtual ~Channel() = default;
    // At least one byte and at most n into `into`; throws on failure, on a
    // closed connection and when the budget runs out.
    virtual size_t receive(char* into, size_t n, timeval& timeLeft) = 0;
    // Some of the n bytes, at least one when n > 0; waits for the socket
    // to take them first (also when n is 0).
    virtual size_t send(const char* from, size_t n, timeval& timeLeft) = 0;
};

// recv/send on a connected non-blocking socket that stays the caller's.
std::unique_ptr<Channel> plainChannel(int fd);

// What the TLS face checks the server against.
struct TlsSettings {
    std::string host;    // sent as SNI and checked against the certificate
    std::string caFile;  // empty: the system's trusted certificates
    bool verify = true;
};

// The TLS library's set-up for one Send: made before connecting, so a bad CA
// file or a build without TLS fails before anything goes on the wire.
class TlsContext {
public:
    virtual ~TlsContext() = default;
    // Runs the handshake over fd within the budget and returns the TLS face.
    virtual std::unique_ptr<Channel> handshake(int fd, timeval& timeLeft) = 0;
};

// Throws TlsNotBuilt in a build without TLS.
std::unique_ptr<TlsContext> tlsContext(const TlsSettings& settings);

}  // namespace korvane_mail
