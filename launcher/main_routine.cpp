/*
 * LauncherMain acquires in nested steps (COM, the class factory, the execution object, the run
 * thread), and each level gives back what it got on the way out, whichever step failed. One
 * variable, code, carries the result of the last step reached down to the final return, where only
 * its sign counts.
 */
#include "launcher/main_routine.h"

#include "launcher/error_report.h"
#include "launcher/run_context.h"
#include "launcher/run_thread.h"
#include "launcher/vm_execution.h"

namespace {

// Releases an object that a failed call handed back anyway.
template <typename Interface>
void releaseIfSet(Interface*& object) {
    // An out pointer may be set even though the call's result was not S_OK, and that reference
    // would otherwise be lost.
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace

HRESULT MessagePump() {
    MSG message{};
    while (GetMessageA(&message, nullptr, 0, 0) != 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // RunThread widens its code through DWORD, so narrowing the same way turns 0x80070002 back
    // into a negative HRESULT.
    return static_cast<HRESULT>(static_cast<DWORD>(message.wParam));
}

int LauncherMain(int argumentCount, char** argumentVector) {
    HRESULT code = CoInitialize(nullptr);
    if (FAILED(code)) {
        ReportFailure(kMessageVmUnsupported, static_cast<DWORD>(code));
        return 1;
    }
    IClassFactory* factory = nullptr;
    code = CoGetClassObject(CLSID_VmExecution, kVmClassContext, nullptr, IID_IClassFactory,
                            reinterpret_cast<LPVOID*>(&factory));
    // Only S_OK goes on: S_FALSE shows the box too, yet ends in exit status 0.
    if (code != S_OK) {
        ReportFailure(kMessageVmNotFound, static_cast<DWORD>(code));
        releaseIfSet(factory);
    } else {
        IVmExecution* execution = nullptr;
        code = factory->CreateInstance(nullptr, IID_IVmExecution,
                                       reinterpret_cast<void**>(&execution));
        if (code != S_OK) {
            ReportFailure(kMessageVmUnsupported, static_cast<DWORD>(code));
            releaseIfSet(execution);
        } else {
            RunContext context;
            context.argumentCount = argumentCount;
            context.argumentVector = argumentVector;
            context.execution = execution;
            context.firstThreadId = GetCurrentThreadId();
            const HANDLE thread = CreateThread(nullptr, 0, RunThread, &context, 0, nullptr);
            if (thread != nullptr) {
                code = MessagePump();
                CloseHandle(thread);
            } else {
                const DWORD error = GetLastError();
                ReportFailure(kMessageVmUnsupported, error);
                // Error 11 becomes 0x8007000B, which is negative and exits with 1; error 0 stays
                // S_OK.
                code = error == 0 ? S_OK : static_cast<HRESULT>(error | 0x80070000u);
            }
            // The run thread posts WM_QUIT after its last use of execution, so the pump's return
            // makes this release possible.
            execution->Release();
        }
        factory->Release();
    }
    CoUninitialize();
    return code < 0 ? 1 : 0;
}
