// The outbox's steps that read or fill a message's private fields
// (korvane_smtp names korvane_outbox_steps its friend): the message to and
// from its spool file (spool_format.cpp) and the copies of its attachments
// (attachments.cpp).
#pragma once

#include "korvane.h"

#include <string>

namespace korvane_mail::outbox {

// Everything of a queued message but its attachments' bytes, which stay in
// the client it builds.
struct Entry {
    korvane_outbox_entry state;
    korvane_smtp message;
};

// What copying the attachments found wrong: nothing (empty text), a file
// that cannot be read (number: its errno) or attachments over 5 MiB
// (number 0).
struct AttachmentProblem {
    std::string text;
    int number = 0;
};

}  // namespace korvane_mail::outbox

class korvane_outbox_steps {
public:
    // The spool file of a message: its state and the client's settings,
    // envelope, text and attachment copies; never the password.
    static std::string serialize(const korvane_outbox_entry& state, const korvane_smtp& message);
    // The message of a spool file named id; throws outbox::Damaged.
    static korvane_mail::outbox::Entry deserialize(const std::string& id, const std::string& file);

    // Copies the attachments of message that hold no bytes yet into copy
    // (a copy of message), as the files are now, so that later changes to
    // them do not count. On a problem copy keeps the attachments before the
    // one that failed. A read that fails part-way throws its
    // korvane_common::FileFailure.
    static korvane_mail::outbox::AttachmentProblem copyAttachments(const korvane_smtp& message, korvane_smtp& copy);
};
