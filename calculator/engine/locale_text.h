#pragma once

#include <string>

// Conversions between the engine's UTF-8 texts and the locale's character set
// (base::localeCharset: the environment's locale, worked out once per
// process), the encoding of the files and standard streams the engine reads
// and writes. Any thread: each thread keeps its own conversion descriptors.
namespace engine::localeText {

// Converts the whole of `input` from `fromCharset` to `toCharset`. UTF-8 input
// is checked even when both sets are UTF-8. Throws std::runtime_error naming
// both character sets, the byte offset and the reason on a sequence that is
// invalid in the source set, cannot be represented in the target set or is
// cut off at the end, and naming the sets and the system's reason when iconv
// cannot convert between them.
std::string convert(const std::string& input, const std::string& toCharset,
                    const std::string& fromCharset);

// convert() between UTF-8 and the locale's character set.
std::string toLocale(const std::string& utf8);
std::string fromLocale(const std::string& localeBytes);

// For diagnostics: `utf8` in `charset` (an iconv name; empty means the
// locale's), or the UTF-8 text unchanged when it cannot be converted whole, so
// that a diagnostic is never lost to its own encoding.
std::string toLocaleForDisplay(const std::string& utf8, const std::string& charset = {}) noexcept;

}  // namespace engine::localeText
