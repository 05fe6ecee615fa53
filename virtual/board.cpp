// The virtual board: registry, descriptors, faults, virtual time and the trace.
#include "board.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace korvane_virtual {

// ------------------------------------------------------------ formatting

std::string hexBytes(const uint8_t* data, size_t length) {
    // Bytes are written as lowercase hex pairs inside brackets, with at most 64 shown. For
    // example, {0x0a, 0xff} gives "[0a ff]", and a 100-byte buffer gives 64 pairs then " ...".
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

// Each byte is taken as unsigned, so bytes of 0x80 and above reach the \xNN branch. For example, a
// CR (0x0d) becomes \x0d, while a quote or a backslash gets a backslash in front.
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

// The line keeps its length, and each byte outside 0x20 to 0x7e becomes '?'.
std::string printable(const std::string& line) {
    std::string shown;
    for (unsigned char c : line) shown += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    return shown;
}

// The text is split on whitespace, and blank text gives an empty vector. configure() relies on
// this to skip empty lines, and system() relies on it to get the command name.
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

namespace {

// strerrorname_np gives the symbolic name. For an unknown number it gives null, and the name
// becomes, for example, "E200".
std::string errnoName(int error) {
    const char* name = strerrorname_np(error);
    return name ? name : "E" + std::to_string(error);
}

// The access mode is matched as a whole because O_RDONLY is zero and cannot be tested as a bit.
// The named flags are then appended, as in "O_WRONLY|O_CREAT".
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

// The result is the descriptor, then its path and any bound address, as in "5</dev/i2c-1@0x4f>".
// An unknown descriptor is just its number, and a negative address adds no suffix.
std::string described(const OpenFile* f, int fd) {
    std::string out = std::to_string(fd);
    if (!f) return out;
    out += "<" + f->path;
    if (f->address >= 0) {
        char a[16];
        std::snprintf(a, sizeof a, "@0x%02x", f->address);
        out += a;
    }
    return out + ">";
}

// A name that is not listed maps to Op::Any.
Op opOf(const std::string& call) {
    if (call == "open") return Op::Open;
    if (call == "close") return Op::Close;
    if (call == "ioctl") return Op::Ioctl;
    if (call == "read") return Op::Read;
    if (call == "write") return Op::Write;
    if (call == "system") return Op::System;
    return Op::Any;
}

// A placeholder descriptor from the real OS, so a virtual descriptor never
// collides with a real one and shows up in the process's descriptor count.
int placeholder() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// ------------------------------------------------------------ directives

namespace {

// "any" goes through the empty string to Op::Any. An unrecognised name also gives Op::Any.
Op parseOp(const std::string& name) { return opOf(name == "any" ? "" : name); }

// Symbolic names are searched among errno values 1 to 133. Otherwise atoi is used, so "5" gives 5
// and an unknown name gives 0, which fault() later reports as EIO.
int parseErrno(const std::string& name) {
    for (int e = 1; e < 134; ++e) {
        const char* n = strerrorname_np(e);
        if (n && name == n) return e;
    }
    return std::atoi(name.c_str());
}

// fault <op> <path> [errno=NAME] [skip=N] [times=N] [short=N]
bool parseFault(const std::vector<std::string>& w, Fault& f, std::string& error) {
    // With fewer than the op and the path, the usage line becomes the error.
    if (w.size() < 3) {
        error = "fault <open|close|ioctl|read|write|system|any> <path|*> [errno=E] [skip=N] [times=N] [short=N]";
        return false;
    }
    f.op = parseOp(w[1]);
    // "*" becomes the empty prefix, which fault() matches against every path.
    f.path = w[2] == "*" ? "" : w[2];
    for (size_t i = 3; i < w.size(); ++i) {
        auto eq = w[i].find('=');
        if (eq == std::string::npos) {
            error = "expected key=value, got " + w[i];
            return false;
        }
        std::string key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
        // Numeric values go through atoi/atol, so a non-numeric value gives 0. A key given twice
        // keeps its last value.
        if (key == "errno") f.error = parseErrno(value);
        else if (key == "skip") f.skip = std::atoi(value.c_str());
        else if (key == "times") f.times = std::atoi(value.c_str());
        else if (key == "short") f.shortCount = std::atol(value.c_str());
        else {
            error = "unknown key " + key;
            return false;
        }
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------ board

// Never destroyed: library objects with static storage (the tool's global SPI
// device) still close their descriptors through the board during exit.
Board& Board::get() {
    // The object is created on the first call, since initialisation of a local static happens once
    // even with several threads.
    static Board* board = new Board;
    return *board;
}

// finish() writes the trace only while traceFd is non-negative, so a trace file that cannot be
// opened just means no trace. Any KORVANE_VIRTUAL_SHOW value except "0" turns the display dump on.
Board::Board() {
    if (const char* path = std::getenv("KORVANE_VIRTUAL_TRACE"))
        traceFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char* show = std::getenv("KORVANE_VIRTUAL_SHOW")) showAtExit = std::strcmp(show, "0") != 0;
    reset();
    std::atexit(&Board::atExit);
}

// stdout is flushed first so that the program's buffered output comes before the display pictures
// on stderr.
void Board::atExit() {
    Board& b = get();
    if (!b.showAtExit) return;
    std::string shown = b.showDisplays();
    if (!shown.empty()) {
        std::fflush(stdout);
        std::fputs(shown.c_str(), stderr);
    }
}

// A device that went away under an open descriptor, as after a power cycle.
class GoneNode : public Node {
public:
    // Every call on a descriptor left open across reset() fails with ENODEV.
    long ioctl(OpenFile&, const IoctlCall&, Event&) override { return -ENODEV; }
    long read(OpenFile&, uint8_t*, size_t) override { return -ENODEV; }
    long write(OpenFile&, const uint8_t*, size_t) override { return -ENODEV; }
};

// The order matters. Entries in files are kept with their nodes swapped out, the registries and
// clock are cleared, and the built-ins are reinstalled. KORVANE_VIRTUAL is applied last, so its
// directives act on the standard board.
void Board::reset() {
    // Descriptors stay open until their owners close them: closing them here
    // would let a later close by a surviving object hit a reused number.
    auto gone = std::make_shared<GoneNode>();
    for (auto& f : files)
        if (f.second.node) f.second.node = gone;
    claims.clear();
    nodes.clear();
    trees.clear();
    commands.clear();
    directives.clear();
    modules.clear();
    screens.clear();
    kept.clear();
    faults.clear();
    log.clear();
    clock = 0;

    addCommand("modprobe", [this](const std::vector<std::string>& w) {
        auto it = w.size() > 1 ? modules.find(w[1]) : modules.end();
        // 1 << 8 is exit code 1 in wait-status form, as system() returns it.
        if (it == modules.end()) return 1 << 8;  // modprobe: module not found
        return it->second(w);
    });
    // Handlers capture the board: during construction Board::get() is not
    // usable yet.
    addDirective("fault", [this](const std::vector<std::string>& w, std::string& error) {
        // A directive that does not parse leaves the fault list unchanged and sets error.
        Fault f;
        if (!parseFault(w, f, error)) return false;
        inject(f);
        return true;
    });
    // The standard board, as it comes out of the box.
    installSpidev(*this);
    installFramedDisplay(*this);
    installSerial(*this);
    installLpc313xAdc(*this);
    installLpc313xPwm(*this);
    installI2c(*this);
    installPca9555(*this);
    installLm75(*this);
    installLcd(*this);
    installTmc222(*this);
    installDac(*this);
    installAdcModule(*this);
    installGpio(*this);
    installDogmDisplay(*this);

    // A bad KORVANE_VIRTUAL is reported on stderr but does not stop the program. Directives before
    // the bad line stay applied.
    if (const char* setup = std::getenv("KORVANE_VIRTUAL")) {
        std::string error;
        if (!configure(setup, &error))
            std::fprintf(stderr, "korvane virtual board: KORVANE_VIRTUAL: %s\n", error.c_str());
    }
}

void Board::claim(const std::string& prefix) { claims.push_back(prefix); }

void Board::addNode(const std::string& path, std::shared_ptr<Node> n) { nodes[path] = std::move(n); }

void Board::removeNode(const std::string& path) { nodes.erase(path); }

std::shared_ptr<Node> Board::node(const std::string& path) const {
    auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : it->second;
}

void Board::addTree(const std::string& prefix, Resolver resolver) {
    trees.emplace_back(prefix, std::move(resolver));
}

void Board::addCommand(const std::string& name, CommandHandler handler) {
    commands[name] = std::move(handler);
}

void Board::addDirective(const std::string& name, DirectiveHandler handler) {
    directives[name] = std::move(handler);
}

void Board::addModule(const std::string& module, CommandHandler handler) {
    modules[module] = std::move(handler);
}

void Board::addScreen(std::shared_ptr<Screen> screen) { screens.push_back(std::move(screen)); }

// path.compare(0, n, c) == 0 means the path starts with the claimed prefix.
bool Board::claimed(const std::string& path) const {
    for (const auto& c : claims)
        if (path.compare(0, c.size(), c) == 0) return true;
    return false;
}

// An exact node is tried first. After that, tree resolvers are tried in the order they were added,
// and the first one that returns a node wins.
std::shared_ptr<Node> Board::lookup(const std::string& path) const {
    if (auto n = node(path)) return n;
    for (const auto& t : trees)
        if (path.compare(0, t.first.size(), t.first) == 0)
            if (auto n = t.second(path)) return n;
    return nullptr;
}

// The pointer points into the map and is valid until that descriptor is erased.
OpenFile* Board::file(int fd) {
    auto it = files.find(fd);
    return it == files.end() ? nullptr : &it->second;
}

// The first fault in insertion order that matches op, path prefix and, for ioctl, a non-zero
// request is used. For example, with skip=2 times=1 the third matching call fails and the fault is
// then removed. A times value of 0 or less keeps the fault forever.
int Board::fault(Op op, const std::string& path, unsigned long request, long* shortCount) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        Fault& f = *it;
        if (f.op != Op::Any && f.op != op) continue;
        if (path.compare(0, f.path.size(), f.path) != 0) continue;
        if (op == Op::Ioctl && f.request && f.request != request) continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        int error = f.error;
        if (shortCount) *shortCount = f.shortCount;
        // The function returns right after the erase, so the invalidated iterator is never used
        // again.
        if (f.times > 0 && --f.times == 0) faults.erase(it);
        return error ? error : EIO;
    }
    return 0;
}

// The line becomes, for example, "open(...) = -1 ENOENT (No such file or directory)". A failed
// write of the trace is ignored.
void Board::finish(Event& e) {
    if (e.line.empty()) {
        e.line = e.call + "(...)";
    }
    e.line += " = " + std::to_string(e.result);
    if (e.result < 0 && e.error) e.line += " " + errnoName(e.error) + " (" + std::strerror(e.error) + ")";
    if (traceFd >= 0) {
        std::string out = e.line + "\n";
        ssize_t ignored = ::write(traceFd, out.data(), out.size());
        (void)ignored;
    }
    log.push_back(std::move(e));
}

void Board::record(Event e) { finish(e); }

// errno is set after finish(), because the trace write inside finish() may change it.
int Board::failed(Event& e, int error) {
    e.result = -1;
    e.error = error;
    finish(e);
    errno = error;
    return -1;
}

// The node behind a path about to be opened, or the errno of the open: an
// injected fault, or ENOENT for a missing path the board claims. A null node
// with no error means the real OS serves the path.
int Board::locate(const std::string& path, std::shared_ptr<Node>& n) {
    // The fault is checked before lookup, so an injected open fault also applies to paths the real
    // OS would serve.
    if (int error = fault(Op::Open, path, 0, nullptr)) return error;
    n = lookup(path);
    // A missing path under a claimed prefix gives ENOENT. A missing path outside every claim falls
    // through to the real OS.
    return !n && claimed(path) ? ENOENT : 0;
}

// Each seam call fills an event, sets errno on failure like libc and returns
// libc's result.
int Board::open(const std::string& path, int flags) {
    Event e;
    e.call = "open";
    e.path = path;
    e.line = "open(" + quoted(path) + ", " + openFlags(flags) + ")";
    auto fail = [&](int error) { return failed(e, error); };
    std::shared_ptr<Node> n;
    if (int error = locate(path, n)) return fail(error);

    OpenFile f;
    f.path = path;
    f.flags = flags;
    // A node with no real path is simulated. Its open() may refuse with a negative errno, and the
    // descriptor number comes from the /dev/null placeholder.
    if (n && n->realPath().empty()) {
        int refused = n->open(f);
        if (refused < 0) return fail(-refused);
        f.node = n;
        f.fd = placeholder();
    } else {
        // Pass-through, or a board node backed by a real file (a pty).
        f.fd = ::open(n ? n->realPath().c_str() : path.c_str(), flags);
        if (f.fd < 0) return fail(errno);
    }
    e.result = f.fd;
    // The map is keyed by descriptor and stores a copy of f, so the node stays referenced until
    // close.
    files[f.fd] = f;
    finish(e);
    return static_cast<int>(e.result);
}

int Board::close(int fd) {
    Event e;
    e.call = "close";
    OpenFile* f = file(fd);
    e.line = "close(" + described(f, fd) + ")";
    if (f) {
        e.path = f->path;
        // The node is released and the entry erased before the real close, so the number is free
        // in files before the OS can reuse it.
        if (f->node) f->node->release(*f);
        files.erase(fd);
    }
    int rc = ::close(fd);
    e.result = rc;
    if (rc < 0) e.error = errno;
    // errno is saved across finish() so the caller sees close's own errno.
    int saved = errno;
    finish(e);
    errno = saved;
    return rc;
}

int Board::ioctl(int fd, const IoctlCall& call) {
    Event e;
    e.call = "ioctl";
    OpenFile* f = file(fd);
    std::string who = described(f, fd);
    if (f) e.path = f->path;
    long rc;
    // The order is an injected fault, then the node, then the real ioctl. The real ioctl gets the
    // pointer argument when there is one, and the plain value otherwise.
    if (int error = fault(Op::Ioctl, e.path, call.request, nullptr)) {
        rc = -error;
    } else if (f && f->node) {
        rc = f->node->ioctl(*f, call, e);
        who = described(f, fd);  // I2C_SLAVE may have bound an address
    } else {
        rc = call.arg ? ::ioctl(fd, call.request, call.arg) : ::ioctl(fd, call.request, call.value);
        if (rc < 0) rc = -errno;
    }
    // A node may name the request. Otherwise it is shown in hex, as in "0x703".
    if (e.request.empty()) {
        char r[24];
        std::snprintf(r, sizeof r, "0x%lx", call.request);
        e.request = r;
    }
    std::string args = e.request;
    if (!e.text.empty()) args += ", " + e.text;
    e.line = "ioctl(" + who + ", " + args + ")";
    if (f) e.address = f->address;
    // Inside this function a failure is carried as -errno, and the caller gets the libc form of -1
    // and errno.
    if (rc < 0) {
        e.result = -1;
        e.error = static_cast<int>(-rc);
    } else {
        e.result = rc;
    }
    finish(e);
    if (rc < 0) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return static_cast<int>(rc);
}

long Board::read(int fd, void* buffer, size_t length) {
    Event e;
    e.call = "read";
    OpenFile* f = file(fd);
    if (f) e.path = f->path, e.address = f->address;
    long shortCount = -1;
    long rc;
    if (int error = fault(Op::Read, e.path, 0, &shortCount)) {
        // A fault with short=N reads at most N bytes instead of failing. For example, short=2 on
        // an 8-byte read asks for 2.
        if (shortCount >= 0) {
            size_t n = static_cast<size_t>(shortCount) < length ? static_cast<size_t>(shortCount) : length;
            rc = f && f->node ? f->node->read(*f, static_cast<uint8_t*>(buffer), n)
                              : ::read(fd, buffer, n);
        } else {
            rc = -error;
        }
    } else if (f && f->node) {
        rc = f->node->read(*f, static_cast<uint8_t*>(buffer), length);
    } else {
        rc = ::read(fd, buffer, length);
        if (rc < 0) rc = -errno;
    }
    // Only the bytes actually read are kept in the event.
    if (rc > 0) e.reply.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + rc);
    bool text = f && f->node && f->node->textual();
    // A failed read shows "0x..." in place of data.
    std::string shown = rc >= 0 ? (text ? quoted(std::string(e.reply.begin(), e.reply.end()))
                                        : hexBytes(e.reply.data(), e.reply.size()))
                                : "0x...";
    e.line = "read(" + described(f, fd) + ", " + shown + ", " + std::to_string(length) + ")";
    e.result = rc < 0 ? -1 : rc;
    e.error = rc < 0 ? static_cast<int>(-rc) : 0;
    finish(e);
    if (rc < 0) errno = static_cast<int>(-rc);
    return rc < 0 ? -1 : rc;
}

long Board::write(int fd, const void* buffer, size_t length) {
    Event e;
    e.call = "write";
    OpenFile* f = file(fd);
    if (f) e.path = f->path, e.address = f->address;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // The event keeps every byte the caller passed, even when a short fault writes fewer.
    e.data.assign(bytes, bytes + length);
    long shortCount = -1;
    long rc;
    if (int error = fault(Op::Write, e.path, 0, &shortCount)) {
        if (shortCount >= 0) {
            size_t n = static_cast<size_t>(shortCount) < length ? static_cast<size_t>(shortCount) : length;
            rc = f && f->node ? f->node->write(*f, bytes, n) : ::write(fd, buffer, n);
        } else {
            rc = -error;
        }
    } else if (f && f->node) {
        rc = f->node->write(*f, bytes, length);
    } else {
        rc = ::write(fd, buffer, length);
        if (rc < 0) rc = -errno;
    }
    bool text = f && f->node && f->node->textual();
    e.line = "write(" + described(f, fd) + ", " +
             (text ? quoted(std::string(e.data.begin(), e.data.end())) : hexBytes(bytes, length)) +
             ", " + std::to_string(length) + ")";
    e.result = rc < 0 ? -1 : rc;
    e.error = rc < 0 ? static_cast<int>(-rc) : 0;
    finish(e);
    if (rc < 0) errno = static_cast<int>(-rc);
    return rc < 0 ? -1 : rc;
}

// One event for the whole open-write-close, as the class sees it.
int Board::writeText(const std::string& path, const std::string& text) {
    Event e;
    e.call = "write_text";
    e.path = path;
    e.text = text;
    e.data.assign(text.begin(), text.end());
    e.line = "write_text(" + quoted(path) + ", " + quoted(text) + ")";
    auto fail = [&](int error) { return failed(e, error); };
    std::shared_ptr<Node> n;
    if (int error = locate(path, n)) return fail(error);
    if (!n || !n->realPath().empty()) {
        int fd = ::open(n ? n->realPath().c_str() : path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        ssize_t ignored = ::write(fd, text.data(), text.size());
        (void)ignored;
        ::close(fd);
    } else {
        OpenFile f;
        f.path = path;
        f.flags = O_WRONLY | O_TRUNC;
        f.node = n;
        int refused = n->open(f);
        if (refused < 0) return fail(-refused);
        // What the driver makes of the text is not the writer's business.
        long shortCount = -1;
        // An injected write fault skips the node's write, but the call still reports success.
        if (!fault(Op::Write, path, 0, &shortCount))
            n->write(f, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        n->release(f);
    }
    e.result = 0;
    finish(e);
    return 0;
}

// Up to 256 bytes are read, and only their first word is kept. An empty read, a failed read or an
// injected read fault gives an empty word and still returns 0.
int Board::readWord(const std::string& path, std::string& word) {
    word.clear();
    Event e;
    e.call = "read_word";
    e.path = path;
    auto fail = [&](int error) {
        e.line = "read_word(" + quoted(path) + ")";
        return failed(e, error);
    };
    std::shared_ptr<Node> n;
    if (int error = locate(path, n)) return fail(error);
    char buffer[256];
    long got = 0;
    if (!n || !n->realPath().empty()) {
        int fd = ::open(n ? n->realPath().c_str() : path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
    } else {
        OpenFile f;
        f.path = path;
        f.flags = O_RDONLY;
        f.node = n;
        int refused = n->open(f);
        if (refused < 0) return fail(-refused);
        if (!fault(Op::Read, path, 0, nullptr)) got = n->read(f, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
        n->release(f);
    }
    if (got > 0) word = korvane_platform::firstWord(buffer, static_cast<size_t>(got));
    e.text = word;
    e.reply.assign(word.begin(), word.end());
    e.line = "read_word(" + quoted(path) + ", " + quoted(word) + ")";
    e.result = 0;
    finish(e);
    return 0;
}

// Handlers return wait-status values. An injected fault gives -1 with errno set, and an
// unregistered command gives 127 << 8.
int Board::system(const std::string& command) {
    Event e;
    e.call = "system";
    e.text = command;
    e.line = "system(" + quoted(command) + ")";
    int rc;
    std::vector<std::string> w = words(command);
    if (int error = fault(Op::System, "", 0, nullptr)) {
        rc = -1;
        e.error = error;
    } else if (!w.empty() && commands.count(w[0])) {
        rc = commands[w[0]](w);
    } else {
        rc = 127 << 8;  // as the shell reports a command it cannot find
    }
    e.result = rc;
    finish(e);
    if (rc == -1) errno = e.error;
    return rc;
}

// Only the virtual clock moves; no real time passes. The trace line shows the caller's own unit,
// as in "usleep(500)".
void Board::sleep(unsigned long long microseconds, const std::string& call, unsigned long amount) {
    clock += microseconds;
    Event e;
    e.call = call;
    e.text = std::to_string(amount);
    e.line = call + "(" + std::to_string(amount) + ")";
    e.result = 0;
    finish(e);
}

// ------------------------------------------------------------ directives

bool Board::configure(const std::string& text, std::string* error) {
    // ';' separates directives like a line break, so "fault open *; fault read *" is two
    // directives.
    std::string all = text;
    for (char& c : all)
        if (c == ';') c = '\n';
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        std::string why;
        auto it = directives.find(w[0]);
        if (it == directives.end()) {
            why = "unknown directive";
        } else if (it->second(w, why)) {
            continue;
        }
        // Processing stops at the first bad line, and directives before it stay applied. error may
        // be null.
        if (error) *error = "\"" + line + "\": " + (why.empty() ? "cannot read it" : why);
        return false;
    }
    return true;
}

std::string Board::showDisplays() const {
    std::string out;
    for (const auto& s : screens) {
        // Screens that were never touched are left out.
        if (!s->touched) continue;
        std::vector<std::string> rows = s->rows();
        size_t width = 0;
        // The box width is the longest row. For rows "ab" and "abcd", the rule is "+----+" and the
        // first row is "|ab  |".
        for (const auto& r : rows) width = r.size() > width ? r.size() : width;
        std::string rule = "+" + std::string(width, '-') + "+";
        out += s->title() + "\n" + rule + "\n";
        for (const auto& r : rows) out += "|" + r + std::string(width - r.size(), ' ') + "|\n";
        out += rule + "\n";
    }
    return out;
}

// ------------------------------------------------------------ public API


void reset() { Board::get().reset(); }

bool configure(const std::string& directives, std::string* error) {
    return Board::get().configure(directives, error);
}

const std::vector<Event>& events() { return Board::get().events(); }

std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.line);
    return out;
}

std::string traceText() {
    std::string out;
    for (const auto& e : events()) out += e.line + "\n";
    return out;
}

void clearTrace() { Board::get().clearTrace(); }

// An empty path matches events of every path.
std::vector<Event> eventsOf(const std::string& call, const std::string& path) {
    std::vector<Event> out;
    for (const auto& e : events())
        if (e.call == call && (path.empty() || e.path == path)) out.push_back(e);
    return out;
}

unsigned long long elapsedMicroseconds() { return Board::get().now(); }

void injectFault(const Fault& fault) { Board::get().inject(fault); }

void clearFaults() { Board::get().clearFaults(); }

std::string showDisplays() { return Board::get().showDisplays(); }

void showAtExit(bool enabled) { Board::get().setShowAtExit(enabled); }

}  // namespace korvane_virtual
