// The CSV writer on real files, compared byte for byte.
#include <gtest/gtest.h>

#include "korvane.h"
#include "korvane_virtual.h"
#include "support/process.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using korvane_test::readFile;
using korvane_test::temporaryPath;

// "22 31 22 3b": the bytes as a person compares them.
std::string hex(const std::string& bytes) {
    // Each byte becomes two lowercase hex digits, with a space before every byte but the first, so
    // 0x0d 0x0a give "0d 0a"; b fits a space, two digits and the closing zero.
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%s%02x", out.empty() ? "" : " ", c);
        out += b;
    }
    return out;
}

// True when stat succeeds, for a folder as well as a file.
bool exists(const std::string& path) {
    struct stat s;
    return ::stat(path.c_str(), &s) == 0;
}

// Each case builds its writer, sets its delimiters and writes one row, then the file is compared
// as hex; a setup that does nothing keeps the writer's defaults.
TEST(Csv, RowsAreTheBytesOfTheirDelimitersAndFields) {
    using Setup = std::function<void(korvane_csv&)>;
    const Setup defaults = [](korvane_csv&) {};
    // Called with no argument, delimiterField leaves fields unquoted, as the "no field delimiter"
    // bytes show.
    const Setup noField = [](korvane_csv& c) { c.delimiterField(); };
    const struct {
        const char* name;
        Setup setup;
        Setup row;
        const char* bytes;
    } table[] = {
        {"three fields", defaults, [](korvane_csv& c) { c.addRow(3, "1", "2.5", "ok"); },
         "22 31 22 3b 22 32 2e 35 22 3b 22 6f 6b 22 3b 0d 0a"},
        {"two fields", defaults, [](korvane_csv& c) { c.addRow(2, "a", "b"); }, "22 61 22 3b 22 62 22 3b 0d 0a"},
        {"no field delimiter", noField, [](korvane_csv& c) { c.addRow(2, "a", "b"); }, "61 3b 62 3b 0d 0a"},
        {"comma and newline",
         [](korvane_csv& c) {
             c.delimiterField();
             c.delimiterColumn(',');
             c.delimiterRow("\n");
         },
         [](korvane_csv& c) { c.addRow(2, "a", "b"); }, "61 2c 62 2c 0a"},
        {"other field delimiter", [](korvane_csv& c) { c.delimiterField('\''); },
         [](korvane_csv& c) { c.addRow(1, "a"); }, "27 61 27 3b 0d 0a"},
        {"no fields", defaults, [](korvane_csv& c) { c.addRow(0); }, "0d 0a"},
        {"delimiters inside a field", defaults, [](korvane_csv& c) { c.addRow(1, "x\"y;\r\n"); },
         "22 78 22 22 79 3b 0d 0a 22 3b 0d 0a"},
        {"other field delimiter inside a field", [](korvane_csv& c) { c.delimiterField('\''); },
         [](korvane_csv& c) { c.addRow(1, "it's \"x\""); }, "27 69 74 27 27 73 20 22 78 22 27 3b 0d 0a"},
        {"no field delimiter: the text unchanged", noField, [](korvane_csv& c) { c.addRow(1, "a\"b"); },
         "61 22 62 3b 0d 0a"},
        {"empty field", defaults, [](korvane_csv& c) { c.addRow(1, ""); }, "22 22 3b 0d 0a"},
        {"null field", defaults,
         [](korvane_csv& c) { c.addRow(3, "a", static_cast<const char*>(nullptr), "b"); },
         "22 61 22 3b 22 22 3b 22 62 22 3b 0d 0a"},
        {"null field, no field delimiter", noField,
         [](korvane_csv& c) { c.addRow(2, static_cast<const char*>(nullptr), "b"); }, "3b 62 3b 0d 0a"},
    };
    // Every case reuses one path; the constructor empties the file, so each case reads its own row
    // only.
    for (const auto& row : table) {
        const std::string path = temporaryPath("rows.csv");
        korvane_csv csv(path);
        row.setup(csv);
        row.row(csv);
        EXPECT_EQ(hex(readFile(path)), row.bytes) << row.name;
    }
}

// Setters act on the next row; rows written keep their delimiters.
TEST(Csv, DelimiterChangesTakeEffectWithTheNextRow) {
    const std::string path = temporaryPath("changes.csv");
    korvane_csv csv(path);
    csv.addRow(1, "a");
    csv.delimiterColumn(',');
    csv.addRow(1, "b");
    csv.delimiterRow("|");
    csv.delimiterField();
    csv.addRow(1, "c");
    EXPECT_EQ(readFile(path), "\"a\";\r\n\"b\",\r\nc,|");
}

// Only the constructor and open empty the file: a row added after close is still appended.
TEST(Csv, TheConstructorAndOpenEmptyTheFileCloseAndAddRowNever) {
    const std::string path = temporaryPath("truncate.csv");
    std::ofstream(path) << "old data\n";
    korvane_csv first(path);
    EXPECT_EQ(readFile(path), "");
    first.addRow(1, "1");
    first.close();
    first.addRow(1, "2");
    EXPECT_EQ(readFile(path), "\"1\";\r\n\"2\";\r\n");

    korvane_csv second;
    EXPECT_EQ(second.open(path), 0);
    EXPECT_EQ(readFile(path), "");
    second.addRow(1, "3");
    EXPECT_EQ(readFile(path), "\"3\";\r\n");
}

// append names the file like open but keeps its rows: a log that grows
// across runs; a missing file is created, an unusable path refused.
TEST(Csv, AppendKeepsTheRowsAFileHas) {
    const std::string path = temporaryPath("append.csv");
    korvane_csv first;
    EXPECT_EQ(first.append(path), 0);
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(readFile(path), "");
    first.addRow(1, "1");

    korvane_csv second;
    EXPECT_EQ(second.append(path), 0);
    second.addRow(1, "2");
    EXPECT_EQ(readFile(path), "\"1\";\r\n\"2\";\r\n");

    // A path in a missing folder is refused, and nothing is created there.
    const std::string missing = temporaryPath("no-such-folder") + "/log.csv";
    korvane_csv refused;
    EXPECT_EQ(refused.append(missing), -1);
    EXPECT_FALSE(exists(missing));
}

// The header is decided on the file each row is written to: a file moved
// aside, removed or emptied between rows starts again with it, in the same
// write as its first row; a file with rows gets none.
TEST(Csv, TheHeaderRowStartsEveryEmptyFileTheRowsGoTo) {
    // The file starts with a row, so headerRow is accepted but adds nothing; the header goes only
    // to a file that is empty when a row is written.
    const std::string path = temporaryPath("header.csv");
    const std::string header = "\"time\";\"t\";\r\n";
    std::ofstream(path) << "\"1\";\"old\";\r\n";
    korvane_csv csv;
    ASSERT_EQ(csv.append(path), 0);
    ASSERT_EQ(csv.headerRow(2, "time", "t"), 0);
    csv.addRow(2, "2", "kept");
    EXPECT_EQ(readFile(path), "\"1\";\"old\";\r\n\"2\";\"kept\";\r\n");

    // A rename, a removal or a truncation between rows each leaves an empty or missing file, and
    // the next row brings the header with it.
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    csv.addRow(2, "3", "new file");
    EXPECT_EQ(readFile(path), header + "\"3\";\"new file\";\r\n");
    ASSERT_EQ(std::remove(path.c_str()), 0);
    csv.addRow(2, "4", "removed");
    EXPECT_EQ(readFile(path), header + "\"4\";\"removed\";\r\n");
    std::ofstream(path, std::ios::trunc).close();
    csv.delimiterField();
    csv.addRow(2, "5", "emptied");
    // The header is written with the delimiters in force for its row, here unquoted.
    EXPECT_EQ(readFile(path), "time;t;\r\n5;emptied;\r\n") << "the delimiters of the row it goes with";

    // A failed write takes the header back off with its row.
    korvane_virtual::reset();
    std::ofstream(path, std::ios::trunc).close();
    korvane_virtual::Fault f;
    f.op = korvane_virtual::Op::Write;
    f.path = path;
    f.error = ENOSPC;
    korvane_virtual::injectFault(f);
    // The write fails with ENOSPC, so the row and the header it carried are both missing from the
    // file.
    EXPECT_EQ(csv.addRow(2, "6", "full"), -1);
    EXPECT_EQ(readFile(path), "");
    korvane_virtual::reset();

    // A negative field count is refused with a cause; a count of 0 removes the header, so later
    // empty files get rows only.
    EXPECT_EQ(csv.headerRow(-1), -1);
    EXPECT_STREQ(csv.getErrorCause(), "a header of -1 fields: 0 or more");
    ASSERT_EQ(csv.headerRow(0), 0);
    std::ofstream(path, std::ios::trunc).close();
    csv.addRow(1, "7");
    EXPECT_EQ(readFile(path), "7;\r\n") << "no header once it is taken away";
}

// close makes the file again even after it was unlinked under the writer.
TEST(Csv, CloseCreatesAMissingFileEmpty) {
    const std::string path = temporaryPath("close.csv");
    korvane_csv csv(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    csv.close();
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(readFile(path), "");
}

// Neither keeps the file open, so the rows land in call order.
TEST(Csv, TwoWritersOnOneFileAppendInCallOrder) {
    const std::string path = temporaryPath("shared.csv");
    korvane_csv a(path);
    korvane_csv b(path);
    b.delimiterField();
    a.addRow(1, "a1");
    b.addRow(1, "b1");
    a.addRow(1, "a2");
    EXPECT_EQ(readFile(path), "\"a1\";\r\nb1;\r\n\"a2\";\r\n");
}

// Once open has failed, addRow refuses too, and the cause gives the call, the path and the
// strerror text of ENOENT.
TEST(Csv, WithoutAUsableFileNothingIsWritten) {
    const std::string missing = temporaryPath("no-such-dir") + "/log.csv";
    korvane_csv csv;
    EXPECT_EQ(csv.open(missing), -1);
    EXPECT_EQ(csv.addRow(1, "x"), -1);
    EXPECT_TRUE(csv.fail());
    EXPECT_EQ(csv.getErrorNumber(), ENOENT);
    EXPECT_EQ(std::string(csv.getErrorCause()), "open " + missing + ": No such file or directory");
    EXPECT_FALSE(exists(missing));

    // A default-constructed writer has no name: nothing appears anywhere.
    const std::string dir = temporaryPath("empty-dir");
    ::rmdir(dir.c_str());  // left by an earlier process with the same pid
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The working folder is saved so the test can return to it; getcwd returns null if the path
    // does not fit in 4096 bytes.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    korvane_csv unnamed;
    EXPECT_EQ(unnamed.addRow(2, "a", "b"), 0);
    EXPECT_FALSE(unnamed.fail());
    unnamed.close();
    // Names that start with '.' are skipped, "." and ".." among them, so any file the unnamed
    // writer made would count.
    int entries = 0;
    if (DIR* d = ::opendir(".")) {
        while (dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
        ::closedir(d);
    }
    // The old folder is restored before the check, so a failed expectation does not leave the
    // process in the temporary folder.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(entries, 0);
    ::rmdir(dir.c_str());
}

// A real reader sees the fields: each row ends with a column delimiter, so it
// also sees one empty field at the end of every row.
TEST(Csv, PythonsCsvReaderReadsTheFields) {
    // Each row has fields that a loose writer would split: a comma and semicolon, an empty field,
    // a newline, quotes and a full row delimiter inside one field.
    const std::string path = temporaryPath("python.csv");
    korvane_csv csv(path);
    csv.addRow(3, "time", "value", "note");
    csv.addRow(3, numberToString(17).c_str(), "-2.5", "a, b; c");
    csv.addRow(3, "18", "", "two\nlines");
    csv.addRow(3, "say \"hi\"", "\"", "x;\r\ny");
    // newline='' keeps the \r\n inside the quoted field as part of it instead of reading it as the
    // end of a line.
    const char* script =
        "import csv, sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    for row in csv.reader(f, delimiter=';', quotechar='\"'):\n"
        "        print(repr(row))\n";
    korvane_test::ProcessResult r = korvane_test::run({"/usr/bin/python3", "-c", script, path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "['time', 'value', 'note', '']\n"
              "['17', '-2.5', 'a, b; c', '']\n"
              "['18', '', 'two\\nlines', '']\n"
              "['say \"hi\"', '\"', 'x;\\r\\ny', '']\n");
}

// The board's faults on the file's calls: the row is reported lost, and the
// file keeps whole rows only, so the next row follows the last good one.
TEST(Csv, AFailedRowIsReportedAndLeavesNoTrace) {
    // With a short write, no errno is reported (number 0); the cause gives the count instead: the
    // row "2";"lost"; plus \r\n is 4 + 7 + 2 = 13 bytes, and only 5 went out.
    const struct {
        const char* name;
        korvane_virtual::Op op;
        int error;
        int skip;
        long shortCount;
        int number;
        const char* cause;
    } table[] = {
        {"disk full", korvane_virtual::Op::Write, ENOSPC, 0, -1, ENOSPC, "write %s: No space left on device"},
        {"quota", korvane_virtual::Op::Write, EDQUOT, 0, -1, EDQUOT, "write %s: Disk quota exceeded"},
        {"i/o error", korvane_virtual::Op::Write, EIO, 0, -1, EIO, "write %s: Input/output error"},
        {"short write", korvane_virtual::Op::Write, EIO, 0, 5, 0, "write %s: only 5 of 13 bytes"},
        {"open refused", korvane_virtual::Op::Open, EACCES, 0, -1, EACCES, "open %s: Permission denied"},
        // open and write go through; the sync is the third call on the file.
        {"sync fails", korvane_virtual::Op::Any, EIO, 2, -1, EIO, "fdatasync %s: Input/output error"},
    };
    for (const auto& c : table) {
        korvane_virtual::reset();
        const std::string path = temporaryPath("faults.csv");
        korvane_csv csv(path);
        ASSERT_EQ(csv.addRow(2, "1", "ok"), 0) << c.name;
        korvane_virtual::Fault f;
        f.op = c.op;
        f.path = path;
        f.error = c.error;
        f.skip = c.skip;
        f.shortCount = c.shortCount;
        korvane_virtual::injectFault(f);
        EXPECT_EQ(csv.addRow(2, "2", "lost"), -1) << c.name;
        EXPECT_TRUE(csv.fail()) << c.name;
        EXPECT_EQ(csv.getErrorNumber(), c.number) << c.name;
        char cause[512];
        std::snprintf(cause, sizeof cause, c.cause, path.c_str());
        EXPECT_EQ(std::string(csv.getErrorCause()), cause) << c.name;
        // Whatever failed, even a short write, the file still holds only the first row.
        EXPECT_EQ(readFile(path), "\"1\";\"ok\";\r\n") << c.name;

        // With the faults gone, the next row comes directly after the last good one.
        korvane_virtual::clearFaults();
        EXPECT_EQ(csv.addRow(2, "3", "ok"), 0) << c.name;
        EXPECT_FALSE(csv.fail()) << c.name;
        EXPECT_EQ(readFile(path), "\"1\";\"ok\";\r\n\"3\";\"ok\";\r\n") << c.name;
    }
    korvane_virtual::reset();
}

// A crash while a row was written can leave part of it at the end: the first
// new row after append must not be glued onto it.
TEST(Csv, AppendCutsATornRowOffOnce) {
    // 70000 bytes with no row delimiter: the writer keeps them and closes them with a row
    // delimiter, so the fragment becomes a row.
    const std::string longFragment(70000, 'x');
    const struct {
        const char* name;
        std::string before;
        std::string after;
        std::string cause;
    } table[] = {
        {"whole rows", "\"1\";\r\n", "\"1\";\r\n\"new\";\r\n", ""},
        {"empty", "", "\"new\";\r\n", ""},
        {"torn row", "\"1\";\r\n\"2", "\"1\";\r\n\"new\";\r\n", "2 bytes cut"},
        {"torn row end", "\"1\";\r\n\"2\";\r", "\"1\";\r\n\"new\";\r\n", "5 bytes cut"},
        {"only a torn row", "\"1\";", "\"new\";\r\n", "4 bytes cut"},
        {"one byte", "\"", "\"new\";\r\n", "1 byte cut"},
        {"no row end in sight", longFragment, longFragment + "\r\n\"new\";\r\n", "ended with the row delimiter"},
    };
    for (const auto& c : table) {
        const std::string path = temporaryPath("torn.csv");
        std::ofstream(path, std::ios::binary) << c.before;
        korvane_csv csv;
        ASSERT_EQ(csv.append(path), 0) << c.name;
        EXPECT_EQ(readFile(path), c.before) << c.name << ": append alone changes nothing";
        // The cut happens on the first row written, and the new row then starts where the last
        // whole row ended.
        EXPECT_EQ(csv.addRow(1, "new"), 0) << c.name;
        EXPECT_EQ(readFile(path), c.after) << c.name;
        EXPECT_FALSE(csv.fail()) << c.name;
        EXPECT_EQ(csv.getErrorCause(), c.cause.empty() ? "" : "torn row at the end of " + path + ": " + c.cause)
            << c.name;
        EXPECT_EQ(csv.addRow(1, "next"), 0) << c.name;
        // The cause is set only by the row that cut the fragment; the next row clears it.
        EXPECT_STREQ(csv.getErrorCause(), "") << c.name << ": told once";
    }
}

// One write a row; the data sync as often as asked; the folder synced once,
// when the file is made.
TEST(Csv, RowsAreWrittenOnceAndSyncedAsAsked) {
    // syncRows(n) syncs after every nth row, and close syncs rows still pending: at 2, rows 2 and
    // 4 are synced, and close adds one for row 5, which makes 3; at 1 nothing is left for close.
    const struct {
        const char* name;
        int every;
        size_t syncsAfterRows;  // after five rows
        size_t syncsAfterClose;
    } table[] = {
        {"every row", 1, 5, 5},
        {"every second row", 2, 2, 3},
        {"never", 0, 0, 0},
    };
    for (const auto& c : table) {
        const std::string path = temporaryPath("sync.csv");
        ::unlink(path.c_str());
        korvane_virtual::clearTrace();
        korvane_csv csv(path);
        EXPECT_EQ(korvane_virtual::eventsOf("fsync").size(), 1u) << c.name << ": the new file's folder";
        ASSERT_EQ(csv.syncRows(c.every), 0);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(csv.addRow(2, "a", "b"), 0);
        EXPECT_EQ(korvane_virtual::eventsOf("write", path).size(), 5u) << c.name;
        EXPECT_EQ(korvane_virtual::eventsOf("fdatasync", path).size(), c.syncsAfterRows) << c.name;
        csv.close();
        EXPECT_EQ(korvane_virtual::eventsOf("fdatasync", path).size(), c.syncsAfterClose) << c.name;
        EXPECT_EQ(korvane_virtual::eventsOf("fsync").size(), 1u) << c.name << ": only when made";
    }
    korvane_csv csv;
    // A negative count is refused, and fail() turns true.
    EXPECT_EQ(csv.syncRows(-1), -1);
    EXPECT_TRUE(csv.fail());
}

}  // namespace
