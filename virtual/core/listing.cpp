// Listing a folder: the board's own folders from its nodes and the folders
// its trees serve (files a tree makes by lookup are not listed), the rest
// from the real OS.
#include "core/state.h"

#include "platform/platform.h"

#include <cerrno>
#include <dirent.h>
#include <set>

namespace korvane_virtual {

int Board::listDirectory(const std::string& path, std::vector<std::string>& names) {
    Lock guard(mutex);
    begin(path, -1);
    names.clear();
    Event e;
    e.call = "list_directory";
    e.path = path;
    e.line = "list_directory(" + quoted(path) + ")";
    if (claimed(path) || claimed(path + "/")) {
        std::set<std::string> found;
        const std::string prefix = path + "/";
        for (const auto& n : nodes) {
            if (n.first.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string rest = n.first.substr(prefix.size());
            found.insert(rest.substr(0, rest.find('/')));
        }
        // A tree whose prefix is a folder ("/sys/class/gpio/gpiochip512/").
        for (const auto& t : trees) {
            if (t.first.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string rest = t.first.substr(prefix.size());
            if (rest.find('/') != std::string::npos) found.insert(rest.substr(0, rest.find('/')));
        }
        if (found.empty()) return failed(e, ENOENT);
        names.assign(found.begin(), found.end());
    } else {
        if (!realPathAllowed(path)) return failed(e, ENOENT);
        DIR* folder = ::opendir(path.c_str());
        if (!folder) return failed(e, errno);
        while (const struct dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(folder);
    }
    e.result = static_cast<long>(names.size());
    finish(e);
    return 0;
}

}  // namespace korvane_virtual

namespace korvane_platform {

int listDirectory(const std::string& path, std::vector<std::string>& names) {
    return korvane_virtual::Board::get().listDirectory(path, names);
}

}  // namespace korvane_platform
