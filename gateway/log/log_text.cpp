/*
 * Turns foreign text into something a log line can hold and limits how many warnings one source
 * may write. logText() walks the text once, copies printable characters, escapes the rest and asks
 * utf8Length() about bytes from 0x80 up. WarningLimiter first spends its allowance of full
 * messages and then counts; one mutex guards the counters. No timer runs, so a summary comes from
 * a later warn() or from the destructor.
 */
#include "gateway/log/log_text.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

namespace gateway {

namespace {

// The length of the UTF-8 sequence that starts text, or 0 when it does not start one (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or cut short).
std::size_t utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Bounds of the second byte, narrowed for some lead bytes: E0 80 80 is overlong (80 is below
    // A0), ED A0 80 is a surrogate (A0 is above 9F), and F4 90 would pass U+10FFFF.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Has to come before byte(1) and the loop, which index without a check of their own.
    if (text.size() < length) {
        return 0;
    }
    // Only the second byte has a narrower range; the others are plain continuation bytes.
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t index = 2; index < length; ++index) {
        if (byte(index) < 0x80 || byte(index) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string logText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            const std::size_t length = utf8Length(text);
            if (length == 0) {
                // Drops just the one bad byte, so a good character after it survives: C3 41
                // becomes "\xC3" followed by "A".
                out += fmt::format("\\x{:02X}", c);
                text.remove_prefix(1);
                continue;
            }
            // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
            const auto second = static_cast<unsigned char>(text[1]);
            if (c == 0xC2 && second <= 0x9F) {
                out += fmt::format("\\u{:04X}", second);
            } else {
                out.append(text.substr(0, length));
            }
            text.remove_prefix(length);
            continue;
        }
        switch (c) {
            // Doubled so that a backslash and an "n" in the text stay distinct from an escaped
            // line feed.
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\x{:02X}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        text.remove_prefix(1);
    }
    return out;
}

WarningLimiter::WarningLimiter(std::string who, std::size_t loggedInFull,
                               std::chrono::milliseconds interval)
    : who_(std::move(who)),
      loggedInFull_(loggedInFull),
      interval_(interval),
      lastSummary_(std::chrono::steady_clock::now()) {}

WarningLimiter::~WarningLimiter() {
    const std::lock_guard lock(mutex_);
    summarise();
}

std::size_t WarningLimiter::suppressed() {
    const std::lock_guard lock(mutex_);
    return suppressed_;
}

void WarningLimiter::warn(const std::string& message) {
    const std::lock_guard lock(mutex_);
    // An allowance of 0 skips this block, so even the first warning is counted.
    if (logged_ < loggedInFull_) {
        ++logged_;
        spdlog::warn("{}", message);
        if (logged_ == loggedInFull_) {
            spdlog::warn("{}: further warnings are counted, not logged", who_);
        }
        return;
    }
    ++suppressed_;
    // The interval runs from construction or the last summary; the warning that finds it over is
    // already part of the count.
    if (std::chrono::steady_clock::now() - lastSummary_ >= interval_) {
        summarise();
    }
}

void WarningLimiter::summarise() {
    lastSummary_ = std::chrono::steady_clock::now();
    // Reached with a zero count only from the destructor, since warn() counts before it calls.
    if (suppressed_ == 0) {
        return;
    }
    spdlog::warn("{}: {} more {} not logged", who_, suppressed_,
                 suppressed_ == 1 ? "warning" : "warnings");
    suppressed_ = 0;
}

}  // namespace gateway
