// Mail outbox: a spool folder of messages that wait for a flush.
//
// One file per message (spool_format.h), named by its id (enqueue time in
// nanoseconds, the process and a counter, so names sort oldest first). Files
// are replaced whole (spool_folder.h), never edited in place, and a flush
// locks each message while it works on it. Whether a failed message is tried
// again, and when, is retry_policy.h's to say.
#include "korvane.h"

#include "mail/mail_internal.h"
#include "mail/outbox/outbox_steps.h"
#include "mail/outbox/retry_policy.h"
#include "mail/outbox/spool_format.h"
#include "mail/outbox/spool_folder.h"
#include "mail/smtp_steps.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using korvane_common::Descriptor;
using korvane_common::FileFailure;
using korvane_mail::outbox::Damaged;
using korvane_mail::outbox::Entry;
using korvane_mail::outbox::Hold;
using korvane_mail::outbox::kFailed;
using korvane_mail::outbox::Spool;
using korvane_mail::outbox::Verdict;

namespace {

// A new id: names sort by enqueue time; process and counter keep two
// enqueues in the same nanosecond apart.
std::string newId() {
    // The counter is shared by every caller in the process and is atomic, so two threads that read
    // the same nanosecond still get different ids.
    static std::atomic<unsigned> counter{0};
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    char id[64];
    // %019lld pads the nanoseconds with zeros to 19 digits, so comparing the names as text gives
    // the same order as comparing the numbers. That is why Spool::ids' plain std::sort yields the
    // oldest message first.
    std::snprintf(id, sizeof id, "%019lld-%d-%u", ns, static_cast<int>(::getpid()), counter++);
    return id;
}

// The outbox's clock (setClock), or the system's.
long long timeNow(long long (*clock)()) { return clock ? clock() : static_cast<long long>(std::time(nullptr)); }

}  // namespace

// Trailing slashes are trimmed so that folder + "/" + id has a single separator. For example,
// "spool//" becomes "spool", while the size() > 1 guard keeps "/" as it is.
korvane_outbox::korvane_outbox(const std::string& directory) : folder(directory) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
}

// flush compares this limit with now - created. A message older than it goes to failed/ before any
// send is tried.
void korvane_outbox::setMaxAge(long long seconds) { maxAge = seconds; }
// A null clock makes timeNow fall back to std::time. The clock must count in seconds, like maxAge
// and backoff.
void korvane_outbox::setClock(long long (*now)()) { clock = now; }
// Each Spool receives this hook. When it returns nonzero at a named step, Spool::point throws a
// FileFailure carrying that number, which lets a caller fail a chosen step.
void korvane_outbox::setFaultPoint(int (*hook)(const char* step)) { faultPoint = hook; }

int korvane_outbox::enqueue(const korvane_smtp& message, std::string* id) {
    status.begin();
    const Spool spool(folder, faultPoint);
    try {
        // Both checks run before any file is touched, so a refused message leaves nothing in the
        // spool.
        if (message.Recipients.empty())
            return status.refuse("Unable to enqueue the message", "enqueue: the message has no recipient");
        if (message.MailFrom.empty())
            return status.refuse("Unable to enqueue the message", "enqueue: the message has no sender");
        // It is the copy that takes the attachment bytes and gets serialized. Its password is
        // cleared so that none is written to disk, and each flush supplies the password again.
        korvane_smtp copy(message);
        copy.Password.clear();
        // One attachment that cannot be read sends the message to failed/ at
        // once, so that it is kept even by a caller that ignores the result.
        const korvane_mail::outbox::AttachmentProblem problem = korvane_outbox_steps::copyAttachments(message, copy);
        korvane_outbox_entry state;
        state.id = newId();
        state.created = timeNow(clock);
        // nextAttempt is set equal to created, so the first flush finds the message due at once.
        state.nextAttempt = state.created;
        state.messageId = copy.MessageID.empty() ? korvane_smtp_steps(copy).NewMessageID() : copy.MessageID;
        // make runs before either branch writes, so both the spool folder and failed/ exist with
        // mode 0700.
        spool.make();
        if (!problem.text.empty()) {
            state.lastReason = problem.text;
            const std::string failed = folder + "/" + kFailed;
            // The reason is written before the message, in the same order moveToFailed uses. The
            // message goes straight into failed/ and never appears among the ids a flush walks.
            spool.writeWhole(failed, state.id + ".reason", problem.text + "\n");
            spool.writeWhole(failed, state.id, korvane_outbox_steps::serialize(state, copy));
            if (id) *id = state.id;
            // Number 0 means the size limit was exceeded. Otherwise failSystem gets the text cut
            // before its last ": ", or the whole text when there is none.
            if (problem.number == 0) return status.refuse("Message moved to failed/", problem.text);
            return status.failSystem("Message moved to failed/", problem.number,
                                     problem.text.substr(0, problem.text.rfind(": ")));
        }
        spool.writeWhole(folder, state.id, korvane_outbox_steps::serialize(state, copy));
        // The id is handed out only after its spool file is written.
        if (id) *id = state.id;
        return 1;
    } catch (const FileFailure& e) {
        return status.failSystem("Unable to enqueue the message", e.number, e.operation);
    } catch (const std::bad_alloc&) {
        return status.refuse("Unable to enqueue the message", "enqueue: out of memory");
    }
}

std::vector<korvane_outbox_entry> korvane_outbox::list() {
    status.begin();
    const Spool spool(folder, faultPoint);
    std::vector<korvane_outbox_entry> entries;
    try {
        // ids() sorts the names, so entries come oldest first. list takes no lock, so it can show
        // a message that a flush is working on at that moment.
        for (const std::string& id : spool.ids()) {
            std::string file;
            if (!spool.read(id, file)) continue;  // sent or moved meanwhile
            korvane_outbox_entry entry;
            entry.id = id;
            try {
                // On Damaged, the entry keeps its id and gets the reason, so one bad file shows up
                // in the list instead of ending it.
                entry = korvane_outbox_steps::deserialize(id, file).state;
            } catch (const Damaged& d) {
                entry.lastReason = "damaged spool file: " + d.why;
            }
            entries.push_back(entry);
        }
    } catch (const FileFailure& e) {
        // The entries read before the failure are still returned.
        status.failSystem("Unable to read the outbox", e.number, e.operation);
    }
    return entries;
}

int korvane_outbox::flush(const char* password, korvane_outbox_report* report, bool all) {
    status.begin();
    const Spool spool(folder, faultPoint);
    korvane_outbox_report counts;
    try {
        // make recreates the folders before listing, so an outbox that was never used flushes with
        // nothing to do.
        spool.make();
        for (const std::string& id : spool.ids()) {
            const std::string path = folder + "/" + id;
            Descriptor fd;
            // take opens the file and tries a non-blocking exclusive flock. The lock rests on fd,
            // which is declared inside this iteration and covers the read, the send and the
            // rewrite.
            const Hold hold = spool.take(id, fd);
            if (hold == Hold::Gone) continue;
            // Another flush has it: it is that flush's to send; for this one it
            // is still waiting.
            if (hold == Hold::Busy) {
                ++counts.kept;
                continue;
            }
            spool.point("locked", "read " + path);

            Entry entry;
            std::string damaged;
            try {
                // The bytes come from the locked descriptor, not from the path, so they belong to
                // the very file take checked.
                entry = korvane_outbox_steps::deserialize(id, korvane_mail::outbox::readAll(fd.get(), path));
            } catch (const Damaged& d) {
                damaged = d.why;
            }
            if (!damaged.empty()) {
                spool.moveToFailed(id, "damaged spool file: " + damaged);
                ++counts.failed;
                continue;
            }
            const long long now = timeNow(clock);
            // Age is counted from created, not from the last attempt, and it applies even when all
            // is set. For example, with maxAge 86400, created 1000 and now 87401, the difference
            // is 86401, which exceeds 86400, so the message is moved.
            if (now - entry.state.created > maxAge) {
                spool.moveToFailed(id, "older than " + std::to_string(maxAge) + " s" +
                                           (entry.state.lastReason.empty() ? "" : "; last: " + entry.state.lastReason));
                ++counts.failed;
                continue;
            }
            // all ignores the backoff. Messages skipped here count as kept.
            if (!all && entry.state.nextAttempt > now) {
                ++counts.kept;
                continue;
            }

            korvane_smtp& client = entry.message;
            client.SetPassword(password);
            bool sent = false;
            Verdict verdict;
            try {
                client.Send();
                sent = true;
            } catch (const korvane_smtp& e) {
                // A failure after the server took the DATA (at QUIT) still delivered it.
                sent = client.DataAccepted;
                if (!sent) {
                    // Trailing spaces are cut from the server's last line before judge tests its
                    // digits.
                    const std::string reply = client.RecvBuf ? korvane_mail::oneLine(client.RecvBuf.get()) : "";
                    verdict = korvane_mail::outbox::judge(e, reply.substr(0, reply.find_last_not_of(' ') + 1));
                }
            }
            if (sent) {
                spool.remove(id);
                ++counts.sent;
            } else if (verdict.permanent) {
                spool.moveToFailed(id, verdict.reason);
                ++counts.failed;
            } else {
                if (verdict.login) {
                    const korvane_outbox_refusal refusal{
                        client.SMTPServer + (client.SMTPPort ? ":" + std::to_string(client.SMTPPort) : ""),
                        verdict.error, verdict.reply};
                    auto& all = counts.refusedLogins;
                    // Refusals with the same server, error and reply collapse into one report
                    // entry, so many messages refused alike by one server are reported once.
                    if (std::none_of(all.begin(), all.end(), [&](const korvane_outbox_refusal& r) {
                            return r.server == refusal.server && r.error == refusal.error && r.reply == refusal.reply;
                        }))
                        all.push_back(refusal);
                }
                entry.state.attempts += 1;
                // attempts is raised first, so the first failure waits backoff(1) = 60 s, then
                // 120, 240, 480, 960 and 1920. From the seventh failure on, 3840 is capped to
                // 3600.
                entry.state.nextAttempt = now + korvane_mail::outbox::backoff(entry.state.attempts);
                entry.state.lastReason = verdict.reason;
                // writeWhole replaces the file through a temporary, so the name then leads to a
                // new file. Another flush holding the old one sees Gone in take.
                spool.writeWhole(folder, id, korvane_outbox_steps::serialize(entry.state, client));
                spool.point("kept", "fsync " + folder);
                ++counts.kept;
            }
        }
    } catch (const FileFailure& e) {
        // The counts gathered before the failure are still reported.
        if (report) *report = counts;
        return status.failSystem("Unable to flush the outbox", e.number, e.operation);
    } catch (const std::bad_alloc&) {
        if (report) *report = counts;
        return status.refuse("Unable to flush the outbox", "flush: out of memory");
    }
    if (report) *report = counts;
    // The result is 1 only when every message was sent, or there were none. A Busy message counts
    // as kept and so makes the result 0.
    return counts.kept == 0 && counts.failed == 0 ? 1 : 0;
}
