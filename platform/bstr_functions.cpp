// Length-counted UTF-16 strings: the byte length in the 32 bits before the
// first unit, a 0 unit after the last.

#include <cstdlib>
#include <cstring>

#include "platform/com.h"

namespace {
// The pointer handed out lies this many bytes into the allocated block.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps prefix, text and terminator within 32 bits: the largest length is 2147483644, which
    // makes 4294967288 + 6 = 4294967294 bytes.
    if (length > (0xFFFFFFFFu - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
        return nullptr;
    }
    const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    const auto byteLength = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    auto* units = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (text != nullptr) {
        std::memcpy(units, text, bytes);
    } else {
        // Without a source text the caller gets a zeroed string of the requested length to fill
        // in.
        std::memset(units, 0, bytes);
    }
    // The terminator is not part of the stored byte length.
    units[length] = 0;
    return units;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    UINT length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) {
        // malloc returned the address of the prefix, so that is what must be freed.
        std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
    }
}

// Reads the stored length instead of searching for a 0 unit, so zeros inside the text are counted.
UINT SysStringLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    std::uint32_t byteLength = 0;
    std::memcpy(&byteLength, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
    return byteLength / sizeof(OLECHAR);
}
