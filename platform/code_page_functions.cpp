// MultiByteToWideChar and WideCharToMultiByte.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/win32.h"

namespace {

// Records an errno value as the last error and returns 0, the failure result of both conversions.
int failWith(int errorNumber) {
    SetLastError(static_cast<DWORD>(errorNumber));
    return 0;
}

}  // namespace

// Converts everything into a temporary string first and checks the room afterwards, so a failed
// call leaves the output buffer untouched.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                        LPWSTR wide, int wideLength) {
    if (multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 ||
        (wide == nullptr && wideLength != 0)) {
        return failWith(EINVAL);
    }
    // A length of -1 includes the terminator: "ab" is converted as 3 bytes and yields 3 units, the
    // last one 0. With an explicit length no terminator is added.
    const std::size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1
                                                     : static_cast<std::size_t>(multiByteLength);
    std::u16string units;
    const platform::CodePageResult result = platform::decodeToUtf16(
        platform::charsetOfCodePage(codePage), std::string_view(multiByte, length),
        (flags & MB_ERR_INVALID_CHARS) != 0 ? platform::InvalidInput::Fail
                                            : platform::InvalidInput::Replace,
        units);
    if (result.errorNumber != 0) {
        return failWith(result.errorNumber);
    }
    // The count is returned as an int, so a larger one cannot be reported.
    if (units.size() > 0x7FFFFFFF) {
        return failWith(EOVERFLOW);
    }
    // A zero buffer length asks for the size needed and writes nothing.
    if (wideLength == 0) {
        return static_cast<int>(units.size());
    }
    // Three units for a buffer of two fail with ENOBUFS; no shortened result is given.
    if (units.size() > static_cast<std::size_t>(wideLength)) {
        return failWith(ENOBUFS);
    }
    std::copy(units.begin(), units.end(), wide);
    return static_cast<int>(units.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    (void)flags;
    if (wide == nullptr || wideLength == 0 || wideLength < -1 || multiByteLength < 0 ||
        (multiByte == nullptr && multiByteLength != 0)) {
        return failWith(EINVAL);
    }
    std::size_t length = 0;
    if (wideLength == -1) {
        while (wide[length] != 0) {
            ++length;
        }
        // Counts the terminator too, so it is converted along with the text.
        ++length;
    } else {
        length = static_cast<std::size_t>(wideLength);
    }
    std::string bytes;
    // No byte limit is passed, so the result has its full length, which the size query below
    // relies on.
    const platform::CodePageResult result = platform::encodeFromUtf16(
        platform::charsetOfCodePage(codePage), std::u16string_view(wide, length),
        defaultChar != nullptr ? defaultChar : "?", bytes);
    if (result.errorNumber != 0) {
        return failWith(result.errorNumber);
    }
    // Set before the size checks, so a size query or a call with too small a buffer also learns
    // whether a character was replaced.
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = result.usedDefault ? TRUE : FALSE;
    }
    if (bytes.size() > 0x7FFFFFFF) {
        return failWith(EOVERFLOW);
    }
    if (multiByteLength == 0) {
        return static_cast<int>(bytes.size());
    }
    if (bytes.size() > static_cast<std::size_t>(multiByteLength)) {
        return failWith(ENOBUFS);
    }
    std::copy(bytes.begin(), bytes.end(), multiByte);
    return static_cast<int>(bytes.size());
}
