#pragma once

// The execution interface of the virtual machine: what the launcher requires
// of the in-process component that runs the application's classes.
//
// The launcher calls, in this order (first thread, then run thread):
//   1. CoGetClassObject(CLSID_VmExecution, kVmClassContext, nullptr,
//      IID_IClassFactory, ...): S_OK yields the class factory;
//   2. IClassFactory::CreateInstance(nullptr, IID_IVmExecution, ...): S_OK
//      yields the execution object;
//   3. IVmExecution::SelectClassSource(kClassSourceResource, &source,
//      sizeof(ClassSource)) on the run thread;
//   4. IVmExecution::RunApplication(&request, &error) on the run thread;
//   5. Release of the error object (run thread), the execution object and the
//      class factory (first thread, after the run thread has posted its quit
//      message).
// The class factory and the execution object are created on the first thread
// and called directly from the run thread; both threads have called
// CoInitialize. An implementation must accept this.
//
// Record sizes follow the platform's pointer size. On the 32-bit target the
// records are made of 32-bit words (ExecuteRequest 28 bytes, ClassSource 8);
// here pointers and handles are 64 bits wide, so the size fields hold
// sizeof(ExecuteRequest) and sizeof(ClassSource) of this build, which are 28
// and 8 only on a 32-bit target.

#include "launcher/windows_api.h"

// {3EFB1800-C2A1-11CF-960C-0080C7C2BA87}: the virtual machine's class.
inline constexpr CLSID CLSID_VmExecution = {
    0x3EFB1800, 0xC2A1, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xC2, 0xBA, 0x87}};
// {D7658820-01DD-11D0-9746-00AA00342BD8}: IVmExecution.
inline constexpr IID IID_IVmExecution = {
    0xD7658820, 0x01DD, 0x11D0, {0x97, 0x46, 0x00, 0xAA, 0x00, 0x34, 0x2B, 0xD8}};

// In-process server, in-process handler and local server.
inline constexpr DWORD kVmClassContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// RunApplication's result when the request's main class is not in the
// container: the file-not-found error number 2 as an HRESULT.
inline constexpr HRESULT kVmMainClassNotFound = HRESULT_FROM_WIN32(2);

// The kind of class source that names a class container resource.
inline constexpr DWORD kClassSourceResource = 1;

// Where the classes come from: resource `resourceNumber` (the class container,
// 1000 in the deliverables) of the executable module `module`.
struct ClassSource {
    HMODULE module = nullptr;
    DWORD resourceNumber = 0;
};

// One run of an application. The caller owns the class name, the argument
// array and the arguments, and frees them after RunApplication has returned;
// the execution object must not keep them.
struct ExecuteRequest {
    DWORD size = 0;               // sizeof(ExecuteRequest): 28 only on a 32-bit target
    DWORD reserved1 = 0;          // left 0
    LPCWSTR className = nullptr;  // the main class's name, NUL-terminated UTF-16
    LPWSTR* arguments = nullptr;  // argumentCount NUL-terminated UTF-16 strings, or null
    DWORD argumentCount = 0;      // never more than the array holds; 0 when it is null
    DWORD reserved5 = 0;          // left 0
    DWORD reserved6 = 0;          // left 0
};

// The execution object. Slots: 0 to 2 IUnknown, 3 reserved, 4 RunApplication,
// 5 reserved, 6 SelectClassSource. The launcher never calls the reserved
// slots; an implementation returns E_NOTIMPL from them.
class IVmExecution : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;  // slot 3

    // Slot 4. Runs the request's main class with its arguments and returns
    // only when the application has ended. Always stores into `error` either
    // null or an error object (owned by the caller, who releases it) whose
    // GetDescription yields the failure's text. Result 0x80070002
    // (HRESULT_FROM_WIN32(ENOENT)): the main class was not found; another
    // negative result: failure; a non-negative result: the application ran.
    virtual HRESULT STDMETHODCALLTYPE RunApplication(const ExecuteRequest* request,
                                                     IErrorInfo** error) = 0;

    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;  // slot 5

    // Slot 6. `kind` kClassSourceResource with `data` a ClassSource and `size`
    // sizeof(ClassSource): S_OK when the classes will be taken from that
    // resource, S_FALSE when this kind of source is not taken, any other value
    // when the resource is not usable.
    virtual HRESULT STDMETHODCALLTYPE SelectClassSource(DWORD kind, const void* data,
                                                        DWORD size) = 0;

protected:
    ~IVmExecution() = default;
};
