#include "launcher/run_thread.h"

#include <cstring>

#include "launcher/allocation.h"
#include "launcher/error_report.h"
#include "launcher/read_resource.h"
#include "launcher/run_context.h"
#include "launcher/text_conversions.h"

namespace {

// Takes the main class name from its resource; false (with the failure shown)
// when there is none usable.
bool readMainClassName(char (&name)[kMainClassBufferSize]) {
    DWORD length = kMainClassBufferSize;
    if (!ReadResource(kMainClassResource, name, &length)) {
        ReportFailure(kMessageNoMainClass, GetLastError());
        return false;
    }
    // The name is read as a NUL-terminated string: a resource without a NUL
    // would make the conversion read past what was copied.
    if (std::memchr(name, '\0', length) == nullptr) {
        ReportFailure(kMessageNoMainClass, 0);
        return false;
    }
    return true;
}

// Converts arguments 1 to argumentCount - 1 into a new array. On failure
// returns the failing code; `converted` counts the strings made either way.
HRESULT convertArguments(const RunContext& context, LPWSTR*& array, DWORD& converted) {
    const int count = context.argumentCount - 1;
    array = nullptr;
    converted = 0;
    if (count <= 0) {
        return S_OK;
    }
    array = static_cast<LPWSTR*>(launcherMalloc(sizeof(LPWSTR) * static_cast<std::size_t>(count)));
    if (array == nullptr) {
        ReportFailure(kMessageVmUnsupported, static_cast<DWORD>(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    }
    for (int i = 0; i < count; ++i) {
        const HRESULT result = AnsiToWide(context.argumentVector[i + 1], -1, &array[i]);
        if (FAILED(result)) {
            return result;
        }
        ++converted;
    }
    return S_OK;
}

// Shows the error object's description alone, or nothing when it has none.
void showErrorDescription(IErrorInfo* error) {
    BSTR description = nullptr;
    if (SUCCEEDED(error->GetDescription(&description))) {
        LPSTR text = nullptr;
        WideToAnsi(description, static_cast<int>(SysStringLen(description)), &text);
        ShowErrorBox(text);
        launcherFree(text);
    }
    SysFreeString(description);
}

// Selects the class source and runs the application; returns the run code.
HRESULT runApplication(IVmExecution* execution, const ExecuteRequest& request) {
    const ClassSource source{GetModuleHandleA(nullptr), kClassContainerResource};
    const HRESULT selected =
        execution->SelectClassSource(kClassSourceResource, &source, sizeof(ClassSource));
    if (selected == S_FALSE) {
        ReportMessage(kMessageVmTooOld);
        return selected;
    }
    if (selected != S_OK) {
        ReportFailure(kMessageInvalidClassResource, static_cast<DWORD>(selected));
        return selected;
    }
    IErrorInfo* error = nullptr;
    const HRESULT result = execution->RunApplication(&request, &error);
    if (result == kVmMainClassNotFound) {
        ReportMessage(kMessageClassFileNotFound);
        if (error != nullptr) {
            error->Release();
        }
        return result;
    }
    if (error != nullptr) {
        showErrorDescription(error);
        error->Release();
        return E_FAIL;
    }
    if (FAILED(result)) {
        ReportFailure(0, static_cast<DWORD>(result));
    }
    return result;
}

}  // namespace

DWORD WINAPI RunThread(LPVOID parameter) {
    const RunContext& context = *static_cast<const RunContext*>(parameter);
    HRESULT code = CoInitialize(nullptr);
    if (code == S_OK) {
        ExecuteRequest request{};
        request.size = sizeof(ExecuteRequest);
        char name[kMainClassBufferSize];
        if (!readMainClassName(name)) {
            code = E_FAIL;
        } else {
            LPWSTR className = Utf8ToWide(name);
            LPWSTR* arguments = nullptr;
            DWORD converted = 0;
            if (className == nullptr) {
                ReportFailure(0, static_cast<DWORD>(E_OUTOFMEMORY));
                code = E_OUTOFMEMORY;
            } else {
                code = convertArguments(context, arguments, converted);
            }
            if (SUCCEEDED(code)) {
                request.className = className;
                request.arguments = arguments;
                request.argumentCount = converted;
                code = runApplication(context.execution, request);
            }
            for (DWORD i = converted; i > 0; --i) {
                launcherFree(arguments[i - 1]);
            }
            launcherFree(arguments);
            launcherFree(className);
        }
        CoUninitialize();
    }
    PostThreadMessageA(context.firstThreadId, WM_QUIT,
                       static_cast<WPARAM>(static_cast<DWORD>(code)), 0);
    return static_cast<DWORD>(code);
}
