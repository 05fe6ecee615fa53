// The outbox's spool file, version 1: one file per message.
//
//   korvane-outbox 1\n
//   <key> <length>\n<length bytes>\n      ... one record per field
//   end <FNV-1a 64 of every byte before "end", 16 hex digits>\n
//
// The checksum finds a file cut short or altered by hand. Which fields a
// message has is korvane_outbox_steps' business (outbox_steps.h); this is
// the records and their seal only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvane_mail::outbox {

// A spool file that cannot be read as a message.
struct Damaged {
    std::string why;
};

// The fields of a spool file, in the order they were written.
using Fields = std::vector<std::pair<std::string, std::string>>;

// A spool file being written: the version line, then one record per add();
// sealed() is the whole file, its checksum line added.
class Records {
public:
    Records();
    void add(const std::string& key, const std::string& value);
    void add(const std::string& key, long long value);
    std::string sealed() const;

private:
    std::string out;
};

// A spool file's text up to its checksum line, with that line added.
std::string sealed(const std::string& records);

// The records of a spool file whose version line and checksum hold; throws
// Damaged otherwise.
Fields parse(const std::string& file);

// A record's value as a number; throws Damaged when it is none.
long long number(const std::string& key, const std::string& value);

}  // namespace korvane_mail::outbox
