// korvane mail: one message through an SMTP server (korvane_smtp).
#include "tool.h"

#include "korvane.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <unistd.h>

namespace korvane_tool {

namespace {

// Environment variable that supplies the password to password(); flushPassword also checks it, and
// tellRefusedLogin names it in its advice.
const char kPasswordVariable[] = "KORVANE_MAIL_PASSWORD";

// Exit status of a flush that leaves messages for later, as mail programs use.
const int kTryLater = 75;


// --security: none (the default), starttls (port 587) or tls (port 465).
korvane_smtp::CSmtpSecurity security(const Invocation& in) {
    // With no --security the mode is "none". Any text other than the three listed is a usage
    // error, so a mistyped mode fails before anything connects.
    const std::string mode = in.value("security", "none");
    if (mode == "none") return korvane_smtp::NoSecurity;
    if (mode == "starttls") return korvane_smtp::UseStartTls;
    if (mode == "tls") return korvane_smtp::UseTls;
    throw UsageError("unknown security mode '" + mode + "' (none, starttls or tls)");
}

// An option that is absent and one given as an empty string both count as missing; otherwise its
// value is returned.
std::string required(const Invocation& in, const std::string& option) {
    if (!in.has(option) || in.value(option).empty()) throw UsageError("--" + option + " is required");
    return in.value(option);
}

// A flush's password: as for sending, but a spool of relay messages needs
// none, so its absence is no error here.
std::string flushPassword(const Invocation& in) {
    // password() is called only when a source exists. Without one the flush runs with an empty
    // secret, and a login that needs it shows up later as a NoPassword refusal.
    if (in.has("password-file") || std::getenv(kPasswordVariable)) return password(in, kPasswordVariable);
    return "";
}

// "2026-12-13 04:20:00" in local time.
std::string localTime(long long when) {
    // The buffer starts as "?", so a time that localtime_r cannot convert prints as "?". The 32
    // bytes hold the 19 characters of the format.
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm local;
    char text[32] = "?";
    if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// What to mend after a refused login, by the server's reply code.
std::string loginFix(const std::string& reply) {
    // The reply code is its first three characters: "535 ..." gives "535". An empty reply gives an
    // empty code whose [0] is the terminating null, so it falls through to the last advice.
    const std::string code = reply.substr(0, 3);
    if (code == "535") return "Check the login (--login) and the password.";
    if (code == "534" || code == "538") return "The server wants TLS before the login (--security starttls or tls).";
    if (code == "530")
        return "The server wants a login (--login), over TLS if its reply says so (--security starttls or tls).";
    // Any other 4xx code is a temporary refusal, so the advice is only to wait for the next flush.
    if (code[0] == '4') return "The server refused for now; the next flush tries again.";
    return "The server takes no login here: check --server, --port and --security, or use --no-login for a relay.";
}

// A refused login is a setting to mend, not a bad message: its messages stay,
// and each flush says why on standard error (cron mails it), once a server
// and reply.
void tellRefusedLogin(const korvane_outbox_refusal& r) {
    // This text is spliced into every branch, so each line says the messages were kept.
    const std::string kept = "; its messages stay in the outbox. ";
    std::string line;
    if (r.error == korvane_smtp::NoPassword)
        line = "no password for the login to " + r.server + kept + "Give it in " + kPasswordVariable +
               " or with --password-file.";
    else if (r.error == korvane_smtp::NoLogin)
        line = "no login for " + r.server + kept + "Set one (--login), or use --no-login for a relay.";
    else
        line = "login refused by " + r.server + ": " + (r.reply.empty() ? "no reply" : r.reply) + kept +
               loginFix(r.reply);
    // One line on standard error per refusal, prefixed with the command's name.
    std::fprintf(stderr, "korvane mail: %s\n", line.c_str());
}

// Flushes the spool; progress (on a terminal only) and the exit status:
// 0 all due sent, 75 some left for later, 1 some moved to failed/.
int flushSpool(Invocation& in, korvane_outbox& outbox) {
    // The password is looked up once, before the flush, and used for every message in it.
    const std::string secret = flushPassword(in);
    // The default age limit is 3 days (259200 s). The allowed range is 1 second to 365 days.
    outbox.setMaxAge(in.integerOption("max-age", 3 * 24 * 3600, 1, 365L * 24 * 3600));
    korvane_outbox_report report;
    // A negative result means the flush itself failed, not a single message. The third argument
    // (--now) makes every message due.
    if (outbox.flush(secret.c_str(), &report, in.has("now")) < 0) return failed(in, outbox, "flush");
    for (const korvane_outbox_refusal& refusal : report.refusedLogins) tellRefusedLogin(refusal);
    // File descriptor 2 is standard error, so the counts appear only when it is a terminal.
    if (::isatty(2))
        std::fprintf(stderr, "%u sent, %u left for later, %u moved to failed/\n", report.sent, report.kept,
                     report.failed);
    // Quiet otherwise: cron mails whatever a job prints.
    if (in.json) {
        in.out.number("sent", report.sent);
        in.out.number("kept", report.kept);
        in.out.number("failed", report.failed);
    }
    // Failed outranks kept. For example, 1 failed and 2 kept gives 1; 0 failed and 2 kept gives
    // 75; nothing failed or kept gives 0.
    const int exitStatus = report.failed > 0 ? 1 : report.kept > 0 ? kTryLater : 0;
    // The caller prints the results of a success only.
    if (exitStatus != 0) in.out.print(in.json);
    return exitStatus;
}

int listSpool(Invocation& in, korvane_outbox& outbox) {
    const std::vector<korvane_outbox_entry> entries = outbox.list();
    // list() reports errors through fail(), so the state is checked after the call, before the
    // entries are used.
    if (outbox.fail()) return failed(in, outbox, "list");
    // Ages are measured against one "now" taken before the loop, so all rows share the same
    // reference time.
    const long long now = static_cast<long long>(std::time(nullptr));
    std::vector<Output> rows;
    for (const korvane_outbox_entry& e : entries) {
        Output row;
        row.text("id", e.id);
        row.number("age", static_cast<long>(now - e.created));
        row.number("attempts", static_cast<long>(e.attempts));
        row.text("next_attempt", localTime(e.nextAttempt));
        row.text("last_reason", e.lastReason);
        row.texts("to", e.recipients);
        row.text("subject", e.subject);
        // The reason is free text: the recipients and the quoted subject come
        // after it, so a reader splits them off from the end of the line.
        if (!in.json)
            std::printf("%s  age %llds  attempts %u  next %s  %s  to %s  subject %s\n", e.id.c_str(), now - e.created,
                        e.attempts, localTime(e.nextAttempt).c_str(), e.lastReason.empty() ? "-" : e.lastReason.c_str(),
                        plainList(e.recipients).c_str(), jsonString(e.subject).c_str());
        // The row is collected even in plain mode, but only the --json branch below uses the
        // collection.
        rows.push_back(row);
    }
    // Plain lines are printed above; with --json the list is the one result.
    if (in.json) in.out.objects("messages", rows);
    return 0;
}

int run(Invocation& in) {
    // mail takes no operands; the body comes from standard input.
    in.expectOperands(0, 0);
    // The bools add up to the number of spool actions given, so two or more is an error.
    const int spoolActions = in.has("queue") + in.has("flush") + in.has("list");
    if (spoolActions > 1) throw UsageError("--queue, --flush and --list exclude each other");
    // --flush and --list act on an existing outbox, so every option that describes a new message
    // is refused there.
    if (in.has("flush") || in.has("list")) {
        for (const char* option : {"server", "login", "no-login", "from", "to", "cc", "bcc", "subject", "attach"})
            if (in.has(option))
                throw UsageError(std::string("--") + option + " belongs to a message, not to --flush or --list");
        if (in.has("list") && (in.has("now") || in.has("max-age")))
            throw UsageError("--now and --max-age belong to --flush");
        // The directory comes from whichever of --flush or --list was given; only one can be
        // present here.
        korvane_outbox outbox(in.has("flush") ? in.value("flush") : in.value("list"));
        return in.has("flush") ? flushSpool(in, outbox) : listSpool(in, outbox);
    }
    // --max-age is allowed with --queue because queuing is followed by a flush; the --flush case
    // returned above.
    if (in.has("max-age") && !in.has("queue")) throw UsageError("--max-age needs --queue or --flush");
    if (in.has("now")) throw UsageError("--now needs --flush");
    const std::string server = required(in, "server");
    // The port defaults to 25 and must lie in 1..65535 to fit the unsigned short given to
    // SetSMTPServer.
    const long port = in.integerOption("port", 25, 1, 65535);
    const bool noLogin = in.has("no-login");
    if (noLogin && in.has("login")) throw UsageError("--no-login and --login exclude each other");
    // With --no-login the login stays empty; otherwise --login must be given and non-empty.
    const std::string login = noLogin ? "" : required(in, "login");
    const std::string from = required(in, "from");
    // At least one --to is needed; --cc or --bcc alone are not enough.
    if (in.values("to").empty()) throw UsageError("--to is required");
    // Attachments are checked for read access before the body is read, so a bad path fails before
    // standard input is consumed.
    for (const auto& path : in.values("attach"))
        if (::access(path.c_str(), R_OK) != 0) throw UsageError("cannot read attachment '" + path + "'");
    const korvane_smtp::CSmtpSecurity mode = security(in);
    // A CA file or skipping the certificate check only makes sense with TLS, so plain mode rejects
    // both.
    if ((in.has("ca-file") || in.has("no-verify")) && mode == korvane_smtp::NoSecurity)
        throw UsageError("--ca-file and --no-verify need --security starttls or tls");
    // The password is read before the body is taken from standard input.
    const std::string secret = noLogin ? "" : password(in, kPasswordVariable);

    std::vector<std::string> body;
    for (std::string line; std::getline(std::cin, line);) {
        // A trailing carriage return is dropped, so a CRLF body becomes the same lines as an LF
        // one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        body.push_back(line);
    }

    korvane_smtp mail;
    try {
        mail.SetSMTPServer(server.c_str(), static_cast<unsigned short>(port));
        mail.SetSecurityType(mode);
        if (in.has("ca-file")) mail.SetCAFile(in.value("ca-file").c_str());
        if (in.has("no-verify")) mail.DisableCertificateCheck();
        // With --no-login, authentication is switched off first, so the empty login and password
        // set next are not used for AUTH.
        if (noLogin) mail.DisableAuthentication();
        mail.SetLogin(login.c_str());
        mail.SetPassword(secret.c_str());
        mail.SetSenderMail(from.c_str());
        if (in.has("name")) mail.SetSenderName(in.value("name").c_str());
        mail.SetSubject(in.value("subject").c_str());
        for (const auto& a : in.values("to")) mail.AddRecipient(a.c_str());
        for (const auto& a : in.values("cc")) mail.AddCCRecipient(a.c_str());
        for (const auto& a : in.values("bcc")) mail.AddBCCRecipient(a.c_str());
        for (const auto& line : body) mail.AddMsgLine(line.c_str());
        for (const auto& path : in.values("attach")) mail.AddAttachment(path.c_str());
        // With --queue the message is only built here, for enqueue below; without it, it is sent
        // at once.
        if (!in.has("queue")) mail.Send();
    } catch (const korvane_smtp& e) {
        // The code's name, and the platform's reason where there is one.
        std::string cause = e.GetErrorName();
        if (!e.GetErrorReason().empty()) cause += ": " + e.GetErrorReason();
        // The error text goes as the message and the name plus reason as the cause.
        return in.failure("send", e.GetErrorText(), cause);
    }
    if (!in.has("queue")) return 0;
    // Queued first, so that the message outlives a failure of the attempt right after.
    korvane_outbox outbox(in.value("queue"));
    // A negative result from enqueue means the message did not reach the outbox, and the command
    // fails before any flush.
    if (outbox.enqueue(mail) < 0) return failed(in, outbox, "queue");
    // After queuing, the exit status is that of the flush: 0, 75 or 1.
    return flushSpool(in, outbox);
}

}  // namespace

// The option table holds the long name, the short letter (0 for none) and whether the option takes
// a value; run is called with the parsed Invocation.
const Command mailCommand = {
    "mail", "send a message with attachments through an SMTP server",
    "Usage: korvane mail -s SERVER -l LOGIN -f FROM -t TO [OPTION]... < BODY\n"
    "  or:  korvane mail --flush DIR | --list DIR [OPTION]...\n"
    "Send one message through an SMTP server (AUTH LOGIN, or PLAIN where only that\n"
    "is offered), in clear or over TLS. The body is read from standard input. The\n"
    "password comes from the environment variable KORVANE_MAIL_PASSWORD or the first\n"
    "line of --password-file, never from the command line. --to, --cc, --bcc and\n"
    "--attach may be given more than once.\n"
    "  -s, --server HOST          the server, a host name or IPv4 address\n"
    "  -p, --port PORT            its port (default 25)\n"
    "  -e, --security MODE        none (default), starttls (port 587) or tls\n"
    "                             (port 465); certificates are checked\n"
    "  -C, --ca-file FILE         trust the certificates in FILE instead of the\n"
    "                             system's\n"
    "      --no-verify            do not check the server's certificate\n"
    "  -l, --login LOGIN          the account name\n"
    "  -P, --password-file FILE   read the password from FILE\n"
    "  -f, --from ADDRESS         the sender\n"
    "  -N, --name NAME            the sender's name\n"
    "  -t, --to ADDRESS           a recipient\n"
    "  -c, --cc ADDRESS           a copy recipient\n"
    "  -b, --bcc ADDRESS          a blind copy recipient\n"
    "  -S, --subject TEXT         the subject\n"
    "  -A, --attach FILE          attach FILE\n"
    "      --no-login             send without AUTH, to a relay that needs no\n"
    "                             login (excludes --login)\n"
    "  -q, --queue DIR            put the message into the outbox DIR, then\n"
    "                             flush DIR\n"
    "  -F, --flush DIR            send the due messages of the outbox DIR (for\n"
    "                             cron); the password as for sending\n"
    "  -L, --list DIR             one line per waiting message: id, age,\n"
    "                             attempts, next attempt, last reason,\n"
    "                             recipients, subject (in quotes)\n"
    "      --max-age SECONDS      move older messages to DIR/failed/ (default\n"
    "                             259200, 3 days)\n"
    "      --now                  --flush: try every message now, not only the\n"
    "                             due ones (after the link is back)\n"
    "  -j, --json                 --flush: the counts as a JSON object; --list:\n"
    "                             an array of objects; sending prints nothing\n"
    "  -h, --help                 show this help\n"
    "After --queue or --flush the exit status is 0 when every due message was\n"
    "sent, 75 when some wait for a later flush and 1 when one moved to failed/.\n"
    "A flush prints nothing but its counts with --json (sent, kept, failed); on a\n"
    "terminal they also go to standard error. A login the server refuses keeps\n"
    "the messages for a later flush and is told on standard error with the\n"
    "server's reply and the setting to mend.\n",
    {{"server", 's', true}, {"port", 'p', true}, {"security", 'e', true}, {"ca-file", 'C', true},
     {"no-verify", 0, false}, {"login", 'l', true}, {"password-file", 'P', true},
     {"from", 'f', true}, {"name", 'N', true}, {"to", 't', true}, {"cc", 'c', true}, {"bcc", 'b', true},
     {"subject", 'S', true}, {"attach", 'A', true}, {"no-login", 0, false}, {"queue", 'q', true},
     {"flush", 'F', true}, {"list", 'L', true}, {"max-age", 0, true},
     {"now", 0, false}},
    run};

}  // namespace korvane_tool
