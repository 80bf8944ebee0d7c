// The launcher program: the launcher's process entry with the execution
// component registered under the virtual machine's class identifier, and the
// toolkit module it carries offered to the component and to the error boxes.

#include <cstdint>
#include <span>

#include "launcher/process_entry.h"
#include "platform/display_box.h"
#include "vm/execution_class_factory.h"
#include "vm/toolkit_module.h"

// The toolkit module's bytes in this image (toolkit_image.cpp).
extern "C" const std::uint8_t vmToolkitModuleStart[];
extern "C" const std::uint8_t vmToolkitModuleEnd[];

int main(int argc, char** argv) {
    vm::setEmbeddedToolkit(std::span<const std::uint8_t>(vmToolkitModuleStart, vmToolkitModuleEnd));
    platform::setDisplayMessageBox(&vm::showToolkitMessageBox);
    vm::registerExecutionComponent();
    launcherProcessEntry(argc, argv);
}
