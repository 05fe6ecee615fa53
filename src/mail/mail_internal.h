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

// True when every byte is 7-bit ASCII.
bool isAscii(const std::string& s);

// Header text as it may go on the wire: ASCII stays as it is, anything else
// becomes RFC 2047 encoded words (UTF-8, base64), split at character
// boundaries and folded so that no line grows long.
std::string headerText(const std::string& s);

// One text line in quoted-printable, split by soft line breaks into wire
// lines of at most 76 characters (each with CRLF). A leading '.' is encoded,
// so no wire line can end the data.
std::string quotedPrintable(const std::string& line);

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
