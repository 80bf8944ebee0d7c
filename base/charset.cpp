#include "base/charset.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/errno_text.h"
#include "base/iconv_codec.h"

namespace base {
namespace {

constexpr char kUtf8[] = "UTF-8";

// Upper case without '-' and '_', so that "Shift_JIS", "SHIFT-JIS" and
// "shiftjis" compare equal.
std::string canonical(std::string_view name) {
    std::string key;
    for (const char c : name) {
        if (c != '-' && c != '_') {
            key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return key;
}

// 0, or the errno of the first direction iconv cannot open.
int openError(const std::string& charset) {
    for (const Iconv& probe : {Iconv(kUtf8, charset), Iconv(charset, kUtf8)}) {
        if (!probe.valid()) {
            return probe.errorNumber();
        }
    }
    return 0;
}

std::string environmentCodeset() {
    // The environment's choice without changing the process's own locale; a
    // locale that is not installed is the C locale, as setlocale would make it.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", nullptr);
    if (locale == nullptr) {
        return {};
    }
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
}

}  // namespace

bool isUtf8Charset(std::string_view name) {
    return canonical(name) == "UTF8";
}

CharsetChoice chooseCharset(std::string_view codeset) {
    const std::string key = canonical(codeset);
    if (key.empty() || key == "ANSIX3.41968" || key == "ASCII" || key == "USASCII" ||
        key == "UTF8") {
        return {kUtf8, {}};
    }
    if (key == "SHIFTJIS" || key == "SJIS" || key == "MSKANJI" || key == "CSSHIFTJIS") {
        return {"CP932", {}};
    }
    std::string charset(codeset);
    if (const int error = openError(charset); error != 0) {
        return {kUtf8, "the locale's character set \"" + charset + "\" cannot be converted (" +
                           errnoText(error) + "); text is read and written as UTF-8"};
    }
    return {charset, {}};
}

const std::string& localeCharset() {
    static const std::string charset = [] {
        CharsetChoice choice = chooseCharset(environmentCodeset());
        if (!choice.diagnostic.empty()) {
            std::fprintf(stderr, "%s\n", choice.diagnostic.c_str());
        }
        return std::move(choice.charset);
    }();
    return charset;
}

}  // namespace base
