/*
 * Turns a result code or last-error number into English text by trying sources in a fixed order.
 * systemText first searches the table of known HRESULTs, then unwraps facility 7 codes to their
 * low 16 bits, and passes those or a plain number to errorNumberText. That helper tries this
 * platform's own numbers before the C library's. The tables are constant, so calls share no
 * mutable state.
 */
#include "platform/system_text.h"

#include <string.h>

#include "platform/win32.h"

namespace platform {
namespace {

struct CodeText {
    std::uint32_t code;
    const char* text;
};

constexpr CodeText kResultTexts[] = {
    {static_cast<std::uint32_t>(E_NOTIMPL), "Not implemented."},
    {static_cast<std::uint32_t>(E_NOINTERFACE), "No such interface supported."},
    {static_cast<std::uint32_t>(E_POINTER), "Invalid pointer."},
    {static_cast<std::uint32_t>(E_FAIL), "Unspecified error."},
    {static_cast<std::uint32_t>(E_UNEXPECTED), "Unexpected failure."},
    {static_cast<std::uint32_t>(E_OUTOFMEMORY),
     "Not enough memory is available to complete this operation."},
    {static_cast<std::uint32_t>(E_INVALIDARG), "One or more arguments are not valid."},
    {static_cast<std::uint32_t>(CLASS_E_NOAGGREGATION),
     "This class cannot be created as part of an aggregate."},
    {static_cast<std::uint32_t>(CLASS_E_CLASSNOTAVAILABLE),
     "The class factory cannot supply the requested class."},
    {static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG), "Class not registered"},
    {static_cast<std::uint32_t>(CO_E_NOTINITIALIZED), "CoInitialize has not been called."},
};

// Numbers of this platform that errno has no word for.
constexpr CodeText kErrorTexts[] = {
    {ERROR_INVALID_THREAD_ID, "The thread identifier does not name a thread with a message queue."},
    {ERROR_RESOURCE_DATA_NOT_FOUND,
     "The executable has no resource section, or its resource section is damaged."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND,
     "The specified resource type cannot be found in the executable's resources."},
    {ERROR_RESOURCE_NAME_NOT_FOUND,
     "The specified resource name cannot be found in the executable's resources."},
};

constexpr std::uint32_t kFacilityWin32 = 0x80070000;

// Expects a bare number, with the facility bits already removed; CR LF is added here because
// neither source includes it.
std::optional<std::string> errorNumberText(std::uint32_t number) {
    for (const CodeText& entry : kErrorTexts) {
        if (entry.code == number) {
            return std::string(entry.text) + "\r\n";
        }
    }
    // Keeps the cast to int in range: a plain code such as 0x12345 arrives here unmasked.
    if (number <= 0xFFFF) {
        // strerrordesc_np knows only the numbers that have a text (no
        // "Unknown error" made up on the spot) and does not depend on the
        // locale.
        if (const char* text = ::strerrordesc_np(static_cast<int>(number))) {
            return std::string(text) + "\r\n";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> systemText(std::uint32_t code) {
    // Must come before the facility 7 step: E_OUTOFMEMORY is 0x8007000E, and its low bits, 14,
    // would otherwise give errno's "Bad address".
    for (const CodeText& entry : kResultTexts) {
        if (entry.code == code) {
            return std::string(entry.text) + "\r\n";
        }
    }
    if ((code & 0xFFFF0000u) == kFacilityWin32) {
        return errorNumberText(code & 0xFFFFu);
    }
    // A failure of another facility, such as 0x80041234, holds no last-error number, so its low
    // bits must not be looked up.
    if ((code & 0x80000000u) != 0) {
        return std::nullopt;
    }
    return errorNumberText(code);
}

}  // namespace platform
