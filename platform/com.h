#pragma once

// The subset of COM that the launcher and the execution component use:
// identifiers, the IUnknown, IClassFactory and IErrorInfo interfaces,
// length-counted UTF-16 strings (BSTR), apartment initialisation and class
// objects from an in-process table of registered class factories.
//
// Interfaces are C++ classes with only pure virtual functions, declared in
// slot order and without a virtual destructor, so that slot n of an interface
// is its n-th virtual function (QueryInterface 0, AddRef 1, Release 2, then the
// interface's own). Objects are called directly from any thread that has
// called CoInitialize: there is no marshalling here.

#include <cstring>

#include "platform/win32.h"

struct GUID {
    DWORD Data1 = 0;
    WORD Data2 = 0;
    WORD Data3 = 0;
    BYTE Data4[8] = {};

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return false;
            }
        }
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {1CF2B120-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// Length-counted UTF-16 strings. A BSTR points at the first unit; the length
// in bytes is stored in the 32 bits before it and a 0 unit follows the last
// unit. Null is a valid, empty BSTR. Memory comes from malloc.
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// A copy of a NUL-terminated string; null for a null argument or when memory
// runs out.
BSTR SysAllocString(const OLECHAR* text);
// A string of `length` units copied from `text`, or zero-filled when `text` is
// null; null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a BSTR; null is allowed.
void SysFreeString(BSTR text);
// The length in units (0 for null), not counting the terminator; embedded 0
// units count.
UINT SysStringLen(BSTR text);

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    IUnknown() = default;
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Describes a failure. The caller of each getter owns the BSTR it receives
// and frees it with SysFreeString.
class IErrorInfo : public IUnknown {
public:
    virtual HRESULT GetGUID(GUID* guid) = 0;                 // slot 3
    virtual HRESULT GetSource(BSTR* source) = 0;             // slot 4
    virtual HRESULT GetDescription(BSTR* description) = 0;   // slot 5
    virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;         // slot 6
    virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;  // slot 7

protected:
    ~IErrorInfo() = default;
};

// Class contexts; only in-process servers exist here.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;

// Initialises COM on the calling thread: S_OK the first time, S_FALSE when the
// thread has already done so (each success needs one CoUninitialize). Creates
// the thread's message queue. `reserved` must be null (else E_INVALIDARG).
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// Looks `clsid` up in the table of registered class factories and asks the
// factory for `iid`. CO_E_NOTINITIALIZED when the calling thread has not
// called CoInitialize; REGDB_E_CLASSNOTREG when no factory is registered for
// the class or the context does not include CLSCTX_INPROC_SERVER. Server
// information must be null.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD classContext, LPVOID serverInfo, REFIID iid,
                         LPVOID* object);

namespace platform {

// Registers `factory` as the class object of `clsid` for the whole process,
// replacing (and releasing) any factory registered before. The table takes one
// reference of its own (AddRef) and keeps it until the class is unregistered;
// the caller keeps its own reference. A null factory unregisters the class.
// Call before the launcher starts; any thread.
void registerClassFactory(const CLSID& clsid, IClassFactory* factory);

// Removes `clsid` from the table and releases the table's reference.
void unregisterClassFactory(const CLSID& clsid);

}  // namespace platform
