#pragma once

// The Windows interface under the launcher. On Windows it is the system's own
// (windows.h and objbase.h); elsewhere it is platform/, which has the same
// names and meanings. The launcher includes this header instead of either, so
// that its files are the same on both.
//
// Calling conventions: on 32-bit Windows, thread entries and COM methods use
// the standard-call convention (WINAPI, STDMETHODCALLTYPE). platform/ has one
// convention only, so both names are empty there.

#ifdef _WIN32

#include <objbase.h>
#include <windows.h>

// The user's default language with the neutral sub-language choice, as the
// launcher asks FormatMessageA for it.
inline constexpr DWORD LANG_USER_DEFAULT_NEUTRAL = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

#else

#include "platform/com.h"
#include "platform/win32.h"

#ifndef WINAPI
#define WINAPI
#endif
#ifndef STDMETHODCALLTYPE
#define STDMETHODCALLTYPE
#endif

#endif
