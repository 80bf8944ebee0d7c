// A stand-in for the execution component on Windows: an in-process COM
// server whose class factory and execution object answer as the environment
// says, and which writes every call it receives, with what it was handed, to
// a log file.
//
// FAKE_VM says how it answers: "ok" (the default), "no-class" (the class
// object is refused), "create-fail" and "create-false" (CreateInstance
// answers E_NOINTERFACE or S_FALSE), "select-false", "select-fail",
// "not-found", "error" (an error object with the description in
// FAKE_VM_DESCRIPTION), "error-ok" (the same with the result S_OK),
// "description-fails" (an error object whose GetDescription fails), "fail"
// or "ran-false" (the application ran and the result is S_FALSE). FAKE_VM_LOG names the log file;
// its lines are UTF-8.

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "launcher/vm_execution.h"

namespace {

// Counts references, not objects: each constructor adds one for the reference it starts with, and
// AddRef and Release of the three classes keep it in step with their own counts. DllCanUnloadNow
// and the detach log line read it, so a reference path that skips it would falsify both.
std::atomic<long> liveReferences{0};

std::wstring environmentText(const wchar_t* name) {
    wchar_t value[4096];
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed, terminator included. So 4095 characters is the longest value accepted, and an unset,
    // empty or longer one comes back as empty text.
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    if (length == 0 || length >= 4096) {
        return {};
    }
    return std::wstring(value, length);
}

std::string toUtf8(const wchar_t* text, int length) {
    if (text == nullptr || length == 0) {
        return {};
    }
    // The first call only measures, the second fills the string. With an explicit length no
    // terminator is converted, so the result holds just the text: one UTF-16 unit for "é" gives
    // two bytes.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
    }
    return utf8;
}

// Appends one line to the log; each line is one write, so lines of the two
// launcher threads never mix.
void logLine(const std::string& line) {
    const std::wstring path = environmentText(L"FAKE_VM_LOG");
    if (path.empty()) {
        return;
    }
    // Append access puts each write at the current end of the file, and the sharing flags let two
    // threads hold it open together. OPEN_ALWAYS creates a missing log and keeps the lines of an
    // existing one. If the open fails the line is dropped, so the answers to the launcher do not
    // depend on logging.
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Reads the environment anew on each call, so a changed FAKE_VM takes effect at the next question
// rather than being fixed at load time.
std::string mode() {
    const std::wstring value = environmentText(L"FAKE_VM");
    return value.empty() ? "ok" : toUtf8(value.c_str(), static_cast<int>(value.size()));
}

bool sameIid(REFIID a, REFIID b) {
    return IsEqualGUID(a, b) != FALSE;
}

// What RunApplication hands out through its error parameter. It starts with one reference, which
// passes to the caller; the caller's last Release logs the line that shows it was let go.
class ErrorObject final : public IErrorInfo {
public:
    ErrorObject(std::wstring description, bool descriptionFails)
        : description_(std::move(description)), descriptionFails_(descriptionFails) {
        ++liveReferences;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (sameIid(iid, IID_IUnknown) || sameIid(iid, IID_IErrorInfo)) {
            *object = static_cast<IErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++liveReferences;
        return static_cast<ULONG>(++references_);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        --liveReferences;
        const long left = --references_;
        if (left == 0) {
            logLine("error object released");
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
        *guid = GUID{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override {
        *source = nullptr;
        return E_NOTIMPL;
    }
    // The call is logged before the outcome is chosen, so a failing one shows too. On success the
    // caller owns the BSTR and frees it. An unset FAKE_VM_DESCRIPTION yields a BSTR of length zero
    // with S_OK, not a null pointer.
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override {
        logLine("GetDescription");
        if (descriptionFails_) {
            *description = nullptr;
            return E_FAIL;
        }
        *description =
            SysAllocStringLen(description_.data(), static_cast<UINT>(description_.size()));
        return *description != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override {
        *helpFile = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
        *helpContext = 0;
        return E_NOTIMPL;
    }

private:
    // Private, so that the object can only live on the heap and end through Release.
    ~ErrorObject() = default;
    std::atomic<long> references_{1};
    std::wstring description_;
    bool descriptionFails_;
};

// The object the launcher configures with SelectClassSource and starts with RunApplication.
// Neither call depends on the other here: each logs what it got and takes its answer from mode().
class Execution final : public IVmExecution {
public:
    // Remembers the creating thread, so that RunApplication can log whether it was called on that
    // thread or on another.
    Execution() : creatorThread_(GetCurrentThreadId()) { ++liveReferences; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (sameIid(iid, IID_IUnknown) || sameIid(iid, IID_IVmExecution)) {
            *object = static_cast<IVmExecution*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++liveReferences;
        return static_cast<ULONG>(++references_);
    }
    // The global count drops before the object's own, and the log line is written before the
    // delete. The remaining count is kept in a local because the members are gone after the
    // delete.
    ULONG STDMETHODCALLTYPE Release() override {
        --liveReferences;
        const long left = --references_;
        if (left == 0) {
            logLine("execution object released");
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    // IUnknown takes vtable slots 0 to 2. A call that lands in this slot or in slot 5 leaves its
    // number in the log and gets E_NOTIMPL, so a call through the wrong slot is visible.
    HRESULT STDMETHODCALLTYPE Reserved3() override {
        logLine("slot 3");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RunApplication(const ExecuteRequest* request,
                                             IErrorInfo** error) override {
        const std::string answer = mode();
        logLine("RunApplication size=" + std::to_string(request->size) +
                " reserved=" + std::to_string(request->reserved1) + "," +
                std::to_string(request->reserved5) + "," + std::to_string(request->reserved6) +
                " thread=" + (GetCurrentThreadId() == creatorThread_ ? "creator" : "other"));
        // A null class name is logged as "(null)", which keeps it apart from an empty name, logged
        // as nothing after "class ".
        logLine("class " + (request->className != nullptr
                                ? toUtf8(request->className, lstrlenW(request->className))
                                : std::string("(null)")));
        logLine("arguments " + std::to_string(request->argumentCount) +
                (request->arguments == nullptr ? " (null array)" : ""));
        // The null test is part of the loop condition: a null array with a count of 2 logs
        // "arguments 2 (null array)" and no argument lines. For a null element lstrlenW gives 0
        // and toUtf8 gives empty text, so its line is just "argument ".
        for (DWORD i = 0; request->arguments != nullptr && i < request->argumentCount; ++i) {
            logLine("argument " + toUtf8(request->arguments[i], lstrlenW(request->arguments[i])));
        }
        *error = nullptr;
        if (answer == "not-found") {
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        // These three modes all hand over an error object, with its first reference going to the
        // caller. They differ in the result and in GetDescription: "error-ok" pairs the object
        // with S_OK, and "description-fails" returns E_FAIL and makes the description unavailable
        // as well.
        if (answer == "error" || answer == "error-ok" || answer == "description-fails") {
            *error = new ErrorObject(environmentText(L"FAKE_VM_DESCRIPTION"),
                                     answer == "description-fails");
            return answer == "error-ok" ? S_OK : E_FAIL;
        }
        if (answer == "fail") {
            return E_UNEXPECTED;
        }
        if (answer == "ran-false") {
            return S_FALSE;
        }
        // Reached by "ok" and by modes that concern other calls, such as "select-false", and also
        // by a value no branch knows.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved5() override {
        logLine("slot 5");
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SelectClassSource(DWORD kind, const void* data, DWORD size) override {
        std::string line =
            "SelectClassSource kind=" + std::to_string(kind) + " size=" + std::to_string(size);
        // The data is read as a ClassSource only when kind, pointer and size all fit; otherwise
        // the line ends after the size and the call is still answered by mode.
        if (kind == 1 && data != nullptr && size == sizeof(ClassSource)) {
            const auto* source = static_cast<const ClassSource*>(data);
            line += std::string(" module=") +
                    (source->module == GetModuleHandleW(nullptr) ? "executable" : "other") +
                    " resource=" + std::to_string(source->resourceNumber);
            // The container the launcher names must be there, in the module it names.
            const HRSRC found = FindResourceW(
                source->module, MAKEINTRESOURCEW(source->resourceNumber), MAKEINTRESOURCEW(10));
            // A resource that is not found leaves a null handle, which LockResource turns into a
            // null pointer, and the log then says "container=missing". Otherwise the log gets the
            // first four bytes, taken by length since they carry no terminator, a slash and the
            // resource's full size.
            const HGLOBAL loaded = found != nullptr ? LoadResource(source->module, found) : nullptr;
            const auto* bytes = static_cast<const char*>(LockResource(loaded));
            line += " container=";
            line += bytes != nullptr ? std::string(bytes, 4) + "/" +
                                           std::to_string(SizeofResource(source->module, found))
                                     : "missing";
        }
        logLine(line);
        const std::string answer = mode();
        if (answer == "select-false") {
            return S_FALSE;
        }
        if (answer == "select-fail") {
            return E_FAIL;
        }
        return S_OK;
    }

private:
    ~Execution() = default;
    std::atomic<long> references_{1};
    DWORD creatorThread_;
};

class Factory final : public IClassFactory {
public:
    Factory() { ++liveReferences; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (sameIid(iid, IID_IUnknown) || sameIid(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++liveReferences;
        return static_cast<ULONG>(++references_);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        --liveReferences;
        const long left = --references_;
        if (left == 0) {
            logLine("class factory released");
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        logLine(std::string("CreateInstance outer=") + (outer == nullptr ? "null" : "set") +
                " iid=" + (sameIid(iid, IID_IVmExecution) ? "IVmExecution" : "other"));
        *object = nullptr;
        const std::string answer = mode();
        if (answer == "create-fail") {
            return E_NOINTERFACE;
        }
        // The new object holds one reference. A successful QueryInterface adds a second and the
        // Release after it leaves one for the caller. If the interface is refused, that same
        // Release deletes the object.
        auto* execution = new Execution;
        // S_FALSE counts as success for SUCCEEDED, yet the object is already released and the out
        // pointer stays null, so a caller that tests only for failure would go on with no object.
        if (answer == "create-false") {
            execution->Release();
            return S_FALSE;
        }
        const HRESULT result = execution->QueryInterface(iid, object);
        execution->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~Factory() = default;
    std::atomic<long> references_{1};
};

}  // namespace

extern "C" {

// Logs the request before deciding, then clears the out pointer so that each refusal leaves it
// null. The factory's count runs 1, 2, 1 as in CreateInstance, and a refused interface deletes it
// at once.
HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    logLine(std::string("DllGetClassObject clsid=") +
            (sameIid(clsid, CLSID_VmExecution) ? "VmExecution" : "other") +
            " iid=" + (sameIid(iid, IID_IClassFactory) ? "IClassFactory" : "other"));
    *object = nullptr;
    if (!sameIid(clsid, CLSID_VmExecution) || mode() == "no-class") {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new Factory;
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

HRESULT WINAPI DllCanUnloadNow() {
    // S_OK needs a count of zero over factories, execution objects and error objects together; a
    // single unreleased one keeps the answer at S_FALSE.
    return liveReferences.load() == 0 ? S_OK : S_FALSE;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // The count at detach is the leak check: 0 means every reference handed out came back, while 1
    // could be an error object the launcher never released.
    if (reason == DLL_PROCESS_DETACH) {
        logLine("unloaded with references=" + std::to_string(liveReferences.load()));
    }
    return TRUE;
}

}  // extern "C"
