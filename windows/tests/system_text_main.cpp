// Writes the system's texts for error codes as FormatMessageA gives them to
// the launcher: one line per code, the code in hexadecimal, a blank and the
// text's bytes in hexadecimal (nothing when there is no text).
//
//   system_text OUTPUT CODE...

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const auto code = static_cast<DWORD>(std::strtoul(argv[i], nullptr, 0));
        char text[512];
        const DWORD length = FormatMessageA(
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
        std::fprintf(out, "%08lx ", static_cast<unsigned long>(code));
        for (DWORD j = 0; j < length; ++j) {
            std::fprintf(out, "%02x", static_cast<unsigned char>(text[j]));
        }
        std::fprintf(out, "\n");
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
