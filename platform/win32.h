#pragma once

// The subset of the Win32 interface that the launcher calls, implemented on
// POSIX. Names, argument meanings and result codes are those of the Windows
// API, so that code written against it reads as it would on Windows; the
// implementation is this folder's own.
//
// Last-error numbers. GetLastError yields errno numbers for failures that have
// an errno meaning (EINVAL for a bad argument, ENOBUFS for a buffer too small,
// EAGAIN when a thread cannot be created, ...). The few conditions errno has no
// word for use the Windows numbers below, all of which lie above errno's
// range. FormatMessageA knows texts for both.
//
// Threads: every function may be called from any thread. The last error and
// the message queue are per thread.

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HRESULT = std::int32_t;
using WCHAR = char16_t;  // a UTF-16 unit, as on Windows (wchar_t is 32 bits here)
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBOOL = BOOL*;
using LPDWORD = DWORD*;
using SIZE_T = std::size_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

namespace platform {
struct ModuleObject;
struct ResourceObject;
struct WindowObject;
}  // namespace platform

// The executable module. GetModuleHandleA(nullptr) is the only module there is.
using HMODULE = platform::ModuleObject*;
using HINSTANCE = HMODULE;
// A resource found by FindResourceA; valid while the process's resource block is.
using HRSRC = platform::ResourceObject*;
// The loaded data of a resource: LockResource turns it into the data's address.
using HGLOBAL = void*;
// Windows do not exist here; every HWND argument is null.
using HWND = platform::WindowObject*;
// A kernel object handle; only thread handles exist here.
using HANDLE = void*;
using LPSECURITY_ATTRIBUTES = void*;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

// Result codes (HRESULT: negative means failure).
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);

inline constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// A last-error number as an HRESULT of facility 7; 0 stays 0.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? 0 : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// Last-error numbers of this platform that errno has no word for.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;  // no (usable) resource section
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

DWORD GetLastError();
void SetLastError(DWORD error);

// Modules and resources. Resource names and types are integers passed as
// pointers (MAKEINTRESOURCEA) or strings of the form "#123"; resources with
// string names are never stored, so other strings are not found.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)

// nullptr names the running executable; any other name is not found (ENOENT).
HMODULE GetModuleHandleA(LPCSTR moduleName);
// Null module means the running executable. Takes the first resource of that
// type and name, whatever its language.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
BOOL FreeResource(HGLOBAL loaded);  // nothing to free here; returns FALSE as Windows does

// Copies string `id` of the module's string table into `buffer`, converted to
// the ANSI code page and cut to bufferMax - 1 bytes (never inside a
// character), with a terminator. Returns the number of bytes copied without the
// terminator; 0 when the string is missing or empty.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);

// Error texts.
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD LANG_USER_DEFAULT_NEUTRAL =
    0x400;  // MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)

// Only FORMAT_MESSAGE_FROM_SYSTEM (with or without IGNORE_INSERTS) into a
// caller's buffer. `messageId` is an HRESULT or a last-error number. Writes the
// system's text, ending with CR LF, in the ANSI code page, and returns its
// length without the terminator. Returns 0 when there is no text for the code
// (last error ENOENT) or the text and its terminator do not fit (ENOBUFS).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments);

// Message boxes. Only MB_OK with an icon is supported; the answer is IDOK.
// Where the box goes: with LAUNCHER_ERRORS=stderr in the environment, or when
// no display is available, the text is written to standard error as one block
// (CR LF written as LF, ending with a line feed) and the call returns at once.
// A display is available when DISPLAY or WAYLAND_DISPLAY is set and not empty
// and QT_QPA_PLATFORM is unset or names neither "offscreen" nor "minimal"
// (platforms on which nobody could see or close the box). Otherwise a modal Qt
// message box is shown on the calling thread, using its application object when
// it has one and a short-lived one when no thread has; when another thread owns
// the application object, the text goes to standard error. A null caption gives
// "Error".
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr int IDOK = 1;
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// String helpers of the ANSI interface.
LPSTR lstrcpyA(LPSTR destination, LPCSTR source);
LPSTR lstrcatA(LPSTR destination, LPCSTR source);
int lstrlenA(LPCSTR text);

// Threads and thread message queues.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// The stack size used when CreateThread is given 0 (8 MiB): the application's
// toolkit runs on the launcher's second thread and needs a full-size stack.
inline constexpr SIZE_T kDefaultThreadStackSize = SIZE_T{8} << 20;

// Starts a thread at once (creation flags must be 0). The handle only names the
// thread: closing it does not end or wait for the thread. On failure returns
// null with the errno of the failure as last error.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
BOOL CloseHandle(HANDLE handle);
// The kernel's id of the calling thread.
DWORD GetCurrentThreadId();

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};
using LPMSG = MSG*;

// A thread has a message queue once it has called CoInitialize or one of the
// functions below; the queue ends with the thread. Posting to a thread without
// a queue fails with ERROR_INVALID_THREAD_ID.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Waits for the next message of the calling thread's queue. Returns 0 for
// WM_QUIT, -1 for a null record (last error EINVAL), otherwise non-zero.
// Window and filter arguments must be null and 0: there are only thread messages.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
// There are no keyboard messages to translate: returns FALSE.
BOOL TranslateMessage(const MSG* message);
// Thread messages have no window procedure: returns 0.
LRESULT DispatchMessageA(const MSG* message);

// Code pages. CP_ACP is the character set of the user's locale (the one
// setlocale(LC_ALL, "") would select), read when first needed. Input that is
// not valid in the source code page becomes U+FFFD (to UTF-16) or the default
// character "?" (from UTF-16); MB_ERR_INVALID_CHARS makes it a failure
// (EILSEQ) instead. A length of -1 means NUL-terminated, the terminator being
// converted and counted; a length of 0 fails (EINVAL). With no output room
// (0), the functions return the size the output needs; with too little room
// they fail (ENOBUFS).
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                        LPWSTR wide, int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, LPBOOL usedDefaultChar);
