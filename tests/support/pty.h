// A real pseudo-terminal for the serial tests: the library opens its terminal
// side like a serial device, the test reads what was sent on the master side
// and checks the line settings with tcgetattr and with "stty -F".
#pragma once

#include "support/process.h"

#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace korvane_test {

class Pty {
public:
    Pty() {
        int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0 && ptsname_r(m, name, sizeof name) == 0) {
            fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
            master = m;
            terminal = name;
        } else if (m >= 0) {
            ::close(m);
        }
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Everything that arrived since the last call.
    std::vector<unsigned char> received() {
        std::vector<unsigned char> out;
        unsigned char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            out.insert(out.end(), buffer, buffer + got);
        return out;
    }

    int master = -1;
    std::string terminal;  // "/dev/pts/N"; empty when no pty could be made
};

// The terminal's settings as a program of its own reads them.
inline termios settingsOf(const std::string& terminal) {
    termios t{};
    int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        tcgetattr(fd, &t);
        ::close(fd);
    }
    return t;
}

inline bool applySettings(const std::string& terminal, const termios& t) {
    int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = tcsetattr(fd, TCSANOW, &t) == 0;
    ::close(fd);
    return ok;
}

// What "stty -F <terminal> -a" reports, as words ("speed", "9600", "-icanon").
inline std::vector<std::string> stty(const std::string& terminal) {
    std::string out = run({"stty", "-F", terminal, "-a"}).out;
    std::vector<std::string> words;
    std::string word;
    for (char c : out + " ") {
        if (c == ' ' || c == '\n' || c == ';') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The word after "speed" in stty's report, or "" when there is none.
inline std::string sttySpeed(const std::vector<std::string>& words) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "speed") return words[i + 1];
    return "";
}

inline bool sttySays(const std::vector<std::string>& words, const std::string& flag) {
    for (const auto& w : words)
        if (w == flag) return true;
    return false;
}

// The raw 8-bit line as stty names it: every flag the port must have set up.
inline const std::vector<std::string>& rawFlags() {
    static const std::vector<std::string> flags = {
        "cs8",     "-parenb", "-ignbrk", "-brkint", "-parmrk", "-inpck",   "-istrip", "-inlcr",
        "-icrnl",  "-ixon",   "-opost",  "-isig",   "-icanon", "-iexten", "-echo",   "-echonl"};
    return flags;
}

}  // namespace korvane_test
