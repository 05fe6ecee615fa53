// The platform seam.
//
// Every device-level system call of the library goes through these functions:
// the class sources never call open, ioctl, read, write, close, system, sleep,
// usleep or the termios functions themselves, and never open a device or sysfs
// file with a stream. Two implementations exist and the choice is made at link
// time: platform/linux.cpp (plain libc, for the board) and virtual/ (the
// virtual board, for a PC). Results follow libc: a negative value is a
// failure and errno says why.
#pragma once

#include <ctime>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace korvane_platform {

int open(const std::string& path, int flags);
int close(int fd);
int ioctl(int fd, unsigned long request, void* arg);
int ioctlValue(int fd, unsigned long request, unsigned long value);
ssize_t read(int fd, void* buffer, size_t length);
ssize_t write(int fd, const void* buffer, size_t length);
off_t lseek(int fd, off_t offset, int whence);

// Text files of drivers and sysfs. writeText opens an existing file for writing,
// truncating it, writes the text without a newline and closes it; it never
// creates a file, so a missing node fails instead of leaving a regular file
// where the driver's node belongs. Returns 0 when the file could be opened,
// -1 when not. What the driver does with the text is looked at only by a
// caller that passes written: it gets what write(2) returned, and errno is
// that write's when it is -1.
int writeText(const std::string& path, const std::string& text, ssize_t* written = nullptr);
// Opens the file for reading, reads one white-space-delimited word into word
// (empty when there is none) and closes it. Returns 0, or -1 when the file
// cannot be opened.
int readWord(const std::string& path, std::string& word);

// The first white-space-delimited word of what readWord read; both
// implementations share it so they agree on what a word is.
inline std::string firstWord(const char* data, size_t length) {
    auto blank = [](char c) {
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t i = 0;
    while (i < length && blank(data[i])) ++i;
    size_t start = i;
    while (i < length && !blank(data[i])) ++i;
    return std::string(data + start, i - start);
}

// Regular files the library writes (CSV rows). openFile is open(2) with a
// creation mode; the rest are the libc calls of the same names.
int openFile(const std::string& path, int flags, mode_t mode);
int fstat(int fd, struct stat* status);
ssize_t pread(int fd, void* buffer, size_t length, off_t offset);
int ftruncate(int fd, off_t length);
int fdatasync(int fd);
int fsync(int fd);
// Files replaced whole (common/durable.h): the libc calls of the same names.
int rename(const std::string& from, const std::string& to);
int unlink(const std::string& path);
// The folders and files the library keeps (the outbox's spool and the locks
// on its messages): the libc calls of the same names. On the virtual board
// these, rename and unlink reach the PC's own files only.
int mkdir(const std::string& path, mode_t mode);
int chmod(const std::string& path, mode_t mode);
int stat(const std::string& path, struct stat* status);
int flock(int fd, int operation);

// The wall clock in seconds, as time(2); on the virtual board it moves with
// the board's sleeps.
std::time_t time();

// The names in a folder (without "." and ".."), in no set order. Returns 0,
// or -1 when the folder cannot be opened.
int listDirectory(const std::string& path, std::vector<std::string>& names);

// A shell command, as system(3).
int system(const std::string& command);
unsigned int sleep(unsigned int seconds);
int usleep(unsigned int microseconds);

// Waiting for input, as poll(2). On the virtual board the wait runs in the
// board's time: inputs scheduled within it arrive, nothing really waits.
int poll(struct pollfd* fds, nfds_t count, int timeoutMs);
// A monotonic clock in microseconds, for deadlines over several waits (the
// board's own clock on the virtual board).
unsigned long long monotonicMicroseconds();

int isatty(int fd);
int tcgetattr(int fd, struct termios* settings);
int tcsetattr(int fd, int action, const struct termios* settings);
int cfsetispeed(struct termios* settings, speed_t speed);
int cfsetospeed(struct termios* settings, speed_t speed);
int tcflush(int fd, int queue);

}  // namespace korvane_platform
