// The one owner of a file descriptor: whatever holds a descriptor holds it in
// one of these, so it is closed on every path, exactly once.
//
// The close call is part of the type. The library's classes close through
// the platform seam (the virtual board traces the close and its faults reach
// it); the mail client's sockets, the korvane command's own files and the
// virtual board's own files close with libc. Header-only: the board's
// korvane command links the shared library, which exports none of this.
#pragma once

#include "platform/platform.h"

#include <unistd.h>

namespace korvane_common {

template <int (*closeCall)(int)>
class BasicDescriptor {
public:
    explicit BasicDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~BasicDescriptor() { reset(); }
    BasicDescriptor(BasicDescriptor&& other) noexcept : fd_(other.release()) {}
    BasicDescriptor& operator=(BasicDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    BasicDescriptor(const BasicDescriptor&) = delete;
    BasicDescriptor& operator=(const BasicDescriptor&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor over: it is the caller's to close.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (its result unseen) and holds fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) closeCall(fd_);
        fd_ = fd;
    }
    // Closes now, for the result: after a write that was not synced, a
    // failed close may be the only word that the data is not stored.
    int close() {
        const int fd = release();
        return fd < 0 ? 0 : closeCall(fd);
    }

private:
    int fd_;
};

inline int systemClose(int fd) { return ::close(fd); }

// A descriptor the library opened through the seam.
using Descriptor = BasicDescriptor<korvane_platform::close>;
// A descriptor opened with libc: sockets, the command's files, the virtual
// board's own files (its traces and faults are for the library's calls).
using SystemDescriptor = BasicDescriptor<systemClose>;

}  // namespace korvane_common
