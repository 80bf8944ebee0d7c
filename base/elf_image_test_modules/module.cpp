// A shared object with a SONAME and a DT_NEEDED entry, read by the ELF
// reader's tests; it is never loaded.

int elfTestNeededValue();

__attribute__((visibility("default"))) int elfTestModuleValue() {
    return elfTestNeededValue() + 1;
}
