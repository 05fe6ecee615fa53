// The outbox's spool folder on disk, through the platform seam.
#include "mail/outbox/spool_folder.h"

#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace sys = korvane_platform;
using korvane_common::Descriptor;
using korvane_common::FileFailure;
using korvane_common::SeamFiles;

namespace korvane_mail::outbox {

// isId excludes this name, so failed/ is never taken for a message.
const char kFailed[] = "failed";

namespace {

// Temporary files older than this are left-overs of a cut-off process.
const long long kStaleTemporary = 3600;
// This prefix starts with '.', so isId would reject temporaries even without the age check in ids.
const char kTemporary[] = ".tmp-";

// A file name that is a message's id (not a temporary file, not failed/).
bool isId(const std::string& name) {
    // A name is rejected if it starts with '.', if it is the failed folder, or if it contains
    // ".reason" anywhere.
    return !name.empty() && name[0] != '.' && name != kFailed && name.find(".reason") == std::string::npos;
}

// Throws what a shared file step found wrong, if anything.
void check(const FileFailure& failure) {
    if (failure) throw failure;
}

}  // namespace

std::string readAll(int fd, const std::string& path) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = sys::read(fd, buffer, sizeof buffer);
        // EINTR retries the read, and any other error throws with the path. A read of 0 means end
        // of file and returns what was gathered, which may be empty.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileFailure{errno, "read " + path};
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

void Spool::point(const char* step, const std::string& operation) const {
    if (!faultPoint) return;
    const int number = faultPoint(step);
    if (number != 0) throw FileFailure{number, operation};
}

void Spool::make() const {
    // The spool folder is handled before failed/, so the mkdir of failed/ finds its parent. An
    // existing path passes only if it is a directory.
    for (const std::string& path : {folder, folder + "/" + kFailed}) {
        if (sys::mkdir(path, 0700) != 0 && errno != EEXIST) throw FileFailure{errno, "mkdir " + path};
        struct stat info;
        if (sys::stat(path, &info) != 0) throw FileFailure{errno, "stat " + path};
        if (!S_ISDIR(info.st_mode)) throw FileFailure{ENOTDIR, "mkdir " + path};
        // Masking with 07777 also counts the setuid, setgid and sticky bits, so any mode other
        // than exactly 0700 is reset.
        if ((info.st_mode & 07777) != 0700 && sys::chmod(path, 0700) != 0) throw FileFailure{errno, "chmod " + path};
    }
}

void Spool::writeWhole(const std::string& inside, const std::string& name, const std::string& bytes) const {
    // The temporary sits in the same folder as its target, e.g. spool/.tmp-ID beside spool/ID.
    check(korvane_common::replaceFile<SeamFiles>(inside + "/" + name, inside + "/" + kTemporary + name, bytes, 0600,
                                                  faultPoint));
}

std::vector<std::string> Spool::ids() const {
    std::vector<std::string> names;
    if (sys::listDirectory(folder, names) != 0) throw FileFailure{errno, "opendir " + folder};
    std::vector<std::string> found;
    // File ages are judged by wall-clock seconds against mtime, not by the outbox's clock.
    const long long wall = static_cast<long long>(std::time(nullptr));
    for (const std::string& name : names) {
        if (name.rfind(kTemporary, 0) == 0) {
            struct stat info;
            const std::string path = folder + "/" + name;
            // Only temporaries older than an hour are unlinked, since younger ones may still be in
            // the middle of a write. A failed stat or unlink is ignored.
            if (sys::stat(path, &info) == 0 && wall - info.st_mtime > kStaleTemporary) sys::unlink(path);
            continue;
        }
        if (isId(name)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool Spool::read(const std::string& id, std::string& bytes) const {
    const std::string path = folder + "/" + id;
    Descriptor fd(sys::openFile(path, O_RDONLY | O_CLOEXEC, 0));
    // A file that cannot be opened gives false; a read error throws.
    if (fd.get() < 0) return false;
    bytes = readAll(fd.get(), path);
    return true;
}

Hold Spool::take(const std::string& id, Descriptor& file) const {
    const std::string path = folder + "/" + id;
    file.reset(sys::openFile(path, O_RDONLY | O_CLOEXEC, 0));
    if (file.get() < 0) return Hold::Gone;
    if (sys::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another holder has the lock. Any other flock error throws.
        if (errno == EWOULDBLOCK) return Hold::Busy;
        throw FileFailure{errno, "flock " + path};
    }
    // Sent, moved to failed/ or rewritten by another flush between our open
    // and our lock: the name no longer leads to this file.
    struct stat held, named;
    if (sys::fstat(file.get(), &held) != 0) throw FileFailure{errno, "fstat " + path};
    if (sys::stat(path, &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) return Hold::Gone;
    return Hold::Locked;
}

void Spool::remove(const std::string& id) const {
    const std::string path = folder + "/" + id;
    // A fault here leaves in the spool a message the server already accepted.
    point("accepted", "unlink " + path);
    if (sys::unlink(path) != 0) throw FileFailure{errno, "unlink " + path};
    // The folder is synced after the unlink so that the removal is on disk before remove returns.
    check(korvane_common::syncFolder<SeamFiles>(folder));
    point("removed", "fsync " + folder);
}

void Spool::moveToFailed(const std::string& id, const std::string& reason) const {
    const std::string failed = folder + "/" + kFailed;
    // The reason is written before the rename, so a message never reaches failed/ without its
    // reason.
    writeWhole(failed, id + ".reason", reason + "\n");
    if (sys::rename(folder + "/" + id, failed + "/" + id) != 0) {
        // errno is saved first because the unlink below may change it, and the rename's number is
        // the one thrown.
        const int number = errno;
        // The message stays where it is: no reason without its message.
        sys::unlink(failed + "/" + id + ".reason");
        throw FileFailure{number, "rename " + folder + "/" + id};
    }
    point("moved", "fsync " + folder);
    // The rename changes both folders, so both are synced.
    check(korvane_common::syncFolder<SeamFiles>(folder));
    check(korvane_common::syncFolder<SeamFiles>(failed));
}

}  // namespace korvane_mail::outbox
