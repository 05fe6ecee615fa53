// The CSV writer under power cuts: appends numbered rows to FILE for ever and
// prints "@@ TAG N" (TAG: csv unless given) on standard output once addRow
// has returned 0 for row N, so the host knows which rows were acknowledged
// before the power went. The first failed row ends it with its cause
// (status 1): on a full disk, how the writer reports a full disk.
//
//   powercut-writer FILE [TAG]
#include "korvane.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: powercut-writer FILE [TAG]\n");
        return 2;
    }
    const char* tag = argc > 2 ? argv[2] : "csv";
    korvane_csv csv;
    if (csv.append(argv[1]) < 0) {
        std::fprintf(stderr, "powercut-writer: %s\n", csv.getErrorCause());
        return 1;
    }
    // Rows of some length, so that a cut can fall inside one.
    const std::string filler(100, 'x');
    for (long n = 1;; ++n) {
        const std::string number = std::to_string(n);
        if (csv.addRow(3, number.c_str(), "row", filler.c_str()) < 0) {
            std::fprintf(stderr, "powercut-writer: row %ld: %s\n", n, csv.getErrorCause());
            return 1;
        }
        std::printf("@@ %s %ld\n", tag, n);
        std::fflush(stdout);
    }
}
