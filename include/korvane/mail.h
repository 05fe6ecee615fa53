// korvane: mail: the SMTP client korvane_smtp and the outbox korvane_outbox.
//
// Part of <korvane.h>; include that one.
#pragma once

#ifndef KORVANE_UMBRELLA
#error "korvane/mail.h is part of <korvane.h>: include <korvane.h> instead"
#endif

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------- mail

// The MIME boundary of every message with attachments. Defined here, so each
// unit that includes this header holds its own copy.
static const char* const BOUNDARY_TEXT = "__MESSAGE__ID__54yg6f6h6y456345";

// X-Priority header values.
enum CSmptXPriority : int {
    XPriorityHigh = 2,
    XPriorityNormal = 3,
    XPriorityLow = 4
};

// The 64 characters of the base64 alphabet in value order.
extern KORVANE_API std::string base64_chars;

// Base64 with the standard alphabet and '=' padding, no line breaks.
KORVANE_API std::string base64_encode(unsigned char const* bytes, unsigned int len);
// Decodes up to the first character outside the alphabet ('=', a line end or
// a blank ends the input). Never fails; padding is not checked.
KORVANE_API std::string base64_decode(std::string const& encoded);

// The mail client's open connection (plain or TLS); internal to the library.
namespace korvane_mail {
class Channel;
}

// SMTP client for servers that require AUTH (LOGIN, or PLAIN where that is all
// the server offers): one text message with file attachments, over plain TCP,
// STARTTLS or TLS from the first byte. Every failure is thrown as a
// korvane_smtp error object (built from a CSmtpError); catch it by reference
// and ask GetErrorText(), GetErrorName() and GetErrorReason().
class KORVANE_API korvane_smtp {
public:
    // What failed; the numbers are part of the interface.
    enum CSmtpError : int {
        NoError = 0,
        SocketLibInitFailed = 100,
        SocketLibVersionMismatch,
        SendFailed,
        RecvFailed,
        ConnectFailed,
        ServerUnresolved,
        SocketInvalid,
        HostNameFailed,
        IoctlFailed,
        SelectFailed,
        BadIPv4Address,
        NoMessageHeader = 200,
        NoMailSender,
        NoSubject,
        NoRecipients,
        NoLogin,
        NoPassword,
        NoRecipientMail,
        MailFromRejected = 300,
        EhloRejected,
        AuthLoginRejected,
        DataRejected,
        QuitRejected,
        RcptToRejected,
        MessageBodyRejected,
        StartTlsNotOffered,
        StartTlsRejected,
        AuthPlainRejected,
        ConnectionClosed = 400,
        ServerNotReady,
        ServerNotResponding,
        ConnectTimedOut,
        FileNotFound,
        MessageTooBig,
        BadLoginOrPassword,
        UnexpectedReply,
        OutOfMemory,
        TimeFailed,
        RecvBufMissing,
        SendBufMissing,
        LineOutOfRange,
        TlsNotBuilt = 500,
        TlsSetupFailed,
        CAFileFailed,
        TlsHandshakeFailed,
        CertificateUntrusted,
        CertificateExpired,
        CertificateNameMismatch,
        CertificateRejected
    };

    // How the connection is protected. NoSecurity: plain TCP. UseStartTls:
    // plain TCP up to EHLO, then STARTTLS (port 587). UseTls: TLS from the
    // first byte (port 465). With TLS the server's certificate is checked
    // unless DisableCertificateCheck() was called.
    enum CSmtpSecurity : int {
        NoSecurity = 0,
        UseStartTls,
        UseTls
    };

    // A recipient: a display name (may be empty) and an address.
    struct Recipient {
        // The display name.
        std::string Name;
        // The mail address.
        std::string Mail;
    };

    korvane_smtp();
    // An error object carrying code (what Send and its steps throw).
    explicit korvane_smtp(CSmtpError code);
    // An error object that also carries what the system said (see
    // GetErrorReason).
    korvane_smtp(CSmtpError code, std::string reason);
    // Copies own their buffers: a copied or moved error object (or client)
    // never shares memory with its source.
    korvane_smtp(const korvane_smtp& other);
    // See the copy constructor.
    korvane_smtp(korvane_smtp&& other) noexcept;
    // See the copy constructor.
    korvane_smtp& operator=(const korvane_smtp& other);
    // See the copy constructor.
    korvane_smtp& operator=(korvane_smtp&& other) noexcept;
    virtual ~korvane_smtp();

    // The error's text, e.g. "Function connect failed".
    std::string GetErrorText() const;
    // The code's identifier, e.g. "ConnectFailed"; "Undefined" for a value
    // that is no code.
    std::string GetErrorName() const;
    // What the system or the TLS library said about the failure, e.g.
    // "connect to 127.0.0.1:2525: Connection refused"; empty when nothing
    // more is known than the code.
    std::string GetErrorReason() const;

    // Adds a To recipient; a null mail throws NoRecipientMail.
    void AddRecipient(const char* mail, const char* name = nullptr);
    // Adds a Cc recipient.
    void AddCCRecipient(const char* mail, const char* name = nullptr);
    // Adds a Bcc recipient.
    void AddBCCRecipient(const char* mail, const char* name = nullptr);
    // Removes every To recipient.
    void DelRecipients();
    // Removes every Cc recipient.
    void DelCCRecipients();
    // Removes every Bcc recipient.
    void DelBCCRecipients();
    // The number of To recipients.
    unsigned int GetRecipientCount() const;
    // The number of Cc recipients.
    unsigned int GetCCRecipientCount() const;
    // The number of Bcc recipients.
    unsigned int GetBCCRecipientCount() const;

    // Appends a line to the message text.
    void AddMsgLine(const char* text);
    // Removes a line (0 first); out of range throws LineOutOfRange.
    void DelMsgLine(unsigned int line);
    // Replaces a line's text; out of range throws LineOutOfRange.
    void ModMsgLine(unsigned int line, const char* text);
    // Removes every line.
    void DelMsgLines();
    // A line's text; out of range throws LineOutOfRange.
    const char* GetMsgLineText(unsigned int line) const;
    // The number of lines.
    unsigned int GetMsgLines() const;

    // Adds a file to attach.
    void AddAttachment(const char* Path);
    // Removes every attachment.
    void DelAttachments();

    // The sender's address (MAIL FROM and From).
    void SetSenderMail(const char* text);
    // The sender's display name.
    void SetSenderName(const char* text);
    // The subject.
    void SetSubject(const char* text);
    // The X-Mailer header.
    void SetXMailer(const char* text);
    // The Reply-To address.
    void SetReplyTo(const char* text);
    // The AUTH LOGIN user.
    void SetLogin(const char* text);
    // The AUTH LOGIN password.
    void SetPassword(const char* text);
    // The server (dotted IPv4 address or host name) and its port.
    void SetSMTPServer(const char* server, unsigned short port = 0);
    // The X-Priority header.
    void SetXPriority(CSmptXPriority priority);
    // NoSecurity (the default), UseStartTls or UseTls.
    void SetSecurityType(CSmtpSecurity type);
    // Trusted certificates for the server check, in one PEM file; null or
    // empty (the default) uses the system's trusted certificates.
    void SetCAFile(const char* path);
    // Accepts any server certificate and name: the connection is encrypted
    // but the server is not authenticated. Only for test set-ups.
    void DisableCertificateCheck();
    // Sends without AUTH, for relays that take mail from the local network.
    // Only while no login is set: a client with a login always authenticates.
    void DisableAuthentication();
    // The Message-ID header's value, "<...@domain>" (angle brackets added when
    // missing). Empty (the default): each Send makes a new unique one with
    // the sender's domain. A message sent again keeps its id only when set.
    void SetMessageID(const char* id);

    // The sender's address.
    const char* GetMailFrom() const;
    // The sender's display name.
    const char* GetSenderName() const;
    // The subject.
    const char* GetSubject() const;
    // The X-Mailer header.
    const char* GetXMailer() const;
    // The Reply-To address.
    const char* GetReplyTo() const;
    // The X-Priority header.
    CSmptXPriority GetXPriority() const;
    // The security type set with SetSecurityType.
    CSmtpSecurity GetSecurityType() const;
    // False after DisableCertificateCheck().
    bool GetCertificateCheck() const;
    // False after DisableAuthentication().
    bool GetAuthentication() const;
    // The Message-ID set with SetMessageID ("" when each Send makes one).
    const char* GetMessageID() const;

    // Transport: a connected non-blocking TCP socket; one reply line into
    // RecvBuf; the reply code of that line (-1 unless it starts with three
    // digits); the text of SendBuf. Each call has a budget of 10 seconds.
    int ConnectRemoteServer(const char* server, unsigned short port = 0);
    // See ConnectRemoteServer.
    void ReceiveData();
    // See ConnectRemoteServer.
    int SmtpXYZdigits();
    // See ConnectRemoteServer.
    void SendData();
    // This machine's host name, as said in EHLO.
    const char* GetLocalHostName() const;

    // Writes the message header into header, which must hold 10240 bytes; a
    // header that does not fit is refused with MessageTooBig.
    void FormatHeader(char* header);

    // Runs the whole dialogue. On success and on every failure the connection
    // (and its TLS session), any open attachment and the scratch buffers are
    // released.
    void Send();

    // The size of the send and receive buffers and of a header.
    static const unsigned int BufferSize = 10240;

private:
    friend class korvane_smtp_steps;

    // The outbox stores and restores a whole message.
    friend class korvane_outbox;
    friend class korvane_outbox_steps;

public:
    // The code an error object carries; NoError in a client.
    CSmtpError ErrorCode;

private:
    std::string ErrorReason;
    mutable std::string LocalHostName;
    std::string MailFrom;
    std::string SenderName;
    std::string Subject;
    std::string XMailer;
    std::string ReplyTo;
    std::string Login;
    std::string Password;
    std::string SMTPServer;
    unsigned short SMTPPort;
    CSmptXPriority XPriority;
    std::unique_ptr<char[]> SendBuf;
    std::unique_ptr<char[]> RecvBuf;
    int Socket;
    CSmtpSecurity Security;
    std::string CAFile;
    bool CertificateCheck;
    // The open connection during Send: plain, or TLS once it is up.
    std::unique_ptr<korvane_mail::Channel> Link;
    std::vector<Recipient> Recipients;
    std::vector<Recipient> CCRecipients;
    std::vector<Recipient> BCCRecipients;
    std::vector<std::string> Attachments;
    std::vector<std::string> MsgLines;
    bool Authentication = true;
    std::string MessageID;
    // Set once the server has accepted the DATA of the last Send: a failure
    // after it (at QUIT) does not mean the message is lost.
    bool DataAccepted = false;
    // The Date header's time when not 0 (a queued message keeps its own).
    long long DateOverride = 0;
    // Attachment contents held in memory, by the index of their path in
    // Attachments (a queued message's copies); empty: read the file.
    std::vector<std::string> AttachmentBytes;
};



// One message of an outbox, as korvane_outbox::list() reports it.
struct korvane_outbox_entry {
    // The spool file's name: enqueue time and a unique suffix, so names sort oldest first
    std::string id;
    // The Message-ID header the message is sent with, every time
    std::string messageId;
    // Unix time of the enqueue
    long long created = 0;
    // Sends tried so far
    unsigned int attempts = 0;
    // Unix time before which a flush leaves the message alone
    long long nextAttempt = 0;
    // Why the last attempt failed ("" before the first)
    std::string lastReason;
    // The subject ("" when the spool file is damaged)
    std::string subject;
    // Every address the message goes to, as queued: its To, then its Cc,
    // then its Bcc recipients
    std::vector<std::string> recipients;
};

// A login that a server would not take during a flush: a setting to mend (the
// security, the login, the password), not a fault of the message, which stays
// in the spool for a later flush.
struct korvane_outbox_refusal {
    // The server and port the message names, e.g. "smtp.example.com:587"
    std::string server;
    // What failed, e.g. BadLoginOrPassword, NoPassword, AuthLoginRejected
    korvane_smtp::CSmtpError error = korvane_smtp::NoError;
    // The server's reply that refused it, e.g. "538 5.7.11 Encryption required
    // for requested authentication mechanism"; "" when the client stopped
    // before asking (no login or no password)
    std::string reply;
};

// What one flush did.
struct korvane_outbox_report {
    // Accepted by the server and removed from the spool
    unsigned int sent = 0;
    // Still in the spool: failed for now, or not yet due
    unsigned int kept = 0;
    // Moved to failed/
    unsigned int failed = 0;
    // The logins refused on the way, once per server and reply; their
    // messages are counted in kept
    std::vector<korvane_outbox_refusal> refusedLogins;
};

// A mail outbox: messages wait in a spool folder and are sent later through
// korvane_smtp, with retries, so that a board on a link that drops loses no
// alarm.
//
// The folder (mode 0700) holds one file per message (mode 0600), written
// whole to a temporary file, synced and renamed, so a power cut leaves either
// the whole message or none. The file holds the settings, the envelope, the
// header fields, the text and copies of the attachments as they were at
// enqueue; never the password, which flush() takes from its caller.
//
// flush() sends every due message, oldest first; a message leaves the spool
// only after the server has accepted its DATA. Failures for now (no
// connection, time-outs, a 4xx reply, the server hanging up, a certificate
// check that fails, often a clock not yet set after boot) keep it with its
// attempt count, reason and next attempt time: 1 minute after the first
// failure, doubling up to 1 hour. So does a login the server would not take,
// whatever its reply (any refusal of AUTH, a 530 "authentication required",
// a missing login or password): that is a setting to mend, and the report
// names it (refusedLogins). Permanent failures (a 5xx reply to the message,
// a message too big, a damaged spool file) and messages older than the
// maximum age move it to failed/ with its reason in failed/ID.reason (ID:
// the message's id).
//
// Each message is locked (flock) while a flush works on it, so flushes that
// run at once never send the same message. A flush that is cut off after the
// server accepted a message but before it was removed sends it once more at
// the next flush: the one duplicate possible. It carries the same
// Message-ID, so the receiver can drop it.
//
// Failures are reported as told in the `failures` group; fail() is cleared
// by each operation.
class KORVANE_API korvane_outbox {
public:
    // The spool folder; created (with its parents' existence checked) by the
    // first operation that needs it.
    explicit korvane_outbox(const std::string& directory);
    korvane_outbox(const korvane_outbox&) = delete;
    korvane_outbox& operator=(const korvane_outbox&) = delete;

    // Stores the message (its password is left out). The attachments are
    // copied now; when one is missing, unreadable or the total is over
    // 5 MiB, the message goes straight to failed/ (without that attachment)
    // with the reason, and -1 is returned. Returns 1, or -1 when the spool
    // cannot be written, with nothing left of the message. id receives the
    // new id.
    int enqueue(const korvane_smtp& message, std::string* id = nullptr);
    // Tries every due message once, oldest first, with the given password
    // (null or empty for a relay without AUTH); with all, every message,
    // whatever its next attempt time. Returns 1 when every message tried was
    // sent, 0 when some remain for later or moved to failed/, -1 when the
    // spool itself cannot be used (see fail()).
    int flush(const char* password, korvane_outbox_report* report = nullptr, bool all = false);
    // The messages waiting, oldest first.
    std::vector<korvane_outbox_entry> list();

    // Messages older than this (seconds, default 3 days) move to failed/.
    void setMaxAge(long long seconds);
    // The clock the outbox judges ages and backoff by (Unix seconds); null
    // restores the system clock.
    void setClock(long long (*now)());
    // A hook called at each step of enqueue and flush with the step's name
    // ("temporary", "written", "synced", "renamed", "locked", "accepted",
    // "removed", "kept", "moved"); an errno it returns makes the step fail as
    // the system would. For tests of power cuts and full disks.
    void setFaultPoint(int (*hook)(const char* step));

    // The spool folder as given (without a trailing slash).
    const std::string& directory() const { return folder; }

    // See the `failures` group.
    bool fail() const { return status.failed(); }
    // See the `failures` group.
    const char* getErrorMessage() const { return status.text(); }
    // See the `failures` group.
    int getErrorNumber() const { return status.number(); }
    // See the `failures` group.
    const char* getErrorCause() const { return status.cause(); }

private:
    friend class korvane_outbox_steps;
    korvane_status status;
    std::string folder;
    long long maxAge = 3 * 24 * 3600;
    long long (*clock)() = nullptr;
    int (*faultPoint)(const char*) = nullptr;
};
