// Calls the Win32 functions the launcher relies on with fixed inputs and
// prints one line per call: what it returned, the last error when it failed,
// and what it wrote, in hexadecimal. Built against the system's API on
// Windows and against platform/ here, so that the two outputs can be
// compared line by line. The executable carries the launcher's resources.

#include <cstdio>
#include <string>

#include "launcher/windows_api.h"

namespace {

// Runs fixed calls in a fixed order and turns each result into one comparable line. Each probe
// function builds a name from the call and the arguments it varies, decides whether the result
// means failure, renders written buffers with hexBytes or hexUnits and hands all of it to print,
// which alone reads the last error. The name must be unique and free of spaces, because the
// comparing test keys its map by the text before the first space. main runs either the ANSI code
// page probe alone or all the others.
std::string hexBytes(const void* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Writes four digits a unit without a separator, so 0x41, 0x20AC becomes "004120ac"; a count of
// zero gives an empty text.
std::string hexUnits(const WCHAR* units, int count) {
    std::string text;
    char unit[8];
    for (int i = 0; i < count; ++i) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(units[i]));
        text += unit;
    }
    return text;
}

void print(const std::string& name, long result, bool failed, const std::string& out) {
    std::printf("%s ret=%ld", name.c_str(), result);
    if (failed) {
        std::printf(" err=%lu", static_cast<unsigned long>(GetLastError()));
    }
    // The space before out= also ends the err field; the comparing test looks for "err=22 " with
    // that space, so that 22 does not match inside 220.
    std::printf(" out=%s\n", out.c_str());
}

void probeLoadString() {
    const HINSTANCE module = GetModuleHandleA(nullptr);
    struct Case {
        UINT id;
        int size;
    };
    // Sizes 10, 2 and 1 probe the cut at the buffer's end. 38192 and 38207 are the first and last
    // strings of one 16-string block, as both give 2388 for id / 16 + 1; 38300 and 1 fall into
    // other blocks.
    for (const Case c :
         {Case{38200, 512}, Case{38200, 10}, Case{38200, 2}, Case{38200, 1}, Case{38205, 512},
          Case{38192, 512}, Case{38207, 512}, Case{38300, 512}, Case{1, 512}}) {
        char buffer[512];
        for (char& b : buffer) {
            b = 'Z';
        }
        SetLastError(0);
        const int copied = LoadStringA(module, c.id, buffer, c.size);
        // The copy, its terminator, and the next byte to show what was left alone.
        const int shown = copied + 2 <= c.size ? copied + 2 : c.size;
        // With size 10 and nine characters copied, 9 + 2 exceeds the size and all ten bytes are
        // shown; with nothing copied into 512, two are shown, and 5a marks a byte still holding
        // the fill.
        print("LoadStringA(" + std::to_string(c.id) + "," + std::to_string(c.size) + ")", copied,
              copied == 0, hexBytes(buffer, static_cast<std::size_t>(shown)));
    }
}

void probeResources() {
    const HMODULE module = GetModuleHandleA(nullptr);
    struct Case {
        const char* what;
        LPCSTR name;
        LPCSTR type;
    };
    // NOLINTBEGIN(performance-no-int-to-ptr): integer resource names are pointers.
    const Case cases[] = {{"1001/RCDATA", MAKEINTRESOURCEA(1001), RT_RCDATA},
                          {"#1001/RCDATA", "#1001", RT_RCDATA},
                          {"1002/RCDATA", MAKEINTRESOURCEA(1002), RT_RCDATA},
                          {"1001/type2", MAKEINTRESOURCEA(1001), MAKEINTRESOURCEA(2)},
                          {"2388/STRING", MAKEINTRESOURCEA(2388), RT_STRING},
                          {"Morvadine/RCDATA", "Morvadine", RT_RCDATA}};
    // NOLINTEND(performance-no-int-to-ptr)
    for (const Case& c : cases) {
        SetLastError(0);
        // "#1001" is the text form of the integer name 1001, so the first two cases ask for the
        // same resource in two ways.
        const HRSRC found = FindResourceA(module, c.name, c.type);
        std::string out;
        long size = 0;
        if (found != nullptr) {
            size = static_cast<long>(SizeofResource(module, found));
            const HGLOBAL loaded = LoadResource(module, found);
            const void* data = LockResource(loaded);
            out = data != nullptr ? hexBytes(data, static_cast<std::size_t>(size < 16 ? size : 16))
                                  : "unlocked";
        }
        print(std::string("FindResourceA(") + c.what + ")", size, found == nullptr, out);
    }
}

void probeToWide() {
    struct Input {
        const char* what;
        const char* bytes;
        int length;
    };
    // Every sequence is tried in every code page, so bytes well formed in one can be ill formed in
    // another. utf8bad holds an overlong form and an encoded surrogate, both forbidden in UTF-8;
    // the length -1 of nul means up to the first zero, so it gives two units, 00610000.
    const Input inputs[] = {{"ascii", "Az~\\", 4},
                            {"high", "\x80\x81\xA5\xFF", 4},
                            {"sjis", "\x93\xFA\x96\x7B", 4},
                            {"gbk", "\xC4\xE3\xBA\xC3", 4},
                            {"uhc", "\xC7\xD1\xB1\xDB", 4},
                            {"big5", "\xA4\xA4\xA4\xE5", 4},
                            {"utf8", "\xE6\x97\xA5\xC3\xA9", 5},
                            {"cut", "A\x81", 2},
                            {"badtrail", "\x81\x20", 2},
                            {"utf8cut", "A\xE6\x97", 3},
                            {"utf8bad", "\xC0\xAF\xED\xA0\x80", 5},
                            {"nul", "a\0b", -1}};
    for (const UINT codePage : {1252u, 932u, 936u, 949u, 950u, 65001u}) {
        for (const Input& input : inputs) {
            for (const DWORD flags : {DWORD{0}, DWORD{MB_ERR_INVALID_CHARS}}) {
                WCHAR out[16] = {};
                SetLastError(0);
                const int units =
                    MultiByteToWideChar(codePage, flags, input.bytes, input.length, out, 16);
                print("MultiByteToWideChar(" + std::to_string(codePage) + "," +
                          std::to_string(flags) + "," + input.what + ")",
                      units, units == 0, hexUnits(out, units));
            }
        }
        SetLastError(0);
        // A null buffer of size 0 asks only for the length needed: 2 in code page 932, where 93 FA
        // is one character, but 3 in 1252.
        const int needed = MultiByteToWideChar(codePage, 0,
                                               "\x93\xFA"
                                               "x",
                                               3, nullptr, 0);
        print("MultiByteToWideChar(" + std::to_string(codePage) + ",size)", needed, needed == 0,
              "");
        WCHAR small[1];
        SetLastError(0);
        const int tooSmall = MultiByteToWideChar(codePage, 0, "abc", 3, small, 1);
        print("MultiByteToWideChar(" + std::to_string(codePage) + ",small)", tooSmall,
              tooSmall == 0, "");
    }
}

void probeFromWide() {
    struct Input {
        const char* what;
        WCHAR units[8];
        int length;
    };
    // surrogates holds a valid pair, U+1F600, then a lone high surrogate and a letter. terminated
    // has length -1, so its zero is converted and counted too: 6100, two bytes.
    const Input inputs[] = {{"latin", {0x41, 0xE9, 0x20AC, 0x5C, 0x7E}, 5},
                            {"cjk", {0x65E5, 0x672C, 0xD55C, 0x4E2D}, 4},
                            {"yen", {0xA5, 0x203E}, 2},
                            {"surrogates", {0xD83D, 0xDE00, 0xD800, 0x41}, 4},
                            {"terminated", {0x61, 0}, -1}};
    for (const UINT codePage : {1252u, 932u, 936u, 949u, 950u, 65001u}) {
        for (const Input& input : inputs) {
            for (const bool withDefault : {false, true}) {
                char out[32] = {};
                // 7 is neither TRUE nor FALSE, so used=7 in the output shows that the call did not
                // write the flag.
                BOOL usedDefault = 7;
                SetLastError(0);
                // Windows refuses a used-default pointer for UTF-8, so null is passed there and
                // the used= field is left out.
                const bool utf8 = codePage == 65001;
                const int bytes =
                    WideCharToMultiByte(codePage, 0, input.units, input.length, out, 32,
                                        withDefault ? "*" : nullptr, utf8 ? nullptr : &usedDefault);
                print("WideCharToMultiByte(" + std::to_string(codePage) + "," + input.what +
                          (withDefault ? ",*" : "") + ")",
                      bytes, bytes == 0,
                      hexBytes(out, static_cast<std::size_t>(bytes > 0 ? bytes : 0)) +
                          (utf8 ? "" : " used=" + std::to_string(usedDefault)));
            }
        }
        char small[1];
        const WCHAR two[] = {0x61, 0x62};
        SetLastError(0);
        const int tooSmall = WideCharToMultiByte(codePage, 0, two, 2, small, 1, nullptr, nullptr);
        print("WideCharToMultiByte(" + std::to_string(codePage) + ",small)", tooSmall,
              tooSmall == 0, "");
    }
}

void probeCom() {
    const HRESULT first = CoInitialize(nullptr);
    // A repeated CoInitialize on the same thread succeeds with S_FALSE, 1, and counts, hence the
    // two CoUninitialize calls below.
    const HRESULT second = CoInitialize(nullptr);
    print("CoInitialize(first)", first, false, "");
    print("CoInitialize(second)", second, false, "");
    CoUninitialize();
    CoUninitialize();
}

void probeMessages() {
    MSG message{};
    // A queue exists once the thread has asked for a message-queue function.
    PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
    // Takes the WM_NULL out again, so that the loop below meets the two messages posted next.
    GetMessageA(&message, nullptr, 0, 0);
    const BOOL user = PostThreadMessageA(GetCurrentThreadId(), WM_USER, 3, 4);
    const BOOL quit = PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 0x80004005, 0);
    print("PostThreadMessageA(user)", user, user == FALSE, "");
    print("PostThreadMessageA(quit)", quit, quit == FALSE, "");
    // Messages come back in the order posted: WM_USER gives a non-zero result and 1024,3,4;
    // WM_QUIT gives 0 and 18,2147500037,0, where the middle number is 0x80004005 in decimal.
    for (int i = 0; i < 2; ++i) {
        message = MSG{};
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        print("GetMessageA(" + std::to_string(i) + ")", got, got == -1,
              std::to_string(message.message) + "," + std::to_string(message.wParam) + "," +
                  std::to_string(message.lParam));
    }
    SetLastError(0);
    const BOOL nobody = PostThreadMessageA(0x7FFFFFF0, WM_QUIT, 0, 0);
    print("PostThreadMessageA(nobody)", nobody, nobody == FALSE, "");
}

// System texts are this system's own wording: only whether there is one and
// how it ends.
void probeSystemTexts() {
    // Plain system codes and HRESULT values go through the same call and are named in decimal, so
    // 0x80040154 appears as 2147746132.
    for (const DWORD code :
         {DWORD{2}, DWORD{0x8007000E}, DWORD{0x80004005}, DWORD{1814}, DWORD{0x80040154},
          DWORD{0x8000FFFF}, DWORD{0x80004002}, DWORD{0x80040111}, DWORD{0xDEAD}}) {
        char text[512];
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, LANG_USER_DEFAULT_NEUTRAL, text, sizeof text, nullptr);
        const bool crlf = length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n';
        print("FormatMessageA(" + std::to_string(code) + ")", length > 0 ? 1 : 0, length == 0,
              crlf ? "crlf" : "other");
    }
}

// The ANSI code page of the running process, whatever it is.
void probeAnsiCodePage() {
    // trail5c is one character in code page 932 whose second byte equals the backslash, 5C; kana
    // is two single-byte characters there.
    const char* const inputs[][2] = {{"path", "C:\\dir~x"},
                                     {"kanji", "\x93\xFA\x96\x7B"},
                                     {"trail5c", "\x95\x5C"},
                                     {"kana", "\xB6\xC5"}};
    for (const auto& [what, bytes] : inputs) {
        WCHAR wide[16] = {};
        const int units = MultiByteToWideChar(CP_ACP, 0, bytes, -1, wide, 16);
        print(std::string("MultiByteToWideChar(ACP,") + what + ")", units, units == 0,
              hexUnits(wide, units));
        char back[32] = {};
        BOOL usedDefault = 7;
        // units includes the terminator because of the -1 above, so the zero makes the way back
        // too: the eight characters of path give 9 units.
        const int bytesBack =
            WideCharToMultiByte(CP_ACP, 0, wide, units, back, 32, nullptr, &usedDefault);
        print(std::string("WideCharToMultiByte(ACP,") + what + ")", bytesBack, bytesBack == 0,
              hexBytes(back, static_cast<std::size_t>(bytesBack > 0 ? bytesBack : 0)) +
                  " used=" + std::to_string(usedDefault));
    }
}

}  // namespace

// With the argument "acp", only the calls in the ANSI code page.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "acp") {
        probeAnsiCodePage();
        std::fflush(stdout);
        return 0;
    }
    probeLoadString();
    probeResources();
    probeToWide();
    probeFromWide();
    probeCom();
    probeMessages();
    probeSystemTexts();
    std::fflush(stdout);
    // Failing calls are part of the output, so the exit status is 0 whatever they returned.
    return 0;
}
