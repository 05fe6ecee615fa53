// The CSV format korvane writes, and the reader of the same rules: one place
// for both, so what korvane_csv writes is what korvane log --mqtt reads back.
//
// A row is its fields, each in field delimiters (one inside a field is
// doubled) and followed by the column delimiter, the last one too; then the
// row delimiter. Without a field delimiter a field is its text as it is, so
// it cannot hold a delimiter and be read back. A null field is written empty.
//
// Header-only: the board's korvane command links the shared library, which
// exports none of this.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace korvane_common {

struct CsvFormat {
    char field = '"';          // around each field; 0: none
    char column = ';';         // after each field
    std::string row = "\r\n";  // after each row
};

// One row, delimiters included.
inline std::string csvRow(const std::vector<const char*>& fields, const CsvFormat& format) {
    std::string row;
    for (const char* text : fields) {
        if (format.field) row += format.field;
        for (const char* c = text; c && *c; ++c) {
            if (*c == format.field) row += format.field;
            row += *c;
        }
        if (format.field) row += format.field;
        row += format.column;
    }
    return row + format.row;
}

// What the text holds from a position on.
struct CsvRead {
    enum Kind {
        whole,    // a row: fields, length
        torn,     // the text ends inside the row: it is still being written, or was cut short
        refused,  // not a row of the format: why, and length
    } kind = torn;
    std::vector<std::string> fields;
    // The row's bytes, its delimiter included. Refused: up to the end of the
    // first row delimiter from the fault on, so that a caller may step over
    // it; 0 when the text holds none (or the format itself is refused).
    size_t length = 0;
    std::string why;
};

namespace csv_detail {

inline std::string shown(char c) {
    char text[8];
    if (c >= ' ' && c <= '~') std::snprintf(text, sizeof text, "'%c'", c);
    else std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned char>(c));
    return text;
}

// Why the format cannot be read back unambiguously, or empty.
inline std::string formatProblem(const CsvFormat& format) {
    if (format.row.empty()) return "no row delimiter: rows cannot be told apart";
    if (format.row.find(format.column) != std::string::npos) return "the row delimiter holds the column delimiter";
    if (format.field && format.field == format.column) return "the field and column delimiters are the same";
    if (format.field && format.row.find(format.field) != std::string::npos)
        return "the row delimiter holds the field delimiter";
    return "";
}

}  // namespace csv_detail

// Reads the row that starts at from.
inline CsvRead readCsvRow(const std::string& text, size_t from, const CsvFormat& format = {}) {
    CsvRead read;
    read.why = csv_detail::formatProblem(format);
    if (!read.why.empty()) {
        read.kind = CsvRead::refused;
        return read;
    }
    const std::string& end = format.row;
    const size_t size = text.size();
    auto refuse = [&](size_t at, const std::string& why) {
        read.kind = CsvRead::refused;
        read.why = "field " + std::to_string(read.fields.size() + 1) + ": " + why;
        read.fields.clear();
        const size_t next = text.find(end, at);
        read.length = next == std::string::npos ? 0 : next + end.size() - from;
        return read;
    };
    size_t pos = from;
    for (;;) {
        // A field starts here, or the row ends.
        if (text.compare(pos, end.size(), end) == 0) {
            read.kind = CsvRead::whole;
            read.length = pos + end.size() - from;
            return read;
        }
        if (end.compare(0, size - pos, text, pos, size - pos) == 0) return read;  // torn inside the row delimiter
        std::string field;
        if (format.field) {
            if (text[pos] != format.field)
                return refuse(pos, "starts with " + csv_detail::shown(text[pos]) + ", not " + csv_detail::shown(format.field));
            for (++pos;; ++pos) {
                if (pos + 1 >= size) return read;  // a delimiter at the end may be doubled or closing
                if (text[pos] != format.field) {
                    field += text[pos];
                } else if (text[pos + 1] == format.field) {
                    field += format.field;
                    ++pos;
                } else {
                    break;
                }
            }
            ++pos;  // past the closing delimiter
            if (text[pos] != format.column)
                return refuse(pos, "after its closing " + csv_detail::shown(format.field) + " comes " +
                                       csv_detail::shown(text[pos]) + ", not " + csv_detail::shown(format.column));
        } else {
            const size_t column = text.find(format.column, pos);
            const size_t rowEnd = text.find(end, pos);
            if (rowEnd < column) return refuse(pos, "the row ends before its " + csv_detail::shown(format.column));
            if (column == std::string::npos) return read;
            field = text.substr(pos, column - pos);
            pos = column;
        }
        ++pos;  // past the column delimiter
        read.fields.push_back(std::move(field));
    }
}

// The rows of a file's text, read up to a torn or refused row.
struct CsvFile {
    std::vector<std::vector<std::string>> rows;
    size_t length = 0;  // bytes of those rows
    bool torn = false;  // the text ends inside a row
    std::string why;    // the row that was refused: "row N: ..."
};

inline CsvFile readCsvFile(const std::string& text, const CsvFormat& format = {}) {
    CsvFile file;
    while (file.length < text.size()) {
        CsvRead row = readCsvRow(text, file.length, format);
        if (row.kind == CsvRead::torn) {
            file.torn = true;
            break;
        }
        if (row.kind == CsvRead::refused) {
            file.why = "row " + std::to_string(file.rows.size() + 1) + ": " + row.why;
            break;
        }
        file.rows.push_back(std::move(row.fields));
        file.length += row.length;
    }
    return file;
}

}  // namespace korvane_common
