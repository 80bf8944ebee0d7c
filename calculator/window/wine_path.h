#pragma once

// Finds the file behind a Windows path of the form X:\dir\file through Wine's
// drive map: the drive is the link <prefix>/dosdevices/x:, and every component
// below it is matched without regard to (ASCII) case, as Windows does. Also
// turns a local file back into the Windows path under which Wine programs see
// it. Holds only the prefix folder; copyable; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class WinePath {
public:
    explicit WinePath(std::filesystem::path prefix);

    // The prefix of the environment: $WINEPREFIX when set and not empty,
    // otherwise ~/.wine.
    static WinePath fromEnvironment();

    const std::filesystem::path& prefix() const { return prefix_; }

    // The local file that `windowsPath` names, or nothing when the text is not
    // a drive path (one letter, a colon, then components separated by
    // backslashes), the drive is not mapped, or a component does not exist.
    // "." and ".." components are refused rather than followed, so a path can
    // never leave its drive.
    std::optional<std::filesystem::path> resolve(std::string_view windowsPath) const;

    // The Windows path of an existing local file under the mapped drive whose
    // target holds it most closely (C: for drive_c rather than Z: for /), or
    // nothing when no drive holds it.
    std::optional<std::string> toWindows(const std::filesystem::path& local) const;

private:
    std::filesystem::path prefix_;
};
