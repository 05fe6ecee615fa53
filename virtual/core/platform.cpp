// The seam implemented over the virtual board.
#include "core/state.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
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

int writeText(const std::string& path, const std::string& text, ssize_t* written) {
    return Board::get().writeText(path, text, written);
}

int readWord(const std::string& path, std::string& word) { return Board::get().readWord(path, word); }

namespace {

// The real call behind a seam call, made without the board's lock unless a
// fault has already decided the result (error set): -1 then, else the call's
// result, with error its errno when it failed.
template <class Call>
int outsideLock(korvane_virtual::Lock& guard, int& error, Call call) {
    if (error) return -1;
    guard.unlock();
    const int rc = call();
    if (rc < 0) error = errno;
    guard.lock();
    return rc;
}

// A call on a regular file's descriptor: the real call, recorded in the trace,
// failing instead when an "any" fault matches the file (so a test can make a
// sync fail after the row's write went through).
template <class Call>
int fileCall(const char* name, int fd, const std::string& arguments, Call call) {
    Board& b = Board::get();
    korvane_virtual::Lock guard(b.mutex);
    korvane_virtual::OpenFile* f = b.file(fd);
    const std::string path = f ? f->path : std::string();
    int error = f ? b.injectedFault(korvane_virtual::Op::Any, path, 0) : 0;
    const int rc = outsideLock(guard, error, call);
    Event e;
    e.call = name;
    e.path = path;
    e.line = std::string(name) + "(" + std::to_string(fd) + (path.empty() ? "" : "<" + path + ">") + arguments + ")";
    e.result = error ? -1 : rc;
    e.error = error;
    b.record(e);
    errno = error;
    return error ? -1 : rc;
}

// A mode as the trace shows it: 0700.
std::string octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
    return text;
}

// flock(2)'s operation as the trace shows it: LOCK_EX|LOCK_NB.
std::string lockOperation(int operation) {
    std::string out = (operation & LOCK_UN) ? "LOCK_UN" : (operation & LOCK_EX) ? "LOCK_EX" : "LOCK_SH";
    return operation & LOCK_NB ? out + "|LOCK_NB" : out;
}

bool under(const std::string& path, const char* tree) {
    const std::string t(tree);
    return path == t || path.compare(0, t.size() + 1, t + "/") == 0;
}

// A path of the PC's own files, outside the board's device trees (shared
// memory excepted, which the board passes through).
bool realFile(const std::string& path) {
    char cwd[4096];
    const std::string full = !path.empty() && path[0] == '/' ? path
                             : ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path
                                                         : path;
    return under(full, "/dev/shm") || (!under(full, "/dev") && !under(full, "/sys"));
}

// A call on the names of regular files and folders (rename: from and to;
// unlink, mkdir, chmod, stat: one), arguments after the names: the real
// call, recorded in the trace, failing instead when an "any" fault matches a
// name. Names in the board's device trees are not the PC's to change:
// ENOENT, as for a path the board does not serve.
template <class Call>
int nameCall(const char* name, const std::string& path, const std::string* to, const std::string& arguments,
             Call call) {
    Board& b = Board::get();
    korvane_virtual::Lock guard(b.mutex);
    int error = to ? b.injectedFault(path, *to) : b.injectedFault(korvane_virtual::Op::Any, path, 0);
    if (!error && (!realFile(path) || (to && !realFile(*to)))) error = ENOENT;
    const int rc = outsideLock(guard, error, call);
    Event e;
    e.call = name;
    e.path = path;
    e.line = std::string(name) + "(" + korvane_virtual::quoted(path) + (to ? ", " + korvane_virtual::quoted(*to) : "") +
             arguments + ")";
    e.result = error ? -1 : rc;
    e.error = error;
    b.record(e);
    errno = error;
    return error ? -1 : rc;
}

}  // namespace

int openFile(const std::string& path, int flags, mode_t mode) {
    bool made = false;
    if (flags & O_CREAT) {
        // The board's open takes no mode: a file that may be made is made
        // here with its mode, then opened through the board, whose trace and
        // faults see the open; when that open fails, a file made here goes
        // again, as if it had never been made. Device trees stay the board's
        // own.
        if (realFile(path)) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            made = fd >= 0;
            if (fd < 0 && errno == EEXIST && !(flags & O_EXCL))
                fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
            if (fd < 0) return -1;
            ::close(fd);
        }
        flags &= ~(O_CREAT | O_EXCL);
    }
    // A folder is opened as "folder/", so the board judges it as the tree it
    // heads ("/dev/shm/" passes, "/dev/shm" would not).
    const int fd = Board::get().open((flags & O_DIRECTORY) && !path.empty() && path.back() != '/' ? path + "/" : path,
                                     flags);
    if (fd < 0 && made) {
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
    }
    return fd;
}

int fstat(int fd, struct stat* status) { return ::fstat(fd, status); }

ssize_t pread(int fd, void* buffer, size_t length, off_t offset) { return ::pread(fd, buffer, length, offset); }

int ftruncate(int fd, off_t length) {
    return fileCall("ftruncate", fd, ", " + std::to_string(length), [&] { return ::ftruncate(fd, length); });
}

int fdatasync(int fd) {
    return fileCall("fdatasync", fd, "", [&] { return ::fdatasync(fd); });
}

int fsync(int fd) {
    return fileCall("fsync", fd, "", [&] { return ::fsync(fd); });
}

int rename(const std::string& from, const std::string& to) {
    return nameCall("rename", from, &to, "", [&] { return ::rename(from.c_str(), to.c_str()); });
}

int unlink(const std::string& path) {
    return nameCall("unlink", path, nullptr, "", [&] { return ::unlink(path.c_str()); });
}

int mkdir(const std::string& path, mode_t mode) {
    return nameCall("mkdir", path, nullptr, ", " + octal(mode), [&] { return ::mkdir(path.c_str(), mode); });
}

int chmod(const std::string& path, mode_t mode) {
    return nameCall("chmod", path, nullptr, ", " + octal(mode), [&] { return ::chmod(path.c_str(), mode); });
}

int stat(const std::string& path, struct stat* status) {
    return nameCall("stat", path, nullptr, "", [&] { return ::stat(path.c_str(), status); });
}

int flock(int fd, int operation) {
    return fileCall("flock", fd, ", " + lockOperation(operation), [&] { return ::flock(fd, operation); });
}

std::time_t time() {
    // The real time when first asked, moved on by the board's clock since.
    Board& b = Board::get();
    korvane_virtual::Lock guard(b.mutex);
    return static_cast<std::time_t>(b.wallTime());
}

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
    int error = b.injectedFault(korvane_virtual::Op::Ioctl, path, request);
    if (!error && f && f->node) error = ENOTTY;
    const int rc = outsideLock(guard, error, call);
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
