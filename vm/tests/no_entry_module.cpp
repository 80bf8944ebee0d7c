// A module in the container under a main-class name, without the entry point.

extern "C" __attribute__((visibility("default"))) int vmTestNoEntryValue() {
    return 1;
}
