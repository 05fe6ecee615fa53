// The internals several classes share (src/common/): the descriptor owner
// and the durable replace, the latter on the virtual board so that its
// injected faults reach each call.
#include "common/descriptor.h"
#include "common/durable.h"

#include "support/process.h"
#include "support/virtual_board.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using korvane_common::FileFailure;
using korvane_common::SeamFiles;

std::vector<int>& closed() {
    static std::vector<int> fds;
    return fds;
}

int recordClose(int fd) {
    closed().push_back(fd);
    return 0;
}

using Recorded = korvane_common::BasicDescriptor<recordClose>;

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    korvane_platform::listDirectory(folder, names);
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A folder holding "state" with its old contents.
struct OldFile {
    explicit OldFile(const std::string& name) : folder(korvane_test::temporaryPath(name)) {
        ::mkdir(folder.c_str(), 0700);
        writeFile(path, "old\n");
    }
    const std::string folder;
    const std::string path = folder + "/state";
    const std::string temporary = folder + "/.state.tmp";
};

}  // namespace

// Moves, resets and releases never close a descriptor twice nor lose one.
TEST(Descriptor, ClosesWhatItHoldsOnceOnEveryPath) {
    closed().clear();
    {
        Recorded a(10);
        Recorded b(std::move(a));  // a holds nothing now
        Recorded c(11);
        c = std::move(b);  // 11 closed, 10 moved on
        EXPECT_EQ(closed(), std::vector<int>{11});
        c.reset(12);  // 10 closed
        Recorded handed(13);
        EXPECT_EQ(handed.release(), 13);  // the caller's now
        Recorded early(14);
        EXPECT_EQ(early.close(), 0);
        EXPECT_EQ(early.close(), 0);  // nothing left to close
        EXPECT_EQ(a.get(), -1);
        EXPECT_EQ(c.get(), 12);
    }
    EXPECT_EQ(closed(), (std::vector<int>{11, 10, 14, 12}));
}

class LibraryDescriptor : public korvane_test::VirtualBoard {};

// The library's descriptor closes through the seam, so the board sees it.
TEST_F(LibraryDescriptor, ClosesThroughTheSeam) {
    {
        const korvane_common::Descriptor fd(korvane_platform::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
    }
    EXPECT_EQ(korvane_virtual::eventsOf("close", "/dev/null").size(), 1u);
}

class DurableReplace : public korvane_test::VirtualBoard {};

TEST_F(DurableReplace, WritesSyncsRenamesAndSyncsTheFolder) {
    const OldFile old("replace-whole");
    const FileFailure failure = korvane_common::replaceFile<SeamFiles>(old.path, old.temporary, "new\n");
    EXPECT_FALSE(failure) << failure.cause();
    EXPECT_EQ(korvane_test::readFile(old.path), "new\n");
    EXPECT_EQ(namesIn(old.folder), std::vector<std::string>{"state"});
    // The file is synced before the rename, the folder after it.
    std::vector<std::string> calls;
    for (const auto& e : korvane_virtual::events())
        if (e.call == "fsync" || e.call == "rename") calls.push_back(e.call + " " + e.path);
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + old.temporary, "rename " + old.temporary,
                                               "fsync " + old.folder + "/"}));
}

// Whichever call fails, the old file stays as it was and no temporary file is
// left; the failure names the call, its path and the errno.
TEST_F(DurableReplace, AFailedCallLeavesTheOldFileAndNoTemporary) {
    using korvane_virtual::Op;
    const struct {
        const char* name;
        Op op;
        bool onTarget;  // the fault names the file replaced, else the temporary one
        int error;
        int skip;
        const char* call;
    } table[] = {
        {"disk full", Op::Write, false, ENOSPC, 0, "write"},
        // open and write go through; the sync is the third call on the file.
        {"sync fails", Op::Any, false, EIO, 2, "fsync"},
        {"rename fails", Op::Any, true, ENOSPC, 0, "rename"},
    };
    for (const auto& c : table) {
        korvane_virtual::reset();
        const OldFile old(std::string("replace-") + c.name);
        korvane_virtual::Fault f;
        f.op = c.op;
        f.path = c.onTarget ? old.path : old.temporary;
        f.error = c.error;
        f.skip = c.skip;
        korvane_virtual::injectFault(f);
        const FileFailure failure = korvane_common::replaceFile<SeamFiles>(old.path, old.temporary, "new\n");
        EXPECT_EQ(failure.number, c.error) << c.name;
        EXPECT_EQ(failure.cause(), std::string(c.call) + " " + old.temporary + ": " + std::strerror(c.error)) << c.name;
        EXPECT_EQ(korvane_test::readFile(old.path), "old\n") << c.name;
        EXPECT_EQ(namesIn(old.folder), std::vector<std::string>{"state"}) << c.name;
    }
}

// A test's stop between steps acts as the failed call would; after the
// rename only the folder's sync is left to fail.
TEST_F(DurableReplace, ACheckpointStopsTheReplaceWhereItSays) {
    static std::string stopAt;
    const struct {
        const char* step;
        const char* operation;  // %s: the temporary file, or the folder
        bool onFolder;
        const char* after;
    } table[] = {
        {"temporary", "write", false, "old\n"},
        {"written", "write", false, "old\n"},
        {"synced", "fsync", false, "old\n"},
        {"renamed", "fsync", true, "new\n"},
    };
    for (const auto& c : table) {
        const OldFile old(std::string("checkpoint-") + c.step);
        stopAt = c.step;
        const FileFailure failure = korvane_common::replaceFile<SeamFiles>(
            old.path, old.temporary, "new\n", 0600, [](const char* step) { return stopAt == step ? ENOSPC : 0; });
        EXPECT_EQ(failure.number, ENOSPC) << c.step;
        EXPECT_EQ(failure.operation, std::string(c.operation) + " " + (c.onFolder ? old.folder : old.temporary))
            << c.step;
        EXPECT_EQ(korvane_test::readFile(old.path), c.after) << c.step;
        EXPECT_EQ(namesIn(old.folder), std::vector<std::string>{"state"}) << c.step;
    }
}
