// One half of a dependency cycle: VmTestCycleA needs VmTestCycleB, which needs
// VmTestCycleA again. The loader must refuse the pair before loading either.

__attribute__((visibility("default"))) int vmTestCycleB();

__attribute__((visibility("default"))) int vmTestCycleA() {
    return 1 + vmTestCycleB();
}
