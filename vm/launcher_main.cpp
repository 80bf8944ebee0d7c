// The launcher program: the launcher's process entry with the execution
// component registered under the virtual machine's class identifier.

#include "launcher/process_entry.h"
#include "vm/execution_class_factory.h"

int main(int argc, char** argv) {
    vm::registerExecutionComponent();
    launcherProcessEntry(argc, argv);
}
