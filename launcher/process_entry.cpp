#include "launcher/process_entry.h"

#include <cstdlib>
#include <string>

#include "launcher/main_routine.h"

namespace {

constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT

// The run-time's argument vector, as the windowed start-up keeps it.
int runtimeArgumentCount = 0;
char** runtimeArgumentVector = nullptr;

// The command-line tail after the program name, as one string.
LPSTR commandLineTail(int argc, char** argv) {
    static std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            tail += ' ';
        }
        tail += argv[i];
    }
    return tail.data();
}

}  // namespace

// The main routine, called with the four start-up values of a windowed
// program; it uses none of them.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showWindow) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)showWindow;
    return LauncherMain(runtimeArgumentCount, runtimeArgumentVector);
}

int launcherProcessEntry(int argc, char** argv) {
    runtimeArgumentCount = argc;
    runtimeArgumentVector = argv;
    // The C run-time's ending after WinMain returns, as on Windows. Posting
    // its result was the run thread's last act; only its own return remains.
    std::exit(  // NOLINT(concurrency-mt-unsafe)
        WinMain(GetModuleHandleA(nullptr), nullptr, commandLineTail(argc, argv), kShowDefault));
}
