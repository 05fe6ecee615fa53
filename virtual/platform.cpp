// The seam implemented over the virtual board.
#include "board.h"
#include "platform/platform.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace korvane_platform {

using korvane_virtual::Board;
using korvane_virtual::Event;

int open(const std::string& path, int flags) { return Board::get().open(path, flags); }

int close(int fd) { return Board::get().close(fd); }

int ioctl(int fd, unsigned long request, void* arg) {
    return Board::get().ioctl(fd, {request, arg, 0});
}

int ioctlValue(int fd, unsigned long request, unsigned long value) {
    return Board::get().ioctl(fd, {request, nullptr, value});
}

ssize_t read(int fd, void* buffer, size_t length) { return Board::get().read(fd, buffer, length); }

ssize_t write(int fd, const void* buffer, size_t length) {
    return Board::get().write(fd, buffer, length);
}

int writeText(const std::string& path, const std::string& text) {
    return Board::get().writeText(path, text);
}

int readWord(const std::string& path, std::string& word) { return Board::get().readWord(path, word); }

int system(const std::string& command) { return Board::get().system(command); }

unsigned int sleep(unsigned int seconds) {
    Board::get().sleep(1000000ull * seconds, "sleep", seconds);
    return 0;
}

int usleep(unsigned int microseconds) {
    Board::get().sleep(microseconds, "usleep", microseconds);
    return 0;
}

namespace {

// Terminal calls act on real descriptors (a pty behind the serial node, or a
// pass-through tty); board nodes are not terminals. Each is the ioctl the C
// library makes of it (isatty and tcgetattr: TCGETS; tcsetattr: TCSETS,
// TCSETSW or TCSETSF), so an ioctl fault on that request makes it fail.
template <class Call>
int terminal(const char* name, int fd, unsigned long request, Call call) {
    Board& b = Board::get();
    korvane_virtual::Lock guard(b.mutex);
    korvane_virtual::OpenFile* f = b.file(fd);
    const std::string path = f ? f->path : std::string();
    int rc = -1;
    int error = b.injectedFault(korvane_virtual::Op::Ioctl, path, request);
    if (!error && f && f->node) error = ENOTTY;
    if (!error) {
        // The real terminal call runs without the board's lock.
        guard.unlock();
        rc = call();
        if (rc < 0) error = errno;
        guard.lock();
    }
    Event e;
    e.call = name;
    e.path = path;
    e.line = std::string(name) + "(" + std::to_string(fd) + (path.empty() && !b.file(fd) ? "" : "<" + path + ">") + ")";
    e.result = rc;
    e.error = error;
    b.record(e);
    errno = error;
    return rc;
}

}  // namespace

int isatty(int fd) {
    int rc = terminal("isatty", fd, TCGETS, [&] { return ::isatty(fd) ? 1 : -1; });
    return rc > 0 ? 1 : 0;
}

int tcgetattr(int fd, struct termios* settings) {
    return terminal("tcgetattr", fd, TCGETS, [&] { return ::tcgetattr(fd, settings); });
}

int tcsetattr(int fd, int action, const struct termios* settings) {
    const unsigned long request = TCSETS + static_cast<unsigned long>(action);
    return terminal("tcsetattr", fd, request, [&] { return ::tcsetattr(fd, action, settings); });
}

int tcflush(int fd, int queue) {
    {
        korvane_virtual::Lock guard = korvane_virtual::lockBoard();
        Board::get().settle(fd);
    }
    return terminal("tcflush", fd, TCFLSH, [&] { return ::tcflush(fd, queue); });
}

int cfsetispeed(struct termios* settings, speed_t speed) { return ::cfsetispeed(settings, speed); }

int cfsetospeed(struct termios* settings, speed_t speed) { return ::cfsetospeed(settings, speed); }

}  // namespace korvane_platform
