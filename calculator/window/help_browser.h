#pragma once

// Opens the calculator's help page "aide.htm" in Internet Explorer, found
// under a drive letter through Wine's drive map, or else with the desktop's
// browser. Holds only the drive map;
// used on the window's event thread.

#include <filesystem>
#include <optional>
#include <string_view>

#include "wine_path.h"

class HelpBrowser {
public:
    static constexpr std::string_view kProgramTail =
        ":\\Program Files\\Internet Explorer\\IExplore.exe";
    static constexpr std::string_view kHelpPage = "aide.htm";

    explicit HelpBrowser(WinePath drives);

    // Internet Explorer on the drive `driveLetter`, taken exactly as given, or
    // nothing when no file is there.
    std::optional<std::filesystem::path> find(std::string_view driveLetter) const;

    // Starts `program` with the absolute path of "aide.htm" in the working
    // directory and does not wait for it, as the engine starts its tools. A
    // Windows executable run through wine receives the page as a Windows path.
    // Throws std::runtime_error when the program cannot be started.
    void open(const std::filesystem::path& program) const;

    // Opens "aide.htm" of the working directory with the desktop's own
    // browser, for when Internet Explorer cannot be started. Throws
    // std::runtime_error when the desktop cannot open it either.
    static void openWithDesktop();

private:
    WinePath drives_;
};
