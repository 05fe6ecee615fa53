// Helpers shared by the mail client's sources.
#pragma once

#include "common/descriptor.h"

#include <ctime>
#include <string>

namespace korvane_mail {

// A null text reads as empty instead of being undefined behaviour.
inline std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// User text for one command or header line: a CR or LF inside it becomes a
// blank, so it can never end the line and start another on the wire.
std::string oneLine(std::string s);

// True when every byte is 7-bit ASCII.
bool isAscii(const std::string& s);

// Header text as it may go on the wire: ASCII stays as it is, anything else
// becomes RFC 2047 encoded words (UTF-8, base64), split at character
// boundaries and folded so that no line grows long.
std::string headerText(const std::string& s);

// One text line in quoted-printable, split by soft line breaks into wire
// lines of at most 76 characters (each with CRLF). A leading '.' is encoded,
// so no wire line can end the data.
std::string quotedPrintable(const std::string& line);

// "Date: <day> <Mon> <year> hh:mm:ss +hhmm\r\n" for a broken-down local time.
std::string dateLine(const std::tm& local);

// Sockets and files of the mail client: real ones, closed with libc.
using Descriptor = korvane_common::SystemDescriptor;

}  // namespace korvane_mail
