// The outbox's retry policy: whether a failed send can pass later, and how
// long a message waits before its next try.
#pragma once

#include "korvane.h"

#include <string>

namespace korvane_mail::outbox {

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

// The verdict on a send that failed with e, lastReply the server's last
// line ("" when none came).
Verdict judge(const korvane_smtp& e, const std::string& lastReply);

// Seconds to wait after the attempts-th failed try: 1 minute after the
// first, doubling up to 1 hour.
long long backoff(unsigned attempts);

}  // namespace korvane_mail::outbox
