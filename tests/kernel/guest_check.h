// The guest programs' checks: one "ok NAME" or "FAIL NAME: detail" line each,
// flushed at once, so the host still reads what ran before a power cut or a
// hang; the counts make the closing line and the exit status.
#pragma once

#include <cstdio>
#include <string>

namespace guest {

inline int passed = 0;
inline int failed = 0;

inline void check(const std::string& name, bool ok, const std::string& detail = "") {
    if (ok) {
        ++passed;
        std::printf("ok %s\n", name.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

}  // namespace guest
