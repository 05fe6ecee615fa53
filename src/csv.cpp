// CSV rows appended to a real file (not a device: no platform seam).
#include "korvane.h"

#include <cstdarg>
#include <fstream>

korvane_csv::korvane_csv()
    : closeFlag(true), rowDelimiter("\r\n"), columnDelimiter(';'), fieldDelimiter('"') {}

korvane_csv::korvane_csv(std::string filename)
    : filename(filename), closeFlag(false), rowDelimiter("\r\n"), columnDelimiter(';'), fieldDelimiter('"') {
    std::ofstream create(filename, std::ios::out | std::ios::trunc | std::ios::binary);
}

int korvane_csv::open(std::string filename) {
    this->filename = filename;
    std::ofstream create(filename, std::ios::out | std::ios::trunc | std::ios::binary);
    return create.is_open() ? 0 : -1;
}

int korvane_csv::append(std::string filename) {
    this->filename = filename;
    std::ofstream create(filename, std::ios::out | std::ios::app | std::ios::binary);
    return create.is_open() ? 0 : -1;
}

int korvane_csv::addRow(int count, ...) {
    std::ofstream out(filename, std::ios::out | std::ios::app | std::ios::binary);
    if (!out.is_open()) return 0;
    va_list fields;
    va_start(fields, count);
    for (int i = 0; i < count; ++i) {
        // A null field is written empty, so the row keeps its columns and end.
        const char* text = va_arg(fields, const char*);
        if (fieldDelimiter) out << fieldDelimiter;
        if (text) out << text;
        if (fieldDelimiter) out << fieldDelimiter;
        out << columnDelimiter;
    }
    va_end(fields);
    out << rowDelimiter;
    if (!closeFlag) out.close();
    return 0;
}

void korvane_csv::close() { std::ofstream touch(filename, std::ios::out | std::ios::app | std::ios::binary); }

void korvane_csv::delimiterRow(std::string delimiter) { rowDelimiter = delimiter; }

void korvane_csv::delimiterColumn(char delimiter) { columnDelimiter = delimiter; }

void korvane_csv::delimiterField(char delimiter) { fieldDelimiter = delimiter; }

void korvane_csv::delimiterField() { fieldDelimiter = 0; }
