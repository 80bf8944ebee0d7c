// A shared object that ElfTestModule needs: its DT_NEEDED list names this one.

__attribute__((visibility("default"))) int elfTestNeededValue() {
    return 7;
}
