// The one durable replace: a file's new contents are written to a temporary
// file beside it, synced, renamed over it, and the folder is synced. A crash
// or a power cut at any point leaves the old file or the new one, whole; a
// failure leaves the old one and no temporary file.
//
// Header-only, over a table of file calls: the library's code replaces
// through the platform seam (SeamFiles), so the virtual board traces the
// calls and its faults reach them; the korvane command's files and the
// virtual board's own state file use libc (SystemFiles).
#pragma once

#include "common/descriptor.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace korvane_common {

// The file calls, each with the arguments and result of the libc call of its name.
struct SeamFiles {
    using Descriptor = korvane_common::Descriptor;
    static int open(const std::string& path, int flags, mode_t mode) {
        return korvane_platform::openFile(path, flags, mode);
    }
    static ssize_t write(int fd, const void* data, size_t length) { return korvane_platform::write(fd, data, length); }
    static int fsync(int fd) { return korvane_platform::fsync(fd); }
    static int rename(const std::string& from, const std::string& to) { return korvane_platform::rename(from, to); }
    static int unlink(const std::string& path) { return korvane_platform::unlink(path); }
};

struct SystemFiles {
    using Descriptor = SystemDescriptor;
    static int open(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }
    static ssize_t write(int fd, const void* data, size_t length) { return ::write(fd, data, length); }
    static int fsync(int fd) { return ::fsync(fd); }
    static int rename(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()); }
    static int unlink(const std::string& path) { return ::unlink(path.c_str()); }
};

// Which call failed and why; number 0: none did.
struct FileFailure {
    int number = 0;
    std::string operation;  // the call and its path: "rename /x/.y.tmp"
    explicit operator bool() const { return number != 0; }
    // "rename /x/.y.tmp: No space left on device"
    std::string cause() const { return operation + ": " + std::strerror(number); }
};

// The folder a path's name stands in.
inline std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs a folder, so the names made, renamed or removed in it last.
template <class Files>
FileFailure syncFolder(const std::string& folder) {
    typename Files::Descriptor fd(Files::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd.get() < 0) return {errno, "open " + folder};
    if (Files::fsync(fd.get()) < 0) return {errno, "fsync " + folder};
    return {};
}

// Replaces path with contents through temporary, a name in the same folder
// (a rename does not cross file systems); a file made new gets mode (less
// the umask). checkpoint, when given, is asked after each step ("temporary",
// "written", "synced", "renamed") and an errno it returns fails the replace
// there, as the call named would have: a test's way to stop the replace at
// a chosen point. Until the rename every failure removes the temporary file
// and leaves path as it was; after it, path holds the new contents and only
// the folder's sync can fail.
template <class Files>
FileFailure replaceFile(const std::string& path, const std::string& temporary, const std::string& contents,
                        mode_t mode = 0644, int (*checkpoint)(const char* step) = nullptr) {
    auto stopAt = [checkpoint](const char* step) { return checkpoint ? checkpoint(step) : 0; };
    typename Files::Descriptor out(Files::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (out.get() < 0) return {errno, "open " + temporary};  // nothing made to remove
    auto abandon = [&](int number, const char* call) {
        out.reset();
        Files::unlink(temporary);
        return FileFailure{number, call + (" " + temporary)};
    };
    if (const int number = stopAt("temporary")) return abandon(number, "write");
    for (size_t done = 0; done < contents.size();) {
        const ssize_t n = Files::write(out.get(), contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon(n < 0 ? errno : ENOSPC, "write");
        done += static_cast<size_t>(n);
    }
    if (const int number = stopAt("written")) return abandon(number, "write");
    if (Files::fsync(out.get()) < 0) return abandon(errno, "fsync");
    if (const int number = stopAt("synced")) return abandon(number, "fsync");
    out.reset();  // synced: what close says no longer matters
    if (Files::rename(temporary, path) < 0) return abandon(errno, "rename");
    const std::string folder = folderOf(path);
    if (const int number = stopAt("renamed")) return {number, "fsync " + folder};
    return syncFolder<Files>(folder);
}

}  // namespace korvane_common
