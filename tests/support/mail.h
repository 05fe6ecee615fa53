// Helpers for the mail client's tests.
#pragma once

#include "korvane.h"

#include <functional>

namespace korvane_test {

// The code that f threw as a korvane_smtp error object; NoError when it
// threw nothing.
inline korvane_smtp::CSmtpError smtpErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const korvane_smtp& e) {
        return e.ErrorCode;
    }
    return korvane_smtp::NoError;
}

// The error object that f threw (code, text, name, reason); one carrying
// NoError when it threw nothing.
inline korvane_smtp smtpFailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const korvane_smtp& e) {
        return e;
    }
    return korvane_smtp(korvane_smtp::NoError);
}

}  // namespace korvane_test

#include "support/process.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace korvane_test {

// A file of given bytes in the test's temporary folder, removed again when
// the test is done with it (attachments of several MiB add up).
class ScratchFile {
public:
    ScratchFile(const std::string& name, const std::string& bytes) : path_(temporaryPath(name)) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace korvane_test
