// KORVANE_VIRTUAL: directives that set the board up, one per line or ';'.
//
// The models register their own directives; the board's own (faults, strict
// mode, real paths, the trace limit) are here. A directive the board cannot
// read in the environment stops the process before main: a program that runs
// on a board other than the one its user described proves nothing.
#include "core/state.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace korvane_virtual {

void installFaultDirective(Board& board);

void Board::addDirective(const std::string& name, const std::string& usage, DirectiveHandler handler,
                         Quoting quoting) {
    directives[name] = std::move(handler);
    directiveUsage[name] = usage;
    if (quoting == Quoting::allowed) quotingDirectives.insert(name);
}

// The board's own directives. Handlers capture the board: during
// construction Board::get() is not usable yet.
void installDirectives(Board& board) {
    installFaultDirective(board);
    board.addDirective("strict", "strict [on|off]", [&board](const std::vector<std::string>& w, std::string&) {
        if (w.size() > 2 || (w.size() == 2 && w[1] != "on" && w[1] != "off")) return false;
        board.setStrict(w.size() == 1 || w[1] == "on");
        return true;
    });
    board.addDirective("allow-real", "allow-real <path>", [&board](const std::vector<std::string>& w, std::string& error) {
        if (w.size() != 2 || w[1].empty() || w[1][0] != '/') {
            error = "allow-real <absolute path>";
            return false;
        }
        board.allowRealPath(w[1]);
        return true;
    });
    board.addDirective("trace-limit", "trace-limit <events, 1 or more>",
                       [&board](const std::vector<std::string>& w, std::string&) {
                           char* end = nullptr;
                           const unsigned long long n =
                               w.size() == 2 && w[1][0] != '-' ? std::strtoull(w[1].c_str(), &end, 10) : 0;
                           if (!n || *end || n > (1ull << 32)) return false;
                           board.setTraceLimit(static_cast<size_t>(n));
                           return true;
                       });
}

bool number(const std::string& text, long low, long high, int& out) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

size_t closingQuote(const std::string& text, size_t open) {
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i;
    }
    return std::string::npos;
}

// A directive ends at ';' or a line's end; its words are parted by blanks. A
// word of a quoting directive that starts with '"' runs on to its closing
// quote, and from there to the next blank as any word does ("a b"@1s); an
// unclosed quote takes the rest of the text, for the handler to refuse.
bool Board::configure(const std::string& text, std::string* error) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    for (size_t at = 0; at < text.size(); ++at) {
        const size_t start = at;
        std::vector<std::string> w;
        bool quotes = false;
        while (at < text.size() && text[at] != ';' && text[at] != '\n') {
            if (blank(text[at])) {
                ++at;
                continue;
            }
            size_t end = at;
            if (quotes && text[at] == '"') end = std::min(closingQuote(text, at), text.size());
            while (end < text.size() && !blank(text[end]) && text[end] != ';') ++end;
            w.push_back(text.substr(at, end - at));
            at = end;
            quotes = quotingDirectives.count(w[0]) > 0;
        }
        const std::string line = text.substr(start, at - start);
        if (w.empty()) continue;
        std::string why;
        auto it = directives.find(w[0]);
        if (it == directives.end()) {
            why = "unknown directive " + w[0];
        } else if (it->second(w, why)) {
            continue;
        } else if (why.empty()) {
            why = directiveUsage.at(w[0]);
        }
        const size_t first = line.find_first_not_of(" \t\r"), last = line.find_last_not_of(" \t\r");
        if (error) *error = "\"" + line.substr(first, last - first + 1) + "\": " + why;
        return false;
    }
    return true;
}

std::string Board::usages() const {
    std::string out;
    for (const auto& u : directiveUsage) out += "  " + u.second + "\n";
    return out;
}

// At start (the first use of the board, before main) a bad directive ends
// the process with status 2; after a later reset() it is only reported, since
// the process has chosen its own set-up by then.
void Board::applyEnvironment(bool atStart) {
    const char* setup = std::getenv("KORVANE_VIRTUAL");
    if (!setup) return;
    std::string error;
    if (configure(setup, &error)) return;
    std::fprintf(stderr, "korvane virtual board: KORVANE_VIRTUAL: %s\n", error.c_str());
    if (!atStart) return;
    std::fprintf(stderr, "valid directives (separated by ';'):\n%s", usages().c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace korvane_virtual
