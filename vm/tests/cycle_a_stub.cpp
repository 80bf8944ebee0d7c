// Stands for VmTestCycleA (same file name and SONAME) when VmTestCycleB is
// linked, since A itself can only be linked after B.

__attribute__((visibility("default"))) int vmTestCycleA() {
    return 0;
}
