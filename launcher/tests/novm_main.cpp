// The launcher with no execution component registered.

#include "launcher/process_entry.h"

int main(int argc, char** argv) {
    return launcherProcessEntry(argc, argv);
}
