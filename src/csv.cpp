// CSV rows appended to a regular file through the platform seam, so the
// virtual board's faults reach the writes and syncs.
#include "korvane.h"
#include "common/csv_format.h"
#include "common/durable.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>

namespace sys = korvane_platform;
using korvane_common::Descriptor;

namespace {

// How far back from the end a torn row's start is looked for: a row is far
// shorter, and a file whose tail holds no row end at all was written with
// other delimiters, so it is ended, not cut.
const off_t kTornSearch = 64 * 1024;

// Opens the file for appending (emptied with truncate), creating it when
// missing; a file made here gets its directory entry synced, so the file
// itself survives a power cut. -1 with the failure recorded.
// reading: the tail is to be read too.
int openRows(const std::string& name, bool truncate, Descriptor& file, korvane_status& status, const char* text,
             bool reading = false) {
    const int flags = (reading ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    int fd = sys::openFile(name, flags, 0);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        fd = sys::openFile(name, flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = sys::openFile(name, flags, 0);  // made meanwhile by another writer
    }
    if (fd < 0) return status.failSystem(text, errno, "open " + name);
    file.reset(fd);
    if (created) {
        const auto synced = korvane_common::syncFolder<korvane_common::SeamFiles>(korvane_common::folderOf(name));
        if (synced) return status.failSystem(text, synced.number, synced.operation);
    }
    return 0;
}

// The delimiters a writer starts with (a function: a korvane_csv may be
// made before this file's statics are).
const korvane_common::CsvFormat& defaultFormat() {
    static const korvane_common::CsvFormat format;
    return format;
}

}  // namespace

korvane_csv::korvane_csv()
    : closeFlag(true), rowDelimiter(defaultFormat().row), columnDelimiter(defaultFormat().column),
      fieldDelimiter(defaultFormat().field) {}

korvane_csv::korvane_csv(std::string filename)
    : filename(filename), closeFlag(false), rowDelimiter(defaultFormat().row), columnDelimiter(defaultFormat().column),
      fieldDelimiter(defaultFormat().field) {
    Descriptor file;
    openRows(filename, true, file, status, "korvane_csv");
}

int korvane_csv::open(std::string filename) {
    status.begin();
    this->filename = filename;
    tailUnchecked = false;
    Descriptor file;
    return openRows(filename, true, file, status, "open");
}

int korvane_csv::append(std::string filename) {
    status.begin();
    this->filename = filename;
    // The tail is looked at with the first row, when the delimiters are set.
    tailUnchecked = true;
    Descriptor file;
    return openRows(filename, false, file, status, "append");
}

namespace {

// The end of a file that append() named, looked at before its first new row:
// a torn last row (a crash while it was written) is cut off or, with no row
// end in sight, ended with rowDelimiter; status notes which. -1 with the
// failure recorded.
int endTornTail(int fd, const std::string& filename, const std::string& rowDelimiter, korvane_status& status) {
    struct stat file {};
    if (sys::fstat(fd, &file) < 0) return status.failSystem("addRow", errno, "fstat " + filename);
    const off_t size = file.st_size;
    const off_t length = static_cast<off_t>(rowDelimiter.size());
    if (size == 0 || length == 0) return 0;
    // Reads backwards from the end for the last row delimiter.
    const off_t from = size > kTornSearch ? size - kTornSearch : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    if (sys::pread(fd, &tail[0], tail.size(), from) != static_cast<ssize_t>(tail.size()))
        return status.failSystem("addRow", errno, "read " + filename);
    if (tail.size() >= rowDelimiter.size() &&
        tail.compare(tail.size() - rowDelimiter.size(), rowDelimiter.size(), rowDelimiter) == 0)
        return 0;
    const size_t lastEnd = tail.rfind(rowDelimiter);
    if (lastEnd == std::string::npos && from > 0) {
        // No row end in sight: not a row of ours to cut; it gets a line end.
        const ssize_t n = sys::write(fd, rowDelimiter.data(), rowDelimiter.size());
        if (n != static_cast<ssize_t>(rowDelimiter.size())) {
            const int number = errno;
            if (n > 0) sys::ftruncate(fd, size);
            return status.failTransfer("addRow", n, number, "write " + filename, rowDelimiter.size());
        }
        status.note({0, "torn row at the end of " + filename + ": ended with the row delimiter"});
        return 0;
    }
    // The torn row was never acknowledged: it is cut, so the file holds whole rows only.
    const off_t whole = lastEnd == std::string::npos ? 0 : from + static_cast<off_t>(lastEnd) + length;
    if (sys::ftruncate(fd, whole) < 0) return status.failSystem("addRow", errno, "ftruncate " + filename);
    const off_t cut = size - whole;
    status.note({0, "torn row at the end of " + filename + ": " + std::to_string(cut) + (cut == 1 ? " byte" : " bytes") +
                             " cut"});
    return 0;
}

std::vector<const char*> fieldsOf(int count, va_list arguments) {
    std::vector<const char*> fields;
    for (int i = 0; i < count; ++i) fields.push_back(va_arg(arguments, const char*));
    return fields;
}

}  // namespace

int korvane_csv::headerRow(int count, ...) {
    status.begin();
    if (count < 0) return status.refuse("headerRow", "a header of " + std::to_string(count) + " fields: 0 or more");
    va_list arguments;
    va_start(arguments, count);
    const std::vector<const char*> fields = fieldsOf(count, arguments);
    va_end(arguments);
    header.clear();
    for (const char* text : fields) header.emplace_back(text ? text : "");
    return 0;
}

int korvane_csv::addRow(int count, ...) {
    status.begin();
    if (filename.empty()) return 0;
    va_list arguments;
    va_start(arguments, count);
    const korvane_common::CsvFormat format{fieldDelimiter, columnDelimiter, rowDelimiter};
    std::string row = korvane_common::csvRow(fieldsOf(count, arguments), format);
    va_end(arguments);

    Descriptor file;
    if (openRows(filename, false, file, status, "addRow", tailUnchecked) < 0) return -1;
    if (tailUnchecked) {
        if (endTornTail(file.get(), filename, rowDelimiter, status) < 0) return -1;
        tailUnchecked = false;
    }
    struct stat before {};
    if (sys::fstat(file.get(), &before) < 0) return status.failSystem("addRow", errno, "fstat " + filename);
    // The header goes with the first row of an empty file: whatever happened to
    // the name before, the file written here starts with it.
    if (before.st_size == 0 && !header.empty()) {
        std::vector<const char*> fields;
        for (const std::string& text : header) fields.push_back(text.c_str());
        row.insert(0, korvane_common::csvRow(fields, format));
    }
    // One write, so the row lands whole or is cut back off below.
    const ssize_t n = sys::write(file.get(), row.data(), row.size());
    if (n != static_cast<ssize_t>(row.size())) {
        const int number = errno;
        if (n > 0) sys::ftruncate(file.get(), before.st_size);
        return status.failTransfer("addRow", n, number, "write " + filename, row.size());
    }
    ++unsynced;
    bool synced = false;
    if (syncEvery > 0 && unsynced >= syncEvery) {
        if (sys::fdatasync(file.get()) < 0) {
            // Not known to be stored: cut off, so writing it again cannot double it.
            const int number = errno;
            sys::ftruncate(file.get(), before.st_size);
            --unsynced;
            return status.failSystem("addRow", number, "fdatasync " + filename);
        }
        unsynced = 0;
        synced = true;
    }
    // After a sync the row is stored whatever close says.
    if (file.close() < 0 && !synced) return status.failSystem("addRow", errno, "close " + filename);
    return 0;
}

void korvane_csv::close() {
    status.begin();
    if (filename.empty()) return;
    Descriptor file;
    if (openRows(filename, false, file, status, "close") < 0) return;
    if (syncEvery > 0 && unsynced > 0) {
        if (sys::fdatasync(file.get()) < 0) {
            status.failSystem("close", errno, "fdatasync " + filename);
            return;
        }
        unsynced = 0;
    }
}

int korvane_csv::syncRows(int rows) {
    status.begin();
    if (rows < 0) return status.refuse("syncRows", "sync every " + std::to_string(rows) + " rows: 0 or more");
    syncEvery = rows;
    return 0;
}

bool korvane_csv::fail() { return status.failed(); }

int korvane_csv::getErrorNumber() { return status.number(); }

const char* korvane_csv::getErrorCause() { return status.cause(); }

void korvane_csv::delimiterRow(std::string delimiter) { rowDelimiter = delimiter; }

void korvane_csv::delimiterColumn(char delimiter) { columnDelimiter = delimiter; }

void korvane_csv::delimiterField(char delimiter) { fieldDelimiter = delimiter; }

void korvane_csv::delimiterField() { fieldDelimiter = 0; }
