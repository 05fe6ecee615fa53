// The CSV format's writer and reader (src/common/csv_format.h): what one
// writes the other reads back, a row cut short is told from a whole one, and
// text that is not the format is refused with the row and field at fault.
#include "common/csv_format.h"
#include "common/csv_replay.h"

#include <gtest/gtest.h>

#include <sstream>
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

// FILE.acked is trusted only where its offset ends a row the replay steps
// over after the header; anything else replays every row.
TEST(CsvFormat, TheAcknowledgedPlaceIsTakenOnlyAtTheEndOfARow) {
    // Header 0-16, a row whose field holds a row delimiter 16-29, a refused
    // row 29-40, a row 40-50, a torn one from 50.
    const std::string csv =
        "\"time\";\"temp\";\r\n\"a\r\nb\";\"1\";\r\nnot a row\r\n\"c\";\"2\";\r\n\"d\";\"3";
    const long long headerEnd = 16;
    const korvane_common::CsvAcked none{0, headerEnd};
    const struct {
        const char* name;
        std::string acked;
        korvane_common::CsvAcked place;
    } table[] = {
        {"after the header", "0 16\n", {0, 16}},
        {"after a row", "1 29\n", {1, 29}},
        {"after a refused row", "2 40\n", {2, 40}},
        {"after the last whole row", "3 50\n", {3, 50}},
        {"after the delimiter inside a field", "1 20\n", none},
        {"inside a row", "3 45\n", none},
        {"at the end of the file, in the torn row", "4 56\n", none},
        {"past the file", "4 500\n", none},
        {"inside the header", "0 8\n", none},
        {"a negative row", "-1 29\n", none},
        {"no offset", "1\n", none},
        {"empty", "", none},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        std::istringstream acked(c.acked), file(csv);
        const korvane_common::CsvAcked place = korvane_common::readAcked(acked, file, headerEnd);
        EXPECT_EQ(place.seq, c.place.seq);
        EXPECT_EQ(place.offset, c.place.offset);
    }
    // The replay meets the same rows a byte at a time as all at once.
    for (size_t block : {size_t{1}, size_t{65536}}) {
        std::istringstream file(csv);
        korvane_common::CsvRowReader rows(file, headerEnd, block);
        std::vector<long long> ends;
        while (rows.next().kind != CsvRead::torn) ends.push_back(rows.offset());
        EXPECT_EQ(ends, (std::vector<long long>{29, 40, 50})) << "block " << block;
    }
}
