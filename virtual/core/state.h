// Inside the virtual board: its state, shared by every model. The device
// registry, the open descriptors, the faults, the trace and the clock are
// one object, Board, behind one lock.
//
// A Node is a device file the board serves ("/dev/spidev0.11", a sysfs GPIO
// file, "/dev/i2c-1"). The registry maps paths to nodes, either one by one or
// through a resolver for a whole tree whose files come and go (sysfs GPIO).
// Paths under a claimed prefix are the board's: a missing one is ENOENT.
// Other paths under /dev and /sys are refused too (see realPathAllowed), so
// a program on the virtual board never reaches the PC's hardware; the rest
// passes through to the real OS.
//
// virtual/README.md maps the files (core/ names no model; devices/ and
// chips/ build on it; models.cpp lists the standard board) and says how to
// add a chip.
//
// The rules every file here keeps:
// - Every public function (korvane_virtual.h) takes lockBoard() first: the
//   library's threads reach the board through the seam at the same time.
// - Install functions and the handlers they register (directives, commands,
//   trees) use the Board& they are given, never Board::get(): the first
//   reset runs inside the board's construction.
// - Models keep their state in objects the board owns (keep(), addNode(),
//   addScreen()) and reach them through plain pointers; nothing of the board
//   is destroyed at exit, when library objects with static storage still
//   close their descriptors through it.
// - A model that sees a transfer its chip would refuse or misread reports
//   it with violation(), in words naming the chip.
// - A directive's usage is written once, at addDirective(); a handler that
//   cannot read its words returns false and leaves the error empty.
#pragma once

#include "korvane_virtual.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <vector>
#include <sys/types.h>

namespace korvane_virtual {

class Node;

// One open descriptor of a board node.
struct OpenFile {
    int fd = -1;
    std::string path;
    int flags = 0;
    std::shared_ptr<Node> node;   // null for a pass-through descriptor
    int address = -1;             // I2C slave bound with I2C_SLAVE
};

struct IoctlCall {
    unsigned long request;
    void* arg;                    // the pointer argument, or null
    unsigned long value;          // the value argument (ioctlValue)
};

class Node {
public:
    virtual ~Node() = default;
    // 0, or -errno to refuse the open.
    virtual int open(OpenFile&) { return 0; }
    virtual void release(OpenFile&) {}
    // The result (>= 0) or -errno. Fills e.request, e.data, e.reply for the trace.
    virtual long ioctl(OpenFile&, const IoctlCall&, Event&) { return -25; /* ENOTTY */ }
    virtual long read(OpenFile&, uint8_t*, size_t) { return -22; /* EINVAL */ }
    virtual long write(OpenFile&, const uint8_t*, size_t) { return -22; }
    // Text nodes (sysfs, driver text protocols) show their data as text.
    virtual bool textual() const { return false; }
    // A node backed by a real file (the serial tty): open this path instead.
    virtual std::string realPath() const { return std::string(); }
    // poll(2)'s revents for the events asked (waits.cpp).
    virtual short poll(OpenFile&, short events);
    // lseek(fd, offset, SEEK_SET): the new offset or -errno.
    virtual long seek(OpenFile&, long) { return -29; /* ESPIPE */ }
};

// A model whose state a person wants to see at exit (displays).
class Screen {
public:
    virtual ~Screen() = default;
    virtual std::string title() const = 0;
    virtual std::vector<std::string> rows() const = 0;
    bool touched = false;
};

using Resolver = std::function<std::shared_ptr<Node>(const std::string& path)>;
// A model's part of the board kept between processes (KORVANE_VIRTUAL_STATE):
// the saver appends its records, each a line of words (no newline; bytes as
// hex), the loader takes one record back at start, the key already removed.
// A loader that cannot read its words returns false, with an error or not.
using StateSaver = std::function<void(std::vector<std::vector<std::string>>& records)>;
using StateLoader = std::function<bool(const std::vector<std::string>& words, std::string& error)>;
using CommandHandler = std::function<int(const std::vector<std::string>& words)>;
using DirectiveHandler =
    std::function<bool(const std::vector<std::string>& words, std::string& error)>;
// Whether a directive's words may be written in double quotes.
enum class Quoting { none, allowed };

// The board's one lock: every seam call and every control function holds it,
// so threads see the registry, the models, the trace and the faults whole.
// Recursive, because control functions call each other and the seam.
using Lock = std::unique_lock<std::recursive_mutex>;
Lock lockBoard();

// The most recent items of a model's record (errors, messages sent) kept:
// older ones are dropped so a long-running program stays in flat memory.
const size_t kRecordLimit = 1000;
template <class T>
void keepRecent(std::vector<T>& record, T item, size_t limit = kRecordLimit) {
    if (record.size() >= limit) record.erase(record.begin(), record.begin() + static_cast<long>(record.size() - limit + 1));
    record.push_back(std::move(item));
}

class Board {
public:
    static Board& get();

    // --- registry (models call these from their install functions)
    void claim(const std::string& prefix);
    void addNode(const std::string& path, std::shared_ptr<Node> node);
    void removeNode(const std::string& path);
    std::shared_ptr<Node> node(const std::string& path) const;
    void addTree(const std::string& prefix, Resolver resolver);
    // Handles system() commands whose first word is name ("modprobe").
    void addCommand(const std::string& name, CommandHandler handler);
    // "modprobe <module> ..." for a kernel module the board knows; the handler
    // gets the whole command's words and returns the command's status.
    void addModule(const std::string& module, CommandHandler handler);
    // A KORVANE_VIRTUAL directive whose first word is name; usage is its
    // form, listed when a directive cannot be read and given as the error of
    // a handler that returns false without one of its own. With
    // Quoting::allowed a word of it that starts with '"' runs to its closing
    // quote (see closingQuote()), blanks, ';' and line ends included, and
    // reaches the handler with its quotes.
    void addDirective(const std::string& name, const std::string& usage, DirectiveHandler handler,
                      Quoting quoting = Quoting::none);
    void addScreen(std::shared_ptr<Screen> screen);
    // The records a model keeps between processes start with key (see
    // StateSaver); parts are saved in the order they were added.
    void addState(const std::string& key, StateSaver save, StateLoader load);
    // Per-model state that must live until the next reset.
    template <class T>
    std::shared_ptr<T> keep(std::shared_ptr<T> object) {
        kept.push_back(object);
        return object;
    }

    // --- the seam (platform functions land here)
    int open(const std::string& path, int flags);
    int close(int fd);
    int ioctl(int fd, const IoctlCall& call);
    long read(int fd, void* buffer, size_t length);
    long write(int fd, const void* buffer, size_t length);
    int writeText(const std::string& path, const std::string& text, ssize_t* written = nullptr);
    int readWord(const std::string& path, std::string& word);
    int listDirectory(const std::string& path, std::vector<std::string>& names);
    int system(const std::string& command);
    void sleep(unsigned long long microseconds, const std::string& call, unsigned long amount);
    // poll(2) in the board's time (waits.cpp).
    int poll(struct pollfd* fds, unsigned long count, int timeoutMs);
    long seek(int fd, long offset, int whence);
    // A descriptor a node hands out (a GPIO line request): open until closed.
    int openExtra(const std::string& path, std::shared_ptr<Node> node);
    // Runs action when the board's clock reaches now + delay (a sleep or a
    // wait passes it): inputs that change while the program waits.
    void after(unsigned long long delayMicroseconds, std::function<void()> action);
    // An action fed a real descriptor (the serial pty): the next wait lets
    // the kernel deliver it before it looks.
    void fedRealInput() { realInput = true; }
    // Waits (really, briefly) until input an action fed is readable on fd.
    void settle(int fd);
    // Records a call that passed through to the OS (termios and the like).
    void record(Event e);
    OpenFile* file(int fd);
    // The errno of a fault injected for a call the board passes to the OS
    // (termios calls count as the ioctls they are), or 0.
    int injectedFault(Op op, const std::string& path, unsigned long request) {
        return fault(op, path, request, nullptr);
    }
    // The errno of an "any" fault on either name of a call that has two
    // (rename), each fault counted once, or 0.
    int injectedFault(const std::string& from, const std::string& to) {
        const std::string names[] = {from, to};
        return fault(Op::Any, names, 2, 0, nullptr);
    }

    // --- the protocol checker (checker.cpp)
    // A model found a transfer its chip would refuse: recorded against the
    // device the current seam call talks to.
    void violation(const std::string& rule, const uint8_t* data, size_t length);
    const std::vector<Violation>& violationList() const { return violations; }
    void clearViolations() {
        violations.clear();
        violationCount = 0;
    }
    void setStrict(bool on) { strict = on; }

    // --- paths (paths.cpp)
    void allowRealPath(const std::string& path) { allowed.push_back(path); }

    // --- state
    void reset();
    bool configure(const std::string& directives, std::string* error);
    // The ring of recent events, oldest first.
    const std::vector<Event>& events();
    void clearTrace() { log.clear(); }
    void setTraceLimit(size_t limit);
    unsigned long long now() const { return clock; }
    // The wall clock in seconds: the real time when first asked (or as
    // saved), moved on by the board's clock since.
    long long wallTime();
    void inject(const Fault& f);
    void clearFaults() { faults.clear(); }
    std::string showDisplays() const;
    void setShowAtExit(bool on) { showAtExit = on; }
    // The kept state's text (saved_state.cpp), as KORVANE_VIRTUAL_STATE holds
    // it. loadStateText() puts it on the board and returns why the text is
    // refused, or empty when it is taken (an empty text is a board at
    // power-on); a refused text may leave the board partly loaded, so the
    // program stops. stateText() is what the save at exit writes.
    std::string loadStateText(const std::string& text);
    std::string stateText();

    std::recursive_mutex mutex;

private:
    Board();
    ~Board() = delete;  // the board lives until the process ends (see get())
    void powerOn();
    void applyEnvironment(bool atStart);
    bool claimed(const std::string& path) const;
    bool realPathAllowed(const std::string& path) const;
    std::shared_ptr<Node> lookup(const std::string& path) const;
    // errno to fail with (0: none); shortCount is set for partial transfers.
    // countsAny false: a second look within one seam call, which "any"
    // faults have already counted.
    int fault(Op op, const std::string& path, unsigned long request, long* shortCount, bool countsAny = true);
    // The same for a call on several names: a fault matches when one of them
    // starts with its path.
    int fault(Op op, const std::string* paths, size_t count, unsigned long request, long* shortCount,
              bool countsAny = true);
    long transfer(Op op, int fd, uint8_t* in, const uint8_t* out, size_t length);
    void finish(Event& e);
    int failed(Event& e, int error);
    int locate(const std::string& path, std::shared_ptr<Node>& n, std::string& why);
    // The device the seam call in progress talks to, for violations.
    void begin(const std::string& path, int address);
    // Strict mode and the call in progress broke a rule: it fails with EIO.
    bool strictFails() const;
    // Puts the violations of the call in progress into the trace.
    void flushViolations();
    // What atExit prints when there were violations, or empty.
    std::string violationSummary() const;
    // Appends an event to the ring and the trace file as it is.
    void store(Event e);
    std::string usages() const;
    static void atExit();
    // KORVANE_VIRTUAL_STATE (saved_state.cpp): takes the lock and loads the
    // board at start (a file it cannot read, or a lock another process holds
    // past KORVANE_VIRTUAL_LOCK_TIMEOUT, ends the process with status 2);
    // saves it and lets the lock go at exit.
    void loadState();
    void saveState();
    // Moves the clock to until, running the actions due on the way.
    void advance(unsigned long long until);

    std::vector<std::string> claims;
    std::map<std::string, std::shared_ptr<Node>> nodes;
    std::vector<std::pair<std::string, Resolver>> trees;
    std::map<std::string, CommandHandler> commands;
    std::map<std::string, DirectiveHandler> directives;
    std::map<std::string, std::string> directiveUsage;
    std::set<std::string> quotingDirectives;
    std::map<std::string, CommandHandler> modules;
    std::vector<std::pair<std::string, std::pair<StateSaver, StateLoader>>> stateParts;
    std::shared_ptr<void> stateFile;  // the lock held from load to save
    long long wallStart = 0;          // wallTime() at clock 0
    bool wallKnown = false;
    std::vector<std::shared_ptr<Screen>> screens;
    std::vector<std::shared_ptr<void>> kept;
    std::map<int, OpenFile> files;
    std::vector<Fault> faults;
    std::vector<Event> log;
    size_t traceLimit = kDefaultTraceLimit;
    std::vector<Violation> violations;
    unsigned long long violationCount = 0;  // in the whole run, for the summary
    std::vector<Violation> pending;          // found during the call in progress
    std::string currentPath;
    int currentAddress = -1;
    bool strict = false;
    std::vector<std::string> allowed;
    unsigned long long clock = 0;
    std::multimap<unsigned long long, std::function<void()>> timers;
    bool realInput = false;
    bool showAtExit = true;
    int traceFd = -1;
};

// Trace formatting shared by the nodes.
std::string hexBytes(const uint8_t* data, size_t length);
std::string quoted(const std::string& text);
std::vector<std::string> words(const std::string& text);
// The position of the '"' that closes the one at open in text, a backslash
// hiding the character after it; npos when the quote is never closed.
size_t closingQuote(const std::string& text, size_t open);
// Display lines as a person sees them: bytes outside printable ASCII as '?'.
std::vector<std::string> printable(const std::vector<std::string>& lines);
// A display line as a screen shows it: characters outside printable ASCII as '?'.
std::string printable(const std::string& line);
// "ENOENT" for ENOENT.
std::string errnoName(int error);
// A virtual time: "250ms", "1.5s", "100us" or plain microseconds; false
// when the text is none of these.
bool parseDelay(const std::string& text, unsigned long long& microseconds);
// A directive's changes in the board's time: words "<value>@<delay>" from
// words[first] on, each value read by value(), as (delay, value) pairs;
// false when a word does not fit.
using ScheduledValues = std::vector<std::pair<unsigned long long, int>>;
bool scheduledValues(const std::vector<std::string>& words, size_t first,
                     const std::function<bool(const std::string&, int&)>& value, ScheduledValues& out);
// open()'s flags as strace writes them: "O_RDWR|O_CLOEXEC".
std::string openFlags(int flags);
// A descriptor as the trace shows it: 3</dev/i2c-1@0x48>.
std::string described(const OpenFile* f, int fd);
// A device as the trace shows it: /dev/i2c-1@0x48, or the path alone.
std::string device(const std::string& path, int address);

// A transfer the chip would refuse or misread, in words: a protocol
// violation of the device the seam call in progress talks to. Models call
// these from their node and chip callbacks.
void violation(const std::string& rule, const uint8_t* data, size_t length);
void violation(const std::string& rule, const std::vector<uint8_t>& bytes);

// Builds the standard board: every model's install function, in order
// (models.cpp, above the core). reset() calls it after the board's own set-up.
void installModels(Board& board);

// Bytes as one word of a saved state: lower-case hex, "-" for none.
std::string hexWord(const uint8_t* data, size_t length);
bool fromHexWord(const std::string& word, std::vector<uint8_t>& out);

// A directive's number (decimal, or hex with 0x) within [low, high].
bool number(const std::string& text, long low, long high, int& out);

// A saved record's words, read in turn by a model's loader; each read is
// false when the words run out or do not fit.
class SavedWords {
public:
    explicit SavedWords(const std::vector<std::string>& words, size_t at = 0) : words(words), at(at) {}
    bool number(long low, long high, int& out) { return at < words.size() && korvane_virtual::number(words[at++], low, high, out); }
    bool word(std::string& out) {
        if (at >= words.size()) return false;
        out = words[at++];
        return true;
    }
    bool bytes(std::vector<uint8_t>& out) { return at < words.size() && fromHexWord(words[at++], out); }
    bool done() const { return at == words.size(); }

private:
    const std::vector<std::string>& words;
    size_t at;
};

}  // namespace korvane_virtual
