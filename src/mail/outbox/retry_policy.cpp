// The outbox's retry policy: the verdict on a failed send and the backoff.
#include "mail/outbox/retry_policy.h"

#include <algorithm>
#include <cctype>

namespace korvane_mail::outbox {

namespace {

const long long kFirstRetry = 60;
const long long kLongestRetry = 3600;

}  // namespace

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

}  // namespace korvane_mail::outbox
