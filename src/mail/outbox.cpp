// Mail outbox: a spool folder of messages that wait for a flush.
//
// One file per message, named by its id (enqueue time in nanoseconds, the
// process and a counter, so names sort oldest first):
//
//   korvane-outbox 1\n
//   <key> <length>\n<length bytes>\n      ... one record per field
//   end <FNV-1a 64 of every byte before "end", 16 hex digits>\n
//
// The checksum finds a file cut short or altered by hand. Files are replaced
// whole (temporary file, fsync, rename, fsync of the folder), never edited in
// place. Like the mail client, the outbox works on real files only.
#include "korvane.h"

#include "failure.h"
#include "mail/mail_internal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using korvane_failures::systemCause;
using korvane_mail::Descriptor;

namespace {

const char kMagic[] = "korvane-outbox 1\n";
const char kFailed[] = "failed";
const long long kFirstRetry = 60;
const long long kLongestRetry = 3600;
// Temporary files older than this are left-overs of a cut-off process.
const long long kStaleTemporary = 3600;

// A system call failed; the errno and the operation go with it.
struct SystemError {
    int number;
    std::string operation;
};

// A spool file that cannot be read as a message.
struct Damaged {
    std::string why;
};

long long systemClock() { return static_cast<long long>(std::time(nullptr)); }

unsigned long long fnv1a(const std::string& bytes, size_t length) {
    unsigned long long hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

void record(std::string& out, const std::string& key, const std::string& value) {
    out += key + " " + std::to_string(value.size()) + "\n" + value + "\n";
}

void record(std::string& out, const std::string& key, long long value) { record(out, key, std::to_string(value)); }

// The fields of a spool file, in the order they were written.
using Fields = std::vector<std::pair<std::string, std::string>>;

Fields parse(const std::string& file) {
    const size_t magic = sizeof kMagic - 1;
    if (file.compare(0, magic, kMagic) != 0) throw Damaged{"not a spool file of version 1"};
    const size_t end = file.rfind("end ");
    if (end == std::string::npos || end < magic || file.size() != end + 4 + 16 + 1 || file.back() != '\n')
        throw Damaged{"cut short: no checksum at its end"};
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016llx", fnv1a(file, end));
    if (file.compare(end + 4, 16, expected) != 0) throw Damaged{"checksum does not match its contents"};

    Fields fields;
    for (size_t at = magic; at < end;) {
        const size_t blank = file.find(' ', at), newline = file.find('\n', at);
        if (blank == std::string::npos || newline == std::string::npos || blank > newline)
            throw Damaged{"a record without a length"};
        const std::string key = file.substr(at, blank - at), digits = file.substr(blank + 1, newline - blank - 1);
        if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
            throw Damaged{"a bad length in record '" + key + "'"};
        const size_t length = std::stoull(digits);
        if (length > end - newline - 1 || file[newline + 1 + length] != '\n')
            throw Damaged{"record '" + key + "' runs past its end"};
        fields.emplace_back(key, file.substr(newline + 1, length));
        at = newline + 1 + length + 1;
    }
    return fields;
}

long long number(const std::string& key, const std::string& value) {
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        throw Damaged{"a bad number in record '" + key + "'"};
    return std::stoll(value);
}

// Everything of a queued message but its attachments' bytes, which stay in
// the client it builds.
struct Entry {
    korvane_outbox_entry state;
    korvane_smtp message;
};

// Reads an open file whole.
std::string readAll(int fd, const std::string& path) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError{errno, "read " + path};
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

void syncFolder(const std::string& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw SystemError{errno, "fsync " + folder};
}

// A file name that is a message's id (not a temporary file, not failed/).
bool isId(const std::string& name) {
    return !name.empty() && name[0] != '.' && name != kFailed && name.find(".reason") == std::string::npos;
}

// Owns an open directory stream.
struct Folder {
    DIR* dir;
    explicit Folder(const std::string& path) : dir(::opendir(path.c_str())) {}
    ~Folder() {
        if (dir) ::closedir(dir);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// Removes a temporary file unless it was handed over (renamed).
struct Temporary {
    std::string path;
    ~Temporary() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

// The outbox's own steps, kept out of the public header.
class korvane_outbox_steps {
public:
    explicit korvane_outbox_steps(korvane_outbox& box) : box(box) {}

    long long now() const { return box.clock ? box.clock() : systemClock(); }

    // The fault point of a step; a fault fails the step's operation.
    void point(const char* step, const std::string& operation) const {
        if (!box.faultPoint) return;
        const int number = box.faultPoint(step);
        if (number != 0) throw SystemError{number, operation};
    }

    void makeFolders() const {
        for (const std::string& path : {box.folder, box.folder + "/" + kFailed}) {
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw SystemError{errno, "mkdir " + path};
            struct stat info;
            if (::stat(path.c_str(), &info) != 0) throw SystemError{errno, "stat " + path};
            if (!S_ISDIR(info.st_mode)) throw SystemError{ENOTDIR, "mkdir " + path};
            if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
                throw SystemError{errno, "chmod " + path};
        }
    }

    // Writes bytes to folder/name through a temporary file, synced and
    // renamed, then syncs the folder: the file is there whole or not at all.
    void writeWhole(const std::string& folder, const std::string& name, const std::string& bytes) const {
        Temporary temporary{folder + "/.tmp-" + name};
        Descriptor fd(::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            temporary.path.clear();  // not ours to remove
            throw SystemError{errno, "open " + folder + "/.tmp-" + name};
        }
        point("temporary", "write " + temporary.path);
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw SystemError{errno, "write " + temporary.path};
            done += static_cast<size_t>(n);
        }
        point("written", "write " + temporary.path);
        if (::fsync(fd.get()) != 0) throw SystemError{errno, "fsync " + temporary.path};
        point("synced", "fsync " + temporary.path);
        fd.reset();
        if (::rename(temporary.path.c_str(), (folder + "/" + name).c_str()) != 0)
            throw SystemError{errno, "rename " + temporary.path};
        temporary.path.clear();
        point("renamed", "fsync " + folder);
        syncFolder(folder);
    }

    static std::string serialize(const korvane_outbox_entry& state, const korvane_smtp& m) {
        std::string out = kMagic;
        record(out, "message-id", state.messageId);
        record(out, "created", state.created);
        record(out, "attempts", state.attempts);
        record(out, "next", state.nextAttempt);
        record(out, "reason", state.lastReason);
        record(out, "server", m.SMTPServer);
        record(out, "port", m.SMTPPort);
        record(out, "security", static_cast<long long>(m.Security));
        record(out, "ca-file", m.CAFile);
        record(out, "verify", m.CertificateCheck ? 1 : 0);
        record(out, "auth", m.Authentication ? 1 : 0);
        record(out, "login", m.Login);
        record(out, "from", m.MailFrom);
        record(out, "name", m.SenderName);
        record(out, "subject", m.Subject);
        record(out, "x-mailer", m.XMailer);
        record(out, "reply-to", m.ReplyTo);
        record(out, "priority", static_cast<long long>(m.XPriority));
        for (const auto& r : m.Recipients) record(out, "to", r.Mail + '\0' + r.Name);
        for (const auto& r : m.CCRecipients) record(out, "cc", r.Mail + '\0' + r.Name);
        for (const auto& r : m.BCCRecipients) record(out, "bcc", r.Mail + '\0' + r.Name);
        for (const auto& line : m.MsgLines) record(out, "line", line);
        for (size_t i = 0; i < m.Attachments.size(); ++i)
            record(out, "attachment", m.Attachments[i] + '\0' + m.AttachmentBytes.at(i));
        char end[32];
        std::snprintf(end, sizeof end, "end %016llx\n", fnv1a(out, out.size()));
        return out + end;
    }

    static Entry deserialize(const std::string& id, const std::string& file) {
        Entry e;
        e.state.id = id;
        korvane_smtp& m = e.message;
        auto person = [](const std::string& value) {
            const size_t cut = value.find('\0');
            if (cut == std::string::npos) throw Damaged{"a recipient without its name field"};
            return korvane_smtp::Recipient{value.substr(cut + 1), value.substr(0, cut)};
        };
        for (const auto& [key, value] : parse(file)) {
            if (key == "message-id") e.state.messageId = value;
            else if (key == "created") e.state.created = number(key, value);
            else if (key == "attempts") e.state.attempts = static_cast<unsigned>(number(key, value));
            else if (key == "next") e.state.nextAttempt = number(key, value);
            else if (key == "reason") e.state.lastReason = value;
            else if (key == "server") m.SMTPServer = value;
            else if (key == "port") m.SMTPPort = static_cast<unsigned short>(number(key, value));
            else if (key == "security") m.Security = static_cast<korvane_smtp::CSmtpSecurity>(number(key, value) % 3);
            else if (key == "ca-file") m.CAFile = value;
            else if (key == "verify") m.CertificateCheck = number(key, value) != 0;
            else if (key == "auth") m.Authentication = number(key, value) != 0;
            else if (key == "login") m.Login = value;
            else if (key == "from") m.MailFrom = value;
            else if (key == "name") m.SenderName = value;
            else if (key == "subject") m.Subject = value;
            else if (key == "x-mailer") m.XMailer = value;
            else if (key == "reply-to") m.ReplyTo = value;
            else if (key == "priority") m.XPriority = static_cast<CSmptXPriority>(number(key, value));
            else if (key == "to") m.Recipients.push_back(person(value));
            else if (key == "cc") m.CCRecipients.push_back(person(value));
            else if (key == "bcc") m.BCCRecipients.push_back(person(value));
            else if (key == "line") m.MsgLines.push_back(value);
            else if (key == "attachment") {
                const size_t cut = value.find('\0');
                if (cut == std::string::npos) throw Damaged{"an attachment without its contents"};
                m.Attachments.push_back(value.substr(0, cut));
                m.AttachmentBytes.push_back(value.substr(cut + 1));
            } else {
                throw Damaged{"unknown record '" + key + "'"};
            }
        }
        if (e.state.messageId.empty() || e.state.created <= 0 || m.Recipients.empty())
            throw Damaged{"a record is missing"};
        m.MessageID = e.state.messageId;
        m.DateOverride = e.state.created;
        e.state.subject = m.Subject;
        for (const auto* list : {&m.Recipients, &m.CCRecipients, &m.BCCRecipients})
            for (const auto& r : *list) e.state.recipients.push_back(r.Mail);
        return e;
    }

    // Moves the message to failed/, its reason beside it.
    void moveToFailed(const std::string& id, const std::string& reason) const {
        const std::string failed = box.folder + "/" + kFailed;
        writeWhole(failed, id + ".reason", reason + "\n");
        if (::rename((box.folder + "/" + id).c_str(), (failed + "/" + id).c_str()) != 0)
            throw SystemError{errno, "rename " + box.folder + "/" + id};
        point("moved", "fsync " + box.folder);
        syncFolder(box.folder);
        syncFolder(failed);
    }

    // The ids waiting, oldest first; left-over temporary files are removed.
    std::vector<std::string> ids() const {
        Folder folder(box.folder);
        if (!folder.dir) throw SystemError{errno, "opendir " + box.folder};
        std::vector<std::string> found;
        const long long wall = systemClock();
        while (const dirent* d = ::readdir(folder.dir)) {
            const std::string name = d->d_name;
            if (name.rfind(".tmp-", 0) == 0) {
                struct stat info;
                const std::string path = box.folder + "/" + name;
                if (::stat(path.c_str(), &info) == 0 && wall - info.st_mtime > kStaleTemporary)
                    ::unlink(path.c_str());
                continue;
            }
            if (isId(name)) found.push_back(name);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // A new id: names sort by enqueue time; process and counter keep two
    // enqueues in the same nanosecond apart.
    static std::string newId() {
        static std::atomic<unsigned> counter{0};
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        char id[64];
        std::snprintf(id, sizeof id, "%019lld-%d-%u", ns, static_cast<int>(::getpid()), counter++);
        return id;
    }

    korvane_outbox& box;
};

namespace {

// Whether a failed send can succeed later, and why it failed, in one line.
// A refused login is never the message's fault: it is kept, and the refusal
// (with the server's reply, when the server gave one) goes to the report.
struct Verdict {
    bool permanent = false;
    std::string reason;
    bool login = false;
    std::string reply;  // the server's, when it refused the login
    korvane_smtp::CSmtpError error = korvane_smtp::NoError;
};

Verdict judge(const korvane_smtp& e, const std::string& lastReply) {
    std::string reason = e.GetErrorName() + " (" + std::to_string(e.ErrorCode) + "): " + e.GetErrorText();
    if (!e.GetErrorReason().empty()) reason += ": " + e.GetErrorReason();
    const bool isReply = lastReply.size() >= 3 && std::isdigit(static_cast<unsigned char>(lastReply[1]));
    const auto verdict = [&](bool permanent, bool login = false) {
        return Verdict{permanent, reason, login, login && isReply ? lastReply : "", e.ErrorCode};
    };
    switch (e.ErrorCode) {
    case korvane_smtp::MessageTooBig:
    case korvane_smtp::TlsNotBuilt:
    case korvane_smtp::FileNotFound:
    case korvane_smtp::NoMailSender:
    case korvane_smtp::NoRecipients:
        return verdict(true);
    // A wrong or missing password is mended by the next flush's caller, a
    // login or security setting by queueing again; a certificate check can
    // fail on a clock not yet set after boot. All stay until the maximum age.
    case korvane_smtp::NoLogin:
    case korvane_smtp::NoPassword:
        return Verdict{false, reason, true, "", e.ErrorCode};
    case korvane_smtp::BadLoginOrPassword:
        return verdict(false, true);
    // Every reply to AUTH that is not a success (UnexpectedReply comes from
    // the AUTH steps only): 538 wants TLS first, 534 another mechanism, a
    // 5xx to AUTH itself a server that offers no login here.
    case korvane_smtp::AuthLoginRejected:
    case korvane_smtp::AuthPlainRejected:
    case korvane_smtp::UnexpectedReply:
        if (isReply) reason += ": " + lastReply;
        return verdict(false, true);
    case korvane_smtp::EhloRejected:
    case korvane_smtp::MailFromRejected:
    case korvane_smtp::RcptToRejected:
    case korvane_smtp::DataRejected:
    case korvane_smtp::MessageBodyRejected:
    case korvane_smtp::StartTlsRejected:
    case korvane_smtp::ServerNotReady:
        // The server's own words decide: 5xx is final, anything else may pass
        // later; but 530, authentication required, asks for a login.
        if (isReply) reason += ": " + lastReply;
        if (lastReply.compare(0, 3, "530") == 0) return verdict(false, true);
        return verdict(!lastReply.empty() && lastReply[0] == '5');
    default:
        return verdict(false);
    }
}

long long backoff(unsigned attempts) {
    long long wait = kFirstRetry;
    for (unsigned i = 1; i < attempts && wait < kLongestRetry; ++i) wait *= 2;
    return std::min(wait, kLongestRetry);
}

}  // namespace

korvane_outbox::korvane_outbox(const std::string& directory) : folder(directory) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
}

void korvane_outbox::setMaxAge(long long seconds) { maxAge = seconds; }
void korvane_outbox::setClock(long long (*now)()) { clock = now; }
void korvane_outbox::setFaultPoint(int (*hook)(const char* step)) { faultPoint = hook; }

int korvane_outbox::enqueue(const korvane_smtp& message, std::string* id) {
    status.begin();
    korvane_outbox_steps steps(*this);
    try {
        if (message.Recipients.empty())
            return status.refuse("Unable to enqueue the message", "enqueue: the message has no recipient");
        if (message.MailFrom.empty())
            return status.refuse("Unable to enqueue the message", "enqueue: the message has no sender");
        korvane_smtp copy(message);
        copy.Password.clear();
        // The attachments as they are now; later changes to the files do not
        // count. One that cannot be read sends the message to failed/ at once,
        // so that it is kept even by a caller that ignores the result.
        copy.AttachmentBytes.resize(copy.Attachments.size());
        std::string problem;
        int problemNumber = 0;
        unsigned long long total = 0;
        size_t kept = copy.Attachments.size();
        for (size_t i = message.AttachmentBytes.size(); i < copy.Attachments.size() && problem.empty(); ++i) {
            kept = i;
            const std::string& path = copy.Attachments[i];
            struct stat info;
            Descriptor fd;
            if (::stat(path.c_str(), &info) != 0) problemNumber = errno;
            else if (!S_ISREG(info.st_mode)) problemNumber = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            else {
                fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                if (fd.get() < 0) problemNumber = errno;
            }
            if (problemNumber != 0) {
                problem = systemCause(problemNumber, "open " + path);
                break;
            }
            copy.AttachmentBytes[i] = readAll(fd.get(), path);
            total += copy.AttachmentBytes[i].size();
            if (total > 5ull * 1024 * 1024 + 1023) problem = "enqueue: the attachments exceed 5 MiB (" + path + ")";
            else kept = i + 1;
        }
        if (!problem.empty()) {
            // The attachments before the failed one stay with the message.
            copy.Attachments.resize(kept);
            copy.AttachmentBytes.resize(kept);
        }
        korvane_outbox_entry state;
        state.id = steps.newId();
        state.created = steps.now();
        state.nextAttempt = state.created;
        state.messageId = copy.MessageID.empty() ? copy.NewMessageID() : copy.MessageID;
        steps.makeFolders();
        if (!problem.empty()) {
            state.lastReason = problem;
            const std::string failed = folder + "/" + kFailed;
            steps.writeWhole(failed, state.id + ".reason", problem + "\n");
            steps.writeWhole(failed, state.id, steps.serialize(state, copy));
            if (id) *id = state.id;
            if (problemNumber == 0) return status.refuse("Message moved to failed/", problem);
            return status.failSystem("Message moved to failed/", problemNumber, problem.substr(0, problem.rfind(": ")));
        }
        steps.writeWhole(folder, state.id, steps.serialize(state, copy));
        if (id) *id = state.id;
        return 1;
    } catch (const SystemError& e) {
        return status.failSystem("Unable to enqueue the message", e.number, e.operation);
    } catch (const std::bad_alloc&) {
        return status.refuse("Unable to enqueue the message", "enqueue: out of memory");
    }
}

std::vector<korvane_outbox_entry> korvane_outbox::list() {
    status.begin();
    korvane_outbox_steps steps(*this);
    std::vector<korvane_outbox_entry> entries;
    try {
        for (const std::string& id : steps.ids()) {
            Descriptor fd(::open((folder + "/" + id).c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.get() < 0) continue;  // sent or moved meanwhile
            korvane_outbox_entry entry;
            entry.id = id;
            try {
                entry = steps.deserialize(id, readAll(fd.get(), folder + "/" + id)).state;
            } catch (const Damaged& d) {
                entry.lastReason = "damaged spool file: " + d.why;
            }
            entries.push_back(entry);
        }
    } catch (const SystemError& e) {
        status.failSystem("Unable to read the outbox", e.number, e.operation);
    }
    return entries;
}

int korvane_outbox::flush(const char* password, korvane_outbox_report* report, bool all) {
    status.begin();
    korvane_outbox_steps steps(*this);
    korvane_outbox_report counts;
    try {
        steps.makeFolders();
        for (const std::string& id : steps.ids()) {
            const std::string path = folder + "/" + id;
            Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.get() < 0) continue;  // sent or moved by another flush
            // Another flush has it: it is that flush's to send; for this one it
            // is still waiting.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) {
                    ++counts.kept;
                    continue;
                }
                throw SystemError{errno, "flock " + path};
            }
            // Sent, moved to failed/ or rewritten by another flush between our
            // open and our lock: the name no longer leads to this file.
            struct stat held, named;
            if (::fstat(fd.get(), &held) != 0) throw SystemError{errno, "fstat " + path};
            if (::stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev)
                continue;
            steps.point("locked", "read " + path);

            Entry entry;
            std::string damaged;
            try {
                entry = steps.deserialize(id, readAll(fd.get(), path));
            } catch (const Damaged& d) {
                damaged = d.why;
            }
            if (!damaged.empty()) {
                steps.moveToFailed(id, "damaged spool file: " + damaged);
                ++counts.failed;
                continue;
            }
            const long long now = steps.now();
            if (now - entry.state.created > maxAge) {
                steps.moveToFailed(id, "older than " + std::to_string(maxAge) + " s" +
                                           (entry.state.lastReason.empty() ? "" : "; last: " + entry.state.lastReason));
                ++counts.failed;
                continue;
            }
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
                    const std::string reply = client.RecvBuf ? korvane_mail::oneLine(client.RecvBuf.get()) : "";
                    verdict = judge(e, reply.substr(0, reply.find_last_not_of(' ') + 1));
                }
            }
            if (sent) {
                steps.point("accepted", "unlink " + path);
                if (::unlink(path.c_str()) != 0) throw SystemError{errno, "unlink " + path};
                syncFolder(folder);
                steps.point("removed", "fsync " + folder);
                ++counts.sent;
            } else if (verdict.permanent) {
                steps.moveToFailed(id, verdict.reason);
                ++counts.failed;
            } else {
                if (verdict.login) {
                    const korvane_outbox_refusal refusal{
                        client.SMTPServer + (client.SMTPPort ? ":" + std::to_string(client.SMTPPort) : ""),
                        verdict.error, verdict.reply};
                    auto& all = counts.refusedLogins;
                    if (std::none_of(all.begin(), all.end(), [&](const korvane_outbox_refusal& r) {
                            return r.server == refusal.server && r.error == refusal.error && r.reply == refusal.reply;
                        }))
                        all.push_back(refusal);
                }
                entry.state.attempts += 1;
                entry.state.nextAttempt = now + backoff(entry.state.attempts);
                entry.state.lastReason = verdict.reason;
                steps.writeWhole(folder, id, steps.serialize(entry.state, client));
                steps.point("kept", "fsync " + folder);
                ++counts.kept;
            }
        }
    } catch (const SystemError& e) {
        if (report) *report = counts;
        return status.failSystem("Unable to flush the outbox", e.number, e.operation);
    } catch (const std::bad_alloc&) {
        if (report) *report = counts;
        return status.refuse("Unable to flush the outbox", "flush: out of memory");
    }
    if (report) *report = counts;
    return counts.kept == 0 && counts.failed == 0 ? 1 : 0;
}
