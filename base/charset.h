#pragma once

// The one rule for the character set that "the platform's default encoding"
// stands for: the environment's locale (LC_CTYPE), as iconv names it. Any
// thread.
//
// - A plain ASCII locale ("C", "POSIX", ANSI_X3.4-1968) counts as UTF-8, of
//   which ASCII is a part, so that non-ASCII text is not lost to it.
// - Shift_JIS locales use CP932, Windows' own Shift_JIS, so that "\" and "~"
//   stay themselves (glibc's SHIFT_JIS maps them to the yen sign and overline).
// - A character set that iconv cannot open counts as UTF-8, with a diagnostic,
//   instead of failing every conversion.

#include <string>
#include <string_view>

namespace base {

struct CharsetChoice {
    std::string charset;     // an iconv name that iconv opens both ways with UTF-8
    std::string diagnostic;  // why the locale's own name was not taken; empty when it was
};

// The rule applied to `codeset`, a name as nl_langinfo(CODESET) gives it.
CharsetChoice chooseCharset(std::string_view codeset);

// The rule applied to the environment's locale, whether or not the program
// called setlocale; worked out once per process, when a diagnostic is written
// to standard error.
const std::string& localeCharset();

// Whether `name` names UTF-8 ("UTF-8", "utf8", "UTF_8").
bool isUtf8Charset(std::string_view name);

}  // namespace base
