#pragma once

// The error object that RunApplication hands back: a fixed description, read
// through IErrorInfo. Reference-counted; the caller of RunApplication owns the
// reference it receives. Any thread.

#include <string>

#include "platform/com.h"
#include "vm/com_object.h"

namespace vm {

class ErrorInfo final : public ComObject<ErrorInfo, IErrorInfo, IID_IErrorInfo> {
public:
    // A new object with one reference, describing the failure in `description`
    // (UTF-8; bytes that are not valid UTF-8 become U+FFFD).
    static ErrorInfo* create(const std::string& description);

    HRESULT GetGUID(GUID* guid) override;
    HRESULT GetSource(BSTR* source) override;
    // A new BSTR holding the description; the caller frees it.
    HRESULT GetDescription(BSTR* description) override;
    HRESULT GetHelpFile(BSTR* helpFile) override;
    HRESULT GetHelpContext(DWORD* helpContext) override;

private:
    friend ComObject;
    explicit ErrorInfo(std::u16string description);
    ~ErrorInfo() = default;

    std::u16string description_;
};

}  // namespace vm
