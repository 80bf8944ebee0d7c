#pragma once

// Conversions between a code page and UTF-16 through iconv, the work behind
// MultiByteToWideChar, WideCharToMultiByte and LoadStringA. Stateless; any
// thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The iconv name of a Windows code page number: CP_ACP is the locale's
// character set as base::localeCharset() chooses it (an ASCII locale such as
// "C" counts as UTF-8, a Shift_JIS locale is CP932), CP_UTF8 is "UTF-8", any
// other number N is "CPN".
std::string charsetOfCodePage(unsigned codePage);

// Replaces the character set that CP_ACP stands for; nullopt goes back to the
// locale's. For tests of other ANSI code pages.
void setAnsiCharsetForTesting(std::optional<std::string> charset);

enum class InvalidInput { Replace, Fail };

struct CodePageResult {
    int errorNumber = 0;       // 0, or the errno of the failure
    bool usedDefault = false;  // a character had no mapping and became the default one
};

// Decodes `input` in `charset` to UTF-16, appending to `out`. Invalid or
// incomplete input becomes U+FFFD, or fails with EILSEQ.
CodePageResult decodeToUtf16(const std::string& charset, std::string_view input,
                             InvalidInput invalid, std::u16string& out);

// Encodes `input` to `charset`, appending to `out`. Units without a mapping
// (unpaired surrogates included) become `defaultChar`. With `maxBytes`, stops
// at the last whole character that fits in that many bytes.
CodePageResult encodeFromUtf16(const std::string& charset, std::u16string_view input,
                               std::string_view defaultChar, std::string& out,
                               std::optional<std::size_t> maxBytes = std::nullopt);

}  // namespace platform
