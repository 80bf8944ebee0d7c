// The other half of the dependency cycle: VmTestCycleB needs VmTestCycleA.

__attribute__((visibility("default"))) int vmTestCycleA();

__attribute__((visibility("default"))) int vmTestCycleB() {
    return 2 + vmTestCycleA();
}
