// Linked into every fuzz target: LeakSanitizer reads the tree's suppressions (leaks of system
// libraries, cmake/lsan.supp) as the test programs do, however the fuzzer is started.

extern "C" const char* __lsan_default_options() {  // NOLINT(bugprone-reserved-identifier)
    return "print_suppressions=0:suppressions=" PROJECT_LSAN_SUPPRESSIONS;
}
