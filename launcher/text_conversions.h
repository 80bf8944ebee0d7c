#pragma once

// The run thread's conversions between the main-class resource's UTF-8, the
// ANSI code page of the command line and the message box, and the UTF-16 of
// the virtual machine. Each result is a new string that the caller owns and
// frees with launcherFree. Any thread.

#include "launcher/windows_api.h"

// Decodes NUL-terminated UTF-8 in the one- to three-byte forms (a character
// beyond U+FFFF written as two three-byte surrogates gives the two units).
// Continuation bytes are not checked and over-long forms decode to their
// value. Never reads past the terminator: a group that the terminator cuts
// short gives U+FFFD and ends the string. Null when memory runs out.
LPWSTR Utf8ToWide(LPCSTR text);

// ANSI bytes (length in bytes, or -1 for NUL-terminated) to UTF-16. S_OK with
// the string in `out`; E_UNEXPECTED when the system refuses the conversion (a
// length of 0 included) and E_OUTOFMEMORY when memory runs out, `out` null.
HRESULT AnsiToWide(LPCSTR text, int length, LPWSTR* out);

// UTF-16 units (length in units, or -1 for NUL-terminated) to ANSI, with
// unmappable characters as the code page's default character. Results as for
// AnsiToWide.
HRESULT WideToAnsi(LPCWSTR text, int length, LPSTR* out);
