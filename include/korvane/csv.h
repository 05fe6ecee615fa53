// korvane: the CSV writer: korvane_csv.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/csv.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <string>
#include <vector>

// ---------------------------------------------------------------- CSV writer

// Appends rows of text fields to a delimited file. Every call opens the file
// and closes it again. A row goes out in one write(2) and is synced to the
// storage (fdatasync) before addRow returns, unless syncRows says otherwise;
// a file the writer creates has its directory synced too.
class KORVANE_API korvane_csv {
public:
    korvane_csv();
    // Creates the file, or empties it.
    explicit korvane_csv(std::string filename);

    // Names the file and creates or empties it: 0, or -1 when it cannot be.
    int open(std::string filename);
    // Names the file and creates it if missing, keeping the rows it has (for
    // a log that grows across runs): 0, or -1 when it cannot be opened. A
    // torn row at its end (a crash while a row was written) is cut off before
    // the first new row, and getErrorCause() says so once.
    int append(std::string filename);
    // Appends a row of count fields, each a const char* (a null one is an
    // empty field). A field delimiter inside a field is doubled. Returns 0
    // when the row is in the file (and synced, see syncRows); -1 when it is
    // not: the file cannot be opened, the write failed or came up short, or
    // the sync failed. A failed row is cut back off, so the file always ends
    // with a whole row. Without a file name nothing is written and 0 returned.
    int addRow(int count, ...);
    // The row a file starts with (count fields, as addRow takes them): when
    // addRow finds the file it opened empty, this row goes first, in the same
    // write. Decided on the open file, so a file moved aside or removed
    // between two rows still starts with it. 0, or -1 for a negative count.
    int headerRow(int count, ...);
    // Creates the file, empty, if it does not exist yet, and syncs rows that
    // are not synced yet.
    void close();
    // Sync after every rows-th row (1, the default: every row; 0: never,
    // leaving it to the kernel). 0, or -1 for a negative count.
    int syncRows(int rows);

    // The text between rows (default "\r\n").
    void delimiterRow(std::string delimiter);
    // The character after each field (default ';').
    void delimiterColumn(char delimiter);
    // The character around each field (default '"').
    void delimiterField(char delimiter);
    // Fields are written without delimiters around them.
    void delimiterField();

    // True when the last addRow failed; see @ref failures.
    bool fail();
    // errno of the failed call behind it; see @ref failures.
    int getErrorNumber();
    // e.g. "write /var/log/t.csv: No space left on device"; see @ref failures.
    const char* getErrorCause();

private:
    std::string filename;
    bool closeFlag;
    std::string rowDelimiter;
    char columnDelimiter;
    char fieldDelimiter;
    int syncEvery = 1;
    int unsynced = 0;
    bool tailUnchecked = false;
    std::vector<std::string> header;
    korvane_status status;
};
