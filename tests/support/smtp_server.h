// A real SMTP server for the mail tests: Debian's aiosmtpd on loopback,
// started per test suite, stopped on every path.
#pragma once

#include "mail/mail_internal.h"
#include "support/process.h"

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace korvane_test {

using korvane_mail::Descriptor;

const char* const kLogin = "korvane";
const char* const kPassword = "s3cret pass";
// Debian's interpreter: another python3 earlier on PATH may not see Debian's
// packages.
const char* const kPython = "/usr/bin/python3";

inline bool accepts(unsigned short port) {
    Descriptor s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// aiosmtpd in a child process, saving messages into a folder of its own:
// one server per kind (see tests/mail_server.py), a plain one by default.
class Server {
public:
    // Each server of the process saves into a folder of its own.
    explicit Server(const std::vector<std::string>& kinds = {"plain"})
        : folder_(korvane_test::temporaryPath("saved-" + std::to_string(count()++))) {
        ::mkdir(folder_.c_str(), 0700);
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        toServer_.reset(in[1]);
        fromServer_.reset(out[0]);
        Descriptor childIn(in[0]), childOut(out[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, childOut.get(), 1);
        posix_spawn_file_actions_addclose(&actions, toServer_.get());
        posix_spawn_file_actions_addclose(&actions, fromServer_.get());
        const std::string script = KORVANE_SOURCE_DIR "/tests/mail_server.py";
        std::vector<std::string> args = {kPython, script, folder_, kLogin, kPassword};
        args.insert(args.end(), kinds.begin(), kinds.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + std::string(kPython));

        // The port comes on the first line; then poll until it accepts.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos) {
            pollfd p{fromServer_.get(), POLLIN, 0};
            if (::poll(&p, 1, 1000) < 0 || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the SMTP server did not start");
            char c;
            if (p.revents && ::read(fromServer_.get(), &c, 1) != 1)
                throw std::runtime_error("the SMTP server ended at start");
            if (p.revents) line += c;
        }
        std::istringstream ports(line);
        for (int port; ports >> port;) ports_.push_back(static_cast<unsigned short>(port));
        if (ports_.size() != kinds.size()) throw std::runtime_error("the SMTP server gave no port: " + line);
        for (unsigned short port : ports_) {
            while (!accepts(port)) {
                if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the SMTP server accepts nothing");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    ~Server() {
        toServer_.reset();  // its standard input ends: it stops
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
        for (const std::string& message : saved()) {
            std::remove(message.c_str());
            std::remove((message.substr(0, message.size() - 4) + ".rcpt").c_str());
        }
        for (const char* log : {"auth.log", "sni.log", "data-reply"}) std::remove((folder_ + "/" + log).c_str());
        ::rmdir(folder_.c_str());
    }

    // The port of the index-th server.
    unsigned short port(size_t index = 0) const { return ports_.at(index); }

    // What the servers logged, one line per event: "auth.log" (the mechanism
    // of every AUTH), "sni.log" (the server name of every TLS handshake).
    std::string log(const std::string& name) const { return korvane_test::readFile(folder_ + "/" + name); }

    // The folder the messages are saved in.
    const std::string& folder() const { return folder_; }

    // Saved messages, oldest first.
    std::vector<std::string> saved() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(folder_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 4 && name.substr(name.size() - 4) == ".eml") out.push_back(folder_ + "/" + name);
            }
            ::closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    static int& count() {
        static int servers = 0;
        return servers;
    }

    std::string folder_;
    pid_t pid_ = -1;
    std::vector<unsigned short> ports_;
    Descriptor toServer_, fromServer_;
};

}  // namespace korvane_test
