/*
 * Converts strings in two passes: the first measures, one allocation of that size follows, and the
 * second writes. Utf8ToWide takes both passes through readGroup, so they agree on where each group
 * ends. AnsiToWide and WideToAnsi leave both to the system's code page calls and make room for a
 * terminator only where a counted input lacks one.
 */
#include "launcher/text_conversions.h"

#include "launcher/allocation.h"

namespace {

constexpr WCHAR kReplacementUnit = 0xFFFD;

struct Group {
    int length = 0;    // bytes the group spans; 0 at the terminator
    bool cut = false;  // the terminator came before the group's end
    WCHAR unit = 0;
};

// Reads the group that starts at `at`, looking at no byte after a 0 byte.
Group readGroup(const unsigned char* at) {
    Group group;
    const unsigned char b0 = at[0];
    if (b0 == 0) {
        return group;
    }
    if (b0 < 0x80) {
        group.length = 1;
        group.unit = b0;
        return group;
    }
    // Only 110xxxxx leads a two-byte group; anything else from 0x80 up counts as three bytes, even
    // a stray 0x80 or the four-byte lead 0xF0.
    const int length = (b0 & 0xE0) == 0xC0 ? 2 : 3;
    for (int i = 1; i < length; ++i) {
        if (at[i] == 0) {
            group.length = i;
            group.cut = true;
            group.unit = kReplacementUnit;
            return group;
        }
    }
    group.length = length;
    if (length == 2) {
        group.unit = static_cast<WCHAR>(((b0 & 0x1F) << 6) | (at[1] & 0x3F));
    } else {
        // For E2 82 AC the parts are 0x2000, 0x0080 and 0x002C, which gives U+20AC.
        group.unit =
            static_cast<WCHAR>(((b0 & 0x0F) << 12) | ((at[1] & 0x3F) << 6) | (at[2] & 0x3F));
    }
    return group;
}

}  // namespace

LPWSTR Utf8ToWide(LPCSTR text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Count first, so that one exact allocation suffices.
    std::size_t count = 0;
    for (const unsigned char* at = bytes;;) {
        const Group group = readGroup(at);
        if (group.length == 0) {
            break;
        }
        ++count;
        if (group.cut) {
            break;
        }
        at += group.length;
    }
    auto* wide = static_cast<LPWSTR>(launcherMalloc(2 * count + 2));
    if (wide == nullptr) {
        return nullptr;
    }
    const unsigned char* at = bytes;
    // The count bounds this pass, so it needs no test for a cut group, which can only be the last
    // one.
    for (std::size_t i = 0; i < count; ++i) {
        const Group group = readGroup(at);
        wide[i] = group.unit;
        at += group.length;
    }
    wide[count] = 0;
    return wide;
}

HRESULT AnsiToWide(LPCSTR text, int length, LPWSTR* out) {
    *out = nullptr;
    int units = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, length, nullptr, 0);
    if (units <= 0) {
        return E_UNEXPECTED;
    }
    // With length -1 the count already holds the terminator.
    if (length > 0 && text[length - 1] != '\0') {
        // The system adds no terminator to a counted input without one: "abc" with length 3
        // measures 3 units and needs 4.
        ++units;
    }
    auto* wide = static_cast<LPWSTR>(launcherMalloc(2 * static_cast<std::size_t>(units)));
    if (wide == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, length, wide, units) <= 0) {
        launcherFree(wide);
        return E_UNEXPECTED;
    }
    // Fills the added unit, or rewrites the terminator that the conversion already stored there.
    wide[units - 1] = 0;
    *out = wide;
    return S_OK;
}

HRESULT WideToAnsi(LPCWSTR text, int length, LPSTR* out) {
    *out = nullptr;
    // With length -1 this is false, since the system's count then includes the terminator.
    const bool addTerminator = length > 0 && text[length - 1] != 0;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return E_UNEXPECTED;
    }
    const int size = bytes + (addTerminator ? 1 : 0);
    auto* ansi = static_cast<LPSTR>(launcherMalloc(static_cast<std::size_t>(size)));
    if (ansi == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (WideCharToMultiByte(CP_ACP, 0, text, length, ansi, size, nullptr, nullptr) <= 0) {
        launcherFree(ansi);
        return E_UNEXPECTED;
    }
    if (addTerminator) {
        ansi[bytes] = '\0';
    }
    *out = ansi;
    return S_OK;
}
