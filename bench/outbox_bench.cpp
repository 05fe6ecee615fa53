// The outbox at work: enqueues COUNT small messages into SPOOL (the time of
// each), then flushes them all to a local server, one connection per
// message, and reports the flush's throughput and its peak RSS (VmHWM, reset
// just before the flush), so that runs with different COUNTs show whether a
// flush's memory grows with the queue.
//
//   outbox_bench SERVER PORT LOGIN PASSWORD SPOOL COUNT
//
// Prints one line: "count N enqueue_us_median M enqueue_us_p99 P flush_s S
// messages_per_s R flush_peak_rss_kib K".
#include "korvane.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

long peakRssKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Writing 5 to clear_refs resets the peak RSS to the current RSS.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s SERVER PORT LOGIN PASSWORD SPOOL COUNT\n", argv[0]);
        return 2;
    }
    korvane_smtp mail;
    mail.SetSMTPServer(argv[1], static_cast<unsigned short>(std::atoi(argv[2])));
    mail.SetLogin(argv[3]);
    mail.SetSenderMail("board@example.com");
    mail.AddRecipient("me@example.com");
    mail.SetSubject("Alarm");
    mail.AddMsgLine("Greenhouse at 31.5 C.");
    const int count = std::atoi(argv[6]);

    korvane_outbox outbox(argv[5]);
    std::vector<long long> enqueue;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (outbox.enqueue(mail) < 0) {
            std::fprintf(stderr, "enqueue: %s (%s)\n", outbox.getErrorMessage(), outbox.getErrorCause());
            return 1;
        }
        enqueue.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start).count());
    }
    std::sort(enqueue.begin(), enqueue.end());

    resetPeakRss();
    const auto start = std::chrono::steady_clock::now();
    korvane_outbox_report report;
    const int result = outbox.flush(argv[4], &report);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 1 || report.sent != static_cast<unsigned>(count)) {
        std::fprintf(stderr, "flush: %u of %d sent (%s)\n", report.sent, count, outbox.getErrorCause());
        return 1;
    }
    std::printf("count %d enqueue_us_median %lld enqueue_us_p99 %lld flush_s %.2f messages_per_s %.0f "
                "flush_peak_rss_kib %ld\n",
                count, enqueue[enqueue.size() / 2], enqueue[enqueue.size() * 99 / 100], seconds, count / seconds,
                peakRssKib());
    return 0;
}
