// The outbox's copies of a message's attachments, taken at enqueue through
// the platform seam: what is sent later is the files as they were then.
#include "failure.h"
#include "mail/outbox/outbox_steps.h"
#include "mail/outbox/spool_folder.h"
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace sys = korvane_platform;
using korvane_mail::outbox::AttachmentProblem;
using korvane_common::Descriptor;

namespace {

// The most the attachments of one message may hold together.
const unsigned long long kMostBytes = 5ull * 1024 * 1024 + 1023;

}  // namespace

AttachmentProblem korvane_outbox_steps::copyAttachments(const korvane_smtp& message, korvane_smtp& copy) {
    AttachmentProblem problem;
    copy.AttachmentBytes.resize(copy.Attachments.size());
    unsigned long long total = 0;
    size_t kept = copy.Attachments.size();
    for (size_t i = message.AttachmentBytes.size(); i < copy.Attachments.size() && problem.text.empty(); ++i) {
        kept = i;
        const std::string& path = copy.Attachments[i];
        struct stat info;
        Descriptor fd;
        if (sys::stat(path, &info) != 0) problem.number = errno;
        else if (!S_ISREG(info.st_mode)) problem.number = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        else {
            fd.reset(sys::openFile(path, O_RDONLY | O_CLOEXEC, 0));
            if (fd.get() < 0) problem.number = errno;
        }
        if (problem.number != 0) {
            problem.text = korvane_failures::systemCause(problem.number, "open " + path);
            break;
        }
        copy.AttachmentBytes[i] = korvane_mail::outbox::readAll(fd.get(), path);
        total += copy.AttachmentBytes[i].size();
        if (total > kMostBytes) problem.text = "enqueue: the attachments exceed 5 MiB (" + path + ")";
        else kept = i + 1;
    }
    if (!problem.text.empty()) {
        // The attachments before the failed one stay with the message.
        copy.Attachments.resize(kept);
        copy.AttachmentBytes.resize(kept);
    }
    return problem;
}
