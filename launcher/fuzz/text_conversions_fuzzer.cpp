// libFuzzer driver for the run thread's conversions. The first byte chooses
// the character set that the ANSI code page stands for; the rest is the text.
// Utf8ToWide must stay within the terminator and agree with the strict
// decoder wherever that one accepts the text; AnsiToWide must succeed or fail
// cleanly, and what it decodes must survive WideToAnsi and a second decoding
// unchanged; WideToAnsi must take any UTF-16 units, unpaired surrogates
// included.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/allocation.h"
#include "launcher/text_conversions.h"
#include "platform/code_page.h"
#include "platform/utf16.h"

namespace {

// Byte-oriented sets a locale may have, ASCII-compatible or nearly so.
constexpr const char* kCharsets[] = {"UTF-8", "CP1252", "ISO-8859-1", "CP932", "EUC-JP", "GB18030"};

[[noreturn]] void fail(const char* what, const char* charset) {
    std::fprintf(stderr, "text_conversions_fuzzer: %s (ANSI = %s)\n", what, charset);
    std::abort();
}

std::u16string takeWide(LPWSTR wide) {
    std::u16string result(reinterpret_cast<const char16_t*>(wide));
    launcherFree(wide);
    return result;
}

std::string takeAnsi(LPSTR ansi) {
    std::string result(ansi);
    launcherFree(ansi);
    return result;
}

void checkUtf8ToWide(const std::string& text, const char* charset) {
    LPWSTR wide = Utf8ToWide(text.c_str());
    if (wide == nullptr) {
        fail("Utf8ToWide returned null without an allocation failure", charset);
    }
    const std::u16string units = takeWide(wide);
    const std::size_t bytes = std::strlen(text.c_str());
    if (units.size() > bytes) {
        fail("Utf8ToWide gave more units than there are bytes", charset);
    }
    // Up to three bytes a group, the strict decoder and this one agree; it
    // refuses surrogates, four-byte forms read differently here.
    bool fourBytes = false;
    for (std::size_t i = 0; i < bytes; ++i) {
        fourBytes = fourBytes || (static_cast<unsigned char>(text[i]) & 0xF8) == 0xF0;
    }
    if (fourBytes) {
        return;
    }
    try {
        if (platform::utf8ToUtf16(std::string_view(text.c_str(), bytes)) != units) {
            fail("Utf8ToWide differs from the strict decoder on well-formed text", charset);
        }
    } catch (const std::invalid_argument&) {
        // Malformed text: only staying in bounds counts, which ASan watches.
    }
}

// Decodes `length` bytes at `text` (or to the terminator for -1) and checks
// that the units encode and decode back to themselves.
void checkAnsiRoundTrip(LPCSTR text, int length, const char* charset) {
    LPWSTR wide = nullptr;
    const HRESULT decoded = AnsiToWide(text, length, &wide);
    if (decoded != S_OK) {
        if (wide != nullptr || (decoded != E_UNEXPECTED && decoded != E_OUTOFMEMORY)) {
            fail("AnsiToWide failed untidily", charset);
        }
        if (length != 0) {
            fail("AnsiToWide refused non-empty text", charset);
        }
        return;
    }
    const std::u16string units = takeWide(wide);
    LPSTR ansi = nullptr;
    if (WideToAnsi(reinterpret_cast<LPCWSTR>(units.c_str()), -1, &ansi) != S_OK) {
        fail("WideToAnsi refused what AnsiToWide gave", charset);
    }
    const std::string encoded = takeAnsi(ansi);
    // Undecodable bytes became U+FFFD, which most sets cannot write.
    if (units.find(u'\uFFFD') != std::u16string::npos) {
        return;
    }
    LPWSTR again = nullptr;
    if (AnsiToWide(encoded.c_str(), -1, &again) != S_OK) {
        fail("AnsiToWide refused what WideToAnsi gave", charset);
    }
    if (takeWide(again) != units) {
        fail("text decoded from the ANSI set does not survive encoding and decoding", charset);
    }
    // ISO-8859-1 maps every byte to one character and back.
    if (std::strcmp(charset, "ISO-8859-1") == 0 && length == -1 && encoded != text) {
        fail("ISO-8859-1 text does not come back byte for byte", charset);
    }
}

void checkWideToAnsi(const std::uint8_t* data, std::size_t size, const char* charset) {
    if (size < 2) {
        return;
    }
    std::vector<WCHAR> units(size / 2);
    std::memcpy(units.data(), data, units.size() * 2);
    LPSTR ansi = nullptr;
    const HRESULT encoded = WideToAnsi(units.data(), static_cast<int>(units.size()), &ansi);
    if (encoded != S_OK || ansi == nullptr) {
        fail("WideToAnsi refused UTF-16 units", charset);
    }
    launcherFree(ansi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* charset = kCharsets[data[0] % std::size(kCharsets)];
    platform::setAnsiCharsetForTesting(charset);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    checkUtf8ToWide(text, charset);
    checkAnsiRoundTrip(text.c_str(), -1, charset);
    // With a length: the bytes exactly, NULs included, no terminator after them.
    const std::vector<char> counted(text.begin(), text.end());
    checkAnsiRoundTrip(counted.data(), static_cast<int>(counted.size()), charset);
    checkWideToAnsi(data + 1, size - 1, charset);
    return 0;
}
