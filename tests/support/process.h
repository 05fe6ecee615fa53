// Runs a whole program the way a shell would and collects what it did.
#pragma once

#include <string>
#include <vector>

namespace korvane_test {

struct ProcessResult {
    int status = -1;        // exit status, or 128 + signal
    std::string out;        // standard output
    std::string err;        // standard error
};

// Runs argv[0] with the given arguments, extra environment entries
// ("NAME=value") and standard input. Programs of this build (under the build
// folder) are started through the cross-build's emulator when there is one.
// A program still running after timeoutSeconds is killed (status 128 + 9).
ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  const std::string& input = "", int timeoutSeconds = 60);

// A fresh, empty file path in the test's temporary folder.
std::string temporaryPath(const std::string& name);
std::string readFile(const std::string& path);
// Number of descriptors the process has open now.
int openDescriptorCount();

}  // namespace korvane_test
