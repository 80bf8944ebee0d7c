#include "locale_text.h"

#include <cerrno>
#include <stdexcept>

#include "base/charset.h"
#include "base/errno_text.h"
#include "base/iconv_codec.h"

namespace engine::localeText {

namespace {

const char kUtf8[] = "UTF-8";

std::string reasonFor(int errorNumber) {
    if (errorNumber == EILSEQ) {
        return "séquence invalide ou non représentable";
    }
    if (errorNumber == EINVAL) {
        return "séquence incomplète en fin de texte";
    }
    return base::errnoText(errorNumber);
}

// Converts with `iconv`, a descriptor from `fromCharset` to `toCharset`
// (reopened when it is not open), and names both sets in a failure.
std::string convertWith(base::Iconv& iconv, const std::string& input, const std::string& toCharset,
                        const std::string& fromCharset) {
    if (!iconv.valid()) {
        iconv = base::Iconv(toCharset, fromCharset);
    }
    if (!iconv.valid()) {
        throw std::runtime_error("conversion de " + fromCharset + " en " + toCharset +
                                 " impossible : " + base::errnoText(iconv.errorNumber()));
    }
    std::string output;
    const base::Conversion result = iconv.convert(input, output);
    if (!result.ok()) {
        throw std::runtime_error("conversion de " + fromCharset + " en " + toCharset +
                                 " impossible à l'octet " + std::to_string(result.offset) + " : " +
                                 reasonFor(result.errorNumber));
    }
    return output;
}

}  // namespace

std::string convert(const std::string& input, const std::string& toCharset,
                    const std::string& fromCharset) {
    // A plain base::Iconv even from UTF-8 to UTF-8, so that bytes which are
    // not UTF-8 are refused instead of copied.
    base::Iconv iconv;
    return convertWith(iconv, input, toCharset, fromCharset);
}

// The locale's set is fixed for the process, so each thread keeps its two
// descriptors instead of opening one for every line it converts (iconv
// starts each conversion from the initial state).
std::string toLocale(const std::string& utf8) {
    thread_local base::Iconv iconv;
    return convertWith(iconv, utf8, base::localeCharset(), kUtf8);
}

std::string fromLocale(const std::string& localeBytes) {
    thread_local base::Iconv iconv;
    return convertWith(iconv, localeBytes, kUtf8, base::localeCharset());
}

std::string toLocaleForDisplay(const std::string& utf8, const std::string& charset) noexcept {
    try {
        base::TextCodec codec(base::TextCodec::Direction::FromUtf8, charset);
        std::string shown;
        if (codec.convert(utf8, shown).ok()) {
            return shown;
        }
    } catch (const std::exception&) {
        // No conversion to the locale's set: the UTF-8 text is shown as it is.
    }
    return utf8;
}

}  // namespace engine::localeText
