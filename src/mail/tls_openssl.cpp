// Mail client: the TLS face of the connection, over OpenSSL. The socket stays
// non-blocking: every library call that wants the socket readable or writable
// waits for it with select within the caller's budget, then runs again.
#include "korvane.h"

#include "mail/connection.h"
#include "failure.h"
#include "mail/mail_internal.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>

namespace {

using korvane_failures::systemCause;
using korvane_mail::TlsSettings;

struct ContextFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct MethodFree {
    void operator()(BIO_METHOD* m) const { BIO_meth_free(m); }
};

// "<what>: <the library's text for its last error>", and its error queue
// emptied, so nothing stays behind for the next call.
std::string librarySays(const std::string& what) {
    const unsigned long e = ERR_peek_last_error();
    std::string reason = what;
    if (e != 0) {
        const char* text = ERR_reason_error_string(e);
        char code[256];
        if (!text) ERR_error_string_n(e, code, sizeof code);
        reason += ": ";
        reason += text ? text : code;
    }
    ERR_clear_error();
    return reason;
}

// The library writes through this instead of its socket BIO, which uses
// write(): a peer that went away must be a failed send, not a SIGPIPE.
int socketOf(BIO* b) { return *static_cast<const int*>(BIO_get_data(b)); }

int bioWrite(BIO* b, const char* data, int n) {
    BIO_clear_retry_flags(b);
    const ssize_t sent = ::send(socketOf(b), data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(sent);
}

int bioRead(BIO* b, char* data, int n) {
    BIO_clear_retry_flags(b);
    const ssize_t got = ::recv(socketOf(b), data, static_cast<size_t>(n), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(got);
}

long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// An error code for a failed certificate check, by what the check found.
korvane_smtp::CSmtpError certificateError(long result) {
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return korvane_smtp::CertificateExpired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return korvane_smtp::CertificateUntrusted;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return korvane_smtp::CertificateNameMismatch;
    default:
        return korvane_smtp::CertificateRejected;
    }
}

class TlsChannel : public korvane_mail::Channel {
public:
    TlsChannel(SSL_CTX* context, int fd, const TlsSettings& settings) : fd_(fd), settings_(settings) {
        method_.reset(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvane socket"));
        if (!method_ || !BIO_meth_set_write(method_.get(), bioWrite) || !BIO_meth_set_read(method_.get(), bioRead) ||
            !BIO_meth_set_ctrl(method_.get(), bioControl))
            throw korvane_smtp(korvane_smtp::TlsSetupFailed, librarySays("BIO_meth_new"));
        ssl_.reset(SSL_new(context));
        if (!ssl_) throw korvane_smtp(korvane_smtp::TlsSetupFailed, librarySays("SSL_new"));
        BIO* bio = BIO_new(method_.get());
        if (!bio) throw korvane_smtp(korvane_smtp::TlsSetupFailed, librarySays("BIO_new"));
        BIO_set_data(bio, &fd_);
        BIO_set_init(bio, 1);
        SSL_set_bio(ssl_.get(), bio, bio);  // the SSL object owns it from here

        // An IP address is checked as one and sent as no SNI (names only).
        const std::string& host = settings.host;
        in_addr ip;
        const bool isAddress = ::inet_pton(AF_INET, host.c_str(), &ip) == 1;
        if (!isAddress && !SSL_set_tlsext_host_name(ssl_.get(), host.c_str()))
            throw korvane_smtp(korvane_smtp::TlsSetupFailed, librarySays("server name " + host));
        if (settings.verify) {
            const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str())
                                      : SSL_set1_host(ssl_.get(), host.c_str());
            if (!set) throw korvane_smtp(korvane_smtp::TlsSetupFailed, librarySays("server name " + host));
        }
    }

    ~TlsChannel() override {
        // The closing alert is a courtesy: one try, and no wait for the peer's.
        if (up_) SSL_shutdown(ssl_.get());
        ssl_.reset();
        ERR_clear_error();
    }

    void handshake(timeval& timeLeft) {
        const int rc = drive([this] { return SSL_connect(ssl_.get()); }, timeLeft);
        if (rc > 0) {
            up_ = true;
            return;
        }
        const long result = SSL_get_verify_result(ssl_.get());
        if (settings_.verify && result != X509_V_OK) {
            ERR_clear_error();
            throw korvane_smtp(certificateError(result),
                               "certificate of " + settings_.host + ": " + X509_verify_cert_error_string(result));
        }
        throw korvane_smtp(korvane_smtp::TlsHandshakeFailed, failure("TLS handshake with " + settings_.host));
    }

    size_t receive(char* into, size_t n, timeval& timeLeft) override {
        const int rc = drive([&] { return SSL_read(ssl_.get(), into, static_cast<int>(n)); }, timeLeft);
        if (rc > 0) return static_cast<size_t>(rc);
        if (closed_) throw korvane_smtp(korvane_smtp::ConnectionClosed);
        throw korvane_smtp(korvane_smtp::RecvFailed, failure("TLS read"));
    }

    size_t send(const char* from, size_t n, timeval& timeLeft) override {
        if (n == 0) {
            korvane_mail::waitFor(fd_, true, timeLeft);
            return 0;
        }
        const int rc = drive([&] { return SSL_write(ssl_.get(), from, static_cast<int>(n)); }, timeLeft);
        if (rc > 0) return static_cast<size_t>(rc);
        if (closed_) throw korvane_smtp(korvane_smtp::SendFailed, "TLS write: the server has closed the connection");
        throw korvane_smtp(korvane_smtp::SendFailed, failure("TLS write"));
    }

private:
    // Runs call until it succeeds or fails for good, waiting on the socket
    // whenever the library wants to read or write it. On failure the error
    // kind is kept for failure().
    template <class Call>
    int drive(Call call, timeval& timeLeft) {
        for (;;) {
            ERR_clear_error();
            errno = 0;
            const int rc = call();
            if (rc > 0) return rc;
            const int kind = SSL_get_error(ssl_.get(), rc);
            if (kind == SSL_ERROR_WANT_READ) {
                korvane_mail::waitFor(fd_, false, timeLeft);
                continue;
            }
            if (kind == SSL_ERROR_WANT_WRITE) {
                korvane_mail::waitFor(fd_, true, timeLeft);
                continue;
            }
            up_ = false;  // no closing alert after a fatal error
            error_ = errno;
            closed_ = kind == SSL_ERROR_ZERO_RETURN || (kind == SSL_ERROR_SYSCALL && error_ == 0);
            return rc;
        }
    }

    std::string failure(const std::string& what) {
        if (closed_) {
            ERR_clear_error();
            return what + ": the server has closed the connection";
        }
        if (ERR_peek_last_error() == 0 && error_ != 0) return systemCause(error_, what);
        return librarySays(what);
    }

    int fd_;
    TlsSettings settings_;
    bool up_ = false;
    bool closed_ = false;
    int error_ = 0;
    // Declared before ssl_: the SSL object (and the BIO it owns) goes first.
    std::unique_ptr<BIO_METHOD, MethodFree> method_;
    std::unique_ptr<SSL, SslFree> ssl_;
};

class OpenSslContext : public korvane_mail::TlsContext {
public:
    explicit OpenSslContext(const TlsSettings& settings) : settings_(settings) {
        context_.reset(SSL_CTX_new(TLS_client_method()));
        if (!context_) throw korvane_smtp(korvane_smtp::TlsSetupFailed, librarySays("SSL_CTX_new"));
        SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
        // SendData hands over what is left after a partial write, from a
        // new position: the library must accept both.
        SSL_CTX_set_mode(context_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // A server that hangs up without the closing alert has closed the
        // connection, as on plain TCP; the replies carry their own framing.
        SSL_CTX_set_options(context_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
        if (!settings.verify) {
            SSL_CTX_set_verify(context_.get(), SSL_VERIFY_NONE, nullptr);
            return;
        }
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
        const bool loaded = settings.caFile.empty()
                                ? SSL_CTX_set_default_verify_paths(context_.get())
                                : SSL_CTX_load_verify_locations(context_.get(), settings.caFile.c_str(), nullptr);
        if (!loaded)
            throw korvane_smtp(korvane_smtp::CAFileFailed,
                               librarySays(settings.caFile.empty() ? "the system's trusted certificates"
                                                                   : "load " + settings.caFile));
    }

    ~OpenSslContext() override { ERR_clear_error(); }

    std::unique_ptr<korvane_mail::Channel> handshake(int fd, timeval& timeLeft) override {
        auto channel = std::make_unique<TlsChannel>(context_.get(), fd, settings_);
        channel->handshake(timeLeft);
        return channel;
    }

private:
    TlsSettings settings_;
    std::unique_ptr<SSL_CTX, ContextFree> context_;
};

}  // namespace

std::unique_ptr<korvane_mail::TlsContext> korvane_mail::tlsContext(const TlsSettings& settings) {
    return std::make_unique<OpenSslContext>(settings);
}
