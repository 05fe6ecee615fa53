// The CSV writer: random delimiters and fields, two rows (the delimiters may
// change between them). The file must hold exactly the bytes the format's
// rows give, and the format's reader must read the rows back as the fields
// that were written wherever they can be told apart.
//
// Input: column delimiter, field delimiter (0: none), row delimiter length
// (low two bits) and null-field bit (0x80), the row delimiter, then the
// fields separated by NUL bytes; the first byte of the fields says how many
// go into the first row.
#include "korvane.h"
#include "common/csv_format.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Fields = std::vector<const char*>;

using korvane_common::CsvFormat;

const std::string& scratchFile() {
    static const std::string path = [] {
        std::string p = "/tmp/korvane-fuzz-csv-" + std::to_string(::getpid()) + ".csv";
        std::atexit([] { std::remove(scratchFile().c_str()); });
        return p;
    }();
    return path;
}

std::string contents() {
    std::ifstream in(scratchFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// addRow is variadic: up to eight fields, passed one by one.
void addRow(korvane_csv& csv, const Fields& f) {
    switch (f.size()) {
        case 0: csv.addRow(0); break;
        case 1: csv.addRow(1, f[0]); break;
        case 2: csv.addRow(2, f[0], f[1]); break;
        case 3: csv.addRow(3, f[0], f[1], f[2]); break;
        case 4: csv.addRow(4, f[0], f[1], f[2], f[3]); break;
        case 5: csv.addRow(5, f[0], f[1], f[2], f[3], f[4]); break;
        case 6: csv.addRow(6, f[0], f[1], f[2], f[3], f[4], f[5]); break;
        case 7: csv.addRow(7, f[0], f[1], f[2], f[3], f[4], f[5], f[6]); break;
        default: csv.addRow(8, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]); break;
    }
}

bool contains(const std::string& text, const std::string& chars) {
    return text.find_first_of(chars) != std::string::npos;
}

// Reads one row back from the front of text with the format's reader, when
// the fields can be told apart: the format is unambiguous and, without a
// field delimiter, no field holds a delimiter; false when they cannot.
bool readBack(const CsvFormat& d, const Fields& f, std::string& text, std::vector<std::string>& got) {
    if (!korvane_common::csv_detail::formatProblem(d).empty()) return false;
    if (!d.field)
        for (const char* t : f)
            if (t && contains(t, std::string(1, d.column) + d.row)) return false;
    const korvane_common::CsvRead row = korvane_common::readCsvRow(text, 0, d);
    if (row.kind != korvane_common::CsvRead::whole) std::abort();
    got = row.fields;
    text.erase(0, row.length);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    CsvFormat second;
    second.column = static_cast<char>(data[0]);
    second.field = static_cast<char>(data[1]);
    const size_t rowLength = data[2] & 3;
    const bool nullField = data[2] & 0x80;
    if (size < 3 + rowLength + 1) return 0;
    second.row.assign(reinterpret_cast<const char*>(data + 3), rowLength);
    const size_t firstCount = data[3 + rowLength] % 9;

    std::vector<std::string> texts;
    std::string current;
    for (size_t i = 4 + rowLength; i < size; ++i) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    texts.push_back(current);
    Fields rows[2];
    for (size_t i = 0; i < texts.size() && i < 16; ++i) rows[i < firstCount ? 0 : 1].push_back(texts[i].c_str());
    if (rows[1].size() > 8) rows[1].resize(8);
    if (nullField && !rows[0].empty()) rows[0][0] = nullptr;

    // The first row with the defaults, the second with the fuzzer's delimiters.
    korvane_csv csv(scratchFile());
    addRow(csv, rows[0]);
    csv.delimiterColumn(second.column);
    csv.delimiterRow(second.row);
    if (second.field) csv.delimiterField(second.field);
    else csv.delimiterField();
    addRow(csv, rows[1]);

    const CsvFormat first;
    std::string file = contents();
    if (file != korvane_common::csvRow(rows[0], first) + korvane_common::csvRow(rows[1], second)) std::abort();

    const CsvFormat* used[2] = {&first, &second};
    for (int r = 0; r < 2; ++r) {
        std::vector<std::string> got;
        if (!readBack(*used[r], rows[r], file, got)) break;
        if (got.size() != rows[r].size()) std::abort();
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != (rows[r][i] ? rows[r][i] : "")) std::abort();
    }
    return 0;
}
