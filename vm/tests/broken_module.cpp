// A module with a symbol that nothing defines: loading it must fail.

extern "C" int vmTestSymbolThatNobodyDefines();

extern "C" __attribute__((visibility("default"))) int vmTestBrokenValue() {
    return vmTestSymbolThatNobodyDefines();
}
