/*
 * Runs child programs with piped standard input, output and error, feeding the given input and
 * collecting both outputs in one poll loop under a deadline, then reaps the child and maps its end
 * to a shell-style status. It also gives each test process one temporary folder, emptied on first
 * use, under which temporaryPath() hands out cleared paths.
 */
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane_test {

namespace {

std::vector<std::string> split(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    // Splits on whitespace, so an empty emulator string adds no words.
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Owns a pipe's two ends.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() { closeBoth(); }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    void closeBoth() {
        closeEnd(0);
        closeEnd(1);
    }
};

}  // namespace

ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& input, int timeoutSeconds) {
    std::vector<std::string> args;
    const std::string build = KORVANE_BINARY_DIR;
    // With build folder "/b", argv[0] "/b/tool" runs as the emulator's words followed by
    // "/b/tool"; other programs run as given.
    if (!argv.empty() && argv[0].compare(0, build.size(), build) == 0)
        for (const auto& w : split(KORVANE_TEST_EMULATOR)) args.push_back(w);
    args.insert(args.end(), argv.begin(), argv.end());

    ProcessResult result;
    Pipe in, out, err;
    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(in.fd[0], 0);
        dup2(out.fd[1], 1);
        dup2(err.fd[1], 2);
        // putenv keeps the pointer itself; the strings stay alive until execvp replaces the child.
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
        cargs.push_back(nullptr);
        execvp(cargs[0], cargs.data());
        // 127 is the status a shell reports for a program it could not start.
        _exit(127);
    }
    // The parent must drop the child's ends, or reads on out and err would never see end of file
    // once the child exits.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);

    // Writing to a child that has already quit then fails with an error instead of ending this
    // process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) in.closeEnd(1);
    const time_t deadline = time(nullptr) + timeoutSeconds;
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        // poll skips entries whose fd is -1, so closed pipes drop out.
        pollfd p[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        int n = poll(p, 3, 1000);
        // Checked once per poll round, so the kill comes up to about a second after the deadline.
        if (time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        if (n <= 0) continue;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(p[i].fd, buffer, sizeof buffer);
            Pipe& pipe = i == 0 ? out : err;
            // End of file or a read error closes that end; the loop ends when both are closed.
            if (got <= 0) pipe.closeEnd(0);
            else (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
        if (p[2].fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<size_t>(put);
            // Short writes advance written; the end closes once all input is sent or the child
            // stops reading.
            if (put <= 0 || written == input.size()) in.closeEnd(1);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Example: a child killed by SIGKILL gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {

// FTW_DEPTH visits a folder's entries before the folder, so remove() finds it empty.
int removeOne(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The folder of this process's files, emptied on first use: a process ids
// come round again (pid_max may be 32768), and what a test process of an
// earlier run left under the same id (a spool with its failed/ folder) must
// not show up in this one's.
const std::string& processFolder() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        const std::string d = std::string(base ? base : "/tmp") + "/korvane-test-" + std::to_string(getpid());
        ::nftw(d.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
        ::mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

}  // namespace

std::string temporaryPath(const std::string& name) {
    std::string path = processFolder() + "/" + name;
    if (!name.empty()) ::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);  // "": the folder itself
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int openDescriptorCount() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
    }
    // opendir holds one descriptor of its own while counting.
    return count - 1;  // the directory's own descriptor
}

}  // namespace korvane_test
