// Waiting in the board's time: poll(2) over board nodes and pass-through
// descriptors, and the actions scheduled for later (inputs that change while
// the program waits). Nothing really waits, except for the kernel to hand a
// pty the bytes an action just wrote into it.
#include "core/state.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <unistd.h>

namespace korvane_virtual {

// A board node that knows nothing of waiting is always ready, like a
// regular file.
short Node::poll(OpenFile&, short events) { return static_cast<short>(events & (POLLIN | POLLOUT)); }

// The number must be unsigned and followed by exactly one unit, with no unit meaning microseconds.
// So "250ms" gives 250000, "1.5s" gives 1500000 and "10" gives 10, rounded to the nearest
// microsecond. NaN and anything above 1e15 are refused.
bool parseDelay(const std::string& text, unsigned long long& microseconds) {
    static const struct {
        const char* unit;
        double factor;
    } units[] = {{"us", 1}, {"ms", 1e3}, {"s", 1e6}, {"", 1}};
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return false;
    for (const auto& u : units) {
        if (std::string(end) != u.unit) continue;
        const double us = value * u.factor;
        if (!(us >= 0) || us > 1e15) return false;
        microseconds = static_cast<unsigned long long>(us + 0.5);
        return true;
    }
    return false;
}

// Each word from first on must read "<value>@<delay>", so "1@250ms" adds the pair (250000, 1). The
// first malformed word returns false, and the pairs before it stay in out.
bool scheduledValues(const std::vector<std::string>& words, size_t first,
                     const std::function<bool(const std::string&, int&)>& value, ScheduledValues& out) {
    for (size_t i = first; i < words.size(); ++i) {
        const size_t at = words[i].find('@');
        int v = 0;
        unsigned long long delay = 0;
        if (at == std::string::npos || !value(words[i].substr(0, at), v) || !parseDelay(words[i].substr(at + 1), delay))
            return false;
        out.emplace_back(delay, v);
    }
    return true;
}

// The due time is absolute, counted from the board clock at the call. advance runs the action once
// the clock reaches that time.
void Board::after(unsigned long long delayMicroseconds, std::function<void()> action) {
    Lock guard(mutex);
    timers.emplace(clock + delayMicroseconds, std::move(action));
}

// Due actions run earliest first, and the clock is set to each one's time before it runs, so the
// action sees that moment. The clock never moves back. Each action is removed before it runs, so
// it may schedule others, and those due by until run in this same loop.
void Board::advance(unsigned long long until) {
    while (!timers.empty() && timers.begin()->first <= until) {
        auto due = timers.begin();
        if (due->first > clock) clock = due->first;
        std::function<void()> action = std::move(due->second);
        timers.erase(due);
        action();
    }
    if (until > clock) clock = until;
}

// Only once after realInput was set, this waits in real time, up to one second and with the lock
// held, for fd to become readable. Clearing the flag makes later calls return at once.
void Board::settle(int fd) {
    if (!realInput) return;
    realInput = false;
    // The kernel moves pty input within microseconds; the lock stays held.
    struct pollfd want = {fd, POLLIN, 0};
    ::poll(&want, 1, 1000);
}

long Board::seek(int fd, long offset, int whence) {
    Lock guard(mutex);
    Event e;
    e.call = "lseek";
    OpenFile* f = file(fd);
    if (f) e.path = f->path;
    begin(e.path, -1);
    static const char* const names[] = {"SEEK_SET", "SEEK_CUR", "SEEK_END"};
    e.line = "lseek(" + described(f, fd) + ", " + std::to_string(offset) + ", " +
             (whence >= 0 && whence < 3 ? names[whence] : std::to_string(whence)) + ")";
    long rc;
    // Board nodes take only SEEK_SET, and any other whence fails with EINVAL. Pass-through
    // descriptors use the kernel's lseek with the lock released, and its errno becomes a negative
    // result.
    if (f && f->node) {
        rc = whence == SEEK_SET ? f->node->seek(*f, offset) : -EINVAL;
    } else {
        guard.unlock();
        rc = ::lseek(fd, offset, whence);
        if (rc < 0) rc = -errno;
        guard.lock();
    }
    if (rc < 0) return failed(e, static_cast<int>(-rc));
    e.result = rc;
    finish(e);
    return rc;
}

namespace {

// Joins the names of the set bits with '|', as in "POLLIN|POLLOUT". No bits gives "0".
std::string pollEvents(short events) {
    static const struct {
        short bit;
        const char* name;
    } names[] = {{POLLIN, "POLLIN"}, {POLLPRI, "POLLPRI"}, {POLLOUT, "POLLOUT"},
                 {POLLERR, "POLLERR"}, {POLLHUP, "POLLHUP"}, {POLLNVAL, "POLLNVAL"}};
    std::string out;
    for (const auto& n : names)
        if (events & n.bit) out += std::string(out.empty() ? "" : "|") + n.name;
    return out.empty() ? "0" : out;
}

}  // namespace

// The trace line follows strace:
// poll([{fd=3</dev/eser0>, events=POLLIN}], 1, 1000) = 1 ([{fd=3</dev/eser0>, revents=POLLIN}])
int Board::poll(struct pollfd* fds, unsigned long count, int timeoutMs) {
    Lock guard(mutex);
    Event e;
    e.call = "poll";
    std::string asked;
    for (unsigned long i = 0; i < count; ++i) {
        OpenFile* f = file(fds[i].fd);
        if (f && e.path.empty()) e.path = f->path;
        asked += std::string(i ? ", " : "") + "{fd=" + described(f, fds[i].fd) + ", events=" + pollEvents(fds[i].events) + "}";
    }
    begin(e.path, -1);
    const unsigned long long forever = std::numeric_limits<unsigned long long>::max();
    // A negative timeout waits without end. Otherwise the deadline is in board time, so 1000 ms
    // from a clock of 5000000 is 6000000.
    const unsigned long long deadline =
        timeoutMs < 0 ? forever : clock + static_cast<unsigned long long>(timeoutMs) * 1000ull;
    int ready = 0;
    int error = 0;
    for (;;) {
        // Runs the actions due now, so inputs they change are seen in this pass.
        advance(clock);
        std::vector<struct pollfd> real;
        std::vector<unsigned long> realIndex;
        ready = 0;
        for (unsigned long i = 0; i < count; ++i) {
            fds[i].revents = 0;
            OpenFile* f = file(fds[i].fd);
            if (f && f->node) {
                fds[i].revents = f->node->poll(*f, fds[i].events);
            } else if (f) {
                real.push_back({fds[i].fd, fds[i].events, 0});
                realIndex.push_back(i);
            } else if (fds[i].fd >= 0) {
                fds[i].revents = POLLNVAL;
            }
            if (fds[i].revents) ++ready;
        }
        // Bytes just written into a pty reach its other side a moment later.
        const int realWait = !ready && realInput ? 1000 : 0;
        realInput = false;
        // Blocking in the kernel without end happens only when nothing on the board could wake the
        // wait: nothing is ready, pass-through descriptors are present, there is no timeout and no
        // timer is pending.
        const bool waitReally = !ready && !real.empty() && deadline == forever && timers.empty();
        if (!real.empty()) {
            const int wait = waitReally ? -1 : realWait;
            guard.unlock();
            const int rc = ::poll(real.data(), real.size(), wait);
            // errno is saved before relocking, so taking the lock cannot disturb it.
            const int saved = errno;
            guard.lock();
            if (rc < 0) {
                error = saved;
                break;
            }
            for (size_t k = 0; k < real.size(); ++k) {
                fds[realIndex[k]].revents = real[k].revents;
                if (real[k].revents) ++ready;
            }
        }
        if (ready || clock >= deadline || waitReally) break;
        // This is reached only with nothing ready and no pass-through descriptor, because one
        // would have made the wait real. EDEADLK reports a wait that could never end.
        if (deadline == forever && timers.empty()) {
            // Nothing on the board can ever wake this wait.
            error = EDEADLK;
            break;
        }
        // Jumps the clock to the next timer or the deadline, whichever comes first. With a 1000 ms
        // timeout and an input due in 250 ms, the loop polls again at 250 ms.
        advance(timers.empty() ? deadline : std::min(timers.begin()->first, deadline));
    }
    e.line = "poll([" + asked + "], " + std::to_string(count) + ", " + std::to_string(timeoutMs) + ")";
    if (error) return failed(e, error);
    e.result = ready;
    if (ready) {
        std::string shown;
        for (unsigned long i = 0; i < count; ++i)
            if (fds[i].revents)
                shown += std::string(shown.empty() ? "" : ", ") + "{fd=" + described(file(fds[i].fd), fds[i].fd) +
                         ", revents=" + pollEvents(fds[i].revents) + "}";
        e.note = "[" + shown + "]";
    } else {
        // No descriptor ready means the deadline passed, and the line shows it the way strace
        // does.
        e.note = "Timeout";
    }
    finish(e);
    flushViolations();
    return ready;
}

}  // namespace korvane_virtual

namespace korvane_platform {

int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    return korvane_virtual::Board::get().poll(fds, count, timeoutMs);
}

off_t lseek(int fd, off_t offset, int whence) {
    return korvane_virtual::Board::get().seek(fd, static_cast<long>(offset), whence);
}

// Reads the board's clock under its lock, so the program sees virtual time as its monotonic time.
unsigned long long monotonicMicroseconds() {
    korvane_virtual::Lock guard = korvane_virtual::lockBoard();
    return korvane_virtual::Board::get().now();
}

}  // namespace korvane_platform
