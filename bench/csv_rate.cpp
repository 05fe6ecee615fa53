// Rows per second of korvane_csv with each sync setting, against a plain
// fprintf+fflush loop (no sync, the file kept open) on the same file system
// in the same run, and what the data sync costs per row.
//
//   csv_rate [FOLDER] [ROWS]      defaults: /tmp, 2000
//
// The rows are the logger's: a time stamp and two readings. Run it on the
// file system the board logs to; a RAM file system shows no sync cost.
#include "korvane.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const int rows = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (rows < 1) {
        std::fprintf(stderr, "csv_rate: ROWS must be 1 or more\n");
        return 2;
    }
    const std::string path = folder + "/korvane-csv-rate-" + std::to_string(::getpid()) + ".csv";

    const double plain = secondsOf([&] {
        std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "w"));
        if (!f) return;
        for (int i = 0; i < rows; ++i) {
            std::fprintf(f.get(), "\"2026-12-13 04:00:%02d\";\"%d\";\"25.500\";\r\n", i % 60, i);
            std::fflush(f.get());
        }
    });

    struct Setting {
        const char* name;
        int every;
        double seconds;
    } settings[] = {{"sync every row", 1, 0}, {"sync every 100 rows", 100, 0}, {"never sync", 0, 0}};
    bool failed = false;
    for (Setting& s : settings) {
        korvane_csv csv(path);
        csv.syncRows(s.every);
        s.seconds = secondsOf([&] {
            for (int i = 0; i < rows; ++i) {
                const std::string n = numberToString(i);
                if (csv.addRow(3, "2026-12-13 04:00:00", n.c_str(), "25.500") < 0) {
                    std::fprintf(stderr, "csv_rate: %s\n", csv.getErrorCause());
                    failed = true;
                    return;
                }
            }
            csv.close();
        });
    }
    std::remove(path.c_str());
    if (failed) return 1;

    std::printf("%d rows on %s\n", rows, folder.c_str());
    std::printf("%-24s %12s %14s %16s\n", "", "rows/s", "us per row", "x fprintf time");
    std::printf("%-24s %12.0f %14.1f %16.2f\n", "fprintf+fflush", rows / plain, 1e6 * plain / rows, 1.0);
    for (const Setting& s : settings)
        std::printf("%-24s %12.0f %14.1f %16.2f\n", s.name, rows / s.seconds, 1e6 * s.seconds / rows,
                    s.seconds / plain);
    // The sync's share: every row against never, the same opens and writes.
    std::printf("fdatasync per row: %.1f us (every row), %.1f us (every 100 rows)\n",
                1e6 * (settings[0].seconds - settings[2].seconds) / rows,
                1e6 * (settings[1].seconds - settings[2].seconds) / rows);
    return 0;
}
