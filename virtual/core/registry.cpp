// The virtual board's life: construction before main, reset to power-on, the
// registry the models fill, shell commands and the displays shown at exit.
#include "core/state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace korvane_virtual {

void installDirectives(Board& board);

// Never destroyed: library objects with static storage (the tool's global SPI
// device) still close their descriptors through the board during exit.
Board& Board::get() {
    static Board* board = new Board;
    return *board;
}

Lock lockBoard() { return Lock(Board::get().mutex); }

namespace {

// The board comes up while the program loads, so a KORVANE_VIRTUAL it cannot
// read stops the process before main runs.
const bool kBuiltBeforeMain = (Board::get(), true);

}  // namespace

Board::Board() {
    if (const char* path = std::getenv("KORVANE_VIRTUAL_TRACE"))
        traceFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char* show = std::getenv("KORVANE_VIRTUAL_SHOW")) showAtExit = std::strcmp(show, "0") != 0;
    powerOn();
    // The saved board first: the directives say what this run changes.
    loadState();
    applyEnvironment(true);
    std::atexit(&Board::atExit);
}

void Board::atExit() {
    Board& b = get();
    Lock guard(b.mutex);
    std::string shown = b.showAtExit ? b.showDisplays() : std::string();
    shown += b.violationSummary();
    if (!shown.empty()) {
        std::fflush(stdout);
        std::fputs(shown.c_str(), stderr);
    }
    b.saveState();
}

// A device that went away under an open descriptor, as after a power cycle.
class GoneNode : public Node {
public:
    long ioctl(OpenFile&, const IoctlCall&, Event&) override { return -ENODEV; }
    long read(OpenFile&, uint8_t*, size_t) override { return -ENODEV; }
    long write(OpenFile&, const uint8_t*, size_t) override { return -ENODEV; }
};

void Board::reset() {
    Lock guard(mutex);
    powerOn();
    applyEnvironment(false);
}

void Board::powerOn() {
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
    directiveUsage.clear();
    quotingDirectives.clear();
    modules.clear();
    screens.clear();
    stateParts.clear();
    kept.clear();
    faults.clear();
    log.clear();
    traceLimit = kDefaultTraceLimit;
    // Violations stay: they describe the program's traffic, not the board,
    // and the summary at exit covers the whole run.
    pending.clear();
    strict = false;
    allowed.clear();
    clock = 0;
    timers.clear();
    realInput = false;

    addCommand("modprobe", [this](const std::vector<std::string>& w) {
        auto it = w.size() > 1 ? modules.find(w[1]) : modules.end();
        if (it == modules.end()) return 1 << 8;  // modprobe: module not found
        return it->second(w);
    });
    installDirectives(*this);
    installModels(*this);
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

void Board::addModule(const std::string& module, CommandHandler handler) {
    modules[module] = std::move(handler);
}

void Board::addScreen(std::shared_ptr<Screen> screen) { screens.push_back(std::move(screen)); }

void Board::addState(const std::string& key, StateSaver save, StateLoader load) {
    stateParts.emplace_back(key, std::make_pair(std::move(save), std::move(load)));
}

int Board::system(const std::string& command) {
    Lock guard(mutex);
    begin("", -1);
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

std::string Board::showDisplays() const {
    std::string out;
    for (const auto& s : screens) {
        if (!s->touched) continue;
        std::vector<std::string> rows = s->rows();
        size_t width = 0;
        for (const auto& r : rows) width = r.size() > width ? r.size() : width;
        std::string rule = "+" + std::string(width, '-') + "+";
        out += s->title() + "\n" + rule + "\n";
        for (const auto& r : rows) out += "|" + r + std::string(width - r.size(), ' ') + "|\n";
        out += rule + "\n";
    }
    return out;
}

}  // namespace korvane_virtual
