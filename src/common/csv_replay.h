// What korvane log --mqtt reads back to replay a CSV file: its rows from an
// offset on, a block at a time, and FILE.acked, the place of the last row the
// broker acknowledged. Header-only, beside the format it reads
// (csv_format.h), so that the command and the fuzz target share it.
#pragma once

#include "common/csv_format.h"

#include <cstddef>
#include <istream>
#include <string>

namespace korvane_common {

// The rows of a stream from an offset on, read with the CSV writer's own
// rules (korvane log writes it with korvane_csv's delimiters).
class CsvRowReader {
public:
    CsvRowReader(std::istream& in, long long offset, size_t block = 65536) : in(in), after(offset), block(block) {
        in.seekg(offset);
    }

    // The next row, whole or refused, and offset() moves past it; torn when
    // the stream ends inside a row (one still being written) or has no more.
    CsvRead next() {
        for (;;) {
            CsvRead row = readCsvRow(text, used);
            if (row.kind == CsvRead::whole || row.length > 0) {
                used += row.length;
                after += static_cast<long long>(row.length);
                return row;
            }
            if (!more()) return CsvRead{};
        }
    }

    // The offset after the last row next() returned.
    long long offset() const { return after; }

private:
    bool more() {
        if (used > 0) {
            text.erase(0, used);
            used = 0;
        }
        const size_t had = text.size();
        text.resize(had + block);
        in.read(&text[had], static_cast<std::streamsize>(block));
        const std::streamsize got = in.gcount();
        text.resize(had + static_cast<size_t>(got));
        return got > 0;
    }

    std::istream& in;
    std::string text;  // read and not yet returned from used on
    size_t used = 0;
    long long after;
    size_t block;
};

// FILE.acked: "SEQ OFFSET", the sequence number of the last row the broker
// acknowledged and the offset after that row.
struct CsvAcked {
    long seq = 0;
    long long offset = 0;
};

// The text of FILE.acked for place.
inline std::string ackedText(const CsvAcked& place) {
    return std::to_string(place.seq) + " " + std::to_string(place.offset) + "\n";
}

// The place acked names in the CSV file csv whose header ends at headerEnd.
// Trusted only where OFFSET ends a row of this file after its header, as the
// replay steps over them (refused rows too); else the header's end and
// sequence 0, and every row goes again.
inline CsvAcked readAcked(std::istream& acked, std::istream& csv, long long headerEnd) {
    long seq = 0;
    long long offset = 0;
    if (!(acked >> seq >> offset) || seq < 0 || offset < headerEnd) return CsvAcked{0, headerEnd};
    CsvRowReader rows(csv, headerEnd);
    while (rows.offset() < offset && rows.next().kind != CsvRead::torn) {
    }
    if (rows.offset() != offset) return CsvAcked{0, headerEnd};
    return CsvAcked{seq, offset};
}

}  // namespace korvane_common
