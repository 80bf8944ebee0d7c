// The ANSI string helpers.

#include <cstring>

#include "platform/win32.h"

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
    if (destination == nullptr || source == nullptr) {
        return nullptr;
    }
    // The Win32 contract: the caller sized the destination for the source.
    return std::strcpy(destination, source);  // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
}

LPSTR lstrcatA(LPSTR destination, LPCSTR source) {
    if (destination == nullptr || source == nullptr) {
        return nullptr;
    }
    // The Win32 contract: the caller sized the destination for both texts.
    return std::strcat(destination, source);  // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
}

int lstrlenA(LPCSTR text) {
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}
