// The real board: each seam function is the libc call of the same name.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace korvane_platform {

int open(const std::string& path, int flags) { return ::open(path.c_str(), flags); }

int close(int fd) { return ::close(fd); }

int ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

// The request's argument goes as an integer value, not a pointer, for requests that take a plain
// number.
int ioctlValue(int fd, unsigned long request, unsigned long value) {
    return ::ioctl(fd, request, value);
}

ssize_t read(int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); }

ssize_t write(int fd, const void* buffer, size_t length) {
    return ::write(fd, buffer, length);
}

off_t lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

// The result only tells whether the open worked; a failed write still returns 0, and only a caller
// passing written can see it.
int writeText(const std::string& path, const std::string& text, ssize_t* written) {
    // No O_CREAT: a missing node must fail, not become a regular file.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // errno is still the open's here.
    if (fd < 0) return -1;
    const ssize_t count = ::write(fd, text.data(), text.size());
    // errno is saved before close(), which may change it.
    const int number = errno;
    ::close(fd);
    if (written) *written = count;
    errno = number;  // the write's, not the close's
    return 0;
}

// One read of at most 256 bytes: a file holding "42\n" gives n = 3 and word "42", and a word
// beyond the first 256 bytes is never seen.
int readWord(const std::string& path, std::string& word) {
    word.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A failed read (n < 0) or an empty file leaves word empty, yet the call still returns 0.
    if (n > 0) word = firstWord(buffer, static_cast<size_t>(n));
    return 0;
}

int openFile(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }

int fstat(int fd, struct stat* status) { return ::fstat(fd, status); }

ssize_t pread(int fd, void* buffer, size_t length, off_t offset) { return ::pread(fd, buffer, length, offset); }

int ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int fdatasync(int fd) { return ::fdatasync(fd); }

int fsync(int fd) { return ::fsync(fd); }

int rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }

int unlink(const std::string& path) { return ::unlink(path.c_str()); }

int mkdir(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }

int chmod(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode); }

int stat(const std::string& path, struct stat* status) { return ::stat(path.c_str(), status); }

int flock(int fd, int operation) { return ::flock(fd, operation); }

// time(nullptr) gives the seconds without storing them anywhere else.
std::time_t time() { return ::time(nullptr); }
// readdir returns null both at the end and on an error, so the loop stops at either one and still
// returns 0.
int listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* folder = ::opendir(path.c_str());
    if (!folder) return -1;
    while (const struct dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
    return 0;
}

int system(const std::string& command) { return std::system(command.c_str()); }

unsigned int sleep(unsigned int seconds) { return ::sleep(seconds); }

int usleep(unsigned int microseconds) { return ::usleep(microseconds); }

int poll(struct pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

// Seconds and nanoseconds fold into one count: tv_sec 5 and tv_nsec 2500000 give 5 * 1000000 +
// 2500 = 5002500.
unsigned long long monotonicMicroseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000ull + static_cast<unsigned long long>(now.tv_nsec) / 1000;
}

int isatty(int fd) { return ::isatty(fd); }

int tcgetattr(int fd, struct termios* settings) { return ::tcgetattr(fd, settings); }

int tcsetattr(int fd, int action, const struct termios* settings) {
    return ::tcsetattr(fd, action, settings);
}

int cfsetispeed(struct termios* settings, speed_t speed) { return ::cfsetispeed(settings, speed); }

int cfsetospeed(struct termios* settings, speed_t speed) { return ::cfsetospeed(settings, speed); }

int tcflush(int fd, int queue) { return ::tcflush(fd, queue); }

}  // namespace korvane_platform
