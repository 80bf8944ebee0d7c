#include "locale_text.h"

#include <langinfo.h>

#include <stdexcept>

#include "iconv_converter.h"

namespace engine::localeText {

namespace {
const char kUtf8[] = "UTF-8";
}

std::string localeCharset() {
    const std::string codeset = nl_langinfo(CODESET);
    if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
        codeset == "US-ASCII") {
        return kUtf8;
    }
    return codeset;
}

std::string toLocale(const std::string& utf8) {
    return IconvConverter(localeCharset(), kUtf8).convert(utf8);
}

std::string fromLocale(const std::string& localeBytes) {
    return IconvConverter(kUtf8, localeCharset()).convert(localeBytes);
}

std::string toLocaleForDisplay(const std::string& utf8) noexcept {
    try {
        return toLocale(utf8);
    } catch (const std::exception&) {
        return utf8;
    }
}

}  // namespace engine::localeText
