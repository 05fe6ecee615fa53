// A scripted SMTP peer on loopback: it answers each command with the lines a
// test gives and records everything the client sent, so a test can drive every
// reply the dialogue may meet and see exactly what reached the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvane_test {

class ScriptedSmtp {
public:
    // An answer ending in "<close>" makes the peer hang up after sending what
    // comes before it; an empty answer makes it say nothing.
    static constexpr const char* kClose = "<close>";

    // replies[0] is the greeting; replies[i] answers the i-th unit the client
    // sends: one command line, or (after a 354 to DATA) the whole data up to
    // and including "\r\n.\r\n". Each of `sessions` connections gets the
    // same script.
    explicit ScriptedSmtp(std::vector<std::string> replies, int sessions = 1)
        : replies_(std::move(replies)), sessions_(sessions) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("scripted server: no listening socket");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~ScriptedSmtp() {
        stop();
        ::close(listener_);
    }

    ScriptedSmtp(const ScriptedSmtp&) = delete;
    ScriptedSmtp& operator=(const ScriptedSmtp&) = delete;

    unsigned short port() const { return port_; }

    // Waits until the client has gone (or the peer gave up) and returns the
    // units of the first session: command lines and data blocks, in order.
    std::vector<std::string> units() {
        stop();
        return units_;
    }

    // The command lines only (data blocks left out), without their CRLF.
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (size_t i = 0; i < units().size(); ++i)
            if (!isData_[i]) out.push_back(units_[i].substr(0, units_[i].find_last_not_of("\r\n") + 1));
        return out;
    }

    // The first data block ("" when none was received whole): everything
    // the client sent after the 354, or the partial data when the client
    // stopped in the middle.
    std::string data() {
        units();
        for (size_t i = 0; i < units_.size(); ++i)
            if (isData_[i]) return units_[i];
        return pendingData_;
    }

private:
    void stop() {
        if (thread_.joinable()) thread_.join();
    }

    // Waits up to 20 s for fd to become readable; false when it did not.
    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20000) == 1;
    }

    void serve() {
        for (int s = 0; s < sessions_; ++s) {
            if (!readable(listener_)) return;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            session(fd, s == 0);
            ::close(fd);
        }
    }

    // Sends the next answer; false when the script says to hang up.
    bool answer(int fd, size_t& next, std::string* sent) {
        if (next >= replies_.size()) return true;
        std::string r = replies_[next++];
        const std::string close = kClose;
        const bool hangUp = r.size() >= close.size() && r.compare(r.size() - close.size(), close.size(), close) == 0;
        if (hangUp) r.erase(r.size() - close.size());
        if (sent) *sent = r;
        size_t done = 0;
        while (done < r.size()) {
            ssize_t n = ::send(fd, r.data() + done, r.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return !hangUp;
    }

    void session(int fd, bool record) {
        size_t next = 0;
        std::string sent;
        if (!answer(fd, next, &sent)) return;
        std::string buffer;
        bool inData = false;
        char chunk[65536];
        for (;;) {
            // Take every whole unit out of what has arrived.
            for (;;) {
                const std::string end = inData ? "\r\n.\r\n" : "\n";
                size_t at = buffer.find(end);
                if (at == std::string::npos) break;
                std::string unit = buffer.substr(0, at + end.size());
                buffer.erase(0, at + end.size());
                if (record) {
                    units_.push_back(unit);
                    isData_.push_back(inData);
                }
                const bool wasDataCommand = !inData && unit == "DATA\r\n";
                sent.clear();
                if (!answer(fd, next, &sent)) return;
                inData = wasDataCommand && sent.find("354") != std::string::npos;
            }
            if (record && inData) pendingData_ = buffer;
            if (!readable(fd)) return;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    std::vector<std::string> replies_;
    int sessions_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
    std::vector<std::string> units_;
    std::vector<bool> isData_;
    std::string pendingData_;
};

}  // namespace korvane_test
