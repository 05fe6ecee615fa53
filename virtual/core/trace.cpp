// The trace: how events are written (strace-like lines), the ring of recent
// events kept in memory and the live trace file.
#include "core/state.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace korvane_virtual {

// At most 64 bytes appear as two-digit lowercase hex pairs, followed by " ..." when more were
// given. For example, bytes 0xab, 0x01 give "[ab 01]".
std::string hexBytes(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    const size_t shown = length > 64 ? 64 : length;
    std::string out = "[";
    for (size_t i = 0; i < shown; ++i) {
        if (i) out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    if (shown < length) out += " ...";
    return out + "]";
}

// Wraps the text in double quotes. Quotes and backslashes get a backslash, a newline becomes \n,
// and any other control or non-ASCII byte becomes \xNN, so a tab shows as \x09.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Each byte outside printable ASCII becomes '?', so the result keeps one character per byte.
std::string printable(const std::string& line) {
    std::string shown;
    for (unsigned char c : line) shown += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return shown;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::vector<std::string> printable(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(printable(line));
    return out;
}

std::string errnoName(int error) {
    const char* name = strerrorname_np(error);
    return name ? name : "E" + std::to_string(error);
}

// The access mode comes first, and any mode other than read-only or write-only shows as O_RDWR.
// Each named flag that is set follows, so O_WRONLY|O_CREAT|O_TRUNC reads back as
// "O_WRONLY|O_CREAT|O_TRUNC".
std::string openFlags(int flags) {
    std::string out;
    switch (flags & O_ACCMODE) {
        case O_RDONLY: out = "O_RDONLY"; break;
        case O_WRONLY: out = "O_WRONLY"; break;
        default: out = "O_RDWR"; break;
    }
    const std::pair<int, const char*> named[] = {
        {O_CREAT, "O_CREAT"}, {O_TRUNC, "O_TRUNC"},       {O_APPEND, "O_APPEND"},
        {O_NOCTTY, "O_NOCTTY"}, {O_NONBLOCK, "O_NONBLOCK"}, {O_CLOEXEC, "O_CLOEXEC"}};
    for (const auto& n : named)
        if (flags & n.first) out += std::string("|") + n.second;
    return out;
}

// Descriptor 3 open on "/dev/i2c-1" at address 0x50 reads "3</dev/i2c-1@0x50>". Without an open
// file only the number is shown.
std::string described(const OpenFile* f, int fd) {
    std::string out = std::to_string(fd);
    if (!f) return out;
    return out + "<" + device(f->path, f->address) + ">";
}

std::string device(const std::string& path, int address) {
    if (address < 0) return path;
    char a[16];
    std::snprintf(a, sizeof a, "@0x%02x", address);
    return path + a;
}

// Completes the strace-like line with " = result". A negative result with an errno adds the
// errno's name and message, as in " = -1 EIO (Input/output error)". Any note follows in angle
// brackets.
void Board::finish(Event& e) {
    if (e.line.empty()) e.line = e.call + "(...)";
    e.line += " = " + std::to_string(e.result);
    if (e.result < 0 && e.error) e.line += " " + errnoName(e.error) + " (" + std::strerror(e.error) + ")";
    if (!e.note.empty()) e.line += " <" + e.note + ">";
    store(std::move(e));
}

// The line goes to the live trace file, when one is open, before the ring is trimmed, so the file
// keeps events the ring later drops. A failed write is ignored.
void Board::store(Event e) {
    if (traceFd >= 0) {
        std::string out = e.line + "\n";
        ssize_t ignored = ::write(traceFd, out.data(), out.size());
        (void)ignored;
    }
    // A ring kept as a vector (events() hands one out): dropping the oldest
    // half at twice the limit costs O(1) per event.
    if (log.size() >= 2 * traceLimit) log.erase(log.begin(), log.end() - static_cast<long>(traceLimit - 1));
    log.push_back(std::move(e));
}

void Board::record(Event e) { finish(e); }

const std::vector<Event>& Board::events() {
    // The log is trimmed to exactly the limit only when handed out. With a limit of 100 the vector
    // can grow to 200 before store cuts it to 99 and adds one.
    if (log.size() > traceLimit) log.erase(log.begin(), log.end() - static_cast<long>(traceLimit));
    return log;
}

void Board::setTraceLimit(size_t limit) {
    // A limit of zero is taken as one, and the call to events() trims the log to the new limit at
    // once.
    traceLimit = limit ? limit : 1;
    events();
}

}  // namespace korvane_virtual
