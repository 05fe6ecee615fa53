// A CSV log that keeps rows the file refuses (korvane log, korvane serve).
#pragma once

#include "korvane.h"

#include <cstdio>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/durable.h"

namespace korvane_tool {

// The widest row: the time stamp and 15 fields.
const size_t kLargestCsvRow = 16;

// The writer takes its fields as a variable argument list; the widest row
// has the time stamp and every source given.
template <typename Call>
int withFields(const std::vector<std::string>& fields, Call call) {
    std::vector<const char*> f;
    for (const auto& field : fields) f.push_back(field.c_str());
    f.resize(kLargestCsvRow, nullptr);
    return call(static_cast<int>(fields.size()), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
                f[11], f[12], f[13], f[14], f[15]);
}

inline int addRow(korvane_csv& csv, const std::vector<std::string>& fields) {
    return withFields(fields, [&](int count, auto... f) { return csv.addRow(count, f...); });
}

// Rows that could not be written wait here, oldest first; beyond the limit
// the oldest are dropped, so memory stays flat through a long outage.
const size_t kKeptLimit = 10000;

// The file and what waits for it: the header row a new file needs, then the
// kept rows, then the new row, always in that order.
class CsvLog {
public:
    // The writer puts the header before the first row of a file that is
    // empty when that row is written: a file moved aside or removed meanwhile
    // is made anew with it.
    CsvLog(const std::string& program, const std::string& file, const std::vector<std::string>& header)
        : program(program), file(file) {
        withFields(header, [&](int count, auto... f) { return csv.headerRow(count, f...); });
    }

    // Opens (or reopens) the file.
    bool open() { return csv.append(file) == 0; }
    const char* cause() { return csv.getErrorCause(); }

    void add(std::vector<std::string> row) {
        if (writeWaiting() && addRow(csv, row) == 0) {
            ++written;
            return;
        }
        if (!stuck) tellStuck();
        if (kept.size() >= kKeptLimit) {
            kept.pop_front();
            ++lost;
        }
        kept.push_back(std::move(row));
        ++keptRows;
    }

    // The last chance for kept rows: what cannot be written now is lost.
    void finish() {
        writeWaiting();
        lost += static_cast<long>(kept.size());
        kept.clear();
    }

    // Renames the file aside as file.1 (file.1 becomes file.2, ...; the
    // oldest beyond keep is removed); the next row starts a new file.
    void rotate(long keep) {
        struct stat s {};
        if (::stat(file.c_str(), &s) != 0 || s.st_size == 0) return;
        std::remove((file + "." + std::to_string(keep)).c_str());
        for (long i = keep - 1; i >= 1; --i)
            std::rename((file + "." + std::to_string(i)).c_str(), (file + "." + std::to_string(i + 1)).c_str());
        if (keep > 0)
            std::rename(file.c_str(), (file + ".1").c_str());
        else
            std::remove(file.c_str());
        // The moves last through a power cut before the new file is made
        // (its making syncs the folder too, but only when it succeeds).
        korvane_common::syncFolder<korvane_common::SystemFiles>(korvane_common::folderOf(file));
        open();
    }

    long written = 0;
    long keptRows = 0;
    long lost = 0;

private:
    // Writes the kept rows; false when the file refused one.
    bool writeWaiting() {
        while (!kept.empty()) {
            if (addRow(csv, kept.front()) < 0) return false;
            kept.pop_front();
            ++written;
        }
        if (stuck) {
            stuck = false;
            std::fprintf(stderr, "%s: %s accepts rows again; kept rows written\n", program.c_str(), file.c_str());
        }
        return true;
    }

    void tellStuck() {
        stuck = true;
        std::fprintf(stderr, "%s: write %s failed (%s); rows are kept in memory until it works again\n",
                     program.c_str(), file.c_str(), csv.getErrorCause());
    }

    const std::string program;
    std::string file;
    korvane_csv csv;
    bool stuck = false;
    std::deque<std::vector<std::string>> kept;
};

}  // namespace korvane_tool
