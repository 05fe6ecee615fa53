// The outbox's spool folder on disk: its folders, the scan for waiting
// messages, whole-file writes (common/durable.h), a flush's lock on a
// message, and the moves to failed/. Every file call goes through the
// platform seam, so the virtual board's faults reach them. A call that fails
// throws its korvane_common::FileFailure.
#pragma once

#include "common/durable.h"

#include <string>
#include <vector>

namespace korvane_mail::outbox {

// The folder of messages given up, inside the spool.
extern const char kFailed[];

// Reads an open file whole.
std::string readAll(int fd, const std::string& path);

// What a flush finds when it takes a message.
enum class Hold {
    Locked,  // the flush has it alone
    Gone,    // sent, moved or rewritten by another flush meanwhile
    Busy,    // another flush has it
};

class Spool {
public:
    // faultPoint: korvane_outbox::setFaultPoint's hook, or null.
    Spool(const std::string& folder, int (*faultPoint)(const char* step)) : folder(folder), faultPoint(faultPoint) {}

    // The fault point of a step; an errno the hook returns fails the step's
    // operation.
    void point(const char* step, const std::string& operation) const;

    // The spool and its failed/, made when missing, mode 0700.
    void make() const;
    // Writes bytes to inside/name whole, through a temporary file beside it:
    // the file is there whole or not at all.
    void writeWhole(const std::string& inside, const std::string& name, const std::string& bytes) const;
    // The ids waiting, oldest first; left-over temporary files are removed.
    std::vector<std::string> ids() const;
    // The spool file of the message id, whole; false when it is gone (sent
    // or moved meanwhile).
    bool read(const std::string& id, std::string& bytes) const;
    // Opens the message id into file and locks it for this flush alone.
    Hold take(const std::string& id, korvane_common::Descriptor& file) const;
    // Removes a sent message for good.
    void remove(const std::string& id) const;
    // Moves the message to failed/, its reason beside it.
    void moveToFailed(const std::string& id, const std::string& reason) const;

    const std::string folder;

private:
    int (*faultPoint)(const char*);
};

}  // namespace korvane_mail::outbox
