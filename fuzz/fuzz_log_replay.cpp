// What korvane log --mqtt reads back to replay a CSV file: the file's rows, as
// the format's reader takes them whole and as the replay reads them a block
// at a time, and FILE.acked, the place of the last acknowledged row.
//
// Input: FILE.acked's text up to the first NUL byte, the CSV file after it
// (without a NUL, all of it is the CSV file and FILE.acked is empty).
//
// The rows taken are the file's bytes as the writer writes them; the replay
// meets the same rows at the same offsets whatever its block size, and ends
// on a torn row; FILE.acked is trusted only at a row's end after the header,
// and the writer's FILE.acked for any row's end is trusted.
#include "common/csv_replay.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using korvane_common::CsvAcked;
using korvane_common::CsvRead;

bool same(const CsvRead& a, const CsvRead& b) {
    return a.kind == b.kind && a.fields == b.fields && a.length == b.length && a.why == b.why;
}

CsvAcked acked(const std::string& ackedText, const std::string& csv, long long headerEnd) {
    std::istringstream a(ackedText), c(csv);
    return korvane_common::readAcked(a, c, headerEnd);
}

// The rows taken by the format's reader are written back byte for byte.
void writtenBack(const std::string& csv) {
    const korvane_common::CsvFile file = korvane_common::readCsvFile(csv);
    std::string again;
    for (const auto& row : file.rows) {
        std::vector<const char*> fields;
        for (const auto& f : row) {
            if (f.find('\0') != std::string::npos) return;  // the writer takes C strings
            fields.push_back(f.c_str());
        }
        again += korvane_common::csvRow(fields, korvane_common::CsvFormat());
    }
    if (again != csv.substr(0, file.length)) std::abort();
    // Neither torn nor refused: the whole text is rows.
    if (!file.torn && file.why.empty() && file.length != csv.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string ackedFile = cut == std::string::npos ? "" : input.substr(0, cut);
    const std::string csv = cut == std::string::npos ? input : input.substr(cut + 1);

    writtenBack(csv);

    // The replay, a block of 1 to 64 bytes at a time.
    std::istringstream in(csv);
    korvane_common::CsvRowReader reader(in, 0, 1 + size % 64);
    std::vector<long long> ends;  // after each row
    CsvRead header;
    for (;;) {
        const long long at = reader.offset();
        const CsvRead row = reader.next();
        const CsvRead expected = korvane_common::readCsvRow(csv, static_cast<size_t>(at));
        if (row.kind == CsvRead::torn) {
            // Nothing more to step over: a row still being written, or none.
            if (reader.offset() != at || (expected.kind != CsvRead::torn && expected.length != 0)) std::abort();
            break;
        }
        if (!same(row, expected) || reader.offset() != at + static_cast<long long>(row.length)) std::abort();
        if (ends.empty()) header = row;
        ends.push_back(reader.offset());
        if (ends.size() > csv.size()) std::abort();  // each row is a byte at least
    }
    if (header.kind != CsvRead::whole || header.fields.empty()) return 0;  // no row is published

    const long long headerEnd = ends.front();
    const std::set<long long> rowEnds(ends.begin(), ends.end());
    const CsvAcked place = acked(ackedFile, csv, headerEnd);
    if (place.seq < 0 || !rowEnds.count(place.offset)) std::abort();
    // What the writer writes for the place taken reads back as that place.
    const CsvAcked again = acked(korvane_common::ackedText(place), csv, headerEnd);
    if (again.seq != place.seq || again.offset != place.offset) std::abort();
    // Every row's end the replay reaches is taken from the writer's FILE.acked;
    // a place inside a row is not.
    for (long long end : ends) {
        const CsvAcked at = acked(korvane_common::ackedText({7, end}), csv, headerEnd);
        if (at.seq != 7 || at.offset != end) std::abort();
        if (!rowEnds.count(end - 1) && end - 1 > headerEnd) {
            const CsvAcked inside = acked(korvane_common::ackedText({7, end - 1}), csv, headerEnd);
            if (inside.seq != 0 || inside.offset != headerEnd) std::abort();
        }
    }
    return 0;
}
