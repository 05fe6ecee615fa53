// Mail client: construction, the message's lists and its settings.
#include "korvane.h"

#include "mail/connection.h"
#include "mail/mail_internal.h"

#include <cassert>
#include <cstring>
#include <new>
#include <utility>

using korvane_mail::text;

namespace {

// One of the client's two transfer buffers, zeroed; a failed allocation is
// reported as the client's own OutOfMemory.
std::unique_ptr<char[]> newBuffer() {
    // The nothrow form of new gives null instead of throwing std::bad_alloc, which is what lets
    // the next line report the failure as the client's own error.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[korvane_smtp::BufferSize]());
    if (!buffer) throw korvane_smtp(korvane_smtp::OutOfMemory);
    return buffer;
}

// A null source, such as a client whose buffers were moved away, gives a null copy rather than a
// new buffer. Otherwise all BufferSize bytes are copied, so the copy holds the same last reply as
// the original.
std::unique_ptr<char[]> copyBuffer(const std::unique_ptr<char[]>& source) {
    if (!source) return nullptr;
    std::unique_ptr<char[]> buffer = newBuffer();
    std::memcpy(buffer.get(), source.get(), korvane_smtp::BufferSize);
    return buffer;
}

// The mail address is required and the display name is optional: a null name is stored as empty.
// The throw comes before push_back, so a failed call leaves the list unchanged.
void addTo(std::vector<korvane_smtp::Recipient>& list, const char* mail, const char* name) {
    if (!mail) throw korvane_smtp(korvane_smtp::NoRecipientMail);
    list.push_back(korvane_smtp::Recipient{text(name), mail});
}

}  // namespace

// Both transfer buffers are allocated here. If the second allocation throws, the first is released
// by its unique_ptr. Socket -1 means that no connection is open.
korvane_smtp::korvane_smtp()
    : ErrorCode(NoError), SMTPPort(0), XPriority(XPriorityNormal), Socket(-1), Security(NoSecurity),
      CertificateCheck(true) {
    RecvBuf = newBuffer();
    SendBuf = newBuffer();
}

// The copy is written out by hand because unique_ptr members cannot be copied by default. Each
// buffer is copied into a new allocation, so the two clients never share one. Socket is copied
// only as a number.
korvane_smtp::korvane_smtp(const korvane_smtp& other)
    : ErrorCode(other.ErrorCode), ErrorReason(other.ErrorReason), LocalHostName(other.LocalHostName), MailFrom(other.MailFrom),
      SenderName(other.SenderName), Subject(other.Subject), XMailer(other.XMailer),
      ReplyTo(other.ReplyTo), Login(other.Login), Password(other.Password),
      SMTPServer(other.SMTPServer), SMTPPort(other.SMTPPort), XPriority(other.XPriority),
      SendBuf(copyBuffer(other.SendBuf)), RecvBuf(copyBuffer(other.RecvBuf)),
      Socket(other.Socket), Security(other.Security), CAFile(other.CAFile),
      CertificateCheck(other.CertificateCheck), Recipients(other.Recipients), CCRecipients(other.CCRecipients),
      BCCRecipients(other.BCCRecipients), Attachments(other.Attachments),
      MsgLines(other.MsgLines), Authentication(other.Authentication), MessageID(other.MessageID),
      DateOverride(other.DateOverride), AttachmentBytes(other.AttachmentBytes) {}

// A move takes the buffers and leaves the source's pointers null, a state that copyBuffer accepts.
korvane_smtp::korvane_smtp(korvane_smtp&& other) noexcept = default;

korvane_smtp& korvane_smtp::operator=(korvane_smtp&& other) noexcept = default;

// The full copy, buffers included, is built before anything is assigned. If building it throws
// OutOfMemory, *this keeps its old contents.
korvane_smtp& korvane_smtp::operator=(const korvane_smtp& other) {
    if (this != &other) *this = korvane_smtp(other);
    return *this;
}

// A copy never takes the connection (Link): only the Send that opened it uses it.
// Socket is not closed here: Send closes every connection it opens.
korvane_smtp::~korvane_smtp() = default;

void korvane_smtp::AddRecipient(const char* mail, const char* name) { addTo(Recipients, mail, name); }
void korvane_smtp::AddCCRecipient(const char* mail, const char* name) { addTo(CCRecipients, mail, name); }
void korvane_smtp::AddBCCRecipient(const char* mail, const char* name) { addTo(BCCRecipients, mail, name); }
void korvane_smtp::DelRecipients() { Recipients.clear(); }
void korvane_smtp::DelCCRecipients() { CCRecipients.clear(); }
void korvane_smtp::DelBCCRecipients() { BCCRecipients.clear(); }
unsigned int korvane_smtp::GetRecipientCount() const { return static_cast<unsigned int>(Recipients.size()); }
unsigned int korvane_smtp::GetCCRecipientCount() const { return static_cast<unsigned int>(CCRecipients.size()); }
unsigned int korvane_smtp::GetBCCRecipientCount() const { return static_cast<unsigned int>(BCCRecipients.size()); }

void korvane_smtp::AddMsgLine(const char* line) { MsgLines.push_back(text(line)); }

void korvane_smtp::DelMsgLine(unsigned int line) {
    if (line >= MsgLines.size()) throw korvane_smtp(LineOutOfRange);
    MsgLines.erase(MsgLines.begin() + line);
}

// A null text is ignored before the range is checked, so a null text with a bad index does not
// throw.
void korvane_smtp::ModMsgLine(unsigned int line, const char* newText) {
    if (!newText) return;
    if (line >= MsgLines.size()) throw korvane_smtp(LineOutOfRange);
    MsgLines[line] = newText;
}

void korvane_smtp::DelMsgLines() { MsgLines.clear(); }

// The pointer stays valid only until that line is changed or the lines are deleted.
const char* korvane_smtp::GetMsgLineText(unsigned int line) const {
    if (line >= MsgLines.size()) throw korvane_smtp(LineOutOfRange);
    return MsgLines[line].c_str();
}

unsigned int korvane_smtp::GetMsgLines() const { return static_cast<unsigned int>(MsgLines.size()); }

// The assert catches a null path in debug builds. Without asserts, the if drops a null path
// without any error.
void korvane_smtp::AddAttachment(const char* Path) {
    assert(Path != nullptr);
    if (Path) Attachments.push_back(Path);
}

// The stored bytes are cleared together with the paths, because the outbox pairs the two lists by
// index.
void korvane_smtp::DelAttachments() {
    Attachments.clear();
    AttachmentBytes.clear();
}

void korvane_smtp::SetSenderMail(const char* s) { MailFrom = text(s); }
void korvane_smtp::SetSenderName(const char* s) { SenderName = text(s); }
void korvane_smtp::SetSubject(const char* s) { Subject = text(s); }
void korvane_smtp::SetXMailer(const char* s) { XMailer = text(s); }
// Puts the new text in front of the old one; it does not replace it.
void korvane_smtp::SetReplyTo(const char* s) { ReplyTo.insert(0, text(s)); }
void korvane_smtp::SetLogin(const char* s) { Login = text(s); }
void korvane_smtp::SetPassword(const char* s) { Password = text(s); }

void korvane_smtp::SetSMTPServer(const char* server, unsigned short port) {
    SMTPPort = port;
    SMTPServer = text(server);
}

void korvane_smtp::SetXPriority(CSmptXPriority priority) { XPriority = priority; }
void korvane_smtp::SetSecurityType(CSmtpSecurity type) { Security = type; }
void korvane_smtp::SetCAFile(const char* path) { CAFile = text(path); }
void korvane_smtp::DisableCertificateCheck() { CertificateCheck = false; }
void korvane_smtp::DisableAuthentication() { Authentication = false; }

// Text that does not start with '<' is wrapped, so "abc@host" becomes "<abc@host>", while "<x>"
// stays as it is. A null or empty id leaves MessageID empty.
void korvane_smtp::SetMessageID(const char* id) {
    MessageID = text(id);
    if (!MessageID.empty() && MessageID.front() != '<') MessageID = "<" + MessageID + ">";
}

// Each getter returns a pointer into the member's own storage, which stays valid only until the
// matching setter changes that member.
const char* korvane_smtp::GetMailFrom() const { return MailFrom.c_str(); }
const char* korvane_smtp::GetSenderName() const { return SenderName.c_str(); }
const char* korvane_smtp::GetSubject() const { return Subject.c_str(); }
const char* korvane_smtp::GetXMailer() const { return XMailer.c_str(); }
const char* korvane_smtp::GetReplyTo() const { return ReplyTo.c_str(); }
CSmptXPriority korvane_smtp::GetXPriority() const { return XPriority; }
korvane_smtp::CSmtpSecurity korvane_smtp::GetSecurityType() const { return Security; }
bool korvane_smtp::GetCertificateCheck() const { return CertificateCheck; }
bool korvane_smtp::GetAuthentication() const { return Authentication; }
const char* korvane_smtp::GetMessageID() const { return MessageID.c_str(); }
