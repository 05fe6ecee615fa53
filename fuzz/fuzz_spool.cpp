// The outbox's spool files: any file's bytes are either taken or refused with
// a reason (outbox::Damaged), by the same parse and message restore that
// list() and flush() use. Each input goes in as it is and sealed anew (its
// records with a checksum that holds), so that the records behind the seal
// are reached too. The records of a file taken read back the same
// when written again; a message restored is written by the spool writer to
// a file that restores to the same message and is written the same again.
#include "mail/outbox/outbox_steps.h"
#include "mail/outbox/spool_format.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

namespace outbox = korvane_mail::outbox;

bool sameState(const korvane_outbox_entry& a, const korvane_outbox_entry& b) {
    return a.id == b.id && a.messageId == b.messageId && a.created == b.created && a.attempts == b.attempts &&
           a.nextAttempt == b.nextAttempt && a.lastReason == b.lastReason && a.subject == b.subject &&
           a.recipients == b.recipients;
}

void check(const std::string& file) {
    const std::string id = "1797170998399419376-27722-0";

    outbox::Fields fields;
    try {
        fields = outbox::parse(file);
    } catch (const outbox::Damaged& d) {
        if (d.why.empty()) std::abort();
        return;
    }
    outbox::Records again;
    for (const auto& [key, value] : fields) again.add(key, value);
    if (outbox::parse(again.sealed()) != fields) std::abort();

    outbox::Entry entry;
    try {
        entry = korvane_outbox_steps::deserialize(id, file);
    } catch (const outbox::Damaged& d) {
        if (d.why.empty()) std::abort();
        return;
    }
    if (entry.state.messageId.empty() || entry.state.created <= 0 || entry.state.recipients.empty()) std::abort();
    const std::string written = korvane_outbox_steps::serialize(entry.state, entry.message);
    const outbox::Entry back = korvane_outbox_steps::deserialize(id, written);
    if (!sameState(back.state, entry.state)) std::abort();
    if (korvane_outbox_steps::serialize(back.state, back.message) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    check(file);
    const size_t seal = file.rfind("end ");
    check(outbox::sealed(file.substr(0, seal)));
    return 0;
}
