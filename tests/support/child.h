// A program of the test running in the background, and waiting for what it
// does: the condition polled, never a fixed time.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvane_test {

// Polls until done() holds or seconds have passed; done()'s last answer.
// The bound only ends a hang: a loaded machine (a sanitizer build, both
// cores compiling) may need many seconds for what takes milliseconds alone.
inline bool eventually(const std::function<bool()>& done, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program in the background, its standard output and error into a file,
// in the given working directory (empty: the test's own). Programs of this
// build go through the cross build's emulator, as run() does.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& outputFile,
          const std::vector<std::string>& env = {}, const std::string& directory = "") {
        std::vector<std::string> args;
        const std::string build = KORVANE_BINARY_DIR;
        if (argv[0].compare(0, build.size(), build) == 0) {
            std::istringstream emulator(KORVANE_TEST_EMULATOR);
            for (std::string w; emulator >> w;) args.push_back(w);
        }
        args.insert(args.end(), argv.begin(), argv.end());
        pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int none = ::open("/dev/null", O_RDONLY);
            if (out < 0 || none < 0 || (!directory.empty() && ::chdir(directory.c_str()) != 0)) _exit(127);
            ::dup2(none, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> c;
            for (auto& a : args) c.push_back(const_cast<char*>(a.c_str()));
            c.push_back(nullptr);
            ::execvp(c[0], c.data());
            _exit(127);
        }
    }
    ~Child() { stop(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Sends the signal and reaps the process: its status (128 + signal when
    // it died of one), -1 when it had been reaped already.
    int stop(int signal) {
        if (pid <= 0) return -1;
        ::kill(pid, signal);
        return wait();
    }
    // Waits for the end: the exit status, or 128 + signal.
    int wait() {
        if (pid <= 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool running() const { return pid > 0; }
    pid_t id() const { return pid; }
    void signal(int number) {
        if (pid > 0) ::kill(pid, number);
    }

private:
    pid_t pid = -1;
};

// Lines of a file, without their ends.
inline std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace korvane_test
