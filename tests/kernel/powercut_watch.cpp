// FILE.acked under power cuts: prints "@@ acked TEXT" on standard output
// each time FILE is renamed into place with a text unlike the last one
// printed. korvane log replaces FILE whole and one replace at a time, so when
// a text is seen, the replace before it has returned: the host holds the
// file on the disk to at least the text printed before the last one.
//
//   powercut-watch FILE
#include "common/descriptor.h"
#include "common/durable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: powercut-watch FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string folder = korvane_common::folderOf(path);
    const std::string name = path.substr(path.rfind('/') + 1);
    korvane_common::SystemDescriptor events(inotify_init1(IN_CLOEXEC));
    if (events.get() < 0 || inotify_add_watch(events.get(), folder.c_str(), IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "powercut-watch: %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    std::string last;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(events.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::fprintf(stderr, "powercut-watch: read: %s\n", got < 0 ? std::strerror(errno) : "no event");
            return 1;
        }
        bool replaced = false;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* named = buffer + at + sizeof event;
            replaced = replaced || (event.len > 0 && name == named);
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
        if (!replaced) continue;
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.empty() || text == last) continue;
        last = text;
        std::printf("@@ acked %s\n", text.c_str());
        std::fflush(stdout);
    }
}
