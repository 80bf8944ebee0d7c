#include "vm/error_info.h"

#include "platform/code_page.h"

namespace vm {
namespace {

// Passing the length keeps embedded zero characters. When the allocation fails, the caller's
// pointer is left null.
HRESULT copyString(const std::u16string& text, BSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

ErrorInfo* ErrorInfo::create(const std::string& description) {
    // The conversion is lenient: malformed bytes become U+FFFD instead of
    // losing the whole text.
    std::u16string text;
    platform::decodeToUtf16("UTF-8", description, platform::InvalidInput::Replace, text);
    return new ErrorInfo(std::move(text));
}

ErrorInfo::ErrorInfo(std::u16string description) : description_(std::move(description)) {}

HRESULT ErrorInfo::GetGUID(GUID* guid) {
    if (guid == nullptr) {
        return E_POINTER;
    }
    *guid = GUID{};
    return S_OK;
}

HRESULT ErrorInfo::GetSource(BSTR* source) {
    return copyString(u"vm", source);
}

HRESULT ErrorInfo::GetDescription(BSTR* description) {
    return copyString(description_, description);
}

HRESULT ErrorInfo::GetHelpFile(BSTR* helpFile) {
    if (helpFile == nullptr) {
        return E_POINTER;
    }
    *helpFile = nullptr;
    // A null BSTR stands for an empty string in COM, so having no help file is reported as
    // success.
    return S_OK;
}

HRESULT ErrorInfo::GetHelpContext(DWORD* helpContext) {
    if (helpContext == nullptr) {
        return E_POINTER;
    }
    *helpContext = 0;
    return S_OK;
}

}  // namespace vm
