// The manual page of ziri204 says what the tool prints, word for word: its
// help text and each of its status lines. The tool runs as a whole process on
// the virtual board (through the emulator in a cross build).
#include <gtest/gtest.h>

#include "support/process.h"

#include <set>
#include <sstream>
#include <string>

namespace {

// The page's source with roff's escaped minus signs read as plain ones.
std::string manualPage(const std::string& name = "ziri204.1") {
    const std::string page = korvane_test::readFile(KORVANE_SOURCE_DIR "/man/" + name);
    std::string out;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, 2, "\\-") == 0) ++i;
        out += page[i];
    }
    return out;
}

// What the font macros (.B "Init: Ok", .BI "Write: " STRING) set in print:
// their arguments, quotes taken off, run together.
std::set<std::string> boldTexts(const std::string& page) {
    std::set<std::string> texts;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 3, ".B ") != 0 && line.compare(0, 4, ".BI ") != 0) continue;
        std::string text;
        bool quoted = false;
        for (size_t i = line.find(' ') + 1; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            else if (line[i] != ' ' || quoted) text += line[i];
        }
        texts.insert(text);
    }
    return texts;
}

TEST(ManualPage, QuotesTheHelpTextAsPrinted) {
    const auto help = korvane_test::run({ZIRI204_VIRTUAL, "-h"}, {"KORVANE_VIRTUAL_SHOW=0"});
    ASSERT_EQ(help.status, 1) << help.err;
    ASSERT_FALSE(help.out.empty());
    EXPECT_NE(manualPage().find(help.out), std::string::npos) << help.out;
}

TEST(ManualPage, ListsEveryStatusLineTheToolPrints) {
    const std::set<std::string> listed = boldTexts(manualPage());
    // The written text stands as STRING in the page; the blank the tool puts
    // before the newline is told in prose.
    const struct {
        const char* board;
        std::set<std::string> lines;
    } cases[] = {
        {"", {"Init: Ok", "Write: STRING"}},
        {"spidev 11 absent", {"Init: Error", "Write: Error"}},
    };
    for (const auto& c : cases) {
        const auto r = korvane_test::run({ZIRI204_VIRTUAL, "-i", "-w", "STRING"},
                                         {"KORVANE_VIRTUAL_SHOW=0", std::string("KORVANE_VIRTUAL=") + c.board});
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream out(r.out);
        std::set<std::string> printed;
        for (std::string line; std::getline(out, line);) {
            if (!line.empty() && line.back() == ' ') line.pop_back();
            printed.insert(line);
            EXPECT_EQ(listed.count(line), 1u) << "not in the manual page: " << line;
        }
        EXPECT_EQ(printed, c.lines) << "board: " << c.board;
    }
}

// korvane.1 quotes the overview and the help of every subcommand as printed,
// so no option can be added to the command without the page.
TEST(ManualPage, KorvaneQuotesEverySubcommandsHelp) {
    const std::string page = manualPage("korvane.1");
    const auto overview = korvane_test::run({KORVANE_TOOL_VIRTUAL, "help"}, {"KORVANE_VIRTUAL_SHOW=0"});
    ASSERT_EQ(overview.status, 0) << overview.err;
    EXPECT_NE(page.find(overview.out), std::string::npos) << overview.out;
    std::istringstream lines(overview.out);
    int commands = 0;
    for (std::string line; std::getline(lines, line);) {
        // The command list: two blanks, the name, blanks, the summary.
        if (line.compare(0, 2, "  ") != 0 || line[2] == ' ' || line.find("korvane") != std::string::npos) continue;
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        SCOPED_TRACE(name);
        ++commands;
        const auto help = korvane_test::run({KORVANE_TOOL_VIRTUAL, name, "--help"}, {"KORVANE_VIRTUAL_SHOW=0"});
        ASSERT_EQ(help.status, 0) << help.err;
        EXPECT_NE(page.find(".SS " + name + "\n.nf\n.RS\n" + help.out), std::string::npos) << help.out;
    }
    EXPECT_EQ(commands, 18);
    for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n"}) EXPECT_NE(page.find(status), std::string::npos) << status;
}

}  // namespace
