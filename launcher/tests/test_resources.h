#pragma once

// Resource blocks for the launcher's tests: the string table block with the
// launcher's six messages and a main-class resource, laid out as a
// deliverable carries them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

inline constexpr const char* kText38200 =
    "The Microsoft virtual machine does not support this application.";
inline constexpr const char* kText38201 =
    "Unable to start the application.  The Microsoft virtual machine cannot be found.";
inline constexpr const char* kText38202 =
    "Unable to start the application.  Unable to locate class file.";
inline constexpr const char* kText38203 =
    "Unable to start the application.  Invalid class resource.";
inline constexpr const char* kText38204 =
    "Unable to start the application.  No main class specified.";
inline constexpr const char* kText38205 =
    "Unable to start the application.  You may need to install a newer Microsoft virtual "
    "machine.";

// The block: string table block 2388 (language 1033) with the six messages at
// 38200 to 38205 and, when given, resource 1001 with `mainClassResource` as
// its exact bytes (include the NUL yourself).
std::vector<std::uint8_t> launcherResourceBlock(
    const std::optional<std::string>& mainClassResource);

}  // namespace launcher::testing
