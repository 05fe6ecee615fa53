// "/dev/eser0": the board's serial port, backed by a pseudo-terminal of the
// board's own. The library opens the pty's slave side and really sets its line
// with termios; the board keeps the master side, where a test reads what was
// sent. The pty is made at the first use, so programs that never touch the
// port cost nothing.
#include "core/state.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace korvane_virtual {

namespace {

const char kPath[] = "/dev/eser0";
// What was sent and not yet taken, kept between processes up to this much
// (the most recent bytes): a long cron run stays in a small file.
const size_t kKeptLimit = 65536;

struct SerialLine {
    int master = -1;
    std::string slave;
    Board* board = nullptr;
    std::vector<unsigned char> kept;  // sent by an earlier process, not yet taken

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

    // The bytes sent since they were last taken, earlier processes' first.
    std::vector<unsigned char> take() {
        std::vector<unsigned char> out;
        out.swap(kept);
        if (master < 0) return out;
        unsigned char buffer[4096];
        for (;;) {
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
};

SerialLine* line = nullptr;  // owned by the board

// Input reaches the pty when the board's clock gets there, so a port opened
// (and flushed) before that still sees it.
void scheduleInput(Board& board, std::vector<unsigned char> bytes, unsigned long long delay) {
    board.after(delay, [&board, bytes] {
        if (line->terminal().empty() || bytes.empty()) return;
        ssize_t put = ::write(line->master, bytes.data(), bytes.size());
        (void)put;  // a full pty drops input, as a UART's FIFO does
        board.fedRealInput();
    });
}

bool unescape(const std::string& text, std::vector<unsigned char>& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(static_cast<unsigned char>(text[i]));
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 's': out.push_back(' '); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'x': {
            const std::string hex = text.substr(i + 1, 2);
            if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                !std::isxdigit(static_cast<unsigned char>(hex[1])))
                return false;
            out.push_back(static_cast<unsigned char>(std::strtoul(hex.c_str(), nullptr, 16)));
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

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

    // serial sent <bytes>: what the program sent that nobody has taken yet
    board.addState("serial", [](std::vector<std::vector<std::string>>& records) {
        line->kept = line->take();
        if (line->kept.size() > kKeptLimit) line->kept.erase(line->kept.begin(), line->kept.end() - kKeptLimit);
        if (!line->kept.empty()) records.push_back({"sent", hexWord(line->kept.data(), line->kept.size())});
    }, [](const std::vector<std::string>& w, std::string&) {
        std::vector<uint8_t> bytes;
        if (w.size() != 2 || w[0] != "sent" || !fromHexWord(w[1], bytes) || bytes.size() > kKeptLimit) return false;
        line->kept.assign(bytes.begin(), bytes.end());
        return true;
    });

    // serial present|absent
    board.addDirective("serial", "serial present|absent", [](const std::vector<std::string>& w, std::string&) {
        if (w.size() != 2 || (w[1] != "present" && w[1] != "absent")) return false;
        place(w[1] == "present");
        return true;
    });

    // serial-input TEXT[@DELAY]...: bytes that arrive on the port while the
    // program runs; escapes \n \r \t \s (blank) \" \\ \xNN. A bare text runs
    // over its words up to the first that ends in '@' and a delay (the
    // words joined by one blank; without such a word, to the end, arriving
    // at once). A text in double quotes keeps its blanks, ';' and '@'
    // ("a  b;c@d"@1s): its delay follows the closing quote.
    const char usage[] = "serial-input <text>[@<delay>]... (\"<text>\" keeps blanks, ';' and '@'; "
                         "escapes \\n \\r \\t \\s \\\" \\\\ \\xNN; delay e.g. 250ms)";
    board.addDirective("serial-input", usage, [&board](const std::vector<std::string>& w, std::string&) {
        std::vector<std::pair<unsigned long long, std::vector<unsigned char>>> chunks;
        std::string bare;  // bare words so far, waiting for their delay
        bool open = false;
        const auto add = [&chunks](const std::string& text, unsigned long long delay) {
            std::vector<unsigned char> bytes;
            if (!unescape(text, bytes)) return false;
            chunks.emplace_back(delay, bytes);
            return true;
        };
        for (size_t i = 1; i < w.size(); ++i) {
            std::string text = w[i];
            unsigned long long delay = 0;
            if (text[0] == '"') {
                if (open && !add(bare, 0)) return false;
                open = false;
                bare.clear();
                const size_t close = closingQuote(text, 0);
                if (close == std::string::npos) return false;
                const std::string when = text.substr(close + 1);
                if (!when.empty() && (when[0] != '@' || !parseDelay(when.substr(1), delay))) return false;
                if (!add(text.substr(1, close - 1), delay)) return false;
                continue;
            }
            if (open) bare += ' ';
            open = true;
            const size_t at = text.rfind('@');
            if (at == std::string::npos || !parseDelay(text.substr(at + 1), delay)) {
                bare += text;
                continue;
            }
            bare += text.substr(0, at);
            if (!add(bare, delay)) return false;
            open = false;
            bare.clear();
        }
        if (open && !add(bare, 0)) return false;
        if (chunks.empty()) return false;
        for (auto& c : chunks) scheduleInput(board, c.second, c.first);
        return true;
    }, Quoting::allowed);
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
    line->terminal();
    return line->take();
}

}  // namespace korvane_virtual

namespace korvane_virtual {

void serialInput(const std::vector<unsigned char>& bytes, unsigned long long delayMicroseconds) {
    Lock guard = lockBoard();
    scheduleInput(Board::get(), bytes, delayMicroseconds);
}

}  // namespace korvane_virtual
