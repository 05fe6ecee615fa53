// The seam calls over the board: descriptors of board nodes, pass-through
// descriptors of real files, and the one-shot text file calls of sysfs.
//
// Each call takes the board's lock, fills an event, sets errno on failure
// like libc and returns libc's result. Calls that reach the real OS (a pty, a
// regular file) run with the lock released, so a blocking read of a pty
// never stalls another thread's device traffic.
#include "core/state.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace korvane_virtual {

namespace {

// A placeholder descriptor from the real OS, so a virtual descriptor never
// collides with a real one and shows up in the process's descriptor count.
int placeholder() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Runs a real OS call with the board's lock released.
template <class Call>
long unlocked(Lock& guard, Call call) {
    guard.unlock();
    long rc = call();
    const int saved = errno;
    guard.lock();
    errno = saved;
    return rc;
}

}  // namespace

OpenFile* Board::file(int fd) {
    auto it = files.find(fd);
    return it == files.end() ? nullptr : &it->second;
}

int Board::failed(Event& e, int error) {
    e.result = -1;
    e.error = error;
    finish(e);
    errno = error;
    return -1;
}

int Board::open(const std::string& path, int flags) {
    Lock guard(mutex);
    begin(path, -1);
    Event e;
    e.call = "open";
    e.path = path;
    e.line = "open(" + quoted(path) + ", " + openFlags(flags) + ")";
    auto fail = [&](int error) { return failed(e, error); };
    std::shared_ptr<Node> n;
    if (int error = locate(path, n, e.note)) return fail(error);

    OpenFile f;
    f.path = path;
    f.flags = flags;
    if (n && n->realPath().empty()) {
        int refused = n->open(f);
        if (refused < 0) return fail(-refused);
        f.node = n;
        f.fd = placeholder();
    } else {
        // Pass-through, or a board node backed by a real file (a pty).
        const std::string real = n ? n->realPath() : path;
        f.fd = static_cast<int>(unlocked(guard, [&] { return ::open(real.c_str(), flags); }));
        if (f.fd < 0) return fail(errno);
    }
    e.result = f.fd;
    files[f.fd] = f;
    finish(e);
    return static_cast<int>(e.result);
}

// A close that fails (an injected fault) still releases the descriptor, as
// the kernel does: the caller must not close it again.
int Board::close(int fd) {
    Lock guard(mutex);
    Event e;
    e.call = "close";
    OpenFile* f = file(fd);
    e.line = "close(" + described(f, fd) + ")";
    if (f) {
        e.path = f->path;
        e.address = f->address;
    }
    begin(e.path, e.address);
    const int error = f ? fault(Op::Close, e.path, 0, nullptr) : 0;
    if (f) {
        if (f->node) f->node->release(*f);
        files.erase(fd);
    }
    int rc = ::close(fd);  // never blocks: a placeholder or a tty without pending output
    if (rc < 0) e.error = errno;
    if (error) {
        rc = -1;
        e.error = error;
    }
    e.result = rc;
    finish(e);
    flushViolations();
    errno = e.error;
    return rc;
}

int Board::ioctl(int fd, const IoctlCall& call) {
    Lock guard(mutex);
    Event e;
    e.call = "ioctl";
    OpenFile* f = file(fd);
    std::string who = described(f, fd);
    if (f) e.path = f->path;
    begin(e.path, f ? f->address : -1);
    long rc;
    if (int error = fault(Op::Ioctl, e.path, call.request, nullptr)) {
        rc = -error;
    } else if (f && f->node) {
        rc = f->node->ioctl(*f, call, e);
        who = described(f, fd);  // I2C_SLAVE may have bound an address
        if (rc >= 0 && strictFails()) rc = -EIO;
    } else {
        rc = unlocked(guard, [&] {
            return call.arg ? ::ioctl(fd, call.request, call.arg) : ::ioctl(fd, call.request, call.value);
        });
        if (rc < 0) rc = -errno;
        f = file(fd);
    }
    if (e.request.empty()) {
        char r[24];
        std::snprintf(r, sizeof r, "0x%lx", call.request);
        e.request = r;
    }
    std::string args = e.request;
    if (!e.text.empty()) args += ", " + e.text;
    e.line = "ioctl(" + who + ", " + args + ")";
    if (f) e.address = f->address;
    e.result = rc < 0 ? -1 : rc;
    e.error = rc < 0 ? static_cast<int>(-rc) : 0;
    finish(e);
    flushViolations();
    if (rc < 0) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return static_cast<int>(rc);
}

long Board::read(int fd, void* buffer, size_t length) {
    return transfer(Op::Read, fd, static_cast<uint8_t*>(buffer), nullptr, length);
}

long Board::write(int fd, const void* buffer, size_t length) {
    return transfer(Op::Write, fd, nullptr, static_cast<const uint8_t*>(buffer), length);
}

// read() into in, or write() from out.
long Board::transfer(Op op, int fd, uint8_t* in, const uint8_t* out, size_t length) {
    const bool reading = op == Op::Read;
    Lock guard(mutex);
    Event e;
    e.call = reading ? "read" : "write";
    OpenFile* f = file(fd);
    if (f) e.path = f->path, e.address = f->address;
    const bool board = f && f->node;
    const bool text = board && f->node->textual();
    const std::string who = described(f, fd);
    begin(e.path, e.address);
    if (!reading) e.data.assign(out, out + length);
    long shortCount = -1;
    size_t moved = length;
    long rc = 0;
    if (int error = fault(op, e.path, 0, &shortCount)) {
        if (shortCount < 0) rc = -error;
        else if (static_cast<size_t>(shortCount) < length) moved = static_cast<size_t>(shortCount);
    }
    if (rc == 0) {
        if (board) {
            rc = reading ? f->node->read(*f, in, moved) : f->node->write(*f, out, moved);
            if (rc >= 0 && strictFails()) rc = -EIO;
        } else {
            rc = unlocked(guard, [&] { return reading ? ::read(fd, in, moved) : ::write(fd, out, moved); });
            if (rc < 0) rc = -errno;
        }
    }
    if (reading && rc > 0) e.reply.assign(in, in + rc);
    const std::vector<uint8_t>& shownBytes = reading ? e.reply : e.data;
    const std::string shown = reading && rc < 0 ? "0x..."
                              : text ? quoted(std::string(shownBytes.begin(), shownBytes.end()))
                                     : hexBytes(shownBytes.data(), shownBytes.size());
    e.line = e.call + "(" + who + ", " + shown + ", " + std::to_string(length) + ")";
    e.result = rc < 0 ? -1 : rc;
    e.error = rc < 0 ? static_cast<int>(-rc) : 0;
    finish(e);
    flushViolations();
    if (rc < 0) errno = static_cast<int>(-rc);
    return rc < 0 ? -1 : rc;
}

// One event for the whole open-write-close, as the class sees it.
int Board::writeText(const std::string& path, const std::string& text, ssize_t* written) {
    Lock guard(mutex);
    begin(path, -1);
    Event e;
    e.call = "write_text";
    e.path = path;
    e.text = text;
    e.data.assign(text.begin(), text.end());
    e.line = "write_text(" + quoted(path) + ", " + quoted(text) + ")";
    std::shared_ptr<Node> n;
    if (int error = locate(path, n, e.note)) return failed(e, error);
    long rc = 0;  // the write's count, or minus its errno
    if (!n || !n->realPath().empty()) {
        const std::string real = n ? n->realPath() : path;
        int fd = static_cast<int>(unlocked(guard, [&] { return ::open(real.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); }));
        if (fd < 0) return failed(e, errno);
        unlocked(guard, [&] {
            rc = ::write(fd, text.data(), text.size());
            if (rc < 0) rc = -errno;
            return ::close(fd);
        });
    } else {
        OpenFile f;
        f.path = path;
        f.flags = O_WRONLY | O_TRUNC;
        f.node = n;
        int refused = n->open(f);
        if (refused < 0) return failed(e, -refused);
        // A write fault stands for the driver's refusal: the driver sees nothing.
        if (int error = fault(Op::Write, path, 0, nullptr, false)) rc = -error;
        else rc = n->write(f, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        n->release(f);
    }
    // The event is the opening, as the caller's result is: a driver's refusal
    // shows in what the caller asks for with written.
    e.result = 0;
    finish(e);
    flushViolations();
    if (written) *written = rc < 0 ? -1 : rc;
    if (rc < 0) errno = static_cast<int>(-rc);
    return 0;
}

int Board::readWord(const std::string& path, std::string& word) {
    Lock guard(mutex);
    begin(path, -1);
    word.clear();
    Event e;
    e.call = "read_word";
    e.path = path;
    auto fail = [&](int error) {
        e.line = "read_word(" + quoted(path) + ")";
        return failed(e, error);
    };
    std::shared_ptr<Node> n;
    if (int error = locate(path, n, e.note)) return fail(error);
    char buffer[256];
    long got = 0;
    if (!n || !n->realPath().empty()) {
        const std::string real = n ? n->realPath() : path;
        int fd = static_cast<int>(unlocked(guard, [&] { return ::open(real.c_str(), O_RDONLY | O_CLOEXEC); }));
        if (fd < 0) return fail(errno);
        got = unlocked(guard, [&] {
            long n = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
            return n;
        });
    } else {
        OpenFile f;
        f.path = path;
        f.flags = O_RDONLY;
        f.node = n;
        int refused = n->open(f);
        if (refused < 0) return fail(-refused);
        if (!fault(Op::Read, path, 0, nullptr, false))
            got = n->read(f, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
        n->release(f);
    }
    if (got > 0) word = korvane_platform::firstWord(buffer, static_cast<size_t>(got));
    e.text = word;
    e.reply.assign(word.begin(), word.end());
    e.line = "read_word(" + quoted(path) + ", " + quoted(word) + ")";
    e.result = 0;
    finish(e);
    flushViolations();
    return 0;
}

}  // namespace korvane_virtual
