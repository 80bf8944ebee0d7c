#include "help_browser.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "program_starter.h"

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
    // A program that runs through wine sees the page under a drive letter.
    const auto command = engine::ProgramStarter::commandFor(program.string(), {page.string()});
    const bool throughWine = command.program != program.string();
    const std::string argument =
        throughWine ? drives_.toWindows(page).value_or(page.string()) : page.string();
    engine::ProgramStarter::start(program.string(), {argument});
}
