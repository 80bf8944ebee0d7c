// The Windows launcher's process entry. The execution component is found
// through the registry by CoGetClassObject, so nothing is registered here;
// the run-time's argument vector goes to the launcher's own start-up.

#include "launcher/process_entry.h"

int main(int argc, char** argv) {
    return launcherProcessEntry(argc, argv);
}
