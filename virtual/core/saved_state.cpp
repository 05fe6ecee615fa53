// KORVANE_VIRTUAL_STATE=FILE: the board lasts across processes, so a shell
// script or a cron line's command can be tried step by step on it.
//
// The file is text, one record a line: a header with the format's version,
// the clock, then each model's records under its key (Board::addState), and
// "end", so a file cut short is told from a whole one; an empty file (what
// mktemp gives) is a board at power-on. The lock (a record lock on
// FILE.lock) is taken before the load and let go after the save: two
// programs at once take turns, each seeing the other's board whole. The
// save writes FILE.tmp, syncs it and renames it over FILE, then syncs the
// folder: a power cut leaves the board as saved before or after.
#include "core/state.h"

#include "common/durable.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace korvane_virtual {

namespace {

const char kHeader[] = "korvane-virtual-state 1";
const char kHeaderWord[] = "korvane-virtual-state";

// The board's own files, opened and closed with libc.
using Descriptor = korvane_common::SystemDescriptor;

struct StateFile {
    StateFile(const std::string& path, int lock) : path(path), lock(lock) {}
    std::string path;
    Descriptor lock;
    pid_t owner = ::getpid();  // a child forked without exec does not save
};

// Says why on standard error and ends the process with status 2.
[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "korvane virtual board: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    stop("KORVANE_VIRTUAL_STATE: " + path + ": " + why);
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

// KORVANE_VIRTUAL_LOCK_TIMEOUT: how long a command waits for the board
// another process holds, in whole seconds; 0 does not wait.
unsigned long long lockTimeout() {
    const char* text = std::getenv("KORVANE_VIRTUAL_LOCK_TIMEOUT");
    if (!text || !*text) return 30;
    unsigned long long seconds = 0;
    if (!std::isdigit(static_cast<unsigned char>(text[0])) || !unsignedNumber(text, seconds))
        stop("KORVANE_VIRTUAL_LOCK_TIMEOUT: \"" + std::string(text) + "\": not a whole number of seconds (0 or more)");
    return seconds;
}

long long monotonicMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Takes the lock on FILE.lock, waiting in real time while another process
// holds it. A POSIX record lock, because F_GETLK names the holder's process
// (neither flock nor an open file description's lock can). Such a lock goes
// with any descriptor of the file the process closes: nothing else here
// opens it.
// A short wait is two commands taking turns and says nothing; a longer one
// says once what it waits for; at the time-out the process ends (status 2).
void takeLock(const std::string& file, const std::string& lockPath, int fd, unsigned long long timeout) {
    const long long quiet = 500000;  // microseconds
    const long long start = monotonicMicroseconds();
    bool said = false;
    for (;;) {
        struct flock whole {};  // l_start 0, l_len 0: the whole file
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &whole) == 0) return;
        if ((errno != EACCES && errno != EAGAIN) || ::fcntl(fd, F_GETLK, &whole) != 0)
            refuse(file, "cannot lock " + lockPath + ": " + std::strerror(errno));
        if (whole.l_type == F_UNLCK) continue;  // let go meanwhile
        // 0 when the holder is in another PID namespace.
        const std::string holder = (whole.l_pid > 0 ? "process " + std::to_string(whole.l_pid) : std::string("another process")) +
                                   " holds it (the lock on " + lockPath + ")";
        const long long waited = monotonicMicroseconds() - start;
        const bool late = static_cast<unsigned long long>(waited) / 1000000 >= timeout;
        // One that waited at all has said so before it gives up.
        if (!said && timeout > 0 && (late || waited >= quiet)) {
            std::fprintf(stderr, "korvane virtual board: KORVANE_VIRTUAL_STATE: %s: waiting for the board: %s; giving up after %llu s\n",
                         file.c_str(), holder.c_str(), timeout);
            std::fflush(stderr);
            said = true;
        }
        if (late)
            refuse(file, "gave up waiting for the board after " + std::to_string(timeout) + " s: " + holder +
                             "; KORVANE_VIRTUAL_LOCK_TIMEOUT sets the wait in seconds");
        const timespec pause{0, 50000000};  // a signal only cuts it short
        ::nanosleep(&pause, nullptr);
    }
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
    const unsigned long long timeout = lockTimeout();
    auto state = std::make_shared<StateFile>(file, ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (state->lock.get() < 0) refuse(file, "cannot open the lock " + lockPath + ": " + std::strerror(errno));
    takeLock(file, lockPath, state->lock.get(), timeout);
    stateFile = state;

    std::string text;
    {
        Descriptor saved(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (saved.get() < 0) {
            if (errno == ENOENT) return;  // a new board: saved at exit
            refuse(file, std::string("cannot be read: ") + std::strerror(errno));
        }
        char buffer[65536];
        for (ssize_t n; (n = ::read(saved.get(), buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) refuse(file, std::string("cannot be read: ") + std::strerror(errno));
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    const std::string why = loadStateText(text);
    if (!why.empty()) refuse(file, why);
}

std::string Board::loadStateText(const std::string& text) {
    Lock guard(mutex);
    if (text.empty()) return "";  // as a new board: what mktemp gives
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        if (line.compare(0, sizeof kHeaderWord - 1, kHeaderWord) == 0)
            return "saved by another version of the virtual board (\"" + line + "\", this one reads \"" + kHeader +
                   "\"); remove it to start from power-on";
        return "not a virtual board's state (no \"" + std::string(kHeader) + "\" line); remove it to start from power-on";
    }
    bool ended = false;
    for (size_t number = 2; std::getline(in, line); ++number) {
        const std::string where = "line " + std::to_string(number) + ": ";
        if (ended) return where + "a record after \"end\": damaged";
        std::vector<std::string> w = words(line);
        if (w.empty()) return where + "an empty line: damaged";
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
        return where + why + ": damaged; remove it to start from power-on";
    }
    if (!ended) return "no \"end\" line: cut short; remove it to start from power-on";
    return "";
}

std::string Board::stateText() {
    Lock guard(mutex);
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
    return text;
}

void Board::saveState() {
    auto state = std::static_pointer_cast<StateFile>(stateFile);
    if (!state || state->owner != ::getpid()) return;
    const std::string text = stateText();
    const korvane_common::FileFailure failure =
        korvane_common::replaceFile<korvane_common::SystemFiles>(state->path, state->path + ".tmp", text);
    if (failure) {
        std::fflush(stdout);
        refuse(state->path, "not saved (" + failure.cause() + ")");
    }
    stateFile.reset();  // lets the lock go
}

}  // namespace korvane_virtual
