// The CSV format's writer and reader (src/common/csv_format.h): what one
// writes the other reads back, a row cut short is told from a whole one, and
// text that is not the format is refused with the row and field at fault.
#include "common/csv_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using korvane_common::CsvFormat;
using korvane_common::CsvRead;
using Row = std::vector<const char*>;

std::vector<std::string> asRead(const Row& row) {
    std::vector<std::string> fields;
    for (const char* text : row) fields.emplace_back(text ? text : "");  // null is written empty
    return fields;
}

}  // namespace

TEST(CsvFormat, WhatTheWriterWritesReadsBackAndATornLastRowIsTold) {
    const struct {
        const char* name;
        CsvFormat format;
        std::vector<Row> rows;
    } table[] = {
        {"korvane_csv's defaults", {},
         {{"time", "temp"},
          {"say \"hi\"", "x;y", "line\r\nbreak", "\"", ";", "\r\n"},
          {"", nullptr, ""},
          {},
          {"\"\"", "last"}}},
        {"tab and single quote, LF", {'\'', '\t', "\n"},
         {{"it's", "a\tb", "c\nd"}, {nullptr}, {"'", "''"}}},
        {"no field delimiter", {0, ',', "\n"}, {{"1", "two words", "\"quoted\""}, {}, {"", nullptr}}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        std::string text;
        std::vector<std::vector<std::string>> written;
        for (const Row& row : c.rows) {
            text += korvane_common::csvRow(row, c.format);
            written.push_back(asRead(row));
        }
        const korvane_common::CsvFile file = korvane_common::readCsvFile(text, c.format);
        EXPECT_EQ(file.rows, written);
        EXPECT_FALSE(file.torn);
        EXPECT_EQ(file.why, "");
        EXPECT_EQ(file.length, text.size());

        // Cut anywhere inside the last row: the rows before it, and torn.
        const size_t lastStart = text.size() - korvane_common::csvRow(c.rows.back(), c.format).size();
        written.pop_back();
        for (size_t cut = lastStart + 1; cut < text.size(); ++cut) {
            const korvane_common::CsvFile torn = korvane_common::readCsvFile(text.substr(0, cut), c.format);
            EXPECT_EQ(torn.rows, written) << "cut at " << cut;
            EXPECT_TRUE(torn.torn) << "cut at " << cut;
            EXPECT_EQ(torn.why, "") << "cut at " << cut;
            EXPECT_EQ(torn.length, lastStart) << "cut at " << cut;
        }
    }
}

TEST(CsvFormat, TextThatIsNotTheFormatIsRefusedWithWhereAndWhy) {
    const CsvFormat unquoted{0, ';', "\r\n"};
    const struct {
        const char* text;
        CsvFormat format;
        size_t rowsBefore;
        const char* why;
    } table[] = {
        {"\"a\";\r\nb;\r\n", {}, 1, "row 2: field 1: starts with 'b', not '\"'"},
        {"\"a\";\"b\"x;\r\n", {}, 0, "row 1: field 2: after its closing '\"' comes 'x', not ';'"},
        {"\"a\"\r\n", {}, 0, "row 1: field 1: after its closing '\"' comes 0x0d, not ';'"},
        {"\"a\";\n", {}, 0, "row 1: field 2: starts with 0x0a, not '\"'"},
        {"a;b\r\n", unquoted, 0, "row 1: field 2: the row ends before its ';'"},
        {"\"a\";\r\n", {'"', ';', ""}, 0, "row 1: no row delimiter: rows cannot be told apart"},
        {"\"a\";\r\n", {'"', '"', "\r\n"}, 0, "row 1: the field and column delimiters are the same"},
        {"a,\n", {0, '\n', "\n"}, 0, "row 1: the row delimiter holds the column delimiter"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.text);
        const korvane_common::CsvFile file = korvane_common::readCsvFile(c.text, c.format);
        EXPECT_EQ(file.rows.size(), c.rowsBefore);
        EXPECT_FALSE(file.torn);
        EXPECT_EQ(file.why, c.why);
    }
}

// A refused row says where it ends, so a reader can step over it to the next;
// until its row delimiter is there, it has no end to give.
TEST(CsvFormat, ARefusedRowEndsAtTheNextRowDelimiter) {
    const std::string text = "\"a\"x;\r\n\"b\";\r\n";
    const CsvRead bad = korvane_common::readCsvRow(text, 0);
    ASSERT_EQ(bad.kind, CsvRead::refused);
    EXPECT_EQ(bad.length, 7u);
    const CsvRead next = korvane_common::readCsvRow(text, bad.length);
    EXPECT_EQ(next.kind, CsvRead::whole);
    EXPECT_EQ(next.fields, std::vector<std::string>{"b"});
    EXPECT_EQ(korvane_common::readCsvRow("\"a\"x;", 0).length, 0u);
}
