#pragma once

// Where the execution component finds the toolkit module (vm/toolkit_run.h):
// in the program itself when it links libvm_toolkit.so (the tests do), else in
// the copy that the launcher carries in its own image, loaded from memory the
// first time the toolkit is needed (a memfd opened as /proc/<pid>/fd/N, or a
// file in a private temporary folder where memfds cannot be mapped, or that
// file kept until the process ends when VM_MODULES_ON_DISK=1 asks for the
// modules on disk), else by its file name. Loaded once per process and never unloaded. Any thread.

#include <cstdint>
#include <span>
#include <string>

#include "vm/toolkit_run.h"

namespace vm {

// The launcher's embedded copy of the module; the bytes must live as long as
// the process. Call it before the first run or box.
void setEmbeddedToolkit(std::span<const std::uint8_t> module);

// The module's run function, or null with the reason in *failure.
ToolkitRunFunction toolkitRun(std::string* failure);

// A box through the module (a platform::DisplayMessageBox); false when the
// module cannot be loaded or the box not shown.
bool showToolkitMessageBox(const std::string& text, const std::string& caption, UINT type);

}  // namespace vm
