#pragma once

// The error object that RunApplication hands back: a fixed description, read
// through IErrorInfo. Reference-counted; the caller of RunApplication owns the
// reference it receives. Any thread.

#include <atomic>
#include <string>

#include "platform/com.h"

namespace vm {

class ErrorInfo final : public IErrorInfo {
public:
    // A new object with one reference, describing the failure in `description`
    // (UTF-8; bytes that are not valid UTF-8 become U+FFFD).
    static ErrorInfo* create(const std::string& description);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetGUID(GUID* guid) override;
    HRESULT GetSource(BSTR* source) override;
    // A new BSTR holding the description; the caller frees it.
    HRESULT GetDescription(BSTR* description) override;
    HRESULT GetHelpFile(BSTR* helpFile) override;
    HRESULT GetHelpContext(DWORD* helpContext) override;

private:
    explicit ErrorInfo(std::u16string description);
    ~ErrorInfo() = default;

    std::atomic<ULONG> references_{1};
    std::u16string description_;
};

}  // namespace vm
