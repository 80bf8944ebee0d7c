#pragma once

// The launcher's error boxes: a given text, a message of the executable's
// string table, or such a message joined to the system's text for a code.
// Both launcher threads use them; each box blocks only its caller.

#include "launcher/windows_api.h"

// The launcher's messages in the string table.
inline constexpr UINT kMessageVmUnsupported = 38200;
inline constexpr UINT kMessageVmNotFound = 38201;
inline constexpr UINT kMessageClassFileNotFound = 38202;
inline constexpr UINT kMessageInvalidClassResource = 38203;
inline constexpr UINT kMessageNoMainClass = 38204;
inline constexpr UINT kMessageVmTooOld = 38205;

// An error box (error icon, OK button, the system's caption) with `text`, or
// with no text for null. Returns when the user has closed it.
void ShowErrorBox(LPCSTR text);

// Shows message `number` alone; shows nothing when it cannot be loaded.
void ReportMessage(UINT number);

// Shows message `number` (0: none), then, when `code` (an HRESULT or a
// last-error number; 0: none) has a system text, an empty line and that text.
// Shows the box even when both are missing.
void ReportFailure(UINT number, DWORD code);
