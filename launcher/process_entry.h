#pragma once

// The launcher's process entry, as a library function so that the program that
// carries the execution component can register it first.
//
// Library target: launcher_core (static). A launcher program links it, makes
// its execution component known with platform::registerClassFactory
// (CLSID_VmExecution, ...) and then calls launcherProcessEntry from main:
//
//     int main(int argc, char** argv) {
//         platform::registerClassFactory(CLSID_VmExecution, &factory);
//         return launcherProcessEntry(argc, argv);
//     }
//
// The real build/bin/launcher is made that way by vm/CMakeLists.txt. Without a
// registered component the launcher reports that the virtual machine cannot be
// found and exits with 1.

// The windowed start-up: keeps argc and argv as the run-time's argument vector,
// calls the main routine WinMain-style with the four start-up values (the
// module handle, a null previous instance, the command-line tail after the
// program name, the default show-window value) and ends the process with
// std::exit and the main routine's result (0 or 1). Does not return. Call it
// on the process's first thread, before anything touches Qt.
[[noreturn]] int launcherProcessEntry(int argc, char** argv);
