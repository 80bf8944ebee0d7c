// Linked into every test program: the environment the tests rely on, set before
// main so that the test's own code and every child process it starts see it.
// CTest's per-test ENVIRONMENT property cannot carry more than one variable
// through gtest_discover_tests, so the defaults live here instead; a variable
// already set by the caller is left as it is.

#include <cstdlib>

namespace {

// ThreadSanitizer stops the program at its first report with a status of its
// own, so that no race goes by as a warning in a passing test.
constexpr const char* kTsanOptions = "halt_on_error=1:exitcode=66:second_deadlock_stack=1";

struct TestEnvironment {
    TestEnvironment() {
        // No test needs a display, and no error box may wait for a user.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("LAUNCHER_ERRORS", "stderr", 0);
        // Child processes built with the sanitizers read these at their start.
        setenv("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0", 0);
        setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
        // Without the table of suppressions used, a child's standard error
        // holds only what the child wrote.
        setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" PROJECT_LSAN_SUPPRESSIONS, 0);
        setenv("TSAN_OPTIONS", kTsanOptions, 0);
    }
};

const TestEnvironment testEnvironment;

}  // namespace

// The test program itself starts before the constructor above runs, so its own
// sanitizer settings come from these hooks.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:__argz_add_sep\n"
           "leak:_nc_trim_sgr0\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return kTsanOptions;
}
// MariaDB's ODBC driver, cancelling a statement through SQLCancel from another thread (as ODBC
// allows, and as the gateway's statement watch does), unlocks a mutex of its own from that
// thread: its locking, not the program's.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
    return "mutex:libmaodbc.so\n";
}
