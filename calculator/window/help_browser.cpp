#include "help_browser.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "detached_program.h"

HelpBrowser::HelpBrowser(WinePath drives) : drives_(std::move(drives)) {}

std::optional<std::filesystem::path> HelpBrowser::find(std::string_view driveLetter) const {
    std::string path(driveLetter);
    path += kProgramTail;
    return drives_.resolve(path);
}

void HelpBrowser::open(const std::filesystem::path& program) const {
    std::error_code error;
    std::filesystem::path page = std::filesystem::absolute(std::string(kHelpPage), error);
    if (error) {
        throw std::runtime_error("cannot locate the help page " + std::string(kHelpPage) + ": " +
                                 error.message());
    }
    if (DetachedProgram::isWindowsExecutable(program)) {
        const std::string windowsPage = drives_.toWindows(page).value_or(page.string());
        DetachedProgram::start("wine", {program.string(), windowsPage});
    } else {
        DetachedProgram::start(program, {page.string()});
    }
}
