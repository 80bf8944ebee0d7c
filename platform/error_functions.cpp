// GetLastError, SetLastError and FormatMessageA.

#include <cerrno>
#include <cstring>

#include "platform/system_text.h"
#include "platform/win32.h"

namespace {
// One value per thread, so a failure in one thread never overwrites the error another is about to
// read.
thread_local DWORD lastError = 0;
}  // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments) {
    (void)source;
    (void)languageId;  // the texts exist in one language only
    (void)arguments;   // system texts have no inserts
    constexpr DWORD kSupported = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // Any flag outside the two supported ones is refused, not ignored.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & ~kSupported) != 0 ||
        buffer == nullptr || size == 0) {
        SetLastError(EINVAL);
        return 0;
    }
    // From here on a failing call leaves an empty string in the buffer.
    buffer[0] = '\0';
    const std::optional<std::string> text = platform::systemText(messageId);
    if (!text) {
        SetLastError(ENOENT);
        return 0;
    }
    // The size includes the terminator: a text of 10 characters needs 11, and with 10 the call
    // fails instead of truncating.
    if (text->size() >= size) {
        SetLastError(ENOBUFS);
        return 0;
    }
    std::memcpy(buffer, text->c_str(), text->size() + 1);
    return static_cast<DWORD>(text->size());
}
