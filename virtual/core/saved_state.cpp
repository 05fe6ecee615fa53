// KORVANE_VIRTUAL_STATE=FILE: the board lasts across processes, so a shell
// script or a cron line's command can be tried step by step on it.
//
// The file is text, one record a line: a header with the format's version,
// the clock, then each model's records under its key (Board::addState), and
// "end", so a file cut short is told from a whole one; an empty file (what
// mktemp gives) is a board at power-on. The lock (flock on
// FILE.lock) is taken before the load and let go after the save: two
// programs at once take turns, each seeing the other's board whole. The
// save writes FILE.tmp and renames it over FILE.
#include "core/state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace korvane_virtual {

namespace {

const char kHeader[] = "korvane-virtual-state 1";
const char kHeaderWord[] = "korvane-virtual-state";

// A descriptor closed on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    const int fd;
};

struct StateFile {
    StateFile(const std::string& path, int lock) : path(path), lock(lock) {}
    std::string path;
    Descriptor lock;
    pid_t owner = ::getpid();  // a child forked without exec does not save
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "korvane virtual board: KORVANE_VIRTUAL_STATE: %s: %s\n", path.c_str(), why.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

bool unsignedNumber(const std::string& text, unsigned long long& out) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, 10);
    return !*end && errno == 0;
}

bool signedNumber(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text.c_str(), &end, 10);
    return !*end && errno == 0;
}

}  // namespace

std::string hexWord(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out.empty() ? "-" : out;
}

bool fromHexWord(const std::string& word, std::vector<uint8_t>& out) {
    out.clear();
    if (word == "-") return true;
    if (word.empty() || word.size() % 2) return false;
    for (size_t i = 0; i < word.size(); i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = word[j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

void Board::loadState() {
    const char* path = std::getenv("KORVANE_VIRTUAL_STATE");
    if (!path || !*path) return;
    const std::string file = path;
    const std::string lockPath = file + ".lock";
    auto state = std::make_shared<StateFile>(file, ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (state->lock.fd < 0) refuse(file, "cannot open the lock " + lockPath + ": " + std::strerror(errno));
    while (::flock(state->lock.fd, LOCK_EX) != 0)
        if (errno != EINTR) refuse(file, "cannot lock " + lockPath + ": " + std::strerror(errno));
    stateFile = state;

    std::string text;
    {
        Descriptor saved(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (saved.fd < 0) {
            if (errno == ENOENT) return;  // a new board: saved at exit
            refuse(file, std::string("cannot be read: ") + std::strerror(errno));
        }
        char buffer[65536];
        for (ssize_t n; (n = ::read(saved.fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) refuse(file, std::string("cannot be read: ") + std::strerror(errno));
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    if (text.empty()) return;  // as a new board: what mktemp gives
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        if (line.compare(0, sizeof kHeaderWord - 1, kHeaderWord) == 0)
            refuse(file, "saved by another version of the virtual board (\"" + line + "\", this one reads \"" + kHeader +
                             "\"); remove it to start from power-on");
        refuse(file, "not a virtual board's state (no \"" + std::string(kHeader) + "\" line); remove it to start from power-on");
    }
    bool ended = false;
    for (size_t number = 2; std::getline(in, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        if (ended) refuse(file, where + "a record after \"end\": damaged");
        std::vector<std::string> w = words(line);
        if (w.empty()) refuse(file, where + "an empty line: damaged");
        if (w.size() == 1 && w[0] == "end") {
            ended = true;
            continue;
        }
        const std::string key = w[0];
        w.erase(w.begin());
        std::string why;
        if (key == "clock") {
            unsigned long long saved = 0;
            long long lead = 0;
            // Bounds keep the sums below far from overflow: 100,000 years.
            const long long kLimit = 3155760000000LL;
            if (w.size() != 2 || !unsignedNumber(w[0], saved) || !signedNumber(w[1], lead) ||
                saved > 1000000ULL * kLimit || lead > kLimit || lead < -kLimit) {
                why = "clock <microseconds> <seconds ahead of the real time>";
            } else {
                clock = saved;
                // The wall clock keeps the lead the pauses gave it over the real time.
                wallStart = static_cast<long long>(::time(nullptr)) + lead - static_cast<long long>(saved / 1000000);
                wallKnown = true;
                continue;
            }
        } else {
            bool known = false;
            for (auto& part : stateParts) {
                if (part.first != key) continue;
                known = true;
                if (part.second.second(w, why)) break;
                if (why.empty()) why = "cannot read \"" + line + "\"";
                break;
            }
            if (!known) why = "unknown record \"" + key + "\"";
            if (why.empty()) continue;
        }
        refuse(file, where + why + ": damaged; remove it to start from power-on");
    }
    if (!ended) refuse(file, "no \"end\" line: cut short; remove it to start from power-on");
}

void Board::saveState() {
    auto state = std::static_pointer_cast<StateFile>(stateFile);
    if (!state || state->owner != ::getpid()) return;
    std::string text = std::string(kHeader) + "\n";
    text += "clock " + std::to_string(clock) + " " + std::to_string(wallTime() - static_cast<long long>(::time(nullptr))) + "\n";
    for (auto& part : stateParts) {
        std::vector<std::vector<std::string>> records;
        part.second.first(records);
        for (const auto& record : records) {
            text += part.first;
            for (const auto& word : record) text += " " + word;
            text += "\n";
        }
    }
    text += "end\n";
    const std::string temporary = state->path + ".tmp";
    std::string why;
    {
        Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (out.fd < 0) why = "open " + temporary + ": " + std::strerror(errno);
        for (size_t done = 0; why.empty() && done < text.size();) {
            const ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) why = "write " + temporary + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            else done += static_cast<size_t>(n);
        }
    }
    if (why.empty() && ::rename(temporary.c_str(), state->path.c_str()) != 0)
        why = "rename " + temporary + ": " + std::strerror(errno);
    if (!why.empty()) {
        ::unlink(temporary.c_str());
        std::fflush(stdout);
        refuse(state->path, "not saved (" + why + ")");
    }
    stateFile.reset();  // lets the lock go
}

}  // namespace korvane_virtual
