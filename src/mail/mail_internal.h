// Helpers shared by the mail client's sources.
#pragma once

#include <ctime>
#include <string>
#include <unistd.h>

namespace korvane_mail {

// A null text reads as empty instead of being undefined behaviour.
inline std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// User text for one command or header line: a CR or LF inside it becomes a
// blank, so it can never end the line and start another on the wire.
std::string oneLine(std::string s);

// "Date: <day> <Mon> <year> hh:mm:ss +hhmm\r\n" for a broken-down local time.
std::string dateLine(const std::tm& local);

// Owns a socket or file descriptor and closes it on every path.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace korvane_mail
