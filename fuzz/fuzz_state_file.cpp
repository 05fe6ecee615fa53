// The virtual board's kept state (KORVANE_VIRTUAL_STATE): any file's text is
// either taken or refused with a reason, through the loader the board uses
// at start. A text it takes is a whole file (its version line first, "end"
// last), and the board it gives saves a text that loads again to the same
// board: saved twice, the same text. No descriptor is left open.
#include "korvane_virtual.h"
#include "core/state.h"
#include "support/process.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using korvane_virtual::Board;

const char kHeader[] = "korvane-virtual-state 1\n";

// The clock record's second word is the wall clock's lead over the real
// time, which moves with the real second a save falls in.
std::string withoutLead(const std::string& text) {
    const size_t clock = text.find("\nclock ");
    if (clock == std::string::npos) std::abort();
    const size_t lead = text.find(' ', clock + 7);
    const size_t end = text.find('\n', clock + 1);
    if (lead == std::string::npos || end == std::string::npos || lead > end) std::abort();
    return text.substr(0, lead) + text.substr(end);
}

// The last line holds the word "end" alone (records are words: blanks
// around them do not count).
bool endsWithEnd(const std::string& text) {
    const std::string last = text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
    const size_t line = last.rfind('\n');
    return korvane_virtual::words(last.substr(line == std::string::npos ? 0 : line + 1)) ==
           std::vector<std::string>{"end"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (korvane_virtual::showAtExit(false), true);
    (void)quiet;
    Board& board = Board::get();
    board.reset();
    const int before = korvane_test::openDescriptorCount();

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string why = board.loadStateText(text);
    if (why.empty() && !text.empty()) {
        if (text.compare(0, sizeof kHeader - 1, kHeader) != 0 || !endsWithEnd(text)) std::abort();
        const std::string saved = board.stateText();
        board.reset();
        if (!board.loadStateText(saved).empty()) std::abort();
        if (withoutLead(board.stateText()) != withoutLead(saved)) std::abort();
    }
    // Reading and saving the board touches no file.
    board.reset();
    if (korvane_test::openDescriptorCount() != before) std::abort();
    return 0;
}
