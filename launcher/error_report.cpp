/*
 * Builds the launcher's error texts in fixed stack buffers and shows them in a message box.
 */
#include "launcher/error_report.h"

namespace {

constexpr int kPieceSize = 512;
// Two pieces of at most 511 characters, the separator's 4 and the terminating null make 1027, so
// the unchecked lstrcatA calls fit.
constexpr int kJoinedSize = 1032;  // both pieces and the separator
constexpr LPCSTR kSeparator = "\r\n\r\n";

}  // namespace

void ShowErrorBox(LPCSTR text) {
    MessageBoxA(nullptr, text, nullptr, MB_ICONERROR);
}

void ReportMessage(UINT number) {
    char message[kPieceSize];
    if (LoadStringA(GetModuleHandleA(nullptr), number, message, kPieceSize) > 0) {
        ShowErrorBox(message);
    }
}

void ReportFailure(UINT number, DWORD code) {
    // Starts as an empty string because lstrcatA needs a terminator to append at, even when no
    // lead was loaded.
    char joined[kJoinedSize] = "";
    char lead[kPieceSize];
    if (number != 0 && LoadStringA(GetModuleHandleA(nullptr), number, lead, kPieceSize) > 0) {
        lstrcpyA(joined, lead);
    }
    if (code != 0) {
        char systemText[kPieceSize];
        // IGNORE_INSERTS leaves placeholders such as %1 in the text, since no arguments are passed
        // for them.
        if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, LANG_USER_DEFAULT_NEUTRAL, systemText, kPieceSize, nullptr) > 0) {
            lstrcatA(joined, kSeparator);
            lstrcatA(joined, systemText);
        }
    }
    ShowErrorBox(joined);
}
