// "/dev/eser0": the board's serial port, backed by a pseudo-terminal of the
// board's own. The library opens the pty's slave side and really sets its line
// with termios; the board keeps the master side, where a test reads what was
// sent. The pty is made at the first use, so programs that never touch the
// port cost nothing.
#include "core/state.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace korvane_virtual {

namespace {

const char kPath[] = "/dev/eser0";

struct SerialLine {
    int master = -1;
    std::string slave;
    Board* board = nullptr;

    ~SerialLine() {
        if (master >= 0) ::close(master);
    }

    // The slave's path, or empty when the system has no ptys to give.
    const std::string& terminal() {
        if (master >= 0) return slave;
        int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0) return slave;
        char name[128];
        if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
            ::close(m);
            return slave;
        }
        // Non-blocking, so reading what was sent never waits for more.
        ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
        master = m;
        slave = name;
        return slave;
    }
};

SerialLine* line = nullptr;  // owned by the board

class SerialNode : public Node {
public:
    // Without a pty the node stays a board node that cannot be opened.
    int open(OpenFile&) override { return -ENXIO; }
    std::string realPath() const override { return line->terminal(); }
};

void place(bool present) {
    if (present)
        line->board->addNode(kPath, std::make_shared<SerialNode>());
    else
        line->board->removeNode(kPath);
}

}  // namespace

void installSerial(Board& board) {
    line = board.keep(std::make_shared<SerialLine>()).get();
    line->board = &board;
    board.claim("/dev/eser");
    place(true);

    // serial present|absent
    board.addDirective("serial", "serial present|absent", [](const std::vector<std::string>& w, std::string&) {
        if (w.size() != 2 || (w[1] != "present" && w[1] != "absent")) return false;
        place(w[1] == "present");
        return true;
    });
}

void setSerialPresent(bool present) {
    Lock guard = lockBoard();
    place(present);
}

std::string serialTerminal() {
    Lock guard = lockBoard();
    return line->terminal();
}

std::vector<unsigned char> serialSent() {
    Lock guard = lockBoard();
    std::vector<unsigned char> out;
    if (line->terminal().empty()) return out;
    unsigned char buffer[4096];
    for (;;) {
        ssize_t got = ::read(line->master, buffer, sizeof buffer);
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

}  // namespace korvane_virtual
