// The real ziri204 under strace: the system calls a board would see. This is
// the one test that really waits (the second after the driver load).
#include <gtest/gtest.h>

#include "support/process.h"

#include <iterator>
#include <regex>
#include <sstream>
#include <sys/stat.h>

TEST(Ziri204Strace, LoadsTheDriverWaitsRetriesThenShowsHelp) {
    if (std::string(KORVANE_TEST_EMULATOR) != "") GTEST_SKIP() << "strace would trace the emulator, not the tool";
    struct stat st;
    if (stat("/dev/spidev0.11", &st) == 0) GTEST_SKIP() << "this machine has /dev/spidev0.11";
    const std::string log = korvane_test::temporaryPath("strace.log");
    auto r = korvane_test::run({"strace", "-f", "-qq", "-s", "256", "-o", log, "-e",
                                "trace=openat,open,execve,clock_nanosleep,nanosleep,write,exit_group", ZIRI204},
                               // LeakSanitizer cannot run under ptrace (sanitizer builds).
                               {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(r.status, 1) << r.err;
    const std::string t = korvane_test::readFile(log);

    // These calls, in this order (other lines may stand between them).
    const char* expected[] = {
        R"(openat\(AT_FDCWD, "/dev/spidev0\.11", O_RDWR\) = -1 ENOENT)",
        R"(execve\("/bin/sh", \["sh", "-c", "modprobe spidev cs_pin=11"\])",
        R"((clock_nanosleep\(CLOCK_REALTIME, 0, |nanosleep\()\{tv_sec=1, tv_nsec=0\})",
        R"(openat\(AT_FDCWD, "/dev/spidev0\.11", O_RDWR\) = -1 ENOENT)",
        R"(write\(1, "This program was designed to easily interact with the dogm display\.\\n\\n-h Show this Help\\n)"
        R"(-w <STRING> write string to display\\n-i initialize the display\\n\\n", 150\) = 150)",
        R"(exit_group\(1\))",
    };
    std::istringstream lines(t);
    size_t next = 0;
    for (std::string line; next < std::size(expected) && std::getline(lines, line);)
        if (std::regex_search(line, std::regex(expected[next]))) ++next;
    EXPECT_EQ(next, std::size(expected)) << "missing: " << expected[next < std::size(expected) ? next : 0] << "\n" << t;
}
