#pragma once

#include <string>

// Conversions between the engine's UTF-8 texts and the locale's character set,
// the encoding of the files and standard streams the engine reads and writes.
// The character set is looked up at each call (nl_langinfo(CODESET)), so a
// program that sets its locale after the engine was created is followed.
namespace engine::localeText {

// The character set of the current LC_CTYPE locale. The untouched "C" and
// "POSIX" locales report plain ASCII, which tells nothing about the files of a
// user who never chose a locale; like the toolkit, the engine then takes UTF-8.
std::string localeCharset();

// Throw std::runtime_error naming the character sets, the byte offset and the
// reason when a text cannot be converted.
std::string toLocale(const std::string& utf8);
std::string fromLocale(const std::string& localeBytes);

// For diagnostics: converts what can be converted and otherwise returns the
// text unchanged, so that a diagnostic is never lost to its own encoding.
std::string toLocaleForDisplay(const std::string& utf8) noexcept;

}  // namespace engine::localeText
