// korvane: hardware access for the LPC313x ARM board.
//
// The one public header: every class of the library and its free helpers.
// Interface classes own their descriptors and cannot be copied; module classes
// own their interface objects by value. Failures are reported by results and an
// error flag (the mail client throws instead).
#pragma once

#include <string>

// ---------------------------------------------------------------- helpers

// One int in decimal from the start of text, as stream extraction reads it:
// leading white space skipped, optional sign, digits up to the first other
// character. No number at the start gives 0.
int stringToNumber(std::string text);
// The value in decimal, '-' for negatives, no fill and no grouping.
std::string numberToString(int value);
// As stringToNumber, in base 16, after an optional sign and 0x/0X prefix.
int hexstringToNumber(std::string text);

// ---------------------------------------------------------------- SPI

// One spidev device, "/dev/spidev0.<cs>". Operations return 1 on success
// (getters: the value read) and -1 on failure, setting or clearing fail().
class korvane_spi {
public:
    korvane_spi();
    ~korvane_spi();
    korvane_spi(const korvane_spi&) = delete;
    korvane_spi& operator=(const korvane_spi&) = delete;

    bool fail();
    const char* getErrorMessage();

    int setCS(int cs);
    int setMode(unsigned char mode);
    int getMode();
    int setLSB(unsigned char lsb);
    int getLSB();
    int setLength(unsigned char bits);
    int getLength();
    int setSpeed(unsigned int hz);
    int getSpeed();

    int receive(char* buffer, int length);
    int send(unsigned char* tx, int length);
    int message(unsigned char* tx, int tx_length, unsigned char* rx, int rx_length);

private:
    int result(int rc);
    int openWithDriverLoad(int cs);

    int fd;
    bool error;
    std::string errorText;
};

// ---------------------------------------------------------------- mail

#include <memory>
#include <vector>

// The MIME boundary of every message with attachments. Defined here, so each
// unit that includes this header holds its own copy.
static const char* const BOUNDARY_TEXT = "__MESSAGE__ID__54yg6f6h6y456345";

enum CSmptXPriority : int {
    XPriorityHigh = 2,
    XPriorityNormal = 3,
    XPriorityLow = 4
};

// Base64 with the standard alphabet and '=' padding, no line breaks.
std::string base64_encode(unsigned char const* bytes, unsigned int len);
// Decodes up to the first character outside the alphabet ('=', a line end or
// a blank ends the input). Never fails; padding is not checked.
std::string base64_decode(std::string const& encoded);

// SMTP client for servers that require AUTH LOGIN: one text message with file
// attachments. Every failure is thrown as a korvane_smtp error object (built
// from a CSmtpError); catch it by reference and ask GetErrorText().
class korvane_smtp {
public:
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
        LineOutOfRange
    };

    struct Recipient {
        std::string Name;
        std::string Mail;
    };

    korvane_smtp();
    explicit korvane_smtp(CSmtpError code);
    // Copies own their buffers: a copied or moved error object (or client)
    // never shares memory with its source.
    korvane_smtp(const korvane_smtp& other);
    korvane_smtp(korvane_smtp&& other) noexcept;
    korvane_smtp& operator=(const korvane_smtp& other);
    korvane_smtp& operator=(korvane_smtp&& other) noexcept;
    virtual ~korvane_smtp();

    std::string GetErrorText() const;

    void AddRecipient(const char* mail, const char* name = nullptr);
    void AddCCRecipient(const char* mail, const char* name = nullptr);
    void AddBCCRecipient(const char* mail, const char* name = nullptr);
    void DelRecipients();
    void DelCCRecipients();
    void DelBCCRecipients();
    unsigned int GetRecipientCount() const;
    unsigned int GetCCRecipientCount() const;
    unsigned int GetBCCRecipientCount() const;

    void AddMsgLine(const char* text);
    void DelMsgLine(unsigned int line);
    void ModMsgLine(unsigned int line, const char* text);
    void DelMsgLines();
    const char* GetMsgLineText(unsigned int line) const;
    unsigned int GetMsgLines() const;

    void AddAttachment(const char* Path);
    void DelAttachments();

    void SetSenderMail(const char* text);
    void SetSenderName(const char* text);
    void SetSubject(const char* text);
    void SetXMailer(const char* text);
    void SetReplyTo(const char* text);
    void SetLogin(const char* text);
    void SetPassword(const char* text);
    void SetSMTPServer(const char* server, unsigned short port = 0);
    void SetXPriority(CSmptXPriority priority);

    const char* GetMailFrom() const;
    const char* GetSenderName() const;
    const char* GetSubject() const;
    const char* GetXMailer() const;
    const char* GetReplyTo() const;
    CSmptXPriority GetXPriority() const;

    // Transport: a connected non-blocking TCP socket; one reply line into
    // RecvBuf; the reply code of that line; the text of SendBuf. Each call has
    // a budget of 10 seconds.
    int ConnectRemoteServer(const char* server, unsigned short port = 0);
    void ReceiveData();
    int SmtpXYZdigits();
    void SendData();
    const char* GetLocalHostName() const;

    // Writes the message header into header, which must hold 10240 bytes; a
    // header that does not fit is refused with MessageTooBig.
    void FormatHeader(char* header);

    // Runs the whole dialogue. On success and on every failure the connection,
    // any open attachment and the scratch buffers are released.
    void Send();

    static const unsigned int BufferSize = 10240;

private:
    std::string BuildHeader() const;
    void SendText(const std::string& text);
    int ReadReply();
    int WaitUntil(int accepted, int skipped);

public:
    // The code an error object carries; NoError in a client.
    CSmtpError ErrorCode;

private:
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
    std::vector<Recipient> Recipients;
    std::vector<Recipient> CCRecipients;
    std::vector<Recipient> BCCRecipients;
    std::vector<std::string> Attachments;
    std::vector<std::string> MsgLines;
};
