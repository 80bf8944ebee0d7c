#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace gateway {

// Text from a client or a database as it may stand in a log line: a line feed, a carriage
// return, a tab and the backslash are written "\n", "\r", "\t" and "\\"; every other control
// character (C0, DEL and the C1 range, ESC included) as "\xNN" or "\u00NN"; bytes that are not
// UTF-8 as "\xNN". What comes out is printable UTF-8 on one line, so that no text can forge a
// log line or reach an operator's terminal as a control sequence. Any thread.
std::string logText(std::string_view text);

// WarningLimiter keeps the warnings of one session from flooding the log: the first few are
// logged as they come, the rest are counted, and one line tells how many were left out, at
// most once per interval while they keep coming and once more when the session ends. The
// gateway makes one for each session and hands it to the session. Any thread.
class WarningLimiter {
public:
    static constexpr std::size_t kLoggedInFull = 5;
    static constexpr std::chrono::seconds kSummaryInterval{60};

    // who names the session in the summary lines ("session 127.0.0.1:41000").
    explicit WarningLimiter(std::string who, std::size_t loggedInFull = kLoggedInFull,
                            std::chrono::milliseconds interval = kSummaryInterval);
    // Logs the summary of the warnings left out since the last one.
    ~WarningLimiter();
    WarningLimiter(const WarningLimiter&) = delete;
    WarningLimiter& operator=(const WarningLimiter&) = delete;
    WarningLimiter(WarningLimiter&&) = delete;
    WarningLimiter& operator=(WarningLimiter&&) = delete;

    // Logs message as a warning, or counts it once the first few have been logged.
    void warn(const std::string& message);
    // Warnings counted and not logged so far (for tests).
    std::size_t suppressed();

private:
    // Under mutex_.
    void summarise();

    std::mutex mutex_;
    std::string who_;
    std::size_t loggedInFull_;
    std::chrono::milliseconds interval_;
    std::size_t logged_ = 0;
    std::size_t suppressed_ = 0;
    std::chrono::steady_clock::time_point lastSummary_;
};

}  // namespace gateway
